// The program entry: command line, memory arena, root and script paths, then the script
// run, in the order that fixes which failure is reported first; the exit code says how
// the program ended (0 after any run of the script).
#include <cstring>

#include "engine/arena.h"
#include "driver/command_line.h"
#include "platform/system_error.h"
#include "engine/run_loop.h"
#include "platform/console.h"
#include "platform/dry_run_overlay.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "store/move_log.h"
#include "platform/paths.h"

namespace {

const char kTooLong[] = "Error invocation parameter too long";

// Output in order and everything changed on disk before the process ends.
int Finish(uint32_t code) {
  platform::TextFlush(platform::gConsole);
  platform::SyncChangedFiles();
  return static_cast<int>(code);
}

int Leave(uint32_t code) {
  ReleaseArena();
  return Finish(code);
}

// "--help" and "--version", looked for among the switches.
bool AskedFor(int argc, char** argv, const char* word) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) return false;
    if (std::strcmp(argv[i], word) == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using platform::gConsole;
  if (AskedFor(argc, argv, "--help")) {
    platform::TextPrintf(gConsole, "%s\n", kUsageText);
    return Finish(0);
  }
  if (AskedFor(argc, argv, "--version")) {
    platform::TextPrintf(gConsole, "%s\n", kIdentificationLine);
    return Finish(0);
  }
  platform::InstallTerminationHandlers(CleanupForTermination);

  if (uint32_t rc = initmem()) {
    ReportSystemError("@initmem", rc);
    return Leave(rc);
  }
  if (platform::CurrentDirectory(RootPath, kPathCapacity) != platform::kOk) {
    // Too deep (or gone): relative paths still name the same places.
    std::strcpy(RootPath, ".");
  }

  const char* script = nullptr;
  switch (FindScriptArgument(argc, argv, &script)) {
    case ScriptArgResult::None:
      ReportSystemError(kUsageText, platform::kFileNotFound);
      return Leave(platform::kFileNotFound);
    case ScriptArgResult::Duplicate:
      return Leave(platform::kInvalidParameter);
    case ScriptArgResult::Found:
      break;
  }
  char scriptPath[kPathCapacity];
  ComposePath(RootPath, script, scriptPath);
  if (scriptPath[0] == '\0' && ClassifyPath(script) != Empty) {
    PrintPair(kTooLong, script);
    return Leave(platform::kInvalidParameter);
  }

  const char* value = nullptr;
  OptionResult verbose = ParseOption(argc, argv, 'V', &value);
  if (verbose == OptionResult::Error) return Leave(platform::kInvalidParameter);
  value = nullptr;
  OptionResult root = ParseOption(argc, argv, 'R', &value);
  if (root == OptionResult::Error) return Leave(platform::kInvalidParameter);
  if (root == OptionResult::PresentWithValue) {
    if (std::strlen(value) >= kPathCapacity) {
      PrintPair(kTooLong, value - 2);
      return Leave(platform::kInvalidParameter);
    }
    std::strcpy(RootPath, value);
  }
  bool verboseMode = verbose != OptionResult::Absent;
  RunOptions options;
  if (!ParseRunOptions(argc, argv, &options)) return Leave(platform::kInvalidParameter);
  if (options.logPath != nullptr) {
    if (uint32_t code = OpenMoveLog(options.logPath)) {
      ReportSystemError(options.logPath, code);
      return Leave(code);
    }
  }
  if (options.dryRun) platform::StartDryRun();

  if (verboseMode) {
    platform::TextPrintf(gConsole, "%s\n", kIdentificationLine);
    platform::TextPrintf(gConsole, "..running in %s\n", RootPath);
  }
  uint32_t rc = LoadScript(scriptPath);
  if (rc != 0) ReportSystemError("@run script", rc);
  if (verboseMode) platform::TextPrintf(gConsole, "Done... Exit\n");
  return Leave(rc);
}
