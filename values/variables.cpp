// The variable table after the script text: lookup, assignment, arrays and function
// declarations, with the region's commit following the table's top.
#include "values/variables.h"

#include <cstdio>

#include "engine/arena.h"
#include "engine/run_state.h"
#include "engine/scanner.h"
#include "engine/script_error.h"
#include "engine/statement.h"
#include "engine/statement_cache.h"
#include "engine/trace_log.h"
#include "values/arguments.h"
#include "values/names.h"

namespace {

constexpr uint32_t kEntrySize = sizeof(VariableEntry);

// Bytes of the script region in front of the table.
inline uint64_t TableOffset() {
  return static_cast<uint64_t>(reinterpret_cast<char*>(gRun.table) - gArena.scriptRegion.base);
}

[[noreturn]] void RaiseTableFull() {
  const CommandRecord* r = gRun.current;
  RaiseScriptError(ErrAllocate, r ? r->text : "", r ? r->length : 0);
}

// Room for count more entries at the table's end; the first of them.
VariableEntry* GrowTable(uint64_t count) {
  uint64_t top = gRun.tableTop + count * kEntrySize;
  uint64_t needed = TableOffset() + top;
  RegionDescriptor& region = gArena.scriptRegion;
  if (needed > UINT32_MAX ||
      CommitRegion(region.base, static_cast<uint32_t>(needed), &region.committed) != 0) {
    RaiseTableFull();
  }
  VariableEntry* first = TableEnd();
  gRun.tableTop = static_cast<uint32_t>(top);
  return first;
}

// An entry of name and element 0 is about to be made without a search for one: when an
// older one exists, the table holds twins from now on. Out of line, with a loop of its
// own: the searches the lookups take inline are compiled as they were.
__attribute__((noinline)) void NoteTwin(const char* name, uint32_t length) {
  for (const VariableEntry* e = gRun.table; e < TableEnd() && !gRun.tableTwins; ++e) {
    if (e->element == 0 && SameEntryName(*e, name, length)) gRun.tableTwins = true;
  }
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

}  // namespace

namespace {

}  // namespace

// A name's index as scanned: where "[" stands and the index as an argument; kept for a name
// whose NameInfo lasts as long as the statement cache.
struct WrittenIndex {
  uint32_t open;
  ArgumentSlot arg;
  // The array's element 0 as KeptElementEntry last found it (nullptr: none), good while
  // the table has lost no entry since.
  VariableEntry* base;
  uint32_t baseCuts;
};

namespace {

// The index of name scanned, or nullptr when there is no "[". Errors come from here.
WrittenIndex* ScanWrittenIndex(const char* name, uint32_t length, NameInfo* info, WrittenIndex* local) {
  uint32_t open = FindChar(name, length, '[');
  if (open == length) return nullptr;
  const char* index = name + open + 1;
  ScannedArgument a = ScanArgument(index);
  // "," or ")" right after "[" is as empty as "[]", and refused the same way.
  if (a.kind == NoArg) RaiseScriptError(ErrSyntax, index, 1);
  if (a.kind == QuotedArg) RaiseScriptError(ErrCannotBeString, name, length);
  WrittenIndex* w = local;
  if (info != nullptr && info->kept) {
    w = static_cast<WrittenIndex*>(AllocateCached(sizeof(WrittenIndex)));
    info->index = w;
  }
  *w = WrittenIndex{};
  w->open = open;
  w->arg.text = index;
  w->arg.length = a.length - a.blanks;
  w->arg.kind = a.kind;
  if (a.kind == NameArg) {
    w->arg.name = ClassifyName(index, w->arg.length);
    w->arg.name.kept = w != local;
  }
  return w;
}

// The index of a name that ends in "]": found (or taken from info, where it is kept) and
// evaluated.
__attribute__((noinline)) void ParseWrittenIndex(const char* name, uint32_t length, uint32_t* baseLength,
                                                 uint32_t* element, NameInfo* info) {
  ScanModeScope argumentList(ScanMode::Argument);
  NestingLevel level;
  WrittenIndex local;
  WrittenIndex* w = info != nullptr ? info->index : nullptr;
  if (w == nullptr) w = ScanWrittenIndex(name, length, info, &local);
  if (w == nullptr) return;
  uint32_t open = w->open;
  // The usual index, a kept name of a variable that holds a number, is read from its
  // entry: what the steps below give it with tracing off and the variables read.
  if (w != &local && w->arg.kind == NameArg && gRun.traceFlag == 0 && !gRun.checkOnly) {
    const VariableEntry* e = PlainVariableEntry(w->arg.text, w->arg.length, &w->arg.name);
    if (e != nullptr && IsNumeric(e->type)) {
      *element = static_cast<uint32_t>(e->value);
      *baseLength = open;
      return;
    }
  }
  ScriptValue v;
  EvaluateScanned(w->arg.kind, w->arg.text, w->arg.length, &v, w != &local ? &w->arg : nullptr);
  if (v.type == Name && gRun.checkOnly) {  // a check reads no variables; it notes which ones are read
    if (gRun.checkRead != nullptr) gRun.checkRead(TextOf(v), v.length);
    SetNumber(&v, Number, 0);
  } else if (v.type == Name) {
    if (w->arg.kind == NameArg) {
      ResolveNameAs(&v, &w->arg.name);
    } else {
      ResolveName(&v);
    }
  }
  if (IsText(v.type)) RaiseScriptError(ErrCannotBeString, name, length);
  *element = static_cast<uint32_t>(v.value);
  if (gRun.traceFlag) TraceLine("...array index= %d\n", static_cast<int32_t>(*element));
  *baseLength = open;
}

// Most names carry no index: for them the test of the last byte is all there is to do.
inline void ElementIndex(const char* name, uint32_t length, uint32_t* baseLength, uint32_t* element,
                         NameInfo* info = nullptr) {
  *baseLength = length;
  *element = 0;
  if (length != 0 && name[length - 1] == ']') ParseWrittenIndex(name, length, baseLength, element, info);
}

}  // namespace

VariableEntry* LookupEntry(const char* name, uint32_t length) {
  uint32_t baseLength, element;
  ElementIndex(name, length, &baseLength, &element);
  return Find(name, baseLength, element);
}

VariableEntry* KeptElementEntry(const char* name, NameInfo* info) {
  WrittenIndex* w = info->index;
  if (w == nullptr || gRun.traceFlag != 0 || gRun.checkOnly || !CompiledFormsOn()) return nullptr;
  // The index as ParseWrittenIndex reads it without a line to trace: a literal, or a plain
  // variable that holds a number.
  uint32_t element;
  if (w->arg.kind != NameArg) return nullptr;
  if (w->arg.name.kind == NameKind::Literal) {
    element = w->arg.name.literal;
  } else {
    const VariableEntry* i = PlainVariableEntry(w->arg.text, w->arg.length, &w->arg.name);
    if (i == nullptr || !IsNumeric(i->type)) return nullptr;
    element = static_cast<uint32_t>(i->value);
  }
  uint32_t open = w->open;
  // A parameter of the name is found by its name alone when read, by its element when
  // assigned: the general way takes both.
  if (gRun.tempCount != 0 && SearchParameterList(name, open, nullptr) != nullptr) return nullptr;
  // The oldest element 0 of the name stays the oldest while the table only grows; the
  // table search finds the element from it, as below, before any other entry of the name.
  VariableEntry* base = w->base;
  if (base == nullptr || w->baseCuts != gRun.tableCuts) {
    base = SearchVariableTable(name, open, 0);
    if (base == nullptr) return nullptr;
    w->base = base;
    w->baseCuts = gRun.tableCuts;
  }
  if (element == 0) return base;
  if (element >= static_cast<uint64_t>(TableEnd() - base)) return nullptr;
  VariableEntry* same = base + element;
  return same->element == element && SameEntryName(*same, name, open) ? same : nullptr;
}

int ReadIndexedVariable(ScriptValue* out, const char* name, uint32_t length, NameInfo* info) {
  if (info != nullptr) {
    if (const VariableEntry* e = KeptElementEntry(name, info)) {
      StoreValue(out, e);
      return 1;
    }
  }
  uint32_t baseLength = length, element = 0;
  ParseWrittenIndex(name, length, &baseLength, &element, info);
  // A parameter is found by its name alone: an index written with it is ignored.
  VariableEntry* e = SearchParameterList(name, baseLength, nullptr);
  if (e == nullptr) e = SearchVariableTable(name, baseLength, element);
  if (e == nullptr) return 0;
  StoreValue(out, e);
  return 1;
}

void AssignIndexedVariable(const ScriptValue* v, const char* name, uint32_t length, NameInfo* info) {
  if (info != nullptr) {
    VariableEntry* e = KeptElementEntry(name, info);
    if (e != nullptr && (CompatibleTypes(e->type, v->type) || e->type == Unset)) {
      Store(e, v);
      return;
    }
  }
  uint32_t baseLength, element;
  ElementIndex(name, length, &baseLength, &element, info);
  AssignFound(Find(name, baseLength, element), v, name, length, baseLength, nullptr);
}

void AssignFound(VariableEntry* e, const ScriptValue* v, const char* name, uint32_t length, uint32_t baseLength,
                 NameInfo* info) {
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
  // An element's search passes over an older plain variable of its name.
  if (baseLength != length) NoteTwin(name, baseLength);
  e = GrowTable(1);
  e->name = name;
  e->nameLength = baseLength;
  Store(e, v);
  e->element = 0;
  if (baseLength == length) Keep(info, e);
}

int DeclareArray(const char* name, uint32_t length, uint32_t count) {
  if (LookupEntry(name, length) != nullptr) return 0;
  NoteTwin(name, length);
  VariableEntry* e = GrowTable(count);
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
  ++gRun.functionsDeclared;
  NoteTwin(name, length);
  VariableEntry* e = GrowTable(1);
  e->name = name;
  e->nameLength = length;
  e->value = 0;
  e->length = 0;
  e->type = FunctionDecl;
  e->element = 0;
}

void TruncateVariables(uint32_t savedTop) {
  if (savedTop >= gRun.tableTop) return;
  gRun.tableTop = savedTop;
  ++gRun.tableCuts;  // entries kept in NameInfo records may be gone
  RegionDescriptor& region = gArena.scriptRegion;
  // A page that cannot be given back stays committed; nothing is lost by that.
  CommitRegion(region.base, static_cast<uint32_t>(TableOffset() + savedTop), &region.committed);
}

VariableEntry* FindKeptEntry(const char* name, uint32_t length, NameInfo* info) {
  if (gRun.tempCount != 0) {
    if (info != nullptr && info->paramOwner == gRun.tempOwner) {
      if (info->paramSlot != 0) return gRun.tempVars + (info->paramSlot - 1);
    } else {
      VariableEntry* e = SearchParameterList(name, length, nullptr);
      if (info != nullptr) {
        info->paramOwner = gRun.tempOwner;
        info->paramSlot = e != nullptr ? static_cast<uint32_t>(e - gRun.tempVars) + 1 : 0;
      }
      if (e != nullptr) return e;
    }
  }
  VariableEntry* e;
  if (info != nullptr && info->entry != nullptr) {
    if (info->tableCuts == gRun.tableCuts) return info->entry;
    // Cut since, and maybe made again in the same place (a block's variable, each time
    // the block runs): while every name has one entry of element 0 at most, an entry of
    // the name there is the one the search would find.
    e = info->entry;
    if (!gRun.tableTwins && e < TableEnd() && e->element == 0 && SameEntryName(*e, name, length)) {
      info->tableCuts = gRun.tableCuts;
      return e;
    }
  }
  e = SearchVariableTable(name, length, 0);
  if (e != nullptr) Keep(info, e);
  return e;
}
