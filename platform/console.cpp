// Text output: standard output and text files, with a carriage return directly followed by
// a line feed written as a line feed, also when the two come in separate writes.
#include "platform/console.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace platform {

TextOutput gConsole = {stdout, false};

void TextWrite(TextOutput& out, const char* text, size_t length) {
  if (length == 0) return;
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

void TextPrintf(TextOutput& out, const char* format, ...) {
  char stackBuffer[2048];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(stackBuffer, sizeof stackBuffer, format, args);
  va_end(args);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof stackBuffer) {
    TextWrite(out, stackBuffer, static_cast<size_t>(n));
    return;
  }
  // Only very long output pays for a heap buffer.
  size_t size = static_cast<size_t>(n) + 1;
  char* heap = static_cast<char*>(std::malloc(size));
  if (heap == nullptr) {
    TextWrite(out, stackBuffer, sizeof stackBuffer - 1);
    return;
  }
  va_start(args, format);
  vsnprintf(heap, size, format, args);
  va_end(args);
  TextWrite(out, heap, static_cast<size_t>(n));
  std::free(heap);
}

void TextFlush(TextOutput& out) {
  if (out.pendingCr) {
    // Whatever comes later, the carriage return was not followed by a line feed now.
    out.pendingCr = false;
    fputc('\r', out.file);
  }
  fflush(out.file);
}

}  // namespace platform
