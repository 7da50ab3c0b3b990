// Console reports: a pair of texts, a failed operating-system call, and the program's own
// diagnostics on standard error; and the observer that learns of each report (the move
// log takes from it why a move ended).
#pragma once
#include <cstdint>

// "%s - %s\n" on standard output.
void PrintPair(const char* first, const char* second);
// context, " - ", "rc = <code> ", the code's text.
void ReportSystemError(const char* context, uint32_t code);
// "mailsift: " and the formatted text as one line on standard error, after everything
// printed on standard output so far.
void PrintDiagnostic(const char* format, ...) __attribute__((format(printf, 1, 2)));

// While an observer is set, each report is handed to it before it is printed: a pair with
// its second text and code 0, a failed call with its context and code (then its printed
// pair follows). nullptr ends the observing.
using ReportObserver = void (*)(const char* text, uint32_t code);
void SetReportObserver(ReportObserver observer);
