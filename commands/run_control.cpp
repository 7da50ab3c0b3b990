// Run-control commands: "nul", "get_time", "alarm", "trace", "system" and "exit".
// The dispatcher has made the use and count checks before any of these runs.
#include "commands/handlers.h"
#include "engine/arena.h"
#include "engine/run_state.h"
#include "engine/script_error.h"
#include "engine/trace_log.h"
#include "platform/clock.h"
#include "platform/fault_seam.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "store/message_header.h"
#include "values/arguments.h"
#include "values/names.h"
#include "values/selectors.h"
#include "values/text_span.h"

namespace {

// The alarm kind handed to the bell when the argument is neither a selector word nor a
// number: the error alarm, as for any word that is not a kind.
constexpr int32_t kDefaultAlarm = 2;

}  // namespace

uint32_t CmdNul(CommandRecord*, ScriptValue*) {
  // The fuzz target's sandbox skips the pause: a loop of "nul" would otherwise take
  // seconds before its step budget runs out.
  if (!platform::Sandboxed()) platform::SleepMilliseconds(1);
  return 0;
}

uint32_t CmdGetTime(CommandRecord*, ScriptValue*) {
  platform::GetDateTime(&gRun.dateTime);
  return 0;
}

uint32_t CmdAlarm(CommandRecord* record, ScriptValue*) {
  ScriptValue kind;
  EvaluateArgument(record, 0, &kind);
  if (kind.type == Name) DecodeAlarmKind(&kind);
  // A text's address is never taken as a style.
  int32_t style = IsNumeric(kind.type) ? NumberOf(kind) : kDefaultAlarm;
  platform::TerminalBell(style);
  return 0;
}

uint32_t CmdTrace(CommandRecord* record, ScriptValue*) {
  ScriptValue on;
  EvaluateArgument(record, 0, &on);
  SwitchTrace(EvalArg(&on) != 0);
  return 0;
}

uint32_t CmdSystem(CommandRecord* record, ScriptValue* slot) {
  ScriptValue line;
  EvaluateResolved(record, 0, &line);
  TextSpan command;
  if (!CopyValueText(line, &command, 1)) RaiseStatementError(ErrMustBeString);
  // The fuzz target's sandbox runs nothing and answers as if no shell could run.
  int status = platform::Sandboxed() ? -1 : platform::RunShellCommand(command.text);
  RecheckMessageHeaders();  // the command may have changed any file
  FreeFunctionBuffer(command.text);
  SetNumber(slot, Number, status);
  return 0;
}

uint32_t CmdExit(CommandRecord*, ScriptValue*) {
  gRun.stopFlag = 1;
  return 0;
}
