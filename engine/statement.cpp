// Statement execution and the two fixed stacks (command records and result slots).
// A push only clears a record or stores Truth 1 in a slot; nothing is allocated.
#include "engine/statement.h"

#include "engine/scanner.h"
#include "engine/script_error.h"
#include "engine/statement_cache.h"
#include "engine/trace_log.h"

namespace {

__attribute__((noinline)) void TraceHeader(const CommandRecord* record) {
  TraceLine("============================================================\n");
  TraceLine("%.*s\n", static_cast<int>(record->length), record->text);
}

}  // namespace

void TraceStatementEnd(const CommandRecord* record, const ScriptValue* slot) {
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

namespace {

// What may follow a command used as an argument. "]" too: an element index may itself be
// a call, as in ar[strlen("ab")].
inline bool FollowsArgumentCommand(unsigned char c) { return IsArgumentFollowerByte(c) || c == ']'; }

}  // namespace

CommandRecord* StatementRecord(const char* p, ScanMode mode) {
  CacheKind kind = mode == ScanMode::Argument ? CacheKind::ArgumentStatement : CacheKind::Statement;
  uint32_t depth = gRun.commandCount;
  if (StatementCacheOn()) {
    if (auto* cached = static_cast<CommandRecord*>(FindCached(kind, p))) {
      gRun.records[depth] = cached;
      gRun.current = cached;
      return cached;
    }
  }
  CommandRecord* scanned = &gRun.commandStack[depth];
  gRun.records[depth] = scanned;
  gRun.current = scanned;
  ScanStatementHeader(p);
  if (!StatementCacheOn()) return scanned;
  auto* kept = static_cast<CommandRecord*>(AllocateCached(sizeof(CommandRecord)));
  *kept = *scanned;
  kept->cached = true;
  KeepCached(kind, p, kept);
  gRun.records[depth] = kept;
  gRun.current = kept;
  return kept;
}

CommandRecord* LinkRecord(const char* p, ScanMode mode, CommandRecord** link) {
  CommandRecord* record = StatementRecord(p, mode);
  if (link != nullptr && record->cached) *link = record;
  return record;
}

namespace {

// What follows the header at p + n, measured: the characters up to the statement's end.
uint32_t MeasureTail(const char* p, uint32_t n, ScanMode mode, uint32_t blockFlag, TailKind* kind) {
  uint32_t m = n + SkipBlankInline(p + n);
  unsigned char c = static_cast<unsigned char>(p[m]);
  if (mode == ScanMode::Argument) {
    if (!FollowsArgumentCommand(c)) RaiseStatementError(ErrSyntax);
    *kind = TailKind::Argument;
    return m - n;  // the caller goes on with c
  }
  // The character itself, not AtScriptEnd: a ";" on the last byte ends its statement.
  if (c == ';') {
    *kind = TailKind::Semicolon;
    return m + 1 - n;
  }
  if (blockFlag == 0) RaiseStatementError(ErrTerminatorMissing);
  *kind = TailKind::Block;
  return m + SkipBlock(p + m) - n;
}

// The statement's length, its header n long and its tail measured now (and kept on a
// cached record).
__attribute__((noinline)) uint32_t MeasureStatement(const char* p, uint32_t n, CommandRecord* record, ScanMode mode,
                                                    uint32_t blockFlag) {
  TailKind kind;
  uint32_t tail = MeasureTail(p, n, mode, blockFlag, &kind);
  if (record->cached) {
    record->tail = kind;
    record->tailLength = tail;
  }
  return n + tail;
}

}  // namespace

namespace {

__attribute__((always_inline)) inline uint32_t RunRecord(const char* p, CommandRecord* record, ScriptValue* slot,
                                                        ScanMode mode) {
  uint32_t n = record->length;
  if (__builtin_expect(gRun.traceFlag != 0, 0)) {
    TraceHeader(record);
  } else if (record->compiled != nullptr && RunCompiledForm(record, slot, mode)) {
    // The form is given only to a statement ended by ";" or a command used as an argument,
    // and leaves no block flag that its end would refuse.
    return n + record->tailLength;
  }
  uint32_t blockFlag = DispatchCommand(record, slot, mode);
  // The statement's own record is current again once nested statements have popped theirs.
  if (__builtin_expect(gRun.traceFlag != 0, 0)) TraceStatementEnd(record, slot);
  if (record->tail != TailKind::Unmeasured) {
    // Measured before; only the terminator rule depends on this run of the command.
    if (record->tail == TailKind::Block && blockFlag == 0) RaiseStatementError(ErrTerminatorMissing);
    return n + record->tailLength;
  }
  return MeasureStatement(p, n, record, mode, blockFlag);
}

}  // namespace

uint32_t ExecuteStatement(const char* p, ScriptValue* slot, ScanMode mode, CommandRecord** link) {
  if (AtScriptEnd(p)) return 0;
  CountStep();
  ScanModeScope scope(mode);
  return RunRecord(p, LinkedStatementRecord(p, mode, link), slot, mode);
}

uint32_t RunStatementRecord(const char* p, CommandRecord* record, ScriptValue* slot, ScanMode mode) {
  return RunRecord(p, record, slot, mode);
}

CommandRecord* PushCommandRecord() {
  if (gRun.commandCount >= kCommandStackSize - 1) RaiseStatementError(ErrCommandStack);
  return PushCommandRecordInline();
}

void RaiseNestedTooDeeply() { RaiseStatementError(ErrCommandStack); }

CommandRecord* PopCommandRecord() { return PopCommandRecordInline(); }

void PollAtDepth(uint32_t depth, bool empty) {
  if (empty) ShowEmptyRecord(depth);
  PollInterrupt();
}

void StepAtDepth(uint32_t depth, bool empty) {
  if (empty) ShowEmptyRecord(depth);
  SpendStep();
}

ScriptValue* PushReturnSlot() {
  if (gRun.returnCount >= kReturnStackSize - 1) RaiseStatementError(ErrReturnStack);
  return PushReturnSlotInline();
}

ScriptValue* PopReturnSlot() { return PopReturnSlotInline(); }
