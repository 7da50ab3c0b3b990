// Statement execution and the two fixed stacks.
#pragma once
#include <cstdint>

#include "engine/run_state.h"
#include "engine/scanner.h"

// Runs the statement at p with the given result slot, in the given mode (a statement of the
// script, of a block, or a command used as an argument); returns the characters consumed,
// 0 when p is already at the end. The mode before it is put back.
// link, when given, is where a cached record may name the statement's record: used when it
// starts at p, and set to the record run.
uint32_t ExecuteStatement(const char* p, ScriptValue* slot, ScanMode mode, CommandRecord** link = nullptr);
// The trace line of a statement's end ("...done").
__attribute__((noinline)) void TraceStatementEnd(const CommandRecord* record, const ScriptValue* slot);
// The record's compiled form run as ExecuteStatement runs it, tracing off: false when the
// form declines. A command the form ran may have switched tracing on: the statement's end
// is traced then, as after its command.
__attribute__((always_inline)) inline bool RunCompiledForm(CommandRecord* record, ScriptValue* slot, ScanMode mode) {
  if (!record->compiled(record, slot, mode)) return false;
  if (__builtin_expect(gRun.traceFlag != 0, 0)) TraceStatementEnd(record, slot);
  return true;
}
// ExecuteStatement's steps once the statement's record (cached, at p) is current: its
// step counted and the scan mode set by the caller.
uint32_t RunStatementRecord(const char* p, CommandRecord* record, ScriptValue* slot, ScanMode mode);
// RunCommandAsValue's steps for the command at p (before the script's end) whose cached
// record, linked, has a compiled form, tracing off: the slot left undefined, a record
// pushed, ExecuteStatement's poll and step, the record made current in an argument list's
// mode and run by its compiled form (or, when the form declines, by RunStatementRecord),
// the record popped; false (nothing done) for any other command. The pushed depth shows
// the empty record only where a poll or the step budget could raise before the linked
// record is made current: written then, by their slow paths.
__attribute__((always_inline)) inline bool RunLinkedCommand(const char* p, ScriptValue* slot, CommandRecord* linked);
// The record of the statement at p for the current depth, made current: the one the
// statement cache keeps, or its header scanned now (and kept when the cache is on).
CommandRecord* StatementRecord(const char* p, ScanMode mode);
// StatementRecord through a link a cached record keeps (see ExecuteStatement): the record it
// names when that starts at p, else the one found now, which the link then names.
// LinkedStatementRecord when the link names no record at p.
CommandRecord* LinkRecord(const char* p, ScanMode mode, CommandRecord** link);
__attribute__((always_inline)) inline CommandRecord* LinkedStatementRecord(const char* p, ScanMode mode,
                                                                           CommandRecord** link) {
  if (link != nullptr && *link != nullptr && (*link)->text == p) {
    CommandRecord* record = *link;
    gRun.records[gRun.commandCount] = record;
    gRun.current = record;
    return record;
  }
  return LinkRecord(p, mode, link);
}
// Runs the command the scanned record names; returns its block flag. The command layer
// (commands/) defines it: the engine calls up into it by this declaration alone.
uint32_t DispatchCommand(CommandRecord* record, ScriptValue* slot, ScanMode mode);

CommandRecord* PushCommandRecord();  // error 29 when full; the new, empty record is current
// Error 29: groups and element indexes nested deeper than kMostNestingDepth.
[[noreturn]] void RaiseNestedTooDeeply();

// One level of a group or an element index for as long as it is evaluated, however it is
// left.
struct NestingLevel {
  NestingLevel() {
    if (__builtin_expect(gRun.nestingDepth >= kMostNestingDepth, 0)) RaiseNestedTooDeeply();
    ++gRun.nestingDepth;
  }
  ~NestingLevel() { --gRun.nestingDepth; }
  NestingLevel(const NestingLevel&) = delete;
  NestingLevel& operator=(const NestingLevel&) = delete;
};
CommandRecord* PopCommandRecord();   // the record below becomes current again
ScriptValue* PushReturnSlot();       // error 30 when full; the new slot holds Truth 1
ScriptValue* PopReturnSlot();

