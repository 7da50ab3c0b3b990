// The trace log "script.log" beside the script: opened once per run when tracing first
// goes on, written as text (CR LF becomes LF), closed at the end of the run, by the
// process exit routine, or from the termination-signal cleanup.
#include "engine/trace_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/system_error.h"
#include "engine/run_state.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "store/paths.h"

namespace {

platform::TextOutput gTraceLog{nullptr, false};
FILE* gSink = nullptr;  // SetTraceSink
// A log that could not be created is not tried again until the run ends: a script that
// switches tracing on in a loop gets one report, not one per pass.
bool gOpenFailed = false;

// Lines longer than the stack buffer (long headers, long texts) are formatted here; the
// buffer is kept for the process, so a script error in the middle loses nothing.
char* gLongLine = nullptr;
size_t gLongLineCapacity = 0;

void CloseFile() {
  if (!gTraceLog.file) return;
  platform::TextFlush(gTraceLog);
  if (gTraceLog.file != gSink) std::fclose(gTraceLog.file);
  gTraceLog.file = nullptr;
  gTraceLog.pendingCr = false;
}

void CloseTraceAtExit() { CloseFile(); }

void WriteFormatted(const char* format, va_list args) {
  char line[512];
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(line, sizeof line, format, args);
  if (n < 0) {
    va_end(again);
    return;
  }
  size_t length = static_cast<size_t>(n);
  const char* text = line;
  if (length >= sizeof line) {
    if (length + 1 > gLongLineCapacity) {
      char* grown = static_cast<char*>(std::realloc(gLongLine, length + 1));
      if (!grown) {  // keep what fits rather than nothing
        va_end(again);
        platform::TextWrite(gTraceLog, line, sizeof line - 1);
        return;
      }
      gLongLine = grown;
      gLongLineCapacity = length + 1;
    }
    std::vsnprintf(gLongLine, gLongLineCapacity, format, again);
    text = gLongLine;
  }
  va_end(again);
  platform::TextWrite(gTraceLog, text, length);
}

FILE* OpenLog(uint32_t* code) {
  if (gSink) return gSink;
  return platform::OpenTextFile(SiblingPath(ScriptPath, "script.log"), "w", code);
}

}  // namespace

void WriteTraceIndent() {
  if (!gTraceLog.file) return;
  for (int32_t i = 0; i < gRun.traceIndent; ++i) platform::TextWrite(gTraceLog, "    ", 4);
}

void TraceLine(const char* format, ...) {
  if (!gTraceLog.file) return;
  WriteTraceIndent();
  va_list args;
  va_start(args, format);
  WriteFormatted(format, args);
  va_end(args);
}

void TraceText(const char* format, ...) {
  if (!gTraceLog.file) return;
  va_list args;
  va_start(args, format);
  WriteFormatted(format, args);
  va_end(args);
}

void SwitchTrace(bool on) {
  if (!on) {
    gRun.traceFlag = 0;
    if (gTraceLog.file) {
      WriteTraceIndent();
      platform::TextWrite(gTraceLog, "***** Trace OFF - ", 18);
    }
    return;
  }
  gRun.traceFlag = 1;
  if (!gTraceLog.file) {
    if (gOpenFailed) return;
    uint32_t code = 0;
    FILE* file = OpenLog(&code);
    if (!file) {
      // Tracing stays on; the writers find no log and write nothing.
      gOpenFailed = true;
      ReportSystemError("@trace", code ? code : platform::kOpenFailed);
      return;
    }
    gTraceLog.file = file;
    gTraceLog.pendingCr = false;
    platform::SetExitRoutine(CloseTraceAtExit);
    WriteTraceIndent();
  }
  platform::TextWrite(gTraceLog, "Trace ON *****\n", 15);
}

void SetTraceSink(FILE* sink) { gSink = sink; }

void CloseTraceLog() {
  gOpenFailed = false;
  if (!gTraceLog.file) return;
  CloseFile();
  platform::SetExitRoutine(nullptr);
}
