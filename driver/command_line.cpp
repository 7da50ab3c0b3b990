// The command line: the table of switches and long options, the long options given, the
// one script argument and the "/v" and "/r" switches.
// Absolute paths begin with "/" here, so an argument that names an existing regular file
// is the script even when it begins with "/"; "--" ends the switches. A long option that
// takes a value as a separate argument ("--root DIR") takes the next argument whatever it is.
#include "driver/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ascii_case.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/system_error.h"

#ifndef MAILSIFT_VERSION
#error "MAILSIFT_VERSION comes from the build: project() in CMakeLists.txt"
#endif

// A macro rather than a constant, because string literals are joined at compile time:
// kIdentificationLine and the first line of kUsageText are both built from it and so cannot drift
// apart.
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

// An option that another part of the program carries out is made available here, in its
// entry, once the driver hands its field on.
const OptionEntry kOptionTable[] = {
    {"/r", "/rDIR", "the mail store's root directory, written without a space", nullptr, nullptr, true},
    {"/v", "/v", "verbose: a banner before the run and \"Done... Exit\" after it", nullptr, nullptr, true},
    {"--root", "--root=DIR", "the same as /rDIR (also written --root DIR)", nullptr, &LongOptions::root, true},
    {"--strict", "--strict", "the exit status tells how the run ended (1, 3, 29, 130 below)",
     &LongOptions::strict, nullptr, true},
    {"--check", "--check", "check the script for mistakes and run nothing", &LongOptions::check, nullptr, true},
    {"--dry-run", "--dry-run", "run the script without changing the store; list the moves",
     &LongOptions::dryRun, nullptr, true},
    {"--log", "--log=FILE", "append one line for every move to FILE (also --log FILE)", nullptr,
     &LongOptions::log, true},
    {"--trace", "--trace=FILE", "trace the run into FILE from its first statement", nullptr,
     &LongOptions::trace, true},
    {"--quiet", "--quiet", "no progress line on a terminal", &LongOptions::quiet, nullptr, true},
    {"--now", "--now=DATE", "age() counts to DATE, YYYY-MM-DD[THH:MM:SS] in UTC", nullptr, &LongOptions::now, true},
    {"--seen", "--seen=FILE", "seen() also knows the messages of earlier runs, kept in FILE", nullptr,
     &LongOptions::seen, true},
    {"--check-store", "--check-store", "report what is damaged in the store (exit 1 if anything)",
     &LongOptions::checkStore, nullptr, true},
    {"--repair", "--repair", "with --check-store: mend what can be mended without guessing",
     &LongOptions::repair, nullptr, true},
    {"--recover", "--recover", "finish the moves an interrupted run left, run no script",
     &LongOptions::recover, nullptr, true},
    {"--wait", "--wait=SECONDS", "give up (exit 33) after so long waiting for another run",
     nullptr, &LongOptions::wait, true},
    {"--help", "-h, --help", "print this help and exit", &LongOptions::help, nullptr, true},
    {"--version", "--version", "print the version and exit", &LongOptions::version, nullptr, true},
    {"--", "--", "end the switches: the next argument is the script", nullptr, nullptr, true},
};
// Counted here, where the initializer gives the array its size; the header declares the table
// without a bound, so code that includes only the header needs this count to loop over it.
const uint32_t kOptionCount = sizeof(kOptionTable) / sizeof(kOptionTable[0]);

const ExitCodeEntry kExitCodeTable[] = {
    {0, "the script ran, however it ended (without --strict)"},
    {kExitScriptError, "--strict: a script error ended the run; --check: warnings\n"
                       "--check-store: the store has problems"},
    {kExitUnusableInput, "no script, or the script or the root cannot be used\n--check: errors"},
    {kExitMemoryFault, "--strict: a memory fault ended the run"},
    {kExitLogFile, "the file of --log or --trace cannot be opened, is the script\n(or lies in the store), or two of --log, --trace and --seen\nare one file: nothing ran"},
    {8, "not enough memory for the script, or the run ran out of it"},
    {13, "the store's journal was refused or left unmended: nothing ran"},
    {29, "standard output could not be written at the end; --strict:\nalso a write to the move log, the trace log or the seen file\nfailed (each said when it happened)"},
    {33, "--wait: another run held the store longer than that"},
    {kExitBadCommandLine, "a bad command line: nothing ran"},
    {kExitInterrupted, "--strict: Esc interrupted the run"},
};
const uint32_t kExitCodeCount = sizeof(kExitCodeTable) / sizeof(kExitCodeTable[0]);

bool ParseWaitSeconds(const char* text, double* seconds) {
  char* end = nullptr;
  if (text == nullptr || *text == '\0' || *text == '-' || *text == ' ') return false;
  double value = std::strtod(text, &end);
  if (end == nullptr || *end != '\0' || !(value >= 0) || value > 1e9) return false;
  *seconds = value;
  return true;
}

