// Calling a user function: binds the call's arguments to the declaration's parameters in
// entries on this call's own stack frame, runs the body with the call's own result slot,
// and hands a returned value to the caller's slot.
#include "commands/user_functions.h"

#include "commands/compiled_body.h"
#include "commands/control_flow.h"
#include "engine/scanner.h"
#include "engine/script_error.h"
#include "engine/statement.h"
#include "engine/trace_log.h"
#include "values/arguments.h"
#include "values/names.h"
#include "values/variables.h"

namespace {

// What every call does once its parameters hold the arguments' values: the parameters
// made the visible ones, the body run with the call's slot r, a returned value handed to
// the caller's slot, and the caller's parameters and stacks put back.
// The declaration and its header's length are taken before the arguments are evaluated:
// without the cache, the header's record is the stack's, which an argument's command
// scans its own header into.
__attribute__((always_inline)) inline void RunCallBody(VariableEntry* params, uint32_t count, ScriptValue* slot,
                                                       ScriptValue* r, const char* declaration, uint32_t headerLength,
                                                       uint32_t bodyStart, CommandRecord* header) {
  VariableEntry* savedVars = gRun.tempVars;
  uint32_t savedCount = gRun.tempCount;
  const char* savedOwner = gRun.tempOwner;
  gRun.tempVars = params;
  gRun.tempCount = count;
  gRun.tempOwner = declaration;

  // The usual body of a compiled call is compiled too: run here, as RunBody would run it,
  // in the block's scan mode the call has set.
  const CompiledBody* compiled = header->compiledBody;
  if (compiled != nullptr && compiled->mode == gRun.scanMode) {
    RunCompiledBody<true>(declaration, compiled, r, declaration, headerLength, false);
  } else {
    RunBody(declaration, bodyStart, r, declaration, headerLength, false, header);
  }

  if (gRun.returnFlag) *slot = *r;
  gRun.returnFlag = 0;
  PopReturnSlotOf(r);
  gRun.tempVars = savedVars;
  gRun.tempCount = savedCount;
  gRun.tempOwner = savedOwner;
}

// Argument i of a compiled call, as EvaluateResolved gives it: a literal, a register or a
// plain variable that exists read from what the call's record keeps, tracing off; any
// other argument (or tracing on) the general way.
__attribute__((always_inline)) inline void EvaluateCallArgument(CommandRecord* call, uint32_t i, ScriptValue* v) {
  ArgumentSlot& a = call->args[i];
  if (__builtin_expect(gRun.traceFlag == 0, 1) && a.kind == NameArg) {
    uint32_t number;
    // A resolved literal or register keeps the length of the name it was written as.
    if (BoundNameNumber(&a.name, &number)) {
      SetNumber(v, Number, static_cast<int32_t>(number), a.length);
      return;
    }
    if (const VariableEntry* e = PlainVariableEntry(a.text, a.length, &a.name)) {
      StoreValue(v, e);
      return;
    }
  }
  EvaluateResolved(call, i, v);
}

}  // namespace

void CallUserFunction(CommandRecord* call, ScriptValue* slot, const char* declaration, CommandRecord** link) {
  ScanModeScope body(ScanMode::Block);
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
  RunCallBody(params, count, slot, r, declaration, headerLength, bodyStart, header);
}

bool CallsCompiledForm(const CommandRecord* call, const CommandRecord* header) {
  if (!call->cached || header == nullptr || !header->cached || header->bodyStart == 0) return false;
  if (call->argCount < header->argCount) return false;
  for (uint32_t i = 0; i < header->argCount; ++i) {
    if (header->args[i].kind != NameArg) return false;
  }
  return true;
}

bool CompiledCall(CommandRecord* call, ScriptValue* slot, ScanMode) {
  // What DispatchUserFunction does when the function's entry is found where it was (the
  // declaration the header starts); another entry, or none, and the form declines.
  CommandRecord* header = call->calleeHeader;
  const VariableEntry* e = FindKept(call->text, call->nameLength, &call->callee);
  if (e == nullptr || e->name != header->text) return false;
  uint32_t savedTop = gRun.tableTop;
  gRun.breakFlag = 0;
  {
    ScanModeScope body(ScanMode::Block);
    ScriptValue* r = PushReturnSlotInline();
    // The header's record is pushed and popped again around the parameters' binding, which
    // cannot fail here: of that only the full stack's error shows.
    if (__builtin_expect(gRun.commandCount >= kCommandStackSize - 1, 0)) PushCommandRecord();
    uint32_t count = header->argCount;
    VariableEntry params[kMaxArguments];
    for (uint32_t i = 0; i < count; ++i) {
      const ArgumentSlot& a = header->args[i];
      ScriptValue v;
      EvaluateCallArgument(call, i, &v);
      params[i] = VariableEntry{a.text, a.length, v.value, v.length, v.type, 0};
    }
    RunCallBody(params, count, slot, r, header->text, header->length, header->bodyStart, header);
  }
  TruncateVariablesInline(savedTop);
  gRun.breakFlag = 0;
  return true;
}
