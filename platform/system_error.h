// Console reports: a pair of texts, and a failed operating-system call; and the observer
// that learns of each report (the move log takes from it why a move ended).
#pragma once
#include <cstdint>

// "%s - %s\n" on standard output.
void PrintPair(const char* first, const char* second);
// context, " - ", "rc = <code> ", the code's text.
void ReportSystemError(const char* context, uint32_t code);

// While an observer is set, each report is handed to it before it is printed: a pair with
// its second text and code 0, a failed call with its context and code (then its printed
// pair follows). nullptr ends the observing.
using ReportObserver = void (*)(const char* text, uint32_t code);
void SetReportObserver(ReportObserver observer);
