// The controlling terminal: Esc polling for the run, restoring on every way out, the bell.
#pragma once

namespace platform {

// When standard input is a terminal: non-canonical, no-echo input, and notification of
// input: *inputFlag is set to 1 (from a signal handler) whenever input arrives, so the
// scanner tests a word and makes a system call only when something is waiting. The flag
// is also raised by a termination signal, with or without a terminal.
void TerminalBeginRun(volatile int* inputFlag);
// Back to the settings found by TerminalBeginRun (safe to call more than once, and from
// a signal handler).
void TerminalRestore();
// Around "system": restore the user's settings, then take them again.
void TerminalSuspend();
void TerminalResume();
// Reads waiting input without blocking; true when it held an Esc byte. No system call
// when standard input is not a terminal or no run is going. Also the point where a held
// termination signal ends the process (signals.h).
bool TerminalEscPressed();
// The bell on the controlling terminal; nothing when there is none.
void TerminalBell(int style);

}  // namespace platform
