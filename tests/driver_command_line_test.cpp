// The command line through the real binary: the usage report, duplicate and lone switches,
// a missing script, "--help" and "--version", over-long values, the script argument found
// among switches (absolute paths, "--"), long options refused or taken (one-dash spellings
// too), roots and scripts that cannot be used, log files that cannot be opened, the lines
// on standard error, and the option and exit tables against "--help", the man page and
// the README.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "tests/test_support.h"

using testing_support::ReadFile;
using testing_support::RunMailsift;
using testing_support::RunMailsiftApart;
using testing_support::ScratchDir;
using testing_support::WriteFile;

namespace {

const std::string kUsageLines =
    "Usage:-\n<filterscript>\n/r<root path>\n/v verbose mode\n"
    "mailsift <filterscript> /rc:\\mstore /v \n\n";

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteFile(dir_ / "s.msf", "printf(\"ran\\n\");\n"); }
  testing_support::RunResult Run(const std::vector<std::string>& args) {
    return RunMailsift(args, dir_.path());
  }
  ScratchDir dir_;
};

// The identification line: the first line of the usage and of "--version".
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string Substitute(std::string text, const std::string& dir) {
  for (size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
  return text;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The text a man page macro line shows, lower-cased: ".BI \-\-root= dir" is "--root=dir",
// ".BR \-h \", \" \-\-help" is "-h, --help". Only the macros and escapes the entries use.
std::string PlainMacroLine(const std::string& line) {
  size_t space = line.find(' ');
  std::string macro = line.substr(0, space);
  bool alternating = macro.size() == 3;  // .BI, .BR, .IR: the arguments are joined
  std::string text;
  bool quoted = false;
  bool first = true;
  for (size_t i = space == std::string::npos ? line.size() : space + 1; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ' ' && !quoted) {
      if (!alternating && !first) text += ' ';
    } else if (c == '\\' && i + 1 < line.size() && line[i + 1] == '-') {
      text += '-';
      ++i;
    } else if (c == '\\' && i + 2 < line.size() && line[i + 1] == 'f') {
      i += 2;
    } else {
      text += c;
      first = false;
    }
  }
  return Lower(text);
}

// The first line after each ".TP" of a section, as shown.
std::vector<std::string> ManPageEntries(const std::string& page, const std::string& section) {
  std::vector<std::string> entries;
  size_t at = page.find("\n.SH " + section + "\n");
  if (at == std::string::npos) return entries;
  size_t end = page.find("\n.SH ", at + 1);
  for (size_t tp; (tp = page.find("\n.TP\n", at)) != std::string::npos && tp < end; at = tp + 1) {
    size_t start = tp + 5;
    entries.push_back(PlainMacroLine(page.substr(start, page.find('\n', start) - start)));
  }
  return entries;
}

TEST_F(CommandLineTest, WithoutAScriptPrintsTheUsageReport) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"/v", "-rstore"}}) {
    auto r = RunMailsiftApart(args, dir_.path());
    EXPECT_EQ(r.exitCode, 2);
    std::string ident = FirstLine(r.out);
    EXPECT_EQ(ident.rfind("mailsift", 0), 0u) << r.out;
    ASSERT_EQ(r.out.rfind(ident + "\n" + kUsageLines + "end - rc = 2 ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("..running"), std::string::npos);
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n");  // the report's text ends the line
    EXPECT_EQ(r.err, "mailsift: no script given (mailsift --help lists the options)\n");
  }
}

TEST_F(CommandLineTest, BadInvocationsExitWith87AndRunNothing) {
  const struct {
    std::vector<std::string> args;
    std::string output;  // a prefix of standard output
  } cases[] = {
      {{"s.msf", "t.msf"}, "Error duplicate invocation parameter - t.msf\n"},
      {{"/v", "s.msf", "-V"}, "Error duplicate invocation parameter - -V\n"},
      {{"s.msf", "/vx", "/Vy"}, "Error duplicate invocation parameter - /Vy\n"},
      {{"s.msf", "/r", "-Rb"}, "Error duplicate invocation parameter - -Rb\n"},
      {{"s.msf", "/"}, "/ - rc = 87 "},
      {{"-", "s.msf"}, "- - rc = 87 "},
      {{"s.msf", "/r" + std::string(260, 'r')}, "Error invocation parameter too long - /r"},
      {{std::string(300, 's')}, "Error invocation parameter too long - sss"},
      {{"--root=a", "s.msf", "/rb"}, "Error duplicate invocation parameter - /rb\n"},
      {{"-rb", "s.msf", "--root", "a"}, "Error duplicate invocation parameter - --root\n"},
      {{"s.msf", "--root", std::string(260, 'r')}, "Error invocation parameter too long - rrr"},
      {{"s.msf", "--root=" + std::string(260, 'r')}, "Error invocation parameter too long - --root=rrr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    auto r = RunMailsiftApart(c.args, dir_.path());
    EXPECT_EQ(r.exitCode, 87);
    EXPECT_EQ(r.out.rfind(c.output, 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("ran"), std::string::npos);
    EXPECT_EQ(r.out.find('\n'), r.out.size() - (c.output.find("rc =") == std::string::npos ? 1 : 2)) << r.out;
    // The same error on standard error, where a cron job's user sees it.
    EXPECT_EQ(r.err.rfind("mailsift: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
  // Exactly 259 characters of root path are accepted.
  auto r = Run({"s.msf", "/v", "/r/" + std::string(258, 'r')});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.output.find("mailsift: the root '/" + std::string(258, 'r') + "' does not exist\n"), std::string::npos);
}

// A log file that cannot be opened, whatever the reason, has its own exit status; the
// script does not run.
TEST_F(CommandLineTest, ALogThatCannotBeOpenedStopsTheRun) {
  std::filesystem::create_directories(dir_ / "sub/a.act");
  std::filesystem::create_directories(dir_ / "sub/notes");
  WriteFile(dir_ / "sub/a.act/ACCT.INI", "[account]\n");
  WriteFile(dir_ / "sub/.mailsift.journal", "journal\n");
  std::filesystem::create_symlink("sub/a.act/ACCT.INI", dir_ / "to-acct.ini");
  std::filesystem::create_symlink(dir_ / "sub/a.act/new.log", dir_ / "to-new.log");
  ASSERT_EQ(mkfifo((dir_ / "fifo.log").c_str(), 0600), 0);
  std::filesystem::create_hard_link(dir_ / "sub/a.act/ACCT.INI", dir_ / "acct-too.ini");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"s.msf", "--log", "missing/moves.log"},
       "mailsift: cannot open the move log 'missing/moves.log': The path cannot be found.\n"},
      {{"s.msf", "--log=sub"}, "mailsift: cannot open the move log 'sub': Access to the file was refused.\n"},
      {{"s.msf", "--trace", "missing/t.log"},
       "mailsift: cannot open the trace log 'missing/t.log': The file cannot be found.\n"},
      // Only a plain file of one name is a trace log: never waited for, never emptied.
      {{"s.msf", "--trace", "fifo.log"}, "mailsift: cannot open the trace log 'fifo.log': Access to the file was refused.\n"},
      {{"s.msf", "--trace=/dev/null"},
       "mailsift: cannot open the trace log '/dev/null': Access to the file was refused.\n"},
      {{"s.msf", "/rsub", "--trace=acct-too.ini"},
       "mailsift: cannot open the trace log 'acct-too.ini': Access to the file was refused.\n"},
      {{"s.msf", "/rsub", "--dry-run", "--trace", "sub/a.act/../a.act/t.log"},
       "mailsift: the trace log 'sub/a.act/../a.act/t.log' would lie in the store under 'sub': write it elsewhere\n"},
      // A link beside the store is judged where it leads, whether or not its target exists.
      {{"s.msf", "/rsub", "--trace", "to-acct.ini"},
       "mailsift: the trace log 'to-acct.ini' would lie in the store under 'sub': write it elsewhere\n"},
      {{"s.msf", "/rsub", "--trace=to-new.log"},
       "mailsift: the trace log 'to-new.log' would lie in the store under 'sub': write it elsewhere\n"},
      {{"s.msf", "/rsub", "--trace=sub/.mailsift.journal"},
       "mailsift: the trace log 'sub/.mailsift.journal' would lie in the store under 'sub': write it elsewhere\n"},
      // Every directory below the root is the store's, and so are its files' names at the top.
      {{"s.msf", "/rsub", "--trace", "sub/notes/t.log"},
       "mailsift: the trace log 'sub/notes/t.log' would lie in the store under 'sub': write it elsewhere\n"},
      {{"s.msf", "/rsub", "--seen", "sub/folder.bag"},
       "mailsift: the seen file 'sub/folder.bag' would lie in the store under 'sub': keep it elsewhere\n"},
      {{"s.msf", "/rsub", "--log", "sub/.mailsift.lock"},
       "mailsift: the move log 'sub/.mailsift.lock' lies inside the store's root: give a file outside it\n"},
      // "--trace s.msf" taken for a switch without a value would empty the script.
      {{"./s.msf", "--trace", "s.msf"}, "mailsift: the trace log 's.msf' is the script: write it elsewhere\n"},
      {{"s.msf", "--log={dir}/s.msf"}, "mailsift: the move log '{dir}/s.msf' is the script: write it elsewhere\n"},
      {{"s.msf", "--seen", "./s.msf"}, "mailsift: the seen file './s.msf' is the script: write it elsewhere\n"},
      // Nor is one file two of them, there or not yet made.
      {{"s.msf", "--log", "moves.log", "--trace", "./moves.log"},
       "mailsift: the trace log './moves.log' is also the move log: give each its own file\n"},
      {{"s.msf", "--seen", "moves.log", "--log={dir}/moves.log"},
       "mailsift: the seen file 'moves.log' is also the move log: give each its own file\n"},
      {{"s.msf", "--trace", "sub/../new.txt", "--seen", "new.txt"},
       "mailsift: the seen file 'new.txt' is also the trace log: give each its own file\n"},
  };
  const std::string script = ReadFile(dir_ / "s.msf");
  WriteFile(dir_ / "moves.log", "an earlier run's moves\n");
  for (const auto& c : cases) {
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(Substitute(a, dir_.path()));
    auto r = RunMailsiftApart(args, dir_.path());
    EXPECT_EQ(r.exitCode, kExitLogFile) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, Substitute(c.err, dir_.path()));
  }
  EXPECT_EQ(ReadFile(dir_ / "s.msf"), script);
  EXPECT_EQ(ReadFile(dir_ / "moves.log"), "an earlier run's moves\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "new.txt"));
  // "script.log" beside a script that traces, named as the move log, is not traced into.
  WriteFile(dir_ / "script.log", "an earlier run's moves\n");
  WriteFile(dir_ / "tr.msf", "trace(1);\nprintf(\"t\\n\");\n");
  auto traced = RunMailsiftApart({"tr.msf", "--log", "script.log"}, dir_.path());
  EXPECT_EQ(traced.exitCode, 0);
  EXPECT_EQ(traced.out, "@trace - rc = 5 Access to the file was refused.\n\nt\n");
  EXPECT_EQ(traced.err, "mailsift: the trace log '" + dir_ / "script.log" +
                            "' is the move log 'script.log': nothing is traced (--trace FILE writes it elsewhere)\n");
  EXPECT_EQ(ReadFile(dir_ / "script.log"), "an earlier run's moves\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "sub/a.act/t.log"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "sub/a.act/new.log"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "sub/notes/t.log"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "sub/folder.bag"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "sub/.mailsift.lock"));
  EXPECT_EQ(ReadFile(dir_ / "sub/a.act/ACCT.INI"), "[account]\n");
  EXPECT_EQ(ReadFile(dir_ / "sub/.mailsift.journal"), "journal\n");
}

TEST_F(CommandLineTest, MissingScriptIsReportedAfterTheBanner) {
  auto r = RunMailsiftApart({"/v", "none.msf"}, dir_.path());
  EXPECT_EQ(r.exitCode, 2);
  std::string ident = FirstLine(r.out);
  EXPECT_EQ(r.out.rfind(ident + "\n..running in " + dir_.path() + "\n@run script - rc = 2 ", 0), 0u) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 15), "\n\nDone... Exit\n");
  EXPECT_EQ(r.err, "mailsift: cannot open script 'none.msf': no such file\n");

  std::filesystem::create_directory(dir_ / "sub");
  r = RunMailsiftApart({"sub"}, dir_.path());
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out.rfind("@run script - rc = 2 ", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "mailsift: cannot open script 'sub': it is a directory\n");
}

// A script argument that names a FIFO or a device is refused as an unreadable script is,
// at once: it is never opened for a blocking read, and never run as an empty script. The
// run is given a time limit, so a loader that waits on the FIFO fails instead of hanging.
TEST_F(CommandLineTest, ScriptThatIsNotARegularFileIsRefusedAtOnce) {
  ASSERT_EQ(mkfifo((dir_ / "p.fifo").c_str(), 0600), 0);
  const std::string refused = "Access to the file was refused.";
  const std::vector<std::vector<std::string>> cases = {
      {"p.fifo"}, {"--check", "p.fifo"}, {"--", "/dev/zero"}, {"--check", "--", "/dev/null"}};
  for (const std::vector<std::string>& args : cases) {
    std::vector<std::string> limited = {"--signal=KILL", "20", MAILSIFT_BINARY};
    limited.insert(limited.end(), args.begin(), args.end());
    auto r = testing_support::RunProgram("/usr/bin/timeout", limited, dir_.path());
    const std::string& script = args.back();
    EXPECT_EQ(r.exitCode, 2) << script << ": " << r.output;
    EXPECT_EQ(r.output, "@run script - rc = 2 The file cannot be found.\n\n"
                        "mailsift: cannot read script '" + script + "': " + refused + "\n")
        << script;
  }
}

TEST_F(CommandLineTest, HelpAndVersion) {
  auto version = Run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.output.find('\n'), version.output.size() - 1);
  auto help = Run({"--help", "s.msf"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.output.rfind("Usage: mailsift ", 0), 0u) << help.output;
  EXPECT_EQ(Run({"s.msf", "-h"}).output, help.output);
  EXPECT_EQ(Run({"/v", "--dry-run", "--help"}).output, help.output);  // help, even for what is refused
  // After "--", "-h" is the script's name.
  WriteFile(dir_ / "-h", "printf(\"ran-h\\n\");\n");
  EXPECT_EQ(Run({"--", "-h"}).output, "ran-h\n");
}

// One line for every entry of the option and exit code tables, none wider than 79 columns,
// and the options this build refuses named.
TEST_F(CommandLineTest, HelpIsMadeFromTheTables) {
  std::string help = Run({"--help"}).output;
  size_t at = 0;
  std::string refused;
  for (uint32_t i = 0; i < kOptionCount; ++i) {
    const OptionEntry& e = kOptionTable[i];
    std::string spelling = e.spelling;
    size_t line = help.find("\n  " + spelling + std::string(16 - spelling.size(), ' ') + e.help + "\n", at);
    ASSERT_NE(line, std::string::npos) << spelling;
    at = line + 1;
    if (!e.available) refused += (refused.empty() ? "" : ", ") + std::string(e.name);
  }
  if (!refused.empty()) {
    EXPECT_NE(help.find("\nNot available in this build (refused when given):\n  " + refused + ".\n"), std::string::npos);
  }
  for (uint32_t i = 0; i < kExitCodeCount; ++i) {
    std::string code = std::to_string(kExitCodeTable[i].code);
    std::string meaning = kExitCodeTable[i].meaning;  // its later lines under its first
    for (size_t nl = 0; (nl = meaning.find('\n', nl)) != std::string::npos; nl += 19) meaning.insert(nl + 1, 18, ' ');
    size_t line = help.find("\n  " + code + std::string(16 - code.size(), ' ') + meaning + "\n", at);
    ASSERT_NE(line, std::string::npos) << code;
    at = line + 1;
  }
  EXPECT_NE(help.find("language.md"), std::string::npos);
  for (size_t start = 0, end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
  }
}

// Long options: unknown ones, missing or unwanted values and options this build cannot
// carry out are refused with one line on standard error before anything runs.
TEST_F(CommandLineTest, LongOptionsAreRefusedUnlessKnownAndComplete) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--frobnicate", "s.msf"}, "mailsift: unknown option '--frobnicate' (mailsift --help lists the options)\n"},
      {{"s.msf", "--roots=x"}, "mailsift: unknown option '--roots' (mailsift --help lists the options)\n"},
      {{"s.msf", "--strict=yes"}, "mailsift: option '--strict' takes no value\n"},
      {{"s.msf", "--root"}, "mailsift: option '--root' needs a value: --root=DIR\n"},
      {{"--root=", "s.msf"}, "mailsift: option '--root' needs a value: --root=DIR\n"},
      // Modes that would silently push another aside.
      {{"--repair", "s.msf"}, "mailsift: option '--repair' goes with --check-store\n"},
      {{"--check-store", "--recover"}, "mailsift: option '--recover' does not go with --check-store\n"},
      {{"--recover", "--check-store", "--repair"}, "mailsift: option '--recover' does not go with --check-store\n"},
      {{"--check", "s.msf", "--recover"}, "mailsift: option '--recover' does not go with --check\n"},
      {{"s.msf", "--recover"}, "mailsift: option '--recover' runs no script; 's.msf' was given\n"},
      {{"--check-store", "--check"}, "mailsift: option '--check' does not go with --check-store\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    auto r = RunMailsiftApart(c.args, dir_.path());
    EXPECT_EQ(r.exitCode, 87);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  for (uint32_t i = 0; i < kOptionCount; ++i) {
    const OptionEntry& e = kOptionTable[i];
    if (e.available) continue;
    std::vector<std::string> args{e.name, "s.msf"};
    if (e.value != nullptr) args.insert(args.begin() + 1, "x");
    auto r = RunMailsiftApart(args, dir_.path());
    EXPECT_EQ(r.exitCode, 87) << e.name;
    EXPECT_EQ(r.out, "") << e.name;  // and certainly no real run in its place
    EXPECT_EQ(r.err, "mailsift: option '" + std::string(e.name) + "' is not available in this build\n");
  }
}

// A word of one dash that spells a long option, or the start of one, is never read as the
// switch of its first letter: it is refused before anything runs, with the option meant.
// Other words keep the one-letter rules ("-rstore" is a root, "-vx" verbose).
TEST_F(CommandLineTest, OneDashLongOptionsAreRefused) {
  std::filesystem::create_directory(dir_ / "store");
  const struct {
    std::string word;
    std::string meant;
  } cases[] = {
      {"-dry-run", "--dry-run"}, {"-check", "--check"},   {"-strict", "--strict"},
      {"-dry", "--dry-run"},     {"-root=store", "--root"}, {"-check-st", "--check-store"},
      {"-log", "--log"},         {"-quiet", "--quiet"},     {"-ve", "--version"},
      {"-Dry-run", "--dry-run"}, {"-CHECK", "--check"},   {"-Strict", "--strict"},
      {"-ch", "--check or --check-store"}, {"-re", "--repair or --recover"},
  };
  for (const auto& c : cases) {
    auto r = RunMailsiftApart({"s.msf", "/rstore", c.word}, dir_.path());
    EXPECT_EQ(r.exitCode, 87) << c.word;
    EXPECT_EQ(r.out, "") << c.word;
    EXPECT_EQ(r.err, "mailsift: '" + c.word + "' is not a switch: did you mean " + c.meant + "?\n");
  }
  auto two = RunMailsiftApart({"s.msf", "--dry"}, dir_.path());
  EXPECT_EQ(two.exitCode, 87);
  EXPECT_EQ(two.err, "mailsift: unknown option '--dry': did you mean --dry-run?\n");
  auto capital = RunMailsiftApart({"s.msf", "--Check"}, dir_.path());
  EXPECT_EQ(capital.exitCode, 87);
  EXPECT_EQ(capital.err, "mailsift: unknown option '--Check': did you mean --check?\n");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"s.msf", "-rstore", "-vx"},
                                               std::vector<std::string>{"-Vrbose", "s.msf", "-Rstore"}}) {
    auto r = RunMailsiftApart(args, dir_.path());
    EXPECT_EQ(r.exitCode, 0) << args[0];
    EXPECT_NE(r.out.find("..running in store\nran\n"), std::string::npos) << r.out;
  }
}

