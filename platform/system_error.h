// Console reports: a pair of texts, and a failed operating-system call.
#pragma once
#include <cstdint>

// "%s - %s\n" on standard output.
void PrintPair(const char* first, const char* second);
// context, " - ", "rc = <code> ", the code's text.
void ReportSystemError(const char* context, uint32_t code);
