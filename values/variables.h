// Variables, arrays and user function declarations: one table after the script text,
// cut back at the end of every block and user function call.
#pragma once
#include <cstdint>

#include "engine/run_state.h"
#include "values/script_value.h"

struct VariableEntry {
  const char* name;      // where the name was written in the script
  uint32_t nameLength;   // the base name, before any "["
  uintptr_t value;
  uint32_t length;
  int32_t type;          // Unset for an array element never assigned, FunctionDecl
  uint32_t element;
};

VariableEntry* LookupEntry(const char* name, uint32_t length);
int ReadVariable(ScriptValue* out, const char* name, uint32_t length);
void AssignVariable(const ScriptValue* v, const char* name, uint32_t length);
int DeclareArray(const char* name, uint32_t length, uint32_t count);
void DeclareFunction(const char* name, uint32_t length);
int FindEntryName(const char* name, uint32_t length, const char** foundName, uint32_t* foundLength);
void TruncateVariables(uint32_t savedTop);

// The searches behind lookup and assignment, inline so that the statement loop's reads and
// writes of plain variables take no call.

// A written name carries an index when it ends in "]".
inline bool HasWrittenIndex(const char* name, uint32_t length) { return length != 0 && name[length - 1] == ']'; }

// Length first, then the bytes: most entries fail on the length. Names are short, so a
// byte loop beats a call.
inline bool SameEntryName(const VariableEntry& e, const char* name, uint32_t length) {
  if (e.nameLength != length) return false;
  for (uint32_t i = 0; i < length; ++i) {
    if (e.name[i] != name[i]) return false;
  }
  return true;
}

// The oldest table entry of that base name and element.
inline VariableEntry* SearchVariableTable(const char* name, uint32_t length, uint32_t element) {
  VariableEntry* end = reinterpret_cast<VariableEntry*>(reinterpret_cast<char*>(gRun.table) + gRun.tableTop);
  for (VariableEntry* e = gRun.table; e < end; ++e) {
    if (SameEntryName(*e, name, length) && e->element == element) return e;
  }
  return nullptr;
}

// element nullptr: a parameter matches on its name alone.
inline VariableEntry* SearchParameterList(const char* name, uint32_t length, const uint32_t* element) {
  uint32_t count = gRun.tempCount;
  for (uint32_t i = 0; i < count; ++i) {
    VariableEntry& e = gRun.tempVars[i];
    if (SameEntryName(e, name, length) && (element == nullptr || e.element == *element)) return &e;
  }
  return nullptr;
}

// ReadVariable's entry for a name without an index: a parameter of that name, else the
// table's element 0.
inline VariableEntry* FindPlainVariable(const char* name, uint32_t length) {
  VariableEntry* e = SearchParameterList(name, length, nullptr);
  return e != nullptr ? e : SearchVariableTable(name, length, 0);
}

// A stored value may take the place of another of its kind.
inline bool CompatibleTypes(int32_t stored, int32_t given) {
  return stored == given || (IsNumeric(stored) && IsNumeric(given)) || (IsText(stored) && IsText(given));
}

// AssignVariable's every case: an index, a new variable, an unset or mismatched entry.
void AssignVariableInFull(const ScriptValue* v, const char* name, uint32_t length);

// AssignVariable, with its usual case inline: an existing variable without an index given
// a value of its kind. Everything else goes to AssignVariableInFull, whose look-up again
// has no effect of its own.
inline void AssignVariableInline(const ScriptValue* v, const char* name, uint32_t length) {
  if (__builtin_expect(!HasWrittenIndex(name, length), 1)) {
    uint32_t element = 0;
    VariableEntry* e = SearchParameterList(name, length, &element);
    if (e == nullptr) e = SearchVariableTable(name, length, 0);
    if (e != nullptr && CompatibleTypes(e->type, v->type)) {
      e->value = v->value;
      e->length = v->length;
      e->type = v->type;
      return;
    }
  }
  AssignVariableInFull(v, name, length);
}

// TruncateVariables when there is something to cut; most blocks create nothing.
inline void TruncateVariablesInline(uint32_t savedTop) {
  if (savedTop < gRun.tableTop) TruncateVariables(savedTop);
}
