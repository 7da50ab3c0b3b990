// The trace log "script.log" beside the script: its lifetime, indentation and lines.
#pragma once
#include <cstdint>

void WriteTraceIndent();
// WriteTraceIndent, then the formatted line; nothing when no log is open.
void TraceLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The formatted text without indentation.
void TraceText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The "trace" command's work: on opens the log when none is open.
void SwitchTrace(bool on);
// End of a run, and the process exit routine: closes an open log.
void CloseTraceLog();
