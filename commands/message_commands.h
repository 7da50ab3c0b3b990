// The run-wide settings of the message tests that the command line gives: the run's clock
// ("--now") and the file of messages seen in earlier runs ("--seen").
#pragma once
#include <cstdint>

// Fixes the clock "age" counts against: "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SS", in UTC.
// False, and the clock unchanged, when text is neither.
bool SetRunClock(const char* text);
// The file "seen" reads before the run and writes back after it (nullptr: none).
void SetSeenFile(const char* path);
// Reads the seen file named by SetSeenFile, for a run about to start: kOk, or the code of
// a file that exists but cannot be read (the run then leaves it as it is).
uint32_t LoadSeenFile();
// Whether the last run's write of the seen file failed (reported then).
bool SeenSaveFailed();
