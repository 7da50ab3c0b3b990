// Names outside the command table: user functions, called, declared or refused.
// DispatchCommand, with the table it searches, is in command_table.cpp.
#include "commands/dispatcher.h"

#include "commands/user_functions.h"
#include "engine/run_state.h"
#include "engine/script_error.h"
#include "values/variables.h"

namespace {

[[noreturn]] __attribute__((noinline)) void RaiseFor(const CommandRecord* record, uint32_t code) {
  RaiseScriptError(code, record->text, record->length);
}

}  // namespace

uint32_t DispatchUserFunction(CommandRecord* record, ScriptValue* slot, ScanMode mode) {
  const char* declaration;
  uint32_t declarationLength;
  if (FindEntryName(record->text, record->nameLength, &declaration, &declarationLength)) {
    uint32_t savedTop = gRun.tableTop;
    CallUserFunction(slot, declaration);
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