// A root that is not there or is no directory, and a script that cannot be found in any
// path form, are named on standard error before anything runs; exit 2.
TEST_F(CommandLineTest, UnusableRootsAndScriptsAreNamed) {
  std::filesystem::create_directory(dir_ / "store");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--strict", "s.msf", "/r{dir}/nonexistent"}, "mailsift: the root '{dir}/nonexistent' does not exist\n"},
      {{"s.msf", "--root", "s.msf"}, "mailsift: the root 's.msf' is not a directory\n"},
      {{"--recover", "-rnowhere"}, "mailsift: the root 'nowhere' does not exist\n"},
      {{"--check-store", "-rnowhere"}, "mailsift: the root 'nowhere' does not exist\n"},
      {{"--check-store", "--repair", "--root", "s.msf"}, "mailsift: the root 's.msf' is not a directory\n"},
      {{"--strict", "{dir}/filters/sort.msf", "--root", "store"},
       "mailsift: cannot open script '{dir}/filters/sort.msf': no such file\n"},
      {{"/var/nowhere/sort.msf"}, "mailsift: cannot open script '/var/nowhere/sort.msf': no such file\n"},
      {{"-V"}, "mailsift: no script given; '-V' is the verbose switch (the version: mailsift --version)\n"},
      {{"/?"}, "mailsift: no script given; '/?' is not a switch (mailsift --help lists the switches and options)\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(Substitute(a, dir_.path()));
    SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
    auto r = RunMailsiftApart(args, dir_.path());
    EXPECT_EQ(r.exitCode, kExitUnusableInput);
    EXPECT_EQ(r.err, Substitute(c.err, dir_.path()));
    EXPECT_EQ(r.out.find("ran"), std::string::npos);
    // Standard output keeps the usage report where there was no script argument.
    if (c.err.find("root") == std::string::npos) {
      EXPECT_NE(r.out.find("\nend - rc = 2 "), std::string::npos) << r.out;
    }
  }
}

