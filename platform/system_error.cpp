// Console reports: two texts joined by " - ", and the line for a failed system call.
// Both go through the console's text output so that they stay in order with everything
// else the program prints. Diagnostics go to standard error, standard output flushed first.
#include "platform/system_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/errors.h"

void PrintPair(const char* first, const char* second) {
  platform::TextPrintf(platform::gConsole, "%s - %s\n", first, second);
}

void ReportSystemError(const char* context, uint32_t code) {
  constexpr size_t kReportSize = 180;
  constexpr size_t kTextLimit = 160;
  char report[kReportSize] = {};
  int k = snprintf(report, kReportSize, "rc = %u ", code);
  if (k < 0) k = 0;
  if (const char* text = platform::SystemErrorText(code)) {
    size_t room = kReportSize - 1 - static_cast<size_t>(k);
    size_t n = strnlen(text, kTextLimit);
    if (n > room) n = room;
    memcpy(report + k, text, n);
  }
  PrintPair(context, report);
}

void PrintDiagnostic(const char* format, ...) {
  using platform::gErrorConsole;
  platform::TextFlush(platform::gConsole);
  platform::TextPrintf(gErrorConsole, "mailsift: ");
  va_list args;
  va_start(args, format);
  platform::TextVPrintf(gErrorConsole, format, args);
  va_end(args);
  platform::TextPrintf(gErrorConsole, "\n");
  platform::TextFlush(gErrorConsole);
}
