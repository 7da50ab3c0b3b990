// Calling a user function: binds the call's arguments to the declaration's parameters in
// entries on this call's own stack frame, runs the body with the call's own result slot,
// and hands a returned value to the caller's slot.
#include "commands/user_functions.h"

#include "commands/control_flow.h"
#include "engine/scanner.h"
#include "engine/script_error.h"
#include "engine/statement.h"
#include "engine/trace_log.h"
#include "values/arguments.h"
#include "values/names.h"
#include "values/variables.h"

void CallUserFunction(CommandRecord* call, ScriptValue* slot, const char* declaration, CommandRecord** link) {
  ScanModeScope body(ScanMode::Block);
  VariableEntry* savedVars = gRun.tempVars;
  uint32_t savedCount = gRun.tempCount;
  const char* savedOwner = gRun.tempOwner;
  ScriptValue* r = PushReturnSlotInline();

  // The declaration's header (scanned once, when the cache is on) names the parameters.
  PushCommandRecordInline();
  CommandRecord* header = LinkedStatementRecord(declaration, ScanMode::TopLevel, link);
  uint32_t headerLength = header->length;
  uint32_t bodyStart = BodyStart(header);
  uint32_t count = header->argCount;
  VariableEntry params[kMaxArguments];  // plain records: nothing to run if an error leaves
  for (uint32_t i = 0; i < count; ++i) {
    const ArgumentSlot& a = header->args[i];
    if (a.kind != NameArg) RaiseScriptError(ErrMustBeVariable, a.text, a.length);
    params[i] = VariableEntry{a.text, a.length, 0, 0, Unset, 0};
    if (gRun.traceFlag) TraceLine("...temp stack variable= %.*s\n", static_cast<int>(a.length), a.text);
  }
  PopCommandRecordInline();

  // Arguments are evaluated while the caller's parameters are still the visible ones.
  for (uint32_t i = 0; i < count; ++i) {
    ScriptValue v;
    EvaluateResolved(call, i, &v);
    params[i].value = v.value;
    params[i].length = v.length;
    params[i].type = v.type;
  }
  gRun.tempVars = params;
  gRun.tempCount = count;
  gRun.tempOwner = declaration;

  RunBody(declaration, bodyStart, r, declaration, headerLength, false, header);

  if (gRun.returnFlag) *slot = *r;
  gRun.returnFlag = 0;
  PopReturnSlotInline();
  gRun.tempVars = savedVars;
  gRun.tempCount = savedCount;
  gRun.tempOwner = savedOwner;
}
