// Console reports: a pair of texts, a failed operating-system call, and the program's own
// diagnostics on standard error.
#pragma once
#include <cstdint>

// "%s - %s\n" on standard output.
void PrintPair(const char* first, const char* second);
// context, " - ", "rc = <code> ", the code's text.
void ReportSystemError(const char* context, uint32_t code);
// "mailsift: " and the formatted text as one line on standard error, after everything
// printed on standard output so far.
void PrintDiagnostic(const char* format, ...) __attribute__((format(printf, 1, 2)));
