// The command line: the script argument, the "/v" and "/r" switches and the long options.
#pragma once

enum class ScriptArgResult { None, Found, Duplicate };
enum class OptionResult { Absent, Present, PresentWithValue, Error };

// The line that names the program (verbose banner, "--version", first line of the usage).
extern const char kIdentificationLine[];
// The usage text: the identification line, the usage lines, an empty line and "end".
extern const char kUsageText[];

// Scans argv[1..argc-1]; *script receives the script argument when found.
ScriptArgResult FindScriptArgument(int argc, char** argv, const char** script);
// letter is 'V' or 'R'; *value receives the text after the letter when there is one.
OptionResult ParseOption(int argc, char** argv, char letter, const char** value);

// The long options that change how the run treats the store.
struct RunOptions {
  bool dryRun = false;            // "--dry-run": nothing in the store changes
  const char* logPath = nullptr;  // "--log FILE" or "--log=FILE": the move log
};
// False, with the reason printed, when "--log" lacks its file or comes twice.
bool ParseRunOptions(int argc, char** argv, RunOptions* options);