// Arguments that keep the one-letter switches' rules but are easily misread get a line on
// standard error; standard output and the exit status stay what they were.
TEST_F(CommandLineTest, MisreadableSwitchesAreNamedOnStandardError) {
  std::filesystem::create_directory(dir_ / "store");
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int exitCode;
  } cases[] = {
      {{"-r", "store", "s.msf"},
       "Error duplicate invocation parameter - s.msf\n",
       "mailsift: two scripts given: 'store' and 's.msf'\n"
       "mailsift: '-r' keeps the default root; a root is written '-rstore' or '--root store'\n", 87},
      {{"s.msf", "/R", "{dir}/store"},
       "ran\n",
       "mailsift: warning: '/R' keeps the default root; '{dir}/store' is not taken as the root (write "
       "'/R{dir}/store' or '--root {dir}/store')\n",
       0},
      {{"s.msf", "/root={dir}"}, "",
       "mailsift: warning: '/root={dir}' is read as the switch '/r'; the option is written '--root'\n"
       "mailsift: the root 'oot={dir}' does not exist\n", 2},
      {{"s.msf", "-n", "-R"}, "ran\n",
       "mailsift: warning: switch '-n' is ignored (mailsift --help lists the switches and options)\n", 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(Substitute(a, dir_.path()));
    SCOPED_TRACE(args[0] + " " + args[1]);
    auto r = RunMailsiftApart(args, dir_.path());
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, Substitute(c.err, dir_.path()));
  }
}

