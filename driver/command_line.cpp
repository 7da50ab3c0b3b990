// The command line: finding the one script argument and the "/v" and "/r" switches.
// Absolute paths begin with "/" here, so an argument that names an existing regular file
// is the script even when it begins with "/"; "--" ends the switches.
#include "driver/command_line.h"

#include <cstring>

#include "platform/system_error.h"
#include "platform/errors.h"
#include "platform/files.h"

#ifndef MAILSIFT_VERSION
#error "MAILSIFT_VERSION comes from the build: project() in CMakeLists.txt"
#endif

#define MAILSIFT_IDENTIFICATION "mailsift " MAILSIFT_VERSION " - mail store filter"

const char kIdentificationLine[] = MAILSIFT_IDENTIFICATION;
const char kUsageText[] = MAILSIFT_IDENTIFICATION
    "\n"
    "Usage:-\n"
    "<filterscript>\n"
    "/r<root path>\n"
    "/v verbose mode\n"
    "mailsift <filterscript> /rc:\\mstore /v \n"
    "\n"
    "end";

namespace {

const char kDuplicate[] = "Error duplicate invocation parameter";

bool EndsSwitches(const char* arg) { return std::strcmp(arg, "--") == 0; }

// A long option whose value is the next argument; that argument is no script or switch.
bool TakesNextArgument(const char* arg) { return std::strcmp(arg, "--log") == 0; }

bool IsSwitch(const char* arg) {
  if (arg[0] == '-') return true;
  if (arg[0] != '/') return false;
  platform::FileInfo info;
  return !(platform::StatPath(arg, &info) == platform::kOk && info.isRegular);
}

}  // namespace

ScriptArgResult FindScriptArgument(int argc, char** argv, const char** script) {
  bool switchesEnded = false;
  bool found = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!switchesEnded && EndsSwitches(arg)) {
      switchesEnded = true;
      continue;
    }
    if (!switchesEnded && TakesNextArgument(arg)) {
      ++i;
      continue;
    }
    if (!switchesEnded && IsSwitch(arg)) continue;
    if (found) {
      PrintPair(kDuplicate, arg);
      return ScriptArgResult::Duplicate;
    }
    *script = arg;
    found = true;
  }
  return found ? ScriptArgResult::Found : ScriptArgResult::None;
}

OptionResult ParseOption(int argc, char** argv, char letter, const char** value) {
  OptionResult result = OptionResult::Absent;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (EndsSwitches(arg)) break;
    if (TakesNextArgument(arg)) {
      ++i;
      continue;
    }
    if (!IsSwitch(arg)) continue;
    if (arg[1] == '\0') {
      ReportSystemError(arg, platform::kInvalidParameter);
      return OptionResult::Error;
    }
    char upper = (arg[1] >= 'a' && arg[1] <= 'z') ? static_cast<char>(arg[1] - 'a' + 'A') : arg[1];
    if (upper != letter) continue;
    if (result != OptionResult::Absent) {
      PrintPair(kDuplicate, arg);
      return OptionResult::Error;
    }
    result = OptionResult::Present;
    if (arg[2] != '\0') {
      *value = arg + 2;
      result = OptionResult::PresentWithValue;
    }
  }
  return result;
}

bool ParseRunOptions(int argc, char** argv, RunOptions* options) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (EndsSwitches(arg)) break;
    const char* log = nullptr;
    if (std::strcmp(arg, "--dry-run") == 0) {
      options->dryRun = true;
    } else if (TakesNextArgument(arg)) {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        PrintPair("Error invocation parameter needs a file", arg);
        return false;
      }
      log = argv[++i];
    } else if (std::strncmp(arg, "--log=", 6) == 0) {
      log = arg + 6;
      if (log[0] == '\0') {
        PrintPair("Error invocation parameter needs a file", arg);
        return false;
      }
    }
    if (log != nullptr) {
      if (options->logPath != nullptr) {
        PrintPair(kDuplicate, arg);
        return false;
      }
      options->logPath = log;
    }
  }
  return true;
}