namespace {

const char kDuplicate[] = "Error duplicate invocation parameter";

// The whole argument must match, so "--root" does not end the switches.
bool EndsSwitches(const char* arg) { return std::strcmp(arg, "--") == 0; }

// A leading "-" always makes a switch, even when a file of that name exists; such a script has to
// follow "--". A leading "/" is looked up on disk: "/home/a.msf" is the script if it is a regular
// file, but if it is mistyped it becomes a switch with the letter "h", which WarnAboutSwitches
// reports. Long options count as switches too.
bool IsSwitch(const char* arg) {
  if (arg[0] == '-') return true;
  if (arg[0] != '/') return false;
  platform::FileInfo info;
  return !(platform::StatPath(arg, &info) == platform::kOk && info.isRegular);
}

// The tests stop at the first mismatch, so arg[2] is not read past the end of "" or "-".
bool IsLongOption(const char* arg) { return arg[0] == '-' && arg[1] == '-' && arg[2] != '\0'; }

// The entry whose name is the first length bytes of word.
const OptionEntry* FindLongOption(const char* word, size_t length) {
  for (const OptionEntry& e : kOptionTable) {
    // word may run on into "=VALUE", hence the explicit length. Comparing lengths as well keeps
    // "--check" from matching "--check-store". The IsLongOption test leaves out the entries "/r",
    // "/v" and "--", so a result has either a flag or a value member.
    if (IsLongOption(e.name) && std::strlen(e.name) == length && std::strncmp(e.name, word, length) == 0) return &e;
  }
  return nullptr;
}

// Both "--root=/m" and "--root" give 6. The byte at that index is either "=" or the terminating
// zero, which is how ParseLongOptions tells the two spellings apart.
size_t NameLength(const char* arg) {
  const char* eq = std::strchr(arg, '=');
  return eq != nullptr ? static_cast<size_t>(eq - arg) : std::strlen(arg);
}

// Whether the length bytes of word begin name, letter case aside.
bool BeginsFolded(const char* name, const char* word, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (name[i] == '\0' || name[i] != platform::FoldCase(word[i])) return false;
  }
  return true;
}

// The long options meant by the length bytes of word in any letter case (switch letters
// are read in either case, so "-Check" is no safer than "-check"): the one it names
// exactly, else every one whose name (without its dashes) it begins, as one text
// ("--recover or --repair"); nullptr when there is none. Words shorter than two letters
// are the one-letter switches' and never match.
const char* LongOptionsSpelled(const char* word, size_t length) {
  if (length < 2) return nullptr;
  const char* begun[sizeof kOptionTable / sizeof kOptionTable[0]];
  size_t count = 0;
  for (const OptionEntry& e : kOptionTable) {
    if (!IsLongOption(e.name) || !BeginsFolded(e.name + 2, word, length)) continue;
    if (e.name[2 + length] == '\0') return e.name;
    begun[count++] = e.name;
  }
  if (count == 0) return nullptr;
  static std::string meant;
  meant = begun[0];
  for (size_t i = 1; i < count; ++i) meant.append(i + 1 < count ? ", " : " or ").append(begun[i]);
  return meant.c_str();
}

// "-dry-run", "-check", "-root=DIR": one dash, then a long option or the start of one.
const char* OneDashLongOption(const char* arg) {
  if (arg[0] != '-' || arg[1] == '-' || arg[1] == '\0') return nullptr;
  return LongOptionsSpelled(arg + 1, NameLength(arg + 1));
}

// "--root", "--log": the next argument is the option's value, not a script or a switch.
bool TakesNextArgument(const char* arg) {
  // "--root=" already holds its value, though an empty one, so it leaves the next argument alone.
  // The scans that call this must skip the same arguments as ParseLongOptions consumes, or a value
  // would be taken for a script or a switch.
  if (!IsLongOption(arg) || std::strchr(arg, '=') != nullptr) return false;
  const OptionEntry* e = FindLongOption(arg, std::strlen(arg));
  return e != nullptr && e->value != nullptr;
}

bool IsLoneRootSwitch(const char* arg) {
  return (arg[0] == '/' || arg[0] == '-') && (arg[1] == 'r' || arg[1] == 'R') && arg[2] == '\0';
}

bool IsDirectory(const char* path) {
  platform::FileInfo info{};
  return platform::StatPath(path, &info) == platform::kOk && info.exists && info.isDirectory;
}

// Must cover the letters ParseOption is asked for, in both cases because it folds them; a new
// switch missing here would be reported as ignored.
bool IsKnownLetter(char c) { return c == 'r' || c == 'R' || c == 'v' || c == 'V'; }