// The man page's OPTIONS entries are the table's, in its order and spelling, and its EXIT
// STATUS entries, like the README's exit table, the exit code table's.
TEST(ManPage, ListsTheOptionAndExitCodeTables) {
  std::string dir = std::string(MAILSIFT_SOURCE_DIR) + "/docs/";
  std::string page = ReadFile(std::filesystem::exists(dir + "mailsift.1.in") ? dir + "mailsift.1.in" : dir + "mailsift.1");
  std::vector<std::string> options = ManPageEntries(page, "OPTIONS");
  std::vector<std::string> expected;
  for (uint32_t i = 0; i < kOptionCount; ++i) expected.push_back(Lower(kOptionTable[i].spelling));
  EXPECT_EQ(options, expected);
  std::vector<std::string> codes = ManPageEntries(page, "EXIT STATUS");
  expected.clear();
  for (uint32_t i = 0; i < kExitCodeCount; ++i) expected.push_back(std::to_string(kExitCodeTable[i].code));
  EXPECT_EQ(codes, expected);
  // The README's exit table has the same codes, in the same order.
  std::string readme = ReadFile(std::string(MAILSIFT_SOURCE_DIR) + "/README.md");
  size_t at = readme.find("| Exit status | Meaning |\n|---|---|\n");
  ASSERT_NE(at, std::string::npos);
  std::vector<std::string> rows;
  std::istringstream table(readme.substr(readme.find('\n', readme.find('\n', at) + 1) + 1));
  for (std::string line; std::getline(table, line) && line.rfind("| ", 0) == 0;) {
    rows.push_back(line.substr(2, line.find(' ', 2) - 2));
  }
  EXPECT_EQ(rows, expected);
}

