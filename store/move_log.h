// The record of the moves a run attempts: the move log of "--log FILE" (one line per
// attempt, appended and flushed as it happens) and, in a dry run, the action line each
// simulated move shows on standard error. Standard output is never touched here.
#pragma once
#include <cstdint>

// Opens the move log for appending; 0 or the open's code.
uint32_t OpenMoveLog(const char* path);
void CloseMoveLog();
// Whether a write to the move log failed since it was opened (reported once, then).
bool MoveLogWriteFailed();

// What "mvmsg" runs: MoveMessage itself, or, with a move log or in a dry run, MoveMessage
// with each attempt recorded.
using MoveWork = int (*)(const char* name, const char* from, const char* to);
MoveWork MoveCommandWork();
// The script line of the "mvmsg" about to run, named by a dry run's action line as
// "FILE:LINE: ". file is kept, not copied.
void SetMovePlace(const char* file, uint32_t line);
// The run's part (the place above, the folders' stored names read for the log lines)
// forgotten: called as each run begins and ends.
void ForgetRunMoves();
