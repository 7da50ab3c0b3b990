// Text output to standard output and to text files: a carriage return directly followed
// by a line feed is written as a line feed, also across two writes.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace platform {

struct TextOutput {
  FILE* file;
  bool pendingCr;  // a carriage return held back until the next byte is known
};

extern TextOutput gConsole;  // standard output
extern TextOutput gErrorConsole;  // standard error: the program's own diagnostics

void TextWrite(TextOutput& out, const char* text, size_t length);
// Formats like printf (no allocation for ordinary lengths) and writes through TextWrite.
void TextPrintf(TextOutput& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same with the arguments as a va_list.
void TextVPrintf(TextOutput& out, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
void TextFlush(TextOutput& out);

// True when standard output and standard error are one terminal: what is written to both
// is seen twice there.
bool OutputsShareTerminal();

}  // namespace platform
