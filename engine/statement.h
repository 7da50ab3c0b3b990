// Statement execution and the two fixed stacks.
#pragma once
#include <cstdint>
#include <cstring>

#include "engine/run_state.h"

// Runs the statement at p with the given result slot and mode (0 top, 1 block, 2 argument);
// returns the characters consumed, 0 when p is already at the end.
uint32_t ExecuteStatement(const char* p, ScriptValue* slot, int mode);
// Runs the command the scanned record names; returns its block flag. The command layer
// (commands/) defines it: the engine calls up into it by this declaration alone.
uint32_t DispatchCommand(CommandRecord* record, ScriptValue* slot, int mode);

CommandRecord* PushCommandRecord();  // error 29 when full; the new record is current
CommandRecord* PopCommandRecord();   // the record below becomes current
ScriptValue* PushReturnSlot();       // error 30 when full; the new slot holds Truth 1
ScriptValue* PopReturnSlot();

// The pushes and pops inline, for the loops that run a body per pass; a full stack goes
// to the functions above for its error.
inline CommandRecord* PushCommandRecordInline() {
  if (__builtin_expect(gRun.commandCount >= kCommandStackSize - 1, 0)) return PushCommandRecord();
  CommandRecord* record = &gRun.commandStack[++gRun.commandCount];
  // A copy of a zero record, not a fill: the copy compiles to a few wide moves, where the
  // fill became a string instruction with its start-up cost.
  static constexpr CommandRecord kClearRecord{};
  std::memcpy(static_cast<void*>(record), &kClearRecord, sizeof kClearRecord);
  gRun.current = record;
  return record;
}

inline CommandRecord* PopCommandRecordInline() {
  if (gRun.commandCount > 0) --gRun.commandCount;
  gRun.current = &gRun.commandStack[gRun.commandCount];
  return gRun.current;
}

inline ScriptValue* PushReturnSlotInline() {
  if (__builtin_expect(gRun.returnCount >= kReturnStackSize - 1, 0)) return PushReturnSlot();
  ScriptValue* slot = &gRun.returnStack[++gRun.returnCount];
  SetFreshSlot(slot);
  return slot;
}

inline ScriptValue* PopReturnSlotInline() {
  if (gRun.returnCount > 0) --gRun.returnCount;
  return &gRun.returnStack[gRun.returnCount];
}
