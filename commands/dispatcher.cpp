// DispatchCommand: finds a statement's command, makes its use and count checks, runs it;
// names outside the command table are user functions, called, declared or refused.
#include "commands/dispatcher.h"

#include "commands/user_functions.h"
#include "engine/run_state.h"
#include "engine/script_error.h"
#include "values/variables.h"

namespace {

void RaiseFor(const CommandRecord* record, uint32_t code) {
  RaiseScriptError(code, record->text, record->length);
}

void CheckUse(const CommandEntry& e, const CommandRecord* record, bool asArgument) {
  if (e.use == UseCheck::Statement && asArgument) RaiseFor(record, ErrCannotBeArgument);
  if (e.use == UseCheck::Argument && !asArgument) RaiseFor(record, ErrMustBeArgument);
}

void CheckCount(const CommandEntry& e, const CommandRecord* record) {
  uint32_t n = record->argCount;
  switch (e.count) {
    case CountCheck::None:
      break;
    case CountCheck::Exactly:
      if (n != e.countValue) RaiseFor(record, ErrArgumentCount);
      break;
    case CountCheck::AtMostOne:
      if (n > 1) RaiseFor(record, ErrArgumentCount);
      break;
    case CountCheck::OneOrTwo:
      if (n == 0 || n > 2) RaiseFor(record, ErrArgumentCount);
      break;
    case CountCheck::AtLeast:
      if (n < e.countValue) RaiseFor(record, ErrTooFewArguments);
      break;
  }
}

uint32_t DispatchUserFunction(CommandRecord* record, ScriptValue* slot, int mode) {
  const char* declaration;
  uint32_t declarationLength;
  if (FindEntryName(record->text, record->nameLength, &declaration, &declarationLength)) {
    uint32_t savedTop = gRun.tableTop;
    CallUserFunction(slot, declaration);
    TruncateVariables(savedTop);
    gRun.breakFlag = 0;
    return 1;
  }
  if (mode == 0) {
    DeclareFunction(record->text, record->nameLength);
    return 1;
  }
  RaiseFor(record, ErrCommandNotFound);
  return 0;
}

}  // namespace

uint32_t DispatchCommand(CommandRecord* record, ScriptValue* slot, int mode) {
  gRun.breakFlag = 0;
  bool asArgument = mode == 2;
  const CommandEntry* e = LookupCommand(record->text, record->nameLength);
  if (e == nullptr) return DispatchUserFunction(record, slot, mode);

  if (e->countFirst) {
    CheckCount(*e, record);
    CheckUse(*e, record, asArgument);
  } else {
    CheckUse(*e, record, asArgument);
    CheckCount(*e, record);
  }
  uint32_t block = e->handler(record, slot, asArgument);
  // A "return" outside every user function ends the bodies it stands in and no more: its
  // flag is dropped when the top-level statement that holds it has finished, so that later
  // statements and their bodies run as usual. Inside a function the call clears it.
  if (mode == 0) gRun.returnFlag = 0;
  return block;
}
