// The seam through which tests make a chosen platform file operation fail.
// Every file operation of files.h counts its calls per kind and asks FaultFor first.
#pragma once
#include <cstdint>
#include <string_view>

namespace platform {

enum class FaultOp : int { Open, Read, Write, Rename, Link, Copy, Unlink, Sync, Count };
// FaultOp::Sync is asked only by the sync of whole file systems (one syncfs each), which
// the file services use once many changes wait.

// Armed for FaultOp::Link, this code stands for a file system that refuses hard links:
// CopyNoReplace then takes its copying path (which passes FaultOp::Copy once, and
// FaultOp::Write for each block written) instead of failing.
constexpr uint32_t kFaultLinksRefused = 0xFFFF0001u;

// Makes the nth call (1 = the next one) of op, counted from now, fail with code.
void ArmFault(FaultOp op, unsigned nth, uint32_t code);
void DisarmFaults();
// Calls of op since the last ArmFault/DisarmFaults.
unsigned FaultCalls(FaultOp op);
// Used inside the platform: 0, or the code the call must fail with.
uint32_t FaultFor(FaultOp op);

// Raises signal (SIGKILL: ends the process as a crash would) just before the nth file
// operation (of any kind, 1 = the next one) counted from now; 0 disarms. Every operation
// that asks FaultFor counts, so a test can walk n over each step of a change.
void ArmCrash(unsigned nth, int signal = 9);
// File operations counted since the last ArmCrash.
unsigned CrashCalls();

// The lost-write mode: with a recorder set, every change the file services make on disk
// and every sync they ask for is handed to it, in program order, once it has succeeded. A
// file-system model (platform/power_cut_model.h) replays the record to find every state a
// power cut could leave. Paths are the resolved paths the services used.
enum class FileEventKind : int {
  Create,         // path: a new, empty file
  Write,          // path: data added at the file's end
  Truncate,       // path: cut back (or out) to size
  Link,           // path: a new name for the file at from
  Rename,         // path: the file at from takes this name (replacing what held it)
  Unlink,         // path: the name removed
  SyncData,       // path: the file's bytes are on disk
  SyncDirectory,  // path: the directory's entries are on disk
  SyncAll,        // path: everything on that file system is on disk
};
struct FileEvent {
  FileEventKind kind;
  std::string_view path;
  std::string_view from;  // Link, Rename
  std::string_view data;  // Write
  uint64_t size;          // Truncate
};
using FileEventRecorder = void (*)(const FileEvent& event);
// nullptr: nothing is recorded (the default).
void SetFileEventRecorder(FileEventRecorder recorder);
// Used inside the platform after each change that succeeded.
void RecordFileEvent(FileEventKind kind, std::string_view path, std::string_view from = {},
                     std::string_view data = {}, uint64_t size = 0);

// The sandbox of the fuzz target (platform/sandbox.cpp): while it is on, nothing the
// program does may change a file or start a process. "system" runs nothing and the trace
// log goes to /dev/null (the engine asks Sandboxed()); the platform's file operations
// that change files (ReplaceFile, CopyNoReplace, DeleteFile, OpenTextFile for writing)
// fail with kAccessDenied before they touch anything.
void SetSandbox(bool on);
bool Sandboxed();

}  // namespace platform
