// The controlling terminal during a run: non-canonical, no-echo input with SIGIO
// notification, the Esc poll, restoring on every way out, and the bell.
// VMIN 0 / VTIME 0 makes reads return at once; O_NONBLOCK is not used because standard
// output usually shares the open file description and would then lose output.
// TerminalRestore runs from signal handlers, so it uses only async-signal-safe calls.
#include "platform/terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

#include "platform/signals.h"

namespace platform {
namespace {

constexpr unsigned char kEsc = 0x1B;

// The process's terminal while a run holds it: begun by TerminalBeginRun, ended by
// TerminalRestore (which every way out of the process calls); nothing of it outlives the
// run that began it.
struct TerminalState {
  volatile sig_atomic_t active;     // run settings are in force
  volatile sig_atomic_t suspended;  // user settings in force around "system"
  volatile int* inputFlag;
  struct termios userSettings;
  struct termios runSettings;
  int userFileFlags;
  struct sigaction userSigio;
};

TerminalState gTerminal;

void OnInput(int) {
  if (gTerminal.inputFlag != nullptr) *gTerminal.inputFlag = 1;
}

void ApplyRunSettings() {
  struct sigaction sa = {};
  sa.sa_handler = OnInput;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGIO, &sa, nullptr);
  tcsetattr(STDIN_FILENO, TCSANOW, &gTerminal.runSettings);
  fcntl(STDIN_FILENO, F_SETOWN, getpid());
  fcntl(STDIN_FILENO, F_SETFL, gTerminal.userFileFlags | O_ASYNC);
}

// Notification off before the handler goes, so no SIGIO meets the default action.
void ApplyUserSettings() {
  fcntl(STDIN_FILENO, F_SETFL, gTerminal.userFileFlags);
  tcsetattr(STDIN_FILENO, TCSANOW, &gTerminal.userSettings);
  sigaction(SIGIO, &gTerminal.userSigio, nullptr);
}

}  // namespace

void TerminalBeginRun(volatile int* inputFlag) {
  SetTerminationPoll(inputFlag);  // with or without a terminal
  if (gTerminal.active || gTerminal.suspended || !isatty(STDIN_FILENO)) return;
  // A background job leaves the terminal alone (changing it would stop the process).
  if (tcgetpgrp(STDIN_FILENO) != getpgrp()) return;
  if (tcgetattr(STDIN_FILENO, &gTerminal.userSettings) != 0) return;
  int flags = fcntl(STDIN_FILENO, F_GETFL);
  if (flags < 0) return;
  gTerminal.userFileFlags = flags;
  sigaction(SIGIO, nullptr, &gTerminal.userSigio);
  gTerminal.runSettings = gTerminal.userSettings;
  gTerminal.runSettings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  gTerminal.runSettings.c_cc[VMIN] = 0;
  gTerminal.runSettings.c_cc[VTIME] = 0;
  gTerminal.inputFlag = inputFlag;
  ApplyRunSettings();
  gTerminal.active = 1;
}

void TerminalRestore() {
  if (gTerminal.active) {
    gTerminal.active = 0;
    ApplyUserSettings();
  }
  gTerminal.suspended = 0;  // when suspended, the user's settings are already in force
  gTerminal.inputFlag = nullptr;
  SetTerminationPoll(nullptr);
}

void TerminalSuspend() {
  if (!gTerminal.active) return;
  gTerminal.active = 0;
  ApplyUserSettings();
  gTerminal.suspended = 1;
}

void TerminalResume() {
  if (!gTerminal.suspended) return;
  gTerminal.suspended = 0;
  ApplyRunSettings();
  gTerminal.active = 1;
}

bool TerminalEscPressed() {
  TerminationSafePoint();
  if (!gTerminal.active) return false;
  // The flag belongs to the caller, which clears it before asking (and may keep it set).
  bool esc = false;
  unsigned char buf[64];
  for (;;) {
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) break;
    // A lone Esc: not the start of a key's escape sequence (Esc then more bytes at once).
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == kEsc && (i + 1 == n || buf[i + 1] == kEsc)) esc = true;
    }
  }
  return esc;
}

void TerminalBell(int) {
  int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t ignored = write(fd, "\a", 1);
  (void)ignored;
  close(fd);
}

}  // namespace platform
