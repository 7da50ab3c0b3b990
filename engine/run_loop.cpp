// Loading the script into the script region, and the top-level run loop with its set-up
// and tidy-up. Every way out of a run passes the closing steps of RunScript.
#include "engine/run_loop.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/arena.h"
#include "engine/error_location.h"
#include "engine/interrupt.h"
#include "engine/run_state.h"
#include "engine/scanner.h"
#include "engine/script_location.h"
#include "engine/script_error.h"
#include "engine/statement.h"
#include "engine/statement_cache.h"
#include "engine/trace_log.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/terminal.h"

namespace {

// The offset of the variable table: after the text and the zero byte that follows it.
uint32_t TableOffset(uint32_t scriptLength) {
  constexpr uint32_t align = kVariableTableAlign;
  return (scriptLength + 1 + align - 1) / align * align;
}

}  // namespace

uint32_t LoadScript(const char* path) {
  uint32_t result = ReadScriptText(path);
  if (result == 0) RunScript();
  return result;
}

uint32_t ReadScriptText(const char* path) {
  if (path != gRun.scriptPath) std::snprintf(gRun.scriptPath, sizeof gRun.scriptPath, "%s", path);
  // Only a regular file is opened (a FIFO or a device is refused, never waited for); its
  // size is the opened file's.
  uint32_t code = 0;
  uint64_t size = 0;
  FILE* file = platform::OpenTextFile(path, "r", &code, &size);
  if (file == nullptr) return 2;

  RegionDescriptor& region = gArena.scriptRegion;
  // One byte more than the text: the scanner may read one byte past the last position.
  uint32_t result = size >= UINT32_MAX - platform::kPageSize
                        ? platform::kNotEnoughMemory
                        : CommitRegion(region.base, static_cast<uint32_t>(size) + 1, &region.committed);
  uint32_t length = 0;
  if (result == 0) {
    size_t got = std::fread(region.base, 1, static_cast<size_t>(size), file);
    if (std::ferror(file)) {
      result = platform::MapErrno(errno);
      if (result == 0) result = platform::kAccessDenied;
    }
    length = static_cast<uint32_t>(got);  // the text-mode file already gives CR LF as LF
  }
  std::fclose(file);
  if (result != 0) return result;
  SettleScriptText(length);
  return 0;
}

void SettleScriptText(uint32_t length) {
  RegionDescriptor& region = gArena.scriptRegion;
  // Give back what the shorter text no longer needs; what stays committed past the text
  // is zero, so the text is followed by a zero byte and the table starts empty.
  CommitRegion(region.base, length + 1, &region.committed);
  std::memset(region.base + length, 0, region.committed - length);
  region.first = 0;
  region.second = length;
  gRun.script = region.base;
  gRun.scriptLength = length;
  ForgetScriptLines();
}

void ResetRunState() {
  const char* script = gRun.script;
  uint32_t scriptLength = gRun.scriptLength;
  char scriptPath[kPathCapacity];
  std::memcpy(scriptPath, gRun.scriptPath, sizeof scriptPath);
  char rootPath[kPathCapacity];
  std::memcpy(rootPath, gRun.rootPath, sizeof rootPath);
  std::memset(static_cast<void*>(&gRun), 0, sizeof(gRun));
  gRun.script = script;
  gRun.scriptLength = scriptLength;
  std::memcpy(gRun.scriptPath, scriptPath, sizeof scriptPath);
  std::memcpy(gRun.rootPath, rootPath, sizeof rootPath);
  if (script != nullptr) {
    // An empty text has its end at its first byte, like a text of one character.
    gRun.lastPosition = script + (scriptLength > 0 ? scriptLength - 1 : 0);
    gRun.table = reinterpret_cast<VariableEntry*>(const_cast<char*>(script) + TableOffset(scriptLength));
  }
  SetFreshSlot(&gRun.returnStack[0]);
  gRun.current = &gRun.commandStack[0];
  gRun.records[0] = gRun.current;
  gRun.vp[0] = 1;
}

namespace {

void RunStatements() {
  const char* script = gRun.script;
  uint32_t lastOffset = static_cast<uint32_t>(gRun.lastPosition - script);
  ScriptValue* topSlot = &gRun.returnStack[0];
  gRun.runPosition = SkipBlank(script);
  do {
    gRun.runPosition += ExecuteStatement(script + gRun.runPosition, topSlot, ScanMode::TopLevel);
    gRun.runPosition += SkipBlank(script + gRun.runPosition);
  } while (!gRun.stopFlag && gRun.runPosition < lastOffset);
}

// Spans left behind by an earlier run (one that ended in an error, or a test's) are dropped.
void EmptyFunctionBuffer() {
  if (gArena.functionBuffer.base != nullptr) FreeFunctionBuffer(gArena.functionBuffer.base);
}

}  // namespace

void RunScript() {
  uint64_t stepBudget = gRun.stepBudget;  // a budget set before the run applies to it
  ResetRunState();
  BeginErrorReports();
  gRun.stepBudget = stepBudget;
  EmptyFunctionBuffer();
  BeginRunSignals();
  ResetStatementCache();
  BeginCommandRun();
  StartRequestedTrace();

  // A script error has printed its line when it arrives here. A memory fault cannot throw
  // from its handler: it jumps back to the restart point instead.
  if (sigsetjmp(gRun.restart, 1) == 0) {
    try {
      RunStatements();
    } catch (const ScriptAbort& error) {
      gRun.runEnd = error.code == ErrInterrupted ? RunEnd::Interrupted : RunEnd::ScriptError;
    }
  }

  EndRunSignals();
  CloseTraceLog();
  EmptyFunctionBuffer();
  platform::FindClose(gRun.listing.handle);
  gRun.listing.handle = nullptr;
  gRun.traceFlag = 0;
  gRun.commandCount = 0;
  gRun.returnCount = 0;
  gRun.current = gRun.records[0] = &gRun.commandStack[0];  // the cache's records are gone
  gRun.pollRequested = 0;
  gRun.stepBudget = 0;  // a budget is set for one run
  ResetStatementCache();
  EndCommandRun();
  gRun.rootPath[0] = '\0';  // the next run is given its own
  gArena.scriptRegion.first = gRun.runPosition;
}

void CleanupForTermination() {
  CloseTraceLog();
  platform::TerminalRestore();
}
