// Text output: standard output and text files, with a carriage return directly followed by
// a line feed written as a line feed, also when the two come in separate writes.
#include "platform/console.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/status_line.h"

namespace platform {

TextOutput gConsole = {stdout, false};
TextOutput gErrorConsole = {stderr, false};

void TextWrite(TextOutput& out, const char* text, size_t length) {
  if (length == 0) return;
  bool console = out.file == stdout || out.file == stderr;
  if (console) {
    BeforeConsoleWrite(out.file == stderr);
    AfterConsoleWrite(out.file == stderr, text[length - 1]);
  }
  if (out.pendingCr) {
    out.pendingCr = false;
    if (text[0] != '\n') fputc('\r', out.file);
  }
  while (length > 0) {
    const char* cr = static_cast<const char*>(std::memchr(text, '\r', length));
    if (cr == nullptr) {
      fwrite(text, 1, length, out.file);
      return;
    }
    size_t before = static_cast<size_t>(cr - text);
    fwrite(text, 1, before, out.file);
    text = cr + 1;
    length -= before + 1;
    if (length == 0) {
      out.pendingCr = true;  // the next write decides
      return;
    }
    if (text[0] != '\n') fputc('\r', out.file);
  }
}

void TextVPrintf(TextOutput& out, const char* format, va_list args) {
  // Lines longer than the stack buffer are formatted into one heap buffer that grows and
  // is kept for the process: nothing is allocated per line, and nothing can leak when a
  // run is left by a jump.
  static char* longLine = nullptr;
  static size_t longLineCapacity = 0;
  char stackBuffer[2048];
  va_list again;
  va_copy(again, args);
  int n = vsnprintf(stackBuffer, sizeof stackBuffer, format, args);
  if (n < 0) {
    va_end(again);
    return;
  }
  size_t length = static_cast<size_t>(n);
  const char* text = stackBuffer;
  if (length >= sizeof stackBuffer) {
    if (length + 1 > longLineCapacity) {
      char* grown = static_cast<char*>(std::realloc(longLine, length + 1));
      if (grown == nullptr) {  // keep what fits rather than nothing
        va_end(again);
        TextWrite(out, stackBuffer, sizeof stackBuffer - 1);
        return;
      }
      longLine = grown;
      longLineCapacity = length + 1;
    }
    vsnprintf(longLine, longLineCapacity, format, again);
    text = longLine;
  }
  va_end(again);
  TextWrite(out, text, length);
}

void TextPrintf(TextOutput& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  TextVPrintf(out, format, args);
  va_end(args);
}

void TextFlush(TextOutput& out) {
  if (out.pendingCr) {
    // Whatever comes later, the carriage return was not followed by a line feed now.
    out.pendingCr = false;
    fputc('\r', out.file);
  }
  fflush(out.file);
}

bool OutputsShareTerminal() {
  if (isatty(STDOUT_FILENO) != 1 || isatty(STDERR_FILENO) != 1) return false;
  struct stat out {}, err {};
  if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0) return false;
  return out.st_rdev == err.st_rdev;
}

}  // namespace platform
