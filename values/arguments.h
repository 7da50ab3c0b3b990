// Turning a statement's scanned arguments into values: the one evaluator of a scanned
// argument by its kind, and the one way to run a command used as a value. The usual way
// of each is inline here; the rest is in arguments.cpp.
#pragma once
#include <cstdint>

#include "engine/run_state.h"
#include "values/expression.h"
#include "engine/name_info.h"
#include "values/names.h"
#include "engine/script_value.h"

// Whether an expression kept as seq for length characters is evaluated now as a compiled
// chain: tracing off (it would write the chain's lines) and no check running.
__attribute__((always_inline)) inline bool TakesCompiledChain(const ExpressionSequence* seq, uint32_t length) {
  return IsCompiledChain(seq, length) && gRun.traceFlag == 0 && !gRun.checkOnly;
}

// A command at text run as a value: its result, or an undefined value (which reads as 0
// and never as a text) when it sets none.
// link, when given, is where a cached record keeps the command's record (ExecuteStatement's).
void RunCommandAsValue(const char* text, ScriptValue* out, CommandRecord** link = nullptr);
// A scanned argument by its kind (QuotedArg, CommandArg, ExpressionArg or NameArg) in an
// argument list, or an operand of an expression: a quoted string or a Name as written, a
// command's result, an expression's value. A Name comes back unresolved. A command and an
// expression are scanned in an argument list's mode, which they set themselves. kept, when
// given, is the argument's slot of a cached record, where what was scanned is kept.
__attribute__((always_inline)) inline void EvaluateScanned(int32_t kind, const char* text, uint32_t length,
                                                          ScriptValue* out, ArgumentSlot* kept = nullptr) {
  switch (kind) {
    case QuotedArg:
      SetText(out, ScriptText, text, length);
      break;
    case CommandArg:
      RunCommandAsValue(text, out, kept != nullptr ? &kept->command : nullptr);
      break;
    case ExpressionArg:
      // A kept compiled chain is taken directly: it writes no trace line when none is on.
      if (kept != nullptr && TakesCompiledChain(kept->expression, length)) {
        SetNumber(out, Number, static_cast<int32_t>(CompiledChainValue(kept->expression)));
        break;
      }
      EvaluateExpression(text, length, out, kept != nullptr ? &kept->expression : nullptr);
      break;
    default:
      SetText(out, Name, text, length);
      break;
  }
}

// EvaluateArgument while tracing, or for an argument that is not there (error 19's line).
void EvaluateTraced(CommandRecord* record, uint32_t n, ScriptValue* out);
// The closing trace line of argument n, for tracing switched on while it was evaluated.
void TraceArgumentEnd(uint32_t n, const ScriptValue* out);
// The trace lines of ValueNumber.
void TraceValueNumber(const ScriptValue* v, int32_t number);

// The functions below take the record of the statement whose argument n they evaluate (the
// one running: a handler's own record); the forms without one take the current record.

// Argument n of the record's statement; a Name comes back unresolved. Traced as an argument.
// An ExpressionArg or CommandArg of a record the cache keeps keeps what was scanned in the slot.
__attribute__((always_inline)) inline void EvaluateArgument(CommandRecord* record, uint32_t n, ScriptValue* out) {
  if (__builtin_expect(gRun.traceFlag != 0 || n >= record->argCount, 0)) {
    EvaluateTraced(record, n, out);
    return;
  }
  ArgumentSlot& arg = record->args[n];
  if (arg.kind == NameArg) {
    SetText(out, Name, arg.text, arg.length);
    return;  // nothing ran: tracing is still off
  }
  EvaluateScanned(arg.kind, arg.text, arg.length, out, record->cached ? &arg : nullptr);
  // A command in the argument may have switched tracing on: its closing line is written.
  if (__builtin_expect(gRun.traceFlag != 0, 0)) TraceArgumentEnd(n, out);
}

// What argument n, a NameArg of a cached record, is (classified now if need be); nullptr
// for another argument or record.
__attribute__((always_inline)) inline NameInfo* KeptArgumentName(CommandRecord* record, uint32_t n) {
  if (!record->cached || n >= record->argCount) return nullptr;
  ArgumentSlot& arg = record->args[n];
  if (arg.kind != NameArg) return nullptr;
  if (arg.name.kind == NameKind::Unclassified) {
    arg.name = ClassifyName(arg.text, arg.length);
    arg.name.kept = true;
  }
  return &arg.name;
}

