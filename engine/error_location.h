// The located report of a script error: after the message line on standard output, one line
// "FILE:LINE:COLUMN: error NN: <message line>" on standard error, a "hint:" line when the
// raise left one, and the located line in the trace log while tracing. Under a script check
// nothing is printed: the error is kept for the checker.
#pragma once
#include <cstdint>
#include <string>

struct LocatedError {
  uint32_t code;
  uint32_t offset;   // in the script text
  std::string text;  // the message line as the run prints it: "<message> - <shown>"
  std::string hint;  // empty when none
  bool slip;         // the hint names a likely slip ("else" without "()"): a check warns of it
};

// The start of a run's error reports: no hint, no place, no latest error.
void BeginErrorReports();
// Left for the next raise, which reports it and drops it: what the user may do about it.
void SetErrorHint(const std::string& hint);
// For the next raise, whose shown text is the whole statement: the character at fault.
void SetErrorPlace(const char* at);
// The located report of the error being raised. text is the raise's own text: where it lies
// inside the script, that is the position reported; otherwise the current statement's.
void ReportErrorLocation(uint32_t code, const char* message, const char* shown, const char* text);
// The error the latest raise reported or, under a check, kept.
const LocatedError& LastLocatedError();
// The located line's "FILE:LINE:COLUMN" for an offset of the script text.
std::string ScriptPositionText(uint32_t offset);
