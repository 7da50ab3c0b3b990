// Statement execution and the two fixed stacks.
#pragma once
#include <cstdint>

#include "engine/run_state.h"

// Runs the statement at p with the given result slot and mode (0 top, 1 block, 2 argument);
// returns the characters consumed, 0 when p is already at the end.
uint32_t ExecuteStatement(const char* p, ScriptValue* slot, int mode);

CommandRecord* PushCommandRecord();  // error 29 when full; the new record is current
CommandRecord* PopCommandRecord();   // the record below becomes current
ScriptValue* PushReturnSlot();       // error 30 when full; the new slot holds Truth 1
ScriptValue* PopReturnSlot();
