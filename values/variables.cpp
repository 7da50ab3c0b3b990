// The variable table after the script text: lookup, assignment, arrays and function
// declarations, with the region's commit following the table's top.
#include "values/variables.h"

#include <cstdio>

#include "engine/arena.h"
#include "engine/run_state.h"
#include "engine/scanner.h"
#include "engine/script_error.h"
#include "engine/statement.h"
#include "engine/trace_log.h"
#include "values/expression.h"
#include "values/names.h"

namespace {

constexpr uint32_t kEntrySize = sizeof(VariableEntry);

inline VariableEntry* TableEnd() {
  return reinterpret_cast<VariableEntry*>(reinterpret_cast<char*>(gRun.table) + gRun.tableTop);
}

// Bytes of the script region in front of the table.
inline uint64_t TableOffset() {
  return static_cast<uint64_t>(reinterpret_cast<char*>(gRun.table) - gArena.scriptRegion.base);
}

void RaiseTableFull() {
  const CommandRecord* r = gRun.current;
  RaiseScriptError(ErrAllocate, r ? r->text : "", r ? r->length : 0);
}

// Room for count more entries at the table's end; the first of them, or nullptr when the
// region cannot hold them (only outside a run, where the error returns).
VariableEntry* GrowTable(uint64_t count) {
  uint64_t top = gRun.tableTop + count * kEntrySize;
  uint64_t needed = TableOffset() + top;
  RegionDescriptor& region = gArena.scriptRegion;
  if (needed > UINT32_MAX ||
      CommitRegion(region.base, static_cast<uint32_t>(needed), &region.committed) != 0) {
    RaiseTableFull();
    return nullptr;
  }
  VariableEntry* first = TableEnd();
  gRun.tableTop = static_cast<uint32_t>(top);
  return first;
}

VariableEntry* Find(const char* name, uint32_t baseLength, uint32_t element) {
  VariableEntry* e = SearchParameterList(name, baseLength, &element);
  return e ? e : SearchVariableTable(name, baseLength, element);
}

inline void Store(VariableEntry* e, const ScriptValue* v) {
  e->value = v->value;
  e->length = v->length;
  e->type = v->type;
}

inline void Store(ScriptValue* out, const VariableEntry* e) {
  out->value = e->value;
  out->length = e->length;
  out->type = e->type;
}

}  // namespace

namespace {

// The index of a name that ends in "]": found and evaluated.
__attribute__((noinline)) void ParseWrittenIndex(const char* name, uint32_t length, uint32_t* baseLength,
                                                 uint32_t* element) {
  uint32_t open = FindChar(name, length, '[');
  if (open == length) return;

  int32_t savedMode = gRun.scanMode;
  gRun.scanMode = 2;
  const char* index = name + open + 1;
  int32_t kind = NoArg;
  uint32_t scanned = ScanArgument(index, &kind);
  uint32_t indexLength = scanned - gRun.lastBlankRun;
  ScriptValue v;
  SetNumber(&v, Unset, 0);
  switch (kind) {
    case NoArg:  // "," or ")" right after "[": as empty as "[]", and refused the same way
      RaiseScriptError(ErrSyntax, index, 1);
      break;
    case QuotedArg:
      RaiseScriptError(ErrCannotBeString, name, length);
      break;
    case CommandArg:
      PushCommandRecord();
      ExecuteStatement(index, &v, 2);
      PopCommandRecord();
      break;
    case ExpressionArg:
      EvaluateExpression(index, indexLength, &v);
      break;
    default:
      SetText(&v, Name, index, indexLength);
      break;
  }
  gRun.scanMode = savedMode;
  if (v.type == Name) ResolveName(&v);
  if (IsText(v.type)) {
    RaiseScriptError(ErrCannotBeString, name, length);
    SetNumber(&v, Number, 0);
  }
  *element = static_cast<uint32_t>(v.value);
  if (gRun.traceFlag) TraceLine("...array index= %d\n", static_cast<int32_t>(*element));
  *baseLength = open;
}

// Most names carry no index: for them the test of the last byte is all there is to do.
inline void ElementIndex(const char* name, uint32_t length, uint32_t* baseLength, uint32_t* element) {
  *baseLength = length;
  *element = 0;
  if (length != 0 && name[length - 1] == ']') ParseWrittenIndex(name, length, baseLength, element);
}

}  // namespace