// The empty record of a new depth made current: what an error or a fault shows before the
// statement's header is scanned (nothing).
__attribute__((always_inline)) inline CommandRecord* ShowEmptyRecord(uint32_t depth) {
  CommandRecord* record = &gRun.commandStack[depth];
  record->text = nullptr;
  record->length = 0;
  record->argCount = 0;
  gRun.records[depth] = record;
  gRun.current = record;
  return record;
}

// The pushes and pops inline, for the loops that run a body per pass.
__attribute__((always_inline)) inline CommandRecord* PushCommandRecordInline() {
  if (__builtin_expect(gRun.commandCount >= kCommandStackSize - 1, 0)) return PushCommandRecord();
  return ShowEmptyRecord(++gRun.commandCount);
}

// PushCommandRecordInline for a depth whose statement's record is made current before
// anything else could be shown: the depth taken (error 29 when full), the empty record
// left unwritten. Until the record is made current, the poll and the step count at the
// depth go through PollAtDepth and StepAtDepth, which write it first.
__attribute__((always_inline)) inline uint32_t TakeCommandDepthInline() {
  if (__builtin_expect(gRun.commandCount >= kCommandStackSize - 1, 0)) PushCommandRecord();  // raises
  return ++gRun.commandCount;
}
// PollIfRequested's and CountStep's slow paths at a depth TakeCommandDepthInline took,
// with the empty record made current first while empty is true.
__attribute__((noinline)) void PollAtDepth(uint32_t depth, bool empty);
__attribute__((noinline)) void StepAtDepth(uint32_t depth, bool empty);

__attribute__((always_inline)) inline CommandRecord* PopCommandRecordInline() {
  if (gRun.commandCount > 0) --gRun.commandCount;
  gRun.current = gRun.records[gRun.commandCount];
  return gRun.current;
}

// PopCommandRecordInline for the depth a push in the same function took: the pushes and
// pops between come in pairs, so the count is depth and the record below is depth - 1's.
__attribute__((always_inline)) inline void PopCommandRecordAt(uint32_t depth) {
  gRun.commandCount = depth - 1;
  gRun.current = gRun.records[depth - 1];
}

__attribute__((always_inline)) inline ScriptValue* PushReturnSlotInline() {
  if (__builtin_expect(gRun.returnCount >= kReturnStackSize - 1, 0)) return PushReturnSlot();
  ScriptValue* slot = &gRun.returnStack[++gRun.returnCount];
  SetFreshSlot(slot);
  return slot;
}

__attribute__((always_inline)) inline ScriptValue* PopReturnSlotInline() {
  if (gRun.returnCount > 0) --gRun.returnCount;
  return &gRun.returnStack[gRun.returnCount];
}

// PopReturnSlotInline for the slot a push in the same function gave: the slot below it is
// the top again.
__attribute__((always_inline)) inline void PopReturnSlotOf(const ScriptValue* slot) {
  gRun.returnCount = static_cast<uint32_t>(slot - gRun.returnStack) - 1;
}

__attribute__((always_inline)) inline bool RunLinkedCommand(const char* p, ScriptValue* slot, CommandRecord* linked) {
  if (linked == nullptr || linked->text != p || linked->compiled == nullptr || gRun.traceFlag != 0 ||
      p >= gRun.lastPosition) {
    return false;
  }
  SetNumber(slot, Unset, 0);
  uint32_t depth = TakeCommandDepthInline();
  if (__builtin_expect(gRun.pollRequested, 0)) PollAtDepth(depth, true);  // AtScriptEnd's
  if (__builtin_expect(gRun.stepBudget != 0, 0)) StepAtDepth(depth, true);
  {
    ScanModeScope scope(ScanMode::Argument);
    gRun.records[depth] = linked;
    gRun.current = linked;
    if (!RunCompiledForm(linked, slot, ScanMode::Argument)) RunStatementRecord(p, linked, slot, ScanMode::Argument);
  }
  PopCommandRecordAt(depth);
  return true;
}
