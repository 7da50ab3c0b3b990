// The status line: one line at the foot of a terminal on standard error, redrawn in place
// and erased before anything else is written to that terminal.
#pragma once

namespace platform {

// True when standard error is a terminal.
bool ErrorIsTerminal();
// Shows text (one line, no line break) in place of the status line shown before. Not
// drawn while standard output, on the same terminal, is in the middle of a line.
void ShowStatusLine(const char* text);
// Erases the status line if it is shown (safe in a signal handler).
void EraseStatusLine();
bool StatusLineShown();
// The console's writers tell the status line what they are about to write.
void BeforeConsoleWrite(bool toErrorStream);
void AfterConsoleWrite(bool toErrorStream, char lastByte);

}  // namespace platform
