// Registers, built-in names, number literals and variables: reading and assigning a name.
#pragma once
#include <cstdint>

#include "engine/name_info.h"
#include "engine/run_state.h"
#include "engine/script_value.h"
#include "values/variables.h"

// What the name t[0, n) is. Found from the text alone; nothing is raised here.
NameInfo ClassifyName(const char* t, uint32_t n);
// The parts of ResolveNameAs that are not on its usual way: a built-in name, a bad register.
void ResolveRareName(ScriptValue* v, const NameInfo* info);
[[noreturn]] void RaiseVariableNotFound(const ScriptValue* v);
void TraceResolved(const ScriptValue* v);

// A Name value (still holding its text) read as what info says it is: its value, type and,
// for a variable, length. Error 26 for a bad register, 27 for a variable not found. A
// variable's entry is kept in info.
__attribute__((always_inline)) inline void ResolveNameAs(ScriptValue* v, NameInfo* info) {
  if (__builtin_expect(info->kind == NameKind::Unclassified, 0)) *info = ClassifyName(TextOf(*v), v->length);
  v->type = Number;
  switch (info->kind) {
    case NameKind::Literal:
      v->value = info->literal;
      break;
    case NameKind::Register:
      v->value = static_cast<uint32_t>(*info->reg);
      break;
    case NameKind::Variable:
      // A failed lookup leaves the name in v: the error shows it.
      if (!ReadVariable(v, TextOf(*v), v->length, info)) RaiseVariableNotFound(v);
      break;
    default:
      ResolveRareName(v, info);
      break;
  }
  if (__builtin_expect(gRun.traceFlag, 0)) TraceResolved(v);
}
// ResolveNameAs with the name classified now.
void ResolveName(ScriptValue* v);
// AssignTarget for every target but a Name its info knows as a variable.
void AssignOtherTarget(const ScriptValue* target, const ScriptValue* v, NameInfo* info);
// Assigns v to target: a register, or a variable when the target is a Name. info, when
// given, is what the target Name is (its variable's entry is kept there).
__attribute__((always_inline)) inline void AssignTarget(const ScriptValue* target, const ScriptValue* v,
                                                        NameInfo* info = nullptr) {
  if (info != nullptr && target->type == Name && info->kind == NameKind::Variable) {
    AssignVariable(v, TextOf(*target), target->length, info);
    return;
  }
  AssignOtherTarget(target, v, info);
}

// A decimal literal: digits up to the first non-digit, modulo 2^32.
uint32_t DecimalValue(const char* t, uint32_t n);
