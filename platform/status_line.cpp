// The status line on standard error's terminal: drawn with a carriage return and an erase
// to the line's end, written straight to the descriptor so that it never sits in a buffer
// between other output.
#include "platform/status_line.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace platform {

namespace {

// The process's: what is on standard error's terminal line, and what is known of the
// terminals (learnt once).
struct StatusLineState {
  volatile bool shown = false;
  bool known = false;
  bool outputIsSameTerminal = false;
  bool outputMidLine = false;  // the last byte written to standard output was no line end
};
StatusLineState gStatusLine;

const char kErase[] = "\r\033[K";

void WriteAll(const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = write(STDERR_FILENO, text, length);
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

void LearnTerminals() {
  if (gStatusLine.known) return;
  gStatusLine.known = true;
  gStatusLine.outputIsSameTerminal = isatty(STDOUT_FILENO) == 1;
}

}  // namespace

bool ErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void ShowStatusLine(const char* text) {
  LearnTerminals();
  if (gStatusLine.outputIsSameTerminal) {
    std::fflush(stdout);
    if (gStatusLine.outputMidLine) return;
  }
  std::fflush(stderr);
  char line[256];
  int n = std::snprintf(line, sizeof line, "\r%s\033[K", text);
  if (n <= 0) return;
  WriteAll(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
  gStatusLine.shown = true;
}

void EraseStatusLine() {
  if (!gStatusLine.shown) return;
  gStatusLine.shown = false;
  WriteAll(kErase, sizeof kErase - 1);
}

bool StatusLineShown() { return gStatusLine.shown; }

void BeforeConsoleWrite(bool toErrorStream) {
  if (!gStatusLine.shown) return;
  LearnTerminals();
  if (toErrorStream || gStatusLine.outputIsSameTerminal) EraseStatusLine();
}

void AfterConsoleWrite(bool toErrorStream, char lastByte) {
  if (!toErrorStream) gStatusLine.outputMidLine = lastByte != '\n';
}

}  // namespace platform
