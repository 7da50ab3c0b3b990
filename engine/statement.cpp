// Statement execution and the two fixed stacks (command records and result slots).
// A push only clears a record or stores Truth 1 in a slot; nothing is allocated.
#include "engine/statement.h"

#include "engine/scanner.h"
#include "engine/script_error.h"
#include "engine/trace_log.h"

namespace {

void TraceResult(const CommandRecord* record, const ScriptValue* slot) {
  int headerLength = static_cast<int>(record->length);
  if (IsNumeric(slot->type)) {
    TraceLine("...done %.*s return= %d\n", headerLength, record->text, NumberOf(*slot));
  } else if (IsText(slot->type)) {
    TraceLine("...done %.*s return= %.*s\n", headerLength, record->text,
              static_cast<int>(slot->length), TextOf(*slot));
  } else {
    TraceLine("...done %.*s return undefined\n", headerLength, record->text);
  }
}

// What may follow a command used as an argument. "]" too: an element index may itself be
// a call, as in ar[strlen("ab")].
inline bool FollowsArgumentCommand(unsigned char c) { return IsArgumentFollowerByte(c) || c == ']'; }

}  // namespace

uint32_t ExecuteStatement(const char* p, ScriptValue* slot, int mode) {
  if (AtScriptEnd(p)) return 0;
  gRun.scanMode = mode;
  uint32_t n = ScanStatementHeader(p);
  if (gRun.traceFlag) {
    const CommandRecord* record = gRun.current;
    TraceLine("============================================================\n");
    TraceLine("%.*s\n", static_cast<int>(record->length), record->text);
  }
  uint32_t blockFlag = DispatchCommand(gRun.current, slot, mode);
  // The statement's own record is current again once nested statements have popped theirs;
  // the statements of a block leave their own mode behind.
  gRun.scanMode = mode;
  if (gRun.traceFlag) TraceResult(gRun.current, slot);
  n += SkipBlankInline(p + n);
  unsigned char c = static_cast<unsigned char>(p[n]);
  if (mode == 2) {
    if (!FollowsArgumentCommand(c)) RaiseStatementError(ErrSyntax);
    return n;  // the caller goes on with c
  }
  // The character itself, not AtScriptEnd: a ";" on the last byte ends its statement.
  if (c == ';') return n + 1;
  if (blockFlag == 0) {
    RaiseStatementError(ErrTerminatorMissing);
    return n;
  }
  return n + SkipBlock(p + n);
}

CommandRecord* PushCommandRecord() {
  if (gRun.commandCount >= kCommandStackSize - 1) {
    RaiseStatementError(ErrCommandStack);
    return gRun.current;  // only when no run is going: never past the stack
  }
  return PushCommandRecordInline();
}

CommandRecord* PopCommandRecord() { return PopCommandRecordInline(); }

ScriptValue* PushReturnSlot() {
  if (gRun.returnCount >= kReturnStackSize - 1) {
    RaiseStatementError(ErrReturnStack);
    return &gRun.returnStack[gRun.returnCount];
  }
  return PushReturnSlotInline();
}

ScriptValue* PopReturnSlot() { return PopReturnSlotInline(); }
