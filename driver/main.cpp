// The program entry: the long options, then one function per mode (help, version,
// recovery, store check, script check, run). A run reserves the memory arena, finds the
// script, reads "/v" and "/r", checks the root and opens the logs, in the order that fixes
// which failure is reported first; the exit code says how the program ended (0 after any
// run of the script, unless "--strict" asks how it ended).
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "commands/script_check.h"
#include "driver/command_line.h"
#include "engine/arena.h"
#include "engine/run_loop.h"
#include "engine/run_state.h"
#include "engine/script_location.h"
#include "engine/trace_log.h"
#include "platform/console.h"
#include "platform/dry_run_overlay.h"
#include "platform/errors.h"
#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/link_target.h"
#include "platform/path_resolve.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "commands/message_commands.h"
#include "platform/status_line.h"
#include "platform/system_error.h"
#include "store/lies_in_store.h"
#include "store/move_log.h"
#include "store/store_check.h"
#include "store/store_session.h"
#include "store/work_progress.h"

namespace {

const char kTooLong[] = "Error invocation parameter too long";

// The store's pending changes written, output in order and everything changed on disk
// before the process ends. Output that could not be written is not passed over in silence.
// A termination signal that arrives meanwhile (it is held outside runs too) acts once all
// that is done: the process then ends by it.
int Finish(uint32_t code) {
  EndProgressLine();
  platform::ResetCriticalSections();
  platform::BeginCriticalSection();
  platform::FinishStoreChanges();
  platform::TextFlush(platform::gConsole);
  platform::SyncChangedFiles();
  platform::EndCriticalSection();
  if (std::ferror(platform::gConsole.file)) {
    std::fputs("mailsift: standard output could not be written\n", stderr);
    if (code == 0) code = platform::kWriteFault;
  }
  return static_cast<int>(code);
}

int Leave(uint32_t code) {
  ReleaseArena();
  return Finish(code);
}

void CleanUpForSignal() {
  CleanupForTermination();
  platform::EraseStatusLine();
}

// A file the run writes for the user (the move log, the trace log, the seen file) lost
// some of what was written to it; each was reported when it happened.
bool RunOutputFailed() { return MoveLogWriteFailed() || TraceWriteFailed() || SeenSaveFailed(); }

// With "--strict", a run ended from the inside says so, and then a run's output file that
// could not be written; a failed load keeps its code.
uint32_t ExitStatus(uint32_t rc, bool strict) {
  if (rc != 0 || !strict) return rc;
  switch (gRun.runEnd) {
    case RunEnd::Completed:
      return RunOutputFailed() ? static_cast<uint32_t>(platform::kWriteFault) : 0u;
    case RunEnd::ScriptError:
      return kExitScriptError;
    case RunEnd::Interrupted:
      return kExitInterrupted;
    case RunEnd::MemoryFault:
      return kExitMemoryFault;
  }
  return 0;
}

// The first line of a system code's text.
int SystemTextLength(const char* text) { return static_cast<int>(std::strcspn(text, "\n")); }

// The standard-error line for a script that was not run, naming it as it was given.
void ReportUnloadedScript(const char* script, const char* path, uint32_t rc) {
  platform::FileInfo info{};
  if (platform::StatPath(path, &info) != platform::kOk || !info.exists) {
    PrintDiagnostic("cannot open script '%s': no such file", script);
  } else if (info.isDirectory) {
    PrintDiagnostic("cannot open script '%s': it is a directory", script);
  } else if (rc == platform::kNotEnoughMemory) {
    PrintDiagnostic("cannot load script '%s': larger than the memory reserved for it", script);
  } else {
    platform::InputFile file;
    uint32_t code = file.Open(path);
    const char* text = platform::SystemErrorText(code != 0 ? code : rc);
    if (text == nullptr) text = "";
    PrintDiagnostic("cannot read script '%s': %.*s", script, SystemTextLength(text), text);
  }
}

// Standard error's line when no script argument was found (the usage report is already on
// standard output): the absolute path that was taken for a switch, or what was given.
void ReportNoScript(int argc, char** argv) {
  if (const char* path = ScriptLikeSwitch(argc, argv)) {
    ReportUnloadedScript(path, path, platform::kFileNotFound);
    return;
  }
  // Asked alone, "-V" and "/?" are most likely a question for the version or the help.
  if (argc == 2) {
    const char* arg = argv[1];
    if ((arg[0] == '-' || arg[0] == '/') && (arg[1] == 'V' || arg[1] == 'v') && arg[2] == '\0') {
      PrintDiagnostic("no script given; '%s' is the verbose switch (the version: mailsift --version)", arg);
      return;
    }
    if ((arg[0] == '-' || arg[0] == '/') && arg[1] == '?' && arg[2] == '\0') {
      PrintDiagnostic("no script given; '%s' is not a switch (mailsift --help lists the switches and options)", arg);
      return;
    }
  }
  PrintDiagnostic("no script given (mailsift --help lists the options)");
}

// "/v" and "/r", each read once.
struct Switches {
  bool verbose;
  char root[kPathCapacity];  // the current directory unless "/r" names another
};

// Reads "/v" (when asked) and "/r" into *s; false after a bad one was reported.
bool ReadSwitches(int argc, char** argv, bool readVerbose, Switches* s) {
  const char* value = nullptr;
  if (readVerbose) {
    OptionResult verbose = ParseOption(argc, argv, 'V', &value);
    if (verbose == OptionResult::Error) return false;
    s->verbose = verbose != OptionResult::Absent;
  }
  if (platform::CurrentDirectory(s->root, kPathCapacity) != platform::kOk) {
    // Too deep (or gone): relative paths still name the same places.
    std::strcpy(s->root, ".");
  }
  value = nullptr;
  const char* shown = nullptr;
  OptionResult root = ParseOption(argc, argv, 'R', &value, &shown);
  if (root == OptionResult::Error) return false;
  if (root == OptionResult::PresentWithValue) {
    if (std::strlen(value) >= kPathCapacity) {
      PrintPair(kTooLong, shown);
      PrintDiagnostic("the root is longer than %d characters", kPathCapacity - 1);
      return false;
    }
    std::strcpy(s->root, value);
  }
  return true;
}

// A root that is not there, or is no directory, is refused before anything runs: a
// misspelt root would otherwise be a quiet run that finds nothing.
bool RootIsUsable(const char* root) {
  platform::FileInfo info{};
  if (platform::StatPath(root, &info) != platform::kOk || !info.exists) {
    PrintDiagnostic("the root '%s' does not exist", root);
    return false;
  }
  if (!info.isDirectory) {
    PrintDiagnostic("the root '%s' is not a directory", root);
    return false;
  }
  return true;
}

// The trace file goes outside the store, as the move log does: a dry run leaves the store
// as it was, and a run leaves no file there that the mail client does not know.
bool TraceFileIsOutsideStore(const LongOptions& options, const char* root) {
  if (options.trace == nullptr || !LiesInStore(options.trace, root)) return true;
  PrintDiagnostic("the trace log '%s' would lie in the store under '%s': write it elsewhere", options.trace, root);
  return false;
}

// The absolute name of path's directory, with path's last name after it: one spelling for
// one place, whether or not the file is there yet.
std::string PlaceOf(const char* path) {
  std::string written(path);
  while (written.size() > 1 && written.back() == '/') written.pop_back();
  size_t slash = written.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : written.substr(0, slash);
  return platform::AbsolutePath(dir) + "/" + written.substr(slash == std::string::npos ? 0 : slash + 1);
}

// The same file, or the same place for a file not made yet.
bool SameRunFile(const char* a, const char* b) { return platform::SameFileObject(a, b) || PlaceOf(a) == PlaceOf(b); }

// "script.log" beside the script, written when the script switches tracing on and no
// "--trace" was given, keeps out of the store as the trace file does, and is neither the
// move log nor the seen file: the run goes on, and tracing writes nothing.
void JudgeScriptLog(const LongOptions& options, const char* scriptPath, const char* root) {
  if (options.trace != nullptr) return;
  char sibling[kPathCapacity];
  SiblingPath(scriptPath, "script.log", sibling);
  std::string reason;
  if (LiesInStore(sibling, root)) {
    reason = std::string("the trace log '") + sibling + "' would lie in the store under '" + root + "'";
  } else if (options.log != nullptr && SameRunFile(sibling, options.log)) {
    reason = std::string("the trace log '") + sibling + "' is the move log '" + options.log + "'";
  } else if (options.seen != nullptr && SameRunFile(sibling, options.seen)) {
    reason = std::string("the trace log '") + sibling + "' is the seen file '" + options.seen + "'";
  } else {
    return;
  }
  reason += ": nothing is traced (--trace FILE writes it elsewhere)";
  RefuseScriptLog(reason.c_str());
}

// None of the files the run writes is the script itself ("--trace sort.msf" written as
// if --trace took no value: the trace log would empty the script before it is read), nor
// another of them (each would destroy what the other wrote).
bool LogsAreNotTheScript(const LongOptions& options, const char* scriptPath) {
  const struct {
    const char* path;
    const char* what;
  } files[] = {{options.log, "move log"}, {options.trace, "trace log"}, {options.seen, "seen file"}};
  for (const auto& f : files) {
    if (f.path == nullptr || !platform::SameFileObject(f.path, scriptPath)) continue;
    PrintDiagnostic("the %s '%s' is the script: write it elsewhere", f.what, f.path);
    return false;
  }
  for (size_t i = 0; i < 3; ++i) {
    for (size_t j = i + 1; j < 3; ++j) {
      if (files[i].path == nullptr || files[j].path == nullptr || !SameRunFile(files[i].path, files[j].path)) continue;
      PrintDiagnostic("the %s '%s' is also the %s: give each its own file", files[j].what, files[j].path,
                      files[i].what);
      return false;
    }
  }
  return true;
}

// The seen file of "--seen", read before the script runs: outside the store, as the
// trace file is, and readable when it exists.
uint32_t LoadSeen(const LongOptions& options, const char* root) {
  if (options.seen == nullptr) return 0;
  if (LiesInStore(options.seen, root)) {
    PrintDiagnostic("the seen file '%s' would lie in the store under '%s': keep it elsewhere", options.seen, root);
    return kExitLogFile;
  }
  if (uint32_t code = LoadSeenFile()) {
    const char* text = platform::SystemErrorText(code);
    if (text == nullptr) text = "";
    PrintDiagnostic("cannot read the seen file '%s': %.*s", options.seen, SystemTextLength(text), text);
    return kExitLogFile;
  }
  return 0;
}

// The files of "--log" and "--trace", opened before the script runs.
uint32_t OpenLogs(const LongOptions& options) {
  const struct {
    const char* path;
    uint32_t (*open)(const char*);
    const char* what;
  } logs[] = {{options.log, OpenMoveLog, "move log"}, {options.trace, TraceRunInto, "trace log"}};
  for (const auto& log : logs) {
    if (log.path == nullptr) continue;
    if (uint32_t code = log.open(log.path)) {
      const char* text = platform::SystemErrorText(code);
      if (text == nullptr) text = "";
      PrintDiagnostic("cannot open the %s '%s': %.*s", log.what, log.path, SystemTextLength(text), text);
      return kExitLogFile;
    }
  }
  return 0;
}

// "--recover", "--check-store" and "--check" are each a mode of their own: given together
// (or "--recover" with a script), one of them would silently not be done.
bool ModesAreAlone(int argc, char** argv, const LongOptions& options) {
  const char* other = options.checkStore ? "--check-store" : options.check ? "--check" : nullptr;
  if (options.recover && other != nullptr) {
    PrintDiagnostic("option '--recover' does not go with %s", other);
    return false;
  }
  if (options.check && options.checkStore) {
    PrintDiagnostic("option '--check' does not go with --check-store");
    return false;
  }
  const char* script = nullptr;
  ScriptArgResult found = options.recover ? FindScriptArgument(argc, argv, &script) : ScriptArgResult::None;
  if (found != ScriptArgResult::None) {
    if (found == ScriptArgResult::Found) PrintDiagnostic("option '--recover' runs no script; '%s' was given", script);
    return false;
  }
  return true;
}

int ShowHelp() {
  PrintHelp();
  return Finish(0);
}

int ShowVersion() {
  platform::TextPrintf(platform::gConsole, "%s\n", kIdentificationLine);
  return Finish(0);
}

// "--recover": only the mending of what an interrupted run left on the root.
int Recover(int argc, char** argv) {
  Switches s{};
  if (!ReadSwitches(argc, argv, false, &s)) return Finish(kExitBadCommandLine);
  if (!RootIsUsable(s.root)) return Finish(kExitUnusableInput);
  // A root whose lock cannot be taken (the report names the system's code) is a root that
  // cannot be used: the status keeps its one meaning.
  // A refused or unmended journal and a "--wait" that ran out keep statuses of their own.
  int code = RecoverOnly(s.root);
  if (code == static_cast<int>(platform::kInvalidData) || code == static_cast<int>(platform::kLockTimeout)) {
    return Finish(static_cast<uint32_t>(code));
  }
  return Finish(code == 0 ? 0 : kExitUnusableInput);
}

// "--check-store": no script; the store's own exit statuses.
uint32_t CheckTheStore(int argc, char** argv, bool repair) {
  const char* script = nullptr;
  if (FindScriptArgument(argc, argv, &script) != ScriptArgResult::None) {
    if (script != nullptr) PrintDiagnostic("option '--check-store' runs no script; '%s' was given", script);
    return kExitBadCommandLine;
  }
  Switches s{};
  if (!ReadSwitches(argc, argv, false, &s)) return kExitBadCommandLine;
  if (!RootIsUsable(s.root)) return kExitUnusableInput;
  return static_cast<uint32_t>(CheckStore(s.root, repair));
}

// "--check": reads the script and runs nothing; the store is not looked at.
// A script that could not be loaded: 8 when memory ran short, else 2 (whatever the
// system's code for a failed read was, which the report names).
uint32_t LoadFailureStatus(uint32_t rc) { return rc == platform::kNotEnoughMemory ? rc : kExitUnusableInput; }

uint32_t CheckTheScript(const char* script, const char* scriptPath) {
  uint32_t rc = ReadScriptText(scriptPath);
  if (rc != 0) {
    ReportSystemError("@run script", rc);
    ReportUnloadedScript(script, scriptPath, rc);
    return LoadFailureStatus(rc);
  }
  return static_cast<uint32_t>(CheckScript());
}

uint32_t RunTheScript(const char* script, const char* scriptPath, const Switches& s, bool strict) {
  if (s.verbose) {
    platform::TextPrintf(platform::gConsole, "%s\n", kIdentificationLine);
    platform::TextPrintf(platform::gConsole, "..running in %s\n", s.root);
  }
  // A journal refused or left unmended stops the run before its first statement.
  if (int stop = RecoverBeforeRun(s.root)) return static_cast<uint32_t>(stop);
  std::memcpy(gRun.rootPath, s.root, sizeof gRun.rootPath);
  uint32_t rc = LoadScript(scriptPath);
  if (rc != 0) {
    ReportSystemError("@run script", rc);
    ReportUnloadedScript(script, scriptPath, rc);
    rc = LoadFailureStatus(rc);
  }
  if (s.verbose) platform::TextPrintf(platform::gConsole, "Done... Exit\n");
  return ExitStatus(rc, strict);
}

// A script's check or run: the script argument first, then the switches, the root and the
// logs.
uint32_t CheckOrRun(int argc, char** argv, const LongOptions& options) {
  const char* script = nullptr;
  switch (FindScriptArgument(argc, argv, &script)) {
    case ScriptArgResult::None:
      ReportSystemError(kUsageText, platform::kFileNotFound);
      ReportNoScript(argc, argv);
      return platform::kFileNotFound;
    case ScriptArgResult::Duplicate:
      return platform::kInvalidParameter;
    case ScriptArgResult::Found:
      break;
  }
  char current[kPathCapacity];
  if (platform::CurrentDirectory(current, kPathCapacity) != platform::kOk) std::strcpy(current, ".");
  char scriptPath[kPathCapacity];
  ComposePath(current, script, scriptPath);
  if (scriptPath[0] == '\0' && ClassifyPath(script) != Empty) {
    PrintPair(kTooLong, script);
    PrintDiagnostic("the script's path is longer than %d characters", kPathCapacity - 1);
    return platform::kInvalidParameter;
  }
  Switches s{};
  if (!ReadSwitches(argc, argv, true, &s)) return platform::kInvalidParameter;
  WarnAboutSwitches(argc, argv);
  if (options.now != nullptr && !SetRunClock(options.now)) {
    PrintDiagnostic("option '--now' wants a date as YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS: '%s'", options.now);
    return kExitBadCommandLine;
  }
  SetSeenFile(options.seen);
  SetScriptShownName(script);
  if (options.check) return CheckTheScript(script, scriptPath);
  if (!RootIsUsable(s.root)) return kExitUnusableInput;
  if (!TraceFileIsOutsideStore(options, s.root)) return kExitLogFile;
  JudgeScriptLog(options, scriptPath, s.root);
  if (!LogsAreNotTheScript(options, scriptPath)) return kExitLogFile;
  if (options.log != nullptr && LiesInStore(options.log, s.root)) {
    PrintDiagnostic("the move log '%s' lies inside the store's root: give a file outside it", options.log);
    return kExitLogFile;
  }
  if (uint32_t code = OpenLogs(options)) return code;
  if (uint32_t code = LoadSeen(options, s.root)) return code;
  return RunTheScript(script, scriptPath, s, options.strict);
}

}  // namespace

