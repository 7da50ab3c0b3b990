// Moving a message between two folders with both index files and the folder marks in step.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/folder_marks.h"

// One report of a move, as the caller prints it: a notice is a pair "subject - text" on
// standard output; a system error the report of a failed step ("@bagswap" and a code).
struct MoveReport {
  enum class Kind { Notice, SystemError } kind;
  std::string subject;  // the name or folder; for a system error, its context name
  std::string text;     // a notice's text, ending in its own line end
  uint32_t code;        // a system error's code
};

// How a move ended: whether the message moved, and the reports in the order they arose
// (a moved message may still have reports: a folder mark that could not be rewritten).
struct MoveOutcome {
  bool moved = false;
  std::vector<MoveReport> reports;
};

// The move, printing nothing.
MoveOutcome MoveMessageSteps(const char* name, const char* from, const char* to);
// Prints an outcome's reports.
void PrintMoveReports(const MoveOutcome& outcome);
// The move with its reports printed: 1 when the message moved, else 0.
int MoveMessage(const char* name, const char* from, const char* to);
bool RecordNamesMessage(std::string_view line, const char* name);
// Recomputes the folder's marks (and those above it up to the session's root) from its index.
uint32_t UpdateFolderMarks(const char* folder);