// "/root=DIR" is the one-letter switch "/r" with text after it; the option has two dashes.
// (A word of one dash spelled so is refused before anything runs.)
bool WarnedAsLongOption(const char* arg) {
  char word[64] = "--";
  size_t length = NameLength(arg + 1);
  // A single letter such as "-v" is a plain switch. The 3 counts the two dashes and the zero byte,
  // so names up to 61 characters fit in word.
  if (length < 2 || length + 3 > sizeof word) return false;
  std::memcpy(word + 2, arg + 1, length);
  word[length + 2] = '\0';
  if (FindLongOption(word, length + 2) == nullptr) return false;
  // For "-root=/m" the rebuilt word is "--root" and the switch shown is "-r", which ParseOption
  // would read with the value "oot=/m".
  PrintDiagnostic("warning: '%s' is read as the switch '%.2s'; the option is written '%s'", arg, arg, word);
  return true;
}

// The help's two columns; a line break in right continues it under its first line.
void PrintColumns(const char* left, const char* right) {
  for (const char* line = right; line != nullptr; left = "") {
    const char* end = std::strchr(line, '\n');
    int length = static_cast<int>(end != nullptr ? end - line : std::strlen(line));
    platform::TextPrintf(platform::gConsole, "  %-15s %.*s\n", left, length, line);
    line = end != nullptr ? end + 1 : nullptr;
  }
}

}  // namespace

bool ParseLongOptions(int argc, char** argv, LongOptions* options) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (EndsSwitches(arg)) break;
    if (std::strcmp(arg, "-h") == 0) {
      options->help = true;
      continue;
    }
    if (const char* meant = OneDashLongOption(arg)) {
      // Never read as the switch of its first letter: "-dry-run" would be a real run.
      PrintDiagnostic("'%s' is not a switch: did you mean %s?", arg, meant);
      return false;
    }
    if (!IsLongOption(arg)) continue;
    size_t length = NameLength(arg);
    const OptionEntry* e = FindLongOption(arg, length);
    if (e == nullptr) {
      if (const char* meant = LongOptionsSpelled(arg + 2, length - 2)) {
        PrintDiagnostic("unknown option '%.*s': did you mean %s?", static_cast<int>(length), arg, meant);
      } else {
        PrintDiagnostic("unknown option '%.*s' (mailsift --help lists the options)", static_cast<int>(length), arg);
      }
      return false;
    }
    const char* value = arg[length] == '=' ? arg + length + 1 : nullptr;
    if (e->flag != nullptr) {
      if (value != nullptr) {
        PrintDiagnostic("option '%s' takes no value", e->name);
        return false;
      }
      options->*e->flag = true;
      continue;
    }
    if (value == nullptr && i + 1 < argc) value = argv[++i];
    if (value == nullptr || *value == '\0') {
      PrintDiagnostic("option '%s' needs a value: %s", e->name, e->spelling);
      return false;
    }
    // A second "--root" is reported as a second "/r" switch, by ParseOption.
    if (e->value != &LongOptions::root && options->*e->value != nullptr) {
      PrintDiagnostic("option '%s' given twice", e->name);
      return false;
    }
    options->*e->value = value;
  }
  return true;
}

// The order is that of the table, not of the command line.
const OptionEntry* FirstUnavailableOption(const LongOptions& options) {
  for (const OptionEntry& e : kOptionTable) {
    if (e.available) continue;
    // Each member pointer is tested before use, because applying a null one is undefined; "/r",
    // "/v" and "--" have neither and are never returned.
    if ((e.flag != nullptr && options.*e.flag) || (e.value != nullptr && options.*e.value != nullptr)) return &e;
  }
  return nullptr;
}

void PrintHelp() {
  using platform::gConsole;
  platform::TextPrintf(gConsole,
                       "Usage: mailsift [OPTION]... SCRIPT [/rDIR] [/v]\n"
                       "Run the filter script SCRIPT over the mail store under DIR (default: the\n"
                       "current directory). Switches begin with / or -, their letter in either case;\n"
                       "other letters are ignored. An unknown --option, and a word of one dash\n"
                       "that spells an option (-dry-run), are refused.\n\n");
  for (const OptionEntry& e : kOptionTable) PrintColumns(e.spelling, e.help);
  bool first = true;
  for (const OptionEntry& e : kOptionTable) {
    if (e.available) continue;
    platform::TextPrintf(gConsole, "%s%s", first ? "\nNot available in this build (refused when given):\n  " : ", ", e.name);
    first = false;
  }
  platform::TextPrintf(gConsole, "%s\nExit status:\n", first ? "" : ".\n");
  for (uint32_t i = 0; i < kExitCodeCount; ++i) {
    char code[8];
    std::snprintf(code, sizeof code, "%d", kExitCodeTable[i].code);
    PrintColumns(code, kExitCodeTable[i].meaning);
  }
  platform::TextPrintf(gConsole,
                       "A run ended by SIGINT, SIGTERM, SIGHUP, SIGQUIT or SIGPIPE ends with it.\n\n"
                       "The script language is described in mailsift.msf(5) and in docs/language.md\n"
                       "of mailsift's documentation (/usr/share/doc/mailsift when installed from\n"
                       "the package); see also mailsift(1).\n");
}

