// Where a position of the script text is: its line and column, from 1. The line starts are
// counted once, when a position is first asked for, and looked up by binary search: a run
// that raises no error never counts them.
#pragma once
#include <cstdint>

struct ScriptLocation {
  uint32_t line;
  uint32_t column;  // bytes from the line's start, from 1
};

// The line and column of offset in the text of length bytes.
ScriptLocation LocateInText(const char* text, uint32_t length, uint32_t offset);
// Forgets the counted lines: the text in the script region is about to change.
void ForgetScriptLines();

// The script's name as the command line gave it, shown at the start of every located line.
void SetScriptShownName(const char* name);
const char* ScriptShownName();
