// Variables, arrays and user function declarations: one table after the script text,
// cut back at the end of every block and user function call.
#pragma once
#include <cstdint>

#include "engine/run_state.h"
#include "engine/name_info.h"
#include "engine/script_value.h"

struct VariableEntry {
  const char* name;      // where the name was written in the script
  uint32_t nameLength;   // the base name, before any "["
  uintptr_t value;
  uint32_t length;
  int32_t type;          // Unset for an array element never assigned, FunctionDecl
  uint32_t element;
};
static_assert(alignof(VariableEntry) <= kVariableTableAlign, "the table after the script text is aligned for its entries");

VariableEntry* LookupEntry(const char* name, uint32_t length);
// ReadVariable for a name that ends in "]": the index evaluated, the element found.
int ReadIndexedVariable(ScriptValue* out, const char* name, uint32_t length, NameInfo* info);
// The element a kept name with an index reads and is assigned to, as the table search
// finds it, taken from what info keeps: when compiled forms are on, tracing is off, no
// check runs, the index is kept and is a literal or a plain variable that holds a number,
// and no parameter has the name; nullptr otherwise (the general way then finds it).
VariableEntry* KeptElementEntry(const char* name, NameInfo* info);
// AssignVariable for a name that ends in "]".
void AssignIndexedVariable(const ScriptValue* v, const char* name, uint32_t length, NameInfo* info);
// The assignment of v once the entry of name (baseLength without its index) was looked for:
// e the entry (nullptr: none, and one is made), its value replaced when v is of its kind or
// it was never set; error 24 otherwise.
void AssignFound(VariableEntry* e, const ScriptValue* v, const char* name, uint32_t length, uint32_t baseLength,
                 NameInfo* info);
int DeclareArray(const char* name, uint32_t length, uint32_t count);
void DeclareFunction(const char* name, uint32_t length);
void TruncateVariables(uint32_t savedTop);

// The searches behind lookup and assignment, inline so that reading a plain variable takes
// no call.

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

inline VariableEntry* TableEnd() {
  return reinterpret_cast<VariableEntry*>(reinterpret_cast<char*>(gRun.table) + gRun.tableTop);
}

// The oldest table entry of that base name and element. Elements above 0 exist only as
// the entries "array" made in one piece, after an element 0 of that name that no older
// entry of the name and element 0 precedes (the declaration is refused otherwise): so the
// oldest element of an array is found from its element 0 without walking the array.
inline VariableEntry* SearchVariableTable(const char* name, uint32_t length, uint32_t element) {
  VariableEntry* end = TableEnd();
  for (VariableEntry* e = gRun.table; e < end; ++e) {
    if (!SameEntryName(*e, name, length)) continue;
    if (e->element == element) return e;
    if (e->element == 0 && element < static_cast<uint64_t>(end - e)) {
      VariableEntry* same = e + element;
      if (same->element == element && SameEntryName(*same, name, length)) return same;
    }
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

// Keeps table entry e (not a parameter) in info as where the name was found.
inline void Keep(NameInfo* info, const VariableEntry* e) {
  if (info == nullptr) return;
  info->entry = const_cast<VariableEntry*>(e);
  info->tableCuts = gRun.tableCuts;
}

// FindPlainVariable with the entry info kept, when that is still good: as the table only
// grows at its end between cuts, the oldest entry of the name is still the one found.
// A parameter list is searched once for each declaration whose parameters it holds: they
// have the same names on every call. FindKept takes the usual answers inline (the table
// entry kept outside every function call, the parameter kept inside one) and leaves every
// other case to FindKeptEntry, which goes the whole way.
VariableEntry* FindKeptEntry(const char* name, uint32_t length, NameInfo* info);
// FindKept's usual answers alone: nullptr when info keeps none that is good now.
__attribute__((always_inline)) inline VariableEntry* KeptEntry(const NameInfo* info) {
  if (gRun.tempCount == 0) {
    if (info->tableCuts == gRun.tableCuts && info->entry != nullptr) return info->entry;
  } else if (info->paramOwner == gRun.tempOwner && info->paramSlot != 0) {
    return gRun.tempVars + (info->paramSlot - 1);
  }
  return nullptr;
}
__attribute__((always_inline)) inline VariableEntry* FindKept(const char* name, uint32_t length, NameInfo* info) {
  if (info != nullptr) {
    if (VariableEntry* e = KeptEntry(info)) return e;
  }
  return FindKeptEntry(name, length, info);
}

// The entry of a name info knows as a variable without an index, when it exists now;
// nullptr for any other name.
__attribute__((always_inline)) inline VariableEntry* PlainVariableEntry(const char* name, uint32_t length,
                                                                        NameInfo* info) {
  if (info->kind != NameKind::Variable || HasWrittenIndex(name, length)) return nullptr;
  return FindKept(name, length, info);
}

inline void StoreValue(ScriptValue* out, const VariableEntry* e) {
  out->value = e->value;
  out->length = e->length;
  out->type = e->type;
}

// A variable's value into out: 0 when there is none. info, when given, keeps the entry found.
__attribute__((always_inline)) inline int ReadVariable(ScriptValue* out, const char* name, uint32_t length, NameInfo* info = nullptr) {
  if (__builtin_expect(HasWrittenIndex(name, length), 0)) return ReadIndexedVariable(out, name, length, info);
  VariableEntry* e = FindKept(name, length, info);
  if (e == nullptr) return 0;
  StoreValue(out, e);
  return 1;
}

// Assigns v to the variable name (made when there is none). info, when given, is where the
// entry found is kept, as for ReadVariable.
__attribute__((always_inline)) inline void AssignVariable(const ScriptValue* v, const char* name, uint32_t length,
                                                         NameInfo* info = nullptr) {
  if (__builtin_expect(HasWrittenIndex(name, length), 0)) {
    AssignIndexedVariable(v, name, length, info);
    return;
  }
  VariableEntry* e = FindKept(name, length, info);
  if (e != nullptr && CompatibleTypes(e->type, v->type)) {
    e->value = v->value;
    e->length = v->length;
    e->type = v->type;
    return;
  }
  AssignFound(e, v, name, length, length, info);
}

// TruncateVariables when there is something to cut; most blocks create nothing.
inline void TruncateVariablesInline(uint32_t savedTop) {
  if (savedTop < gRun.tableTop) TruncateVariables(savedTop);
}
