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
// ExecuteStatement through a link that names the statement's cached record at p, when that
// has a compiled form and tracing is off: the same steps, taken here; false (nothing done)
// otherwise, or at the script's end. length is the characters consumed.
__attribute__((always_inline)) inline bool ExecuteLinkedCompiled(const char* p, ScriptValue* slot, ScanMode mode,
                                                                CommandRecord** link, uint32_t* length) {
  CommandRecord* record = *link;
  if (record == nullptr || record->text != p || record->compiled == nullptr || gRun.traceFlag != 0 ||
      p >= gRun.lastPosition) {
    return false;
  }
  PollIfRequested();  // AtScriptEnd's
  CountStep();
  ScanModeScope scope(mode);
  gRun.records[gRun.commandCount] = record;
  gRun.current = record;
  *length = RunCompiledForm(record, slot, mode) ? record->length + record->tailLength
                                                : RunStatementRecord(p, record, slot, mode);
  return true;
}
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
CommandRecord* PopCommandRecord();   // the record below becomes current again
ScriptValue* PushReturnSlot();       // error 30 when full; the new slot holds Truth 1
ScriptValue* PopReturnSlot();

// The pushes and pops inline, for the loops that run a body per pass.
__attribute__((always_inline)) inline CommandRecord* PushCommandRecordInline() {
  if (__builtin_expect(gRun.commandCount >= kCommandStackSize - 1, 0)) return PushCommandRecord();
  uint32_t depth = ++gRun.commandCount;
  CommandRecord* record = &gRun.commandStack[depth];
  // What an error or a fault shows before the statement's header is scanned: nothing.
  record->text = nullptr;
  record->length = 0;
  record->argCount = 0;
  gRun.records[depth] = record;
  gRun.current = record;
  return record;
}

__attribute__((always_inline)) inline CommandRecord* PopCommandRecordInline() {
  if (gRun.commandCount > 0) --gRun.commandCount;
  gRun.current = gRun.records[gRun.commandCount];
  return gRun.current;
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