int main(int argc, char** argv) {
  LongOptions options{};
  if (!ParseLongOptions(argc, argv, &options)) return Finish(kExitBadCommandLine);
  if (options.help) return ShowHelp();
  if (options.version) return ShowVersion();
  if (const OptionEntry* missing = FirstUnavailableOption(options)) {
    // Never a real run in place of the one asked for.
    PrintDiagnostic("option '%s' is not available in this build", missing->name);
    return Finish(kExitBadCommandLine);
  }
  if (options.repair && !options.checkStore) {
    PrintDiagnostic("option '--repair' goes with --check-store");
    return Finish(kExitBadCommandLine);
  }
  if (!ModesAreAlone(argc, argv, options)) return Finish(kExitBadCommandLine);
  platform::InstallTerminationHandlers(CleanUpForSignal);
  platform::InstallOutOfMemoryHandler();
  // From here on a dry run changes nothing, whatever the run does (a recovery or a store
  // repair too).
  if (options.dryRun) platform::StartDryRun();
  if (options.wait != nullptr) {
    double seconds = 0;
    if (!ParseWaitSeconds(options.wait, &seconds)) {
      PrintDiagnostic("option '--wait' takes a number of seconds, not '%s'", options.wait);
      return Finish(kExitBadCommandLine);
    }
    SetStoreLockWait(seconds);
  }
  if (!options.quiet && !options.check) StartProgressLine();
  if (options.recover) return Recover(argc, argv);
  if (uint32_t rc = initmem()) {
    ReportSystemError("@initmem", rc);
    PrintDiagnostic("cannot reserve the memory for the script (code %u)", rc);
    return Leave(rc);
  }
  if (options.checkStore) return Leave(CheckTheStore(argc, argv, options.repair));
  return Leave(CheckOrRun(argc, argv, options));
}
