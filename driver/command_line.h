// The command line: the one table of switches and long options (read by the parser, the
// "--help" text and the man page's test), the long options given, the script argument and
// the "/v" and "/r" switches.
#pragma once
#include <cstdint>

enum class ScriptArgResult { None, Found, Duplicate };
enum class OptionResult { Absent, Present, PresentWithValue, Error };

// The long options given, as the driver hands them on. A flag is set, a value points into
// argv; each stays false or null when the option is absent.
struct LongOptions {
  bool check;        // --check: check the script, run nothing
  bool strict;       // --strict: the exit status tells how the run ended
  bool dryRun;       // --dry-run: run without changing the store
  bool checkStore;   // --check-store: check the store under the root
  bool repair;       // --repair: with --check-store, mend what can be mended
  bool recover;      // --recover: finish interrupted moves, run no script
  bool help;         // --help, -h
  bool version;      // --version
  bool quiet;        // --quiet: no progress line on a terminal
  const char* root;  // --root: the same as "/r" with this text
  const char* log;   // --log: the move log's file
  const char* trace; // --trace: the trace log's file, tracing on from the first statement
  const char* now;   // --now: the run's clock for "age", in UTC
  const char* seen;  // --seen: the file of messages "seen" found in earlier runs
  const char* wait;  // --wait: seconds to wait for another run's lock
};

// The value of "--wait": a number of seconds, 0 or more (a fraction allowed).
bool ParseWaitSeconds(const char* text, double* seconds);

// One line of the table. A switch ("/r", "/v") is read by ParseOption; a long option sets
// its flag or value in LongOptions. An option that is not available is listed by "--help"
// as such and refused when given, so that it never goes unnoticed.
struct OptionEntry {
  const char* name;       // as written on the command line: "/r", "--root", "--"
  const char* spelling;   // the left column of "--help" and the man page's entry
  const char* help;       // one line
  bool LongOptions::*flag;
  const char* LongOptions::*value;  // takes a value, as "--name=VALUE" or "--name VALUE"
  bool available;
};

struct ExitCodeEntry {
  int code;
  const char* meaning;
};

extern const OptionEntry kOptionTable[];
extern const uint32_t kOptionCount;
extern const ExitCodeEntry kExitCodeTable[];
extern const uint32_t kExitCodeCount;

// Exit statuses of a run ended from the inside, given "--strict".
constexpr int kExitScriptError = 1;
constexpr int kExitMemoryFault = 3;
constexpr int kExitInterrupted = 130;
// The script or the store's root cannot be used: nothing ran.
constexpr int kExitUnusableInput = 2;
// The file of "--log" or "--trace" cannot be opened: nothing ran.
constexpr int kExitLogFile = 4;
// The status of a command line that is refused before anything runs.
constexpr int kExitBadCommandLine = 87;

// The line that names the program (verbose banner, "--version", first line of the usage).
extern const char kIdentificationLine[];
// The usage text: the identification line, the usage lines, an empty line and "end".
extern const char kUsageText[];

// Reads every "--word" before "--" (and "-h") into *options. An unknown word, a value
// missing or empty, an option given twice, or a word of one dash that spells a long option
// or the start of one ("-dry-run", "-check") is reported on standard error and gives
// false; the caller exits with kExitBadCommandLine.
bool ParseLongOptions(int argc, char** argv, LongOptions* options);
// The first option given that this build cannot carry out, or nullptr.
const OptionEntry* FirstUnavailableOption(const LongOptions& options);
// Prints the "--help" text, made from the two tables.
void PrintHelp();
// Standard-error lines for switches that are easily misread: a lone "/r" followed by a
// directory, a slash switch spelled like a long option ("/root=DIR"), and a switch whose
// letter means nothing, which stays ignored.
void WarnAboutSwitches(int argc, char** argv);
// Scans argv[1..argc-1]; *script receives the script argument when found. A second one is
// reported, with a hint when one of the two follows a lone "/r" ("-r dir" means "-rdir").
ScriptArgResult FindScriptArgument(int argc, char** argv, const char** script);
// With no script argument found: the switch that is most likely a script path that does
// not exist ("/home/me/sort.msf"), or nullptr.
const char* ScriptLikeSwitch(int argc, char** argv);
// letter is 'V' or 'R'; *value receives the text after the letter when there is one.
// "--root" counts as the "R" switch with its value. *shown, when given, receives the text
// that reports show for the value: the argument that holds it, or the separate value.
OptionResult ParseOption(int argc, char** argv, char letter, const char** value, const char** shown = nullptr);
