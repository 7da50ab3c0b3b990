// The status line on standard error's terminal: drawn with a carriage return and an erase
// to the line's end, written straight to the descriptor so that it never sits in a buffer
// between other output.
#include "platform/status_line.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace platform {

namespace {

volatile bool gShown = false;
bool gKnown = false;
bool gOutputIsSameTerminal = false;
bool gOutputMidLine = false;  // the last byte written to standard output was no line end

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
  if (gKnown) return;
  gKnown = true;
  gOutputIsSameTerminal = isatty(STDOUT_FILENO) == 1;
}

}  // namespace

bool ErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void ShowStatusLine(const char* text) {
  LearnTerminals();
  if (gOutputIsSameTerminal) {
    std::fflush(stdout);
    if (gOutputMidLine) return;
  }
  std::fflush(stderr);
  char line[256];
  int n = std::snprintf(line, sizeof line, "\r%s\033[K", text);
  if (n <= 0) return;
  WriteAll(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
  gShown = true;
}

void EraseStatusLine() {
  if (!gShown) return;
  gShown = false;
  WriteAll(kErase, sizeof kErase - 1);
}

bool StatusLineShown() { return gShown; }

void BeforeConsoleWrite(bool toErrorStream) {
  if (!gShown) return;
  LearnTerminals();
  if (toErrorStream || gOutputIsSameTerminal) EraseStatusLine();
}

void AfterConsoleWrite(bool toErrorStream, char lastByte) {
  if (!toErrorStream) gOutputMidLine = lastByte != '\n';
}

}  // namespace platform