// The entry of argument n read and written in place: when the current record is a cached
// one and the argument a plain variable name that exists now, what both EvaluateResolved
// and AssignArgument would find for it; nullptr otherwise, and while tracing, whose lines
// only those write.
__attribute__((always_inline)) inline VariableEntry* KeptVariableEntry(CommandRecord* record, uint32_t n) {
  if (gRun.traceFlag != 0) return nullptr;
  NameInfo* info = KeptArgumentName(record, n);
  if (info == nullptr) return nullptr;
  const ArgumentSlot& arg = record->args[n];
  return PlainVariableEntry(arg.text, arg.length, info);
}

// The same with a Name resolved (as the statement's record knows it, when it is the cache's).
__attribute__((always_inline)) inline void EvaluateResolved(CommandRecord* record, uint32_t n, ScriptValue* out) {
  EvaluateArgument(record, n, out);
  if (out->type != Name) return;
  if (NameInfo* info = KeptArgumentName(record, n)) {
    ResolveNameAs(out, info);
  } else {
    ResolveName(out);
  }
}

// Argument n evaluated (unresolved) as the target of an assignment of v.
__attribute__((always_inline)) inline void AssignArgument(CommandRecord* record, uint32_t n, const ScriptValue* v) {
  ScriptValue target;
  EvaluateArgument(record, n, &target);
  AssignTarget(&target, v, target.type == Name ? KeptArgumentName(record, n) : nullptr);
}

// The number or truth of a stored value: a text counts by its first byte, an empty text
// and an undefined value as 0.
__attribute__((always_inline)) inline int32_t NumberOfStored(int32_t type, uintptr_t value, uint32_t length) {
  switch (type) {
    case Truth:
    case Number:
      return static_cast<int32_t>(value);
    case ScriptText:
    case PlainText:
      // An empty text has no first byte to read.
      return length == 0 ? 0 : static_cast<unsigned char>(reinterpret_cast<const char*>(value)[0]);
    default:
      return 0;
  }
}

// The number or truth of a value as it stands (traced).
__attribute__((always_inline)) inline int32_t ValueNumber(const ScriptValue* v) {
  int32_t number = NumberOfStored(v->type, v->value, v->length);
  if (__builtin_expect(gRun.traceFlag != 0, 0)) TraceValueNumber(v, number);
  return number;
}

// The number of a literal or a register, which info holds bound in: what ResolveNameAs
// and then ValueNumber give for it with tracing off; false for any other name.
__attribute__((always_inline)) inline bool BoundNameNumber(const NameInfo* info, uint32_t* number) {
  switch (info->kind) {
    case NameKind::Literal:
      *number = info->literal;
      return true;
    case NameKind::Register:
      *number = static_cast<uint32_t>(*info->reg);
      return true;
    default:
      return false;
  }
}

// The number a variable's entry holds, as ValueNumber gives it with tracing off.
__attribute__((always_inline)) inline uint32_t EntryNumber(const VariableEntry* e) {
  return static_cast<uint32_t>(NumberOfStored(e->type, e->value, e->length));
}

// The number of a name that info knows, as ResolveNameAs and then ValueNumber give it,
// when it is a literal, a register or a plain variable that exists, and tracing is off (it
// writes a line at each of those steps); false otherwise, for the steps themselves.
__attribute__((always_inline)) inline bool KnownNameNumber(const char* text, uint32_t length, NameInfo* info,
                                                          uint32_t* number) {
  if (gRun.traceFlag != 0) return false;
  if (BoundNameNumber(info, number)) return true;
  const VariableEntry* e = PlainVariableEntry(text, length, info);
  if (e == nullptr) return false;
  *number = EntryNumber(e);
  return true;
}

// Resolves a Name in place, then the number or truth of the value.
__attribute__((always_inline)) inline int32_t EvalArg(ScriptValue* v) {
  if (v->type == Name) ResolveName(v);
  return ValueNumber(v);
}

// The number or truth of argument n, as EvaluateResolved and then EvalArg give it, with
// the value left in out; a compiled chain of the current record is taken directly (the
// way EvaluateArgument takes it, without the steps a Name would need).
__attribute__((always_inline)) inline int32_t EvaluateNumber(CommandRecord* record, uint32_t n, ScriptValue* out) {
  if (record->cached && n < record->argCount) {
    ArgumentSlot& arg = record->args[n];
    if (arg.kind == ExpressionArg && TakesCompiledChain(arg.expression, arg.length)) {
      int32_t number = static_cast<int32_t>(CompiledChainValue(arg.expression));
      SetNumber(out, Number, number);
      return number;
    }
  }
  EvaluateResolved(record, n, out);
  return EvalArg(out);
}

// Argument n as a PlainText in a new span (length returned); numbers stay as they are
// for n > 0; error 16 for a non-text argument 0.
uint32_t ArgumentAsText(CommandRecord* record, uint32_t n, ScriptValue* v);
