// The trace log "script.log" beside the script: its lifetime, indentation and lines.
#pragma once
#include <cstdint>
#include <cstdio>

void WriteTraceIndent();
// WriteTraceIndent, then the formatted line; nothing when no log is open.
void TraceLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The formatted text without indentation.
void TraceText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The "trace" command's work: on opens the log when none is open. A log that cannot be
// created is reported once a run ("@trace", ReportSystemError); tracing stays on and
// nothing is written.
void SwitchTrace(bool on);
// End of a run and the termination-signal cleanup: closes an open log and withdraws the
// process exit routine that would have closed it.
void CloseTraceLog();
// The command line's "--trace FILE": the log is FILE (created or emptied now; 0 or the
// open's code) in place of "script.log", and the next run has tracing on from its first
// statement, as if it began with "trace(on)".
uint32_t TraceRunInto(const char* path);
// The driver's verdict on "script.log" beside the script, given before the run: nullptr
// lets it be written; otherwise reason (one line, without "mailsift: ") is shown on
// standard error when tracing goes on, and the log is one that cannot be created.
void RefuseScriptLog(const char* reason);
// Whether a write to a trace log failed (reported on standard error, once a process).
bool TraceWriteFailed();
// At the start of a run: tracing on when TraceRunInto asked for it.
void StartRequestedTrace();
// Tests and the fuzz target: the log is written to sink (never closed here) in place of
// "script.log"; nullptr gives "script.log" again. Takes effect when the log next opens.
void SetTraceSink(FILE* sink);
