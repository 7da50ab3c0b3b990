// The trace log "script.log" beside the script: opened once per run when tracing first
// goes on, written as text (CR LF becomes LF), closed at the end of the run, by the
// process exit routine, or from the termination-signal cleanup.
#include "engine/trace_log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/system_error.h"
#include "engine/run_state.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "platform/paths.h"

namespace {

// Set by the tests and the fuzz harness, for every run after: not part of a run's state.
// The log itself is the run's (gRun.traceLog).
FILE* gSink = nullptr;

// The command line's trace file, open from before the run to the end of the process, and
// why "script.log" beside the script may not be written (empty when it may).
struct RequestedTrace {
  FILE* file = nullptr;
  std::string path;  // the log's name, for the report of a failed write
  std::string siblingRefused;
  bool writeFailed = false;  // reported once, whichever log it was
};
RequestedTrace gRequested;

void CloseFile() {
  if (!gRun.traceLog.file) return;
  platform::TextFlush(gRun.traceLog);
  if (std::ferror(gRun.traceLog.file) && !gRequested.writeFailed) {
    gRequested.writeFailed = true;
    PrintDiagnostic("the trace log '%s' could not be written whole", gRequested.path.c_str());
  }
  if (gRun.traceLog.file != gSink && gRun.traceLog.file != gRequested.file) std::fclose(gRun.traceLog.file);
  gRun.traceLog.file = nullptr;
  gRun.traceLog.pendingCr = false;
}

void CloseTraceAtExit() { CloseFile(); }

FILE* OpenLog(uint32_t* code) {
  if (gSink) return gSink;
  if (gRequested.file) return gRequested.file;
  if (!gRequested.siblingRefused.empty()) {
    PrintDiagnostic("%s", gRequested.siblingRefused.c_str());
    *code = platform::kAccessDenied;
    return nullptr;
  }
  // The file beside the script is whatever is found there: a link is not followed.
  char path[kPathCapacity];
  gRequested.path = SiblingPath(gRun.scriptPath, "script.log", path);
  return platform::OpenTextFile(path, "wn", code);
}

}  // namespace

void WriteTraceIndent() {
  if (!gRun.traceLog.file) return;
  for (int32_t i = 0; i < gRun.traceIndent; ++i) platform::TextWrite(gRun.traceLog, "    ", 4);
}

void TraceLine(const char* format, ...) {
  if (!gRun.traceLog.file) return;
  WriteTraceIndent();
  va_list args;
  va_start(args, format);
  platform::TextVPrintf(gRun.traceLog, format, args);
  va_end(args);
}

void TraceText(const char* format, ...) {
  if (!gRun.traceLog.file) return;
  va_list args;
  va_start(args, format);
  platform::TextVPrintf(gRun.traceLog, format, args);
  va_end(args);
}

void SwitchTrace(bool on) {
  if (!on) {
    gRun.traceFlag = 0;
    if (gRun.traceLog.file) {
      WriteTraceIndent();
      platform::TextWrite(gRun.traceLog, "***** Trace OFF - ", 18);
    }
    return;
  }
  gRun.traceFlag = 1;
  if (!gRun.traceLog.file) {
    // A log that could not be created is not tried again until the run ends: a script
    // that switches tracing on in a loop gets one report, not one per pass.
    if (gRun.traceOpenFailed) return;
    uint32_t code = 0;
    FILE* file = OpenLog(&code);
    if (!file) {
      // Tracing stays on; the writers find no log and write nothing.
      gRun.traceOpenFailed = true;
      ReportSystemError("@trace", code ? code : platform::kOpenFailed);
      return;
    }
    gRun.traceLog.file = file;
    gRun.traceLog.pendingCr = false;
    platform::SetExitRoutine(CloseTraceAtExit);
    WriteTraceIndent();
  }
  platform::TextWrite(gRun.traceLog, "Trace ON *****\n", 15);
}

void SetTraceSink(FILE* sink) { gSink = sink; }

bool TraceWriteFailed() { return gRequested.writeFailed; }

void RefuseScriptLog(const char* reason) { gRequested.siblingRefused = reason != nullptr ? reason : ""; }

uint32_t TraceRunInto(const char* path) {
  uint32_t code = 0;
  FILE* file = platform::OpenTextFile(path, "w", &code);
  if (!file) return code ? code : platform::kOpenFailed;
  gRequested.file = file;
  gRequested.path = path;
  return 0;
}

void StartRequestedTrace() {
  if (gRequested.file) SwitchTrace(true);
}

void CloseTraceLog() {
  gRun.traceOpenFailed = false;
  if (!gRun.traceLog.file) return;
  CloseFile();
  platform::SetExitRoutine(nullptr);
}