void WarnAboutSwitches(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (EndsSwitches(arg)) return;
    if (TakesNextArgument(arg)) {
      // Steps over the value, so that "--log -x" gives no warning about "-x".
      ++i;
      continue;
    }
    // A lone "-" or "/" is passed over here; ParseOption reports it as an error.
    if (IsLongOption(arg) || !IsSwitch(arg) || arg[1] == '\0') continue;
    if (IsLoneRootSwitch(arg) && i + 1 < argc && IsDirectory(argv[i + 1])) {
      PrintDiagnostic("warning: '%s' keeps the default root; '%s' is not taken as the root (write '%s%s' or '--root %s')",
                      arg, argv[i + 1], arg, argv[i + 1], argv[i + 1]);
      ++i;  // the directory would otherwise be reported as a switch of its own
    } else if (!WarnedAsLongOption(arg) && !IsKnownLetter(arg[1])) {
      PrintDiagnostic("warning: switch '%s' is ignored (mailsift --help lists the switches and options)", arg);
    }
  }
}

ScriptArgResult FindScriptArgument(int argc, char** argv, const char** script) {
  bool switchesEnded = false;
  int found = 0;  // the script argument's index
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
    if (found != 0) {
      PrintPair(kDuplicate, arg);
      PrintDiagnostic("two scripts given: '%s' and '%s'", argv[found], arg);
      // "-r dir s.msf": the root was meant, written with a space.
      for (int at : {found, i}) {
        if (!IsLoneRootSwitch(argv[at - 1])) continue;
        PrintDiagnostic("'%s' keeps the default root; a root is written '%s%s' or '--root %s'", argv[at - 1],
                        argv[at - 1], argv[at], argv[at]);
        break;
      }
      return ScriptArgResult::Duplicate;
    }
    *script = arg;
    found = i;
  }
  return found != 0 ? ScriptArgResult::Found : ScriptArgResult::None;
}

OptionResult ParseOption(int argc, char** argv, char letter, const char** value, const char** shown) {
  OptionResult result = OptionResult::Absent;
  const char* first = "";  // the argument that gave the switch
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (EndsSwitches(arg)) break;
    if (!IsSwitch(arg)) continue;
    if (arg[1] == '\0') {
      ReportSystemError(arg, platform::kInvalidParameter);
      PrintDiagnostic("a lone '%s' is not a switch (a script named so is written after '--')", arg);
      return OptionResult::Error;
    }
    const char* text = nullptr;    // the switch's value
    const char* holder = arg;      // the argument that holds it
    char upper = (arg[1] >= 'a' && arg[1] <= 'z') ? static_cast<char>(arg[1] - 'a' + 'A') : arg[1];
    if (IsLongOption(arg)) {
      bool separate = TakesNextArgument(arg);
      const OptionEntry* e = FindLongOption(arg, NameLength(arg));
      if (separate) ++i;
      if (e == nullptr || e->value != &LongOptions::root || letter != 'R') continue;
      upper = 'R';
      if (separate) holder = i < argc ? argv[i] : "";
      text = separate ? holder : arg + NameLength(arg) + 1;
    } else if (arg[2] != '\0') {
      text = arg + 2;
    }
    if (upper != letter) continue;
    if (result != OptionResult::Absent) {
      PrintPair(kDuplicate, arg);
      PrintDiagnostic("switch '/%c' given twice: '%s' and '%s'", letter == 'R' ? 'r' : 'v', first, arg);
      return OptionResult::Error;
    }
    first = arg;
    result = OptionResult::Present;
    if (text != nullptr && *text != '\0') {
      *value = text;
      if (shown != nullptr) *shown = holder;
      result = OptionResult::PresentWithValue;
    }
  }
  return result;
}

const char* ScriptLikeSwitch(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (EndsSwitches(arg)) return nullptr;
    if (TakesNextArgument(arg)) {
      ++i;
      continue;
    }
    if (arg[0] != '/' || std::strchr(arg + 1, '/') == nullptr) continue;
    // "/r..." and "/v..." are the root and verbose switches unless they name a script.
    size_t length = std::strlen(arg);
    bool script = length > 4 && platform::FoldCase(arg[length - 3]) == 'm' &&
                  platform::FoldCase(arg[length - 2]) == 's' && platform::FoldCase(arg[length - 1]) == 'f' &&
                  arg[length - 4] == '.';
    if (script || !IsKnownLetter(arg[1])) return arg;
  }
  return nullptr;
}
