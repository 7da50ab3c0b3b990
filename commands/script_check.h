// The script check ("--check"): every statement of the text scanned by the run's own
// routines, nothing executed, every error a run stops at that the text decides and the
// likely mistakes listed.
#pragma once
#include <cstdint>

#include "engine/command_record.h"
#include "engine/run_state.h"

#include <string>

// Checks the text in the script region and prints what it found on standard output (or
// appends it to *report), one line each in the order of the text:
// "FILE:LINE:COLUMN: error: <the run's message line> [NN]" or "FILE:LINE:COLUMN: warning: ...".
// 0: nothing found; 1: warnings only; 2: errors. Nothing of the check is kept afterwards.
int CheckScript(std::string* report = nullptr);

// DispatchCommand under a check: the statement's command checked instead of run; gives the
// block flag the command would give.
uint32_t CheckCommand(CommandRecord* record, ScanMode mode);
