// Bodies of block statements.
#pragma once
#include <cstdint>

#include "engine/run_state.h"
#include "engine/script_value.h"

// Runs the body after the current record's header with its own result slot.
void RunBlock(ScriptValue* slot);
// Where the body after the record's header starts, from its text (kept on a cached record).
uint32_t BodyStart(CommandRecord* record);

// The form of the body at t + p (not ";"), measured: one statement, or a braced list and
// where its first statement starts. Errors 36 and 41 (showing the owner's header).
BodyForm MeasureBody(const char* t, uint32_t p, const char* owner, uint32_t ownerLength, uint32_t* first);

// Runs the body that starts at t + p (the owner's header and the blanks after it already
// passed) as a block's statements with result slot b: ";", one statement, or a braced list.
// Errors 41 and 37 show the owner's header. dropLocals cuts the variable table back
// afterwards (blocks do; a user function call leaves that to the dispatcher). layout is
// the owner's record, where a cached record keeps the body's form.
void RunBody(const char* t, uint32_t p, ScriptValue* b, const char* owner, uint32_t ownerLength,
             bool dropLocals, CommandRecord* layout);

// The return, break or stop flag: a body or loop must end. Inline, for the loops that test
// it after every statement.
inline bool BodyMustEndInline() { return gRun.returnFlag || gRun.breakFlag || gRun.stopFlag; }
