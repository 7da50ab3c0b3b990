// The controlling terminal: Esc polling for the run, restoring on every way out, the bell.
#pragma once
#include <csignal>

namespace platform {

// Set from a signal handler when terminal input is waiting; AtScriptEnd tests it without
// a system call and calls TerminalEscPressed only then.
extern volatile sig_atomic_t gTerminalInputPending;

// When standard input is a terminal: non-canonical, no-echo input, notification of input.
void TerminalBeginRun();
// Back to the settings found by TerminalBeginRun (safe to call more than once, and from
// a signal handler).
void TerminalRestore();
// Around "system": restore the user's settings, then take them again.
void TerminalSuspend();
void TerminalResume();
// Reads waiting input without blocking; true when it held an Esc byte.
bool TerminalEscPressed();
// The bell on the controlling terminal; nothing when there is none.
void TerminalBell(int style);

}  // namespace platform