void ParseElementIndex(const char* name, uint32_t length, uint32_t* baseLength, uint32_t* element) {
  ElementIndex(name, length, baseLength, element);
}

VariableEntry* LookupEntry(const char* name, uint32_t length) {
  uint32_t baseLength, element;
  ElementIndex(name, length, &baseLength, &element);
  return Find(name, baseLength, element);
}

namespace {

__attribute__((noinline)) int ReadIndexedVariable(ScriptValue* out, const char* name, uint32_t length) {
  uint32_t baseLength, element;
  ParseWrittenIndex(name, length, &baseLength, &element);
  // A parameter is found by its name alone: an index written with it is ignored.
  VariableEntry* e = SearchParameterList(name, baseLength, nullptr);
  if (e == nullptr) e = SearchVariableTable(name, baseLength, element);
  if (e == nullptr) return 0;
  Store(out, e);
  return 1;
}

}  // namespace

__attribute__((noinline)) void AssignVariableInFull(const ScriptValue* v, const char* name, uint32_t length) {
  uint32_t baseLength, element;
  ElementIndex(name, length, &baseLength, &element);
  VariableEntry* e = Find(name, baseLength, element);
  if (e != nullptr) {
    if (CompatibleTypes(e->type, v->type)) {
      Store(e, v);
    } else if (e->type == Unset) {
      if (gRun.traceFlag) TraceLine("...init %.*s\n", static_cast<int>(length), name);
      Store(e, v);
    } else {
      char detail[64];
      int n = std::snprintf(detail, sizeof detail, "set variable = %d, and arg = %d", e->type, v->type);
      RaiseScriptError(ErrArgumentsMustMatch, detail, static_cast<uint32_t>(n));
    }
    return;
  }
  if (gRun.traceFlag) TraceLine("...created single variable\n");
  e = GrowTable(1);
  if (e == nullptr) return;
  e->name = name;
  e->nameLength = baseLength;
  Store(e, v);
  e->element = 0;
}

int ReadVariable(ScriptValue* out, const char* name, uint32_t length) {
  if (__builtin_expect(HasWrittenIndex(name, length), 0)) return ReadIndexedVariable(out, name, length);
  VariableEntry* e = FindPlainVariable(name, length);
  if (e == nullptr) return 0;
  Store(out, e);
  return 1;
}

void AssignVariable(const ScriptValue* v, const char* name, uint32_t length) {
  AssignVariableInline(v, name, length);
}

int DeclareArray(const char* name, uint32_t length, uint32_t count) {
  if (LookupEntry(name, length) != nullptr) return 0;
  VariableEntry* e = GrowTable(count);
  if (e == nullptr) return 0;
  // The name as written, index and all: such elements can never be found again.
  for (uint32_t i = 0; i < count; ++i) {
    e[i].name = name;
    e[i].nameLength = length;
    e[i].value = 0;
    e[i].length = 0;
    e[i].type = Unset;
    e[i].element = i;
  }
  return 1;
}

void DeclareFunction(const char* name, uint32_t length) {
  if (gRun.traceFlag) TraceText("...function declared\n");
  VariableEntry* e = GrowTable(1);
  if (e == nullptr) return;
  e->name = name;
  e->nameLength = length;
  e->value = 0;
  e->length = 0;
  e->type = FunctionDecl;
  e->element = 0;
}

int FindEntryName(const char* name, uint32_t length, const char** foundName, uint32_t* foundLength) {
  VariableEntry* e = LookupEntry(name, length);
  if (e == nullptr) return 0;
  *foundName = e->name;
  *foundLength = e->nameLength;
  return 1;
}

void TruncateVariables(uint32_t savedTop) {
  if (savedTop >= gRun.tableTop) return;
  gRun.tableTop = savedTop;
  RegionDescriptor& region = gArena.scriptRegion;
  // A page that cannot be given back stays committed; nothing is lost by that.
  CommitRegion(region.base, static_cast<uint32_t>(TableOffset() + savedTop), &region.committed);
}