TEST_F(CommandLineTest, FindsTheScriptAmongSwitches) {
  const struct {
    std::vector<std::string> args;
    std::string output;
  } cases[] = {
      {{"s.msf"}, "ran\n"},
      {{"/q", "-x", "s.msf"},  // other letters are ignored, and said to be
       "mailsift: warning: switch '/q' is ignored (mailsift --help lists the switches and options)\n"
       "mailsift: warning: switch '-x' is ignored (mailsift --help lists the switches and options)\nran\n"},
      {{"-V", "S.MSF"}, "..running in {dir}\nran\nDone... Exit\n"},
      {{"/vanything", "/r", "s.msf"}, "..running in {dir}\nran\nDone... Exit\n"},
      {{"-Rc:\\mstore", "/v", "s.msf"}, "..running in c:\\mstore\nran\nDone... Exit\n"},
      {{"{dir}/s.msf", "/v"}, "..running in {dir}\nran\nDone... Exit\n"},
      {{"/v", "--", "-s.msf"}, "..running in {dir}\nran-dash\nDone... Exit\n"},
      {{"--root", "{dir}/store", "/v", "s.msf"}, "..running in {dir}/store\nran\nDone... Exit\n"},
      {{"-v", "--root={dir}/store", "s.msf"}, "..running in {dir}/store\nran\nDone... Exit\n"},
      {{"--root", "-store", "/v", "s.msf"}, "..running in -store\nran\nDone... Exit\n"},  // the value, whatever it is
      {{"--strict", "s.msf"}, "ran\n"},
      // The file after "--log" is neither the script nor a switch, even when it exists.
      {{"--dry-run", "s.msf", "--log", "moves.log"}, "ran\n"},
      {{"--log", "{dir}/old.log", "/v", "s.msf"}, "..running in {dir}\nran\nDone... Exit\n"},
  };
  WriteFile(dir_ / "-s.msf", "printf(\"ran-dash\\n\");\n");
  WriteFile(dir_ / "old.log", "");
  // A backslash separates path components here as a slash does.
  for (const char* root : {"store", "-store", "c:/mstore"}) std::filesystem::create_directories(dir_ / root);
  for (const auto& c : cases) {
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(Substitute(a, dir_.path()));
    std::string expected = Substitute(c.output, dir_.path());
    SCOPED_TRACE(args[0]);
    auto r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    if (expected.rfind("..running", 0) == 0) {
      std::string ident = FirstLine(r.output);
      EXPECT_EQ(r.output, ident + "\n" + expected);
    } else {
      EXPECT_EQ(r.output, expected);
    }
  }
}

}  // namespace
