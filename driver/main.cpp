// The program entry: long options, memory arena, root and script paths, then the script
// run, in the order that fixes which failure is reported first; the exit code says how
// the program ended (0 after any run of the script, unless "--strict" asks how it ended).
#include <cstdio>
#include <cstring>

#include "engine/arena.h"
#include "driver/command_line.h"
#include "platform/system_error.h"
#include "commands/script_check.h"
#include "engine/run_loop.h"
#include "engine/script_location.h"
#include "engine/run_state.h"
#include "platform/console.h"
#include "platform/dry_run_overlay.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "store/move_log.h"
#include "platform/paths.h"
#include "store/store_check.h"
#include "store/store_session.h"

namespace {

const char kTooLong[] = "Error invocation parameter too long";

// The store's pending changes written, output in order and everything changed on disk
// before the process ends. Output that could not be written is not passed over in silence.
int Finish(uint32_t code) {
  platform::ResetCriticalSections();
  platform::FinishStoreChanges();
  platform::TextFlush(platform::gConsole);
  platform::SyncChangedFiles();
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

// With "--strict", a run ended from the inside says so; a failed load keeps its code.
uint32_t ExitStatus(uint32_t rc, bool strict) {
  if (rc != 0 || !strict) return rc;
  switch (gRun.runEnd) {
    case RunEnd::Completed:
      return 0;
    case RunEnd::ScriptError:
      return kExitScriptError;
    case RunEnd::Interrupted:
      return kExitInterrupted;
    case RunEnd::MemoryFault:
      return kExitMemoryFault;
  }
  return 0;
}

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
    PrintDiagnostic("cannot read script '%s': %.*s", script, static_cast<int>(std::strcspn(text, "\n")), text);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using platform::gConsole;
  LongOptions options{};
  if (!ParseLongOptions(argc, argv, &options)) return Finish(kExitBadCommandLine);
  if (options.help) {
    PrintHelp();
    return Finish(0);
  }
  if (options.version) {
    platform::TextPrintf(gConsole, "%s\n", kIdentificationLine);
    return Finish(0);
  }
  if (const OptionEntry* missing = FirstUnavailableOption(options)) {
    // Never a real run in place of the one asked for.
    PrintDiagnostic("option '%s' is not available in this build", missing->name);
    return Finish(kExitBadCommandLine);
  }
  platform::InstallTerminationHandlers(CleanupForTermination);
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
  if (options.recover) {
    // Only the mending of what an interrupted run left on the root (/r, --root or the
    // current directory).
    char rootPath[kPathCapacity];
    if (platform::CurrentDirectory(rootPath, kPathCapacity) != platform::kOk) std::strcpy(rootPath, ".");
    const char* value = nullptr;
    OptionResult root = ParseOption(argc, argv, 'R', &value);
    if (root == OptionResult::Error) return Finish(platform::kInvalidParameter);
    if (root == OptionResult::PresentWithValue) {
      if (std::strlen(value) >= kPathCapacity) return Finish(platform::kInvalidParameter);
      std::strcpy(rootPath, value);
    }
    return Finish(static_cast<uint32_t>(RecoverOnly(rootPath)));
  }

  if (uint32_t rc = initmem()) {
    ReportSystemError("@initmem", rc);
    return Leave(rc);
  }
  // The store's root: the current directory unless "/r" names another.
  char rootPath[kPathCapacity];
  if (platform::CurrentDirectory(rootPath, kPathCapacity) != platform::kOk) {
    // Too deep (or gone): relative paths still name the same places.
    std::strcpy(rootPath, ".");
  }

  if (options.repair && !options.checkStore) {
    PrintDiagnostic("option '--repair' goes with --check-store");
    return Leave(kExitBadCommandLine);
  }
  if (options.checkStore) {
    const char* script = nullptr;
    if (FindScriptArgument(argc, argv, &script) != ScriptArgResult::None) {
      if (script != nullptr) PrintDiagnostic("option '--check-store' runs no script; '%s' was given", script);
      return Leave(kExitBadCommandLine);
    }
    const char* root = nullptr;
    if (ParseOption(argc, argv, 'R', &root) == OptionResult::Error) return Leave(platform::kInvalidParameter);
    return Leave(CheckStore(root != nullptr ? root : rootPath, options.repair));
  }

  const char* script = nullptr;
  switch (FindScriptArgument(argc, argv, &script)) {
    case ScriptArgResult::None:
      ReportSystemError(kUsageText, platform::kFileNotFound);
      PrintDiagnostic("no script given (mailsift --help lists the options)");
      return Leave(platform::kFileNotFound);
    case ScriptArgResult::Duplicate:
      return Leave(platform::kInvalidParameter);
    case ScriptArgResult::Found:
      break;
  }
  char scriptPath[kPathCapacity];
  ComposePath(rootPath, script, scriptPath);
  if (scriptPath[0] == '\0' && ClassifyPath(script) != Empty) {
    PrintPair(kTooLong, script);
    return Leave(platform::kInvalidParameter);
  }

  const char* value = nullptr;
  const char* shown = nullptr;
  OptionResult verbose = ParseOption(argc, argv, 'V', &value);
  if (verbose == OptionResult::Error) return Leave(platform::kInvalidParameter);
  value = nullptr;
  OptionResult root = ParseOption(argc, argv, 'R', &value, &shown);
  if (root == OptionResult::Error) return Leave(platform::kInvalidParameter);
  if (root == OptionResult::PresentWithValue) {
    if (std::strlen(value) >= kPathCapacity) {
      PrintPair(kTooLong, shown);
      return Leave(platform::kInvalidParameter);
    }
    std::strcpy(rootPath, value);
  }
  bool verboseMode = verbose != OptionResult::Absent;
  WarnAboutSwitches(argc, argv);
  if (options.log != nullptr) {
    if (MoveLogInsideStore(options.log, rootPath)) {
      PrintDiagnostic("the move log '%s' lies inside the store's root: give a file outside it", options.log);
      return Leave(kExitBadCommandLine);
    }
    if (uint32_t code = OpenMoveLog(options.log)) {
      ReportSystemError(options.log, code);
      PrintDiagnostic("cannot open the move log '%s'", options.log);
      return Leave(code);
    }
  }

  SetScriptShownName(script);
  if (options.check) {
    // Reads the script and runs nothing: the store is not looked at.
    uint32_t rc = ReadScriptText(scriptPath);
    if (rc != 0) {
      ReportSystemError("@run script", rc);
      ReportUnloadedScript(script, scriptPath, rc);
      return Leave(rc);
    }
    return Leave(static_cast<uint32_t>(CheckScript()));
  }

  if (verboseMode) {
    platform::TextPrintf(gConsole, "%s\n", kIdentificationLine);
    platform::TextPrintf(gConsole, "..running in %s\n", rootPath);
  }
  if (int stop = RecoverBeforeRun(rootPath)) return Leave(static_cast<uint32_t>(stop));
  std::memcpy(gRun.rootPath, rootPath, sizeof gRun.rootPath);
  uint32_t rc = LoadScript(scriptPath);
  if (rc != 0) {
    ReportSystemError("@run script", rc);
    ReportUnloadedScript(script, scriptPath, rc);
  }
  if (verboseMode) platform::TextPrintf(gConsole, "Done... Exit\n");
  return Leave(ExitStatus(rc, options.strict));
}
