// Names outside the command table: user functions, called, declared or refused.
// DispatchCommand, with the table it searches, is in command_table.cpp.
#include "commands/dispatcher.h"

#include "commands/compiled_statement.h"
#include "commands/user_functions.h"
#include "engine/run_state.h"
#include "engine/scanner.h"
#include "engine/script_error.h"
#include "engine/statement_cache.h"
#include "values/variables.h"

namespace {

[[noreturn]] __attribute__((noinline)) void RaiseFor(const CommandRecord* record, uint32_t code) {
  RaiseScriptError(code, record->text, record->length);
}

// Whether the script declared a function of the record's name, as the first table entry of
// the name says. Functions are declared at the top level only, where no entry made inside
// a block or a call is left, so the entries before a declaration stay to the run's end:
// the answer changes only with a new declaration, and is looked for again only then.
bool FunctionDeclared(CommandRecord* record) {
  if (record->declaredAt != gRun.functionsDeclared + 1) {
    const VariableEntry* e = LookupEntry(record->text, record->nameLength);
    record->declared = e != nullptr && e->type == FunctionDecl;
    record->declaredAt = gRun.functionsDeclared + 1;
  }
  return record->declared;
}

// An extension command's name calls the extension unless the script declared a function
// of that name. At the top level, where an unknown name followed by a body declares a
// function, only a statement ending in ";" calls it.
bool CallsExtension(CommandRecord* record, ScanMode mode) {
  if (FunctionDeclared(record)) return false;
  if (mode != ScanMode::TopLevel) return true;
  const char* after = record->text + record->length;
  return after[SkipBlank(after)] == ';';
}

// The entry of the function the record names, as LookupEntry finds it; a cached record
// keeps where it was found, as a variable's name does.
VariableEntry* FindFunctionEntry(CommandRecord* record) {
  if (!record->cached || HasWrittenIndex(record->text, record->nameLength)) {
    return LookupEntry(record->text, record->nameLength);
  }
  return FindKept(record->text, record->nameLength, &record->callee);
}

}  // namespace

uint32_t DispatchUserFunction(CommandRecord* record, ScriptValue* slot, ScanMode mode) {
  const CommandEntry* extension = record->extension;
  if (!record->extensionLooked) {
    extension = LookupExtensionCommand(record->text, record->nameLength);
    record->extension = extension;
    record->extensionLooked = record->cached;
  }
  if (extension != nullptr && CallsExtension(record, mode)) return RunCommandEntry(*extension, record, slot, mode);
  if (const VariableEntry* e = FindFunctionEntry(record)) {
    // A call that has run once, its end measured, may be given a compiled form.
    if (__builtin_expect(!record->compileTried, 0) && extension == nullptr && record->tail != TailKind::Unmeasured &&
        record->tail != TailKind::Block && CompiledFormsOn()) {
      record->compileTried = true;
      record->compiled = CompileCall(record);
    }
    uint32_t savedTop = gRun.tableTop;
    CallUserFunction(record, slot, e->name, record->cached ? &record->calleeHeader : nullptr);
    TruncateVariables(savedTop);
    gRun.breakFlag = 0;
    return 1;
  }
  if (mode == ScanMode::TopLevel) {
    DeclareFunction(record->text, record->nameLength);
    return 1;
  }
  RaiseFor(record, ErrCommandNotFound);
}

