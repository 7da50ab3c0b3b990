// "--check" and the located error lines, through the real binary: a table of scripts with
// what the check prints, a table of run-time errors with the standard-error lines, and
// every script of the test cases, the language reference and the examples checked against
// what its run printed, so that the check finds the scanner's errors and invents none.
// ctest: COST 40 LABELS long
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "tests/test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// A script and the exact findings of its check. The name becomes part of the test's name, so it
// must be unique and hold only letters, digits and underscores. The exit code is 0 with no
// findings, 1 with warnings alone and 2 as soon as there is one error.
struct CheckCase {
  const char* name;
  const char* script;
  const char* expected;  // standard output of "--check s.msf"
  int exitCode;
};

// One case per rule: each error kind the scanner raises, the walk going on after an error,
// and each warning.
const CheckCase kCheckCases[] = {
    {"clean", "set(n, 1);\nif(n == 1) {\n  printf(\"%d\\n\", strlen(\"ab\") + n);\n} else() {\n  nul();\n}\n", "", 0},
    {"terminator_then_next_line",
     "set(moved, 0)\nset(moved, 0)\nprintf(\"%d\\n\", 1 = 2);\n",
     "s.msf:1:1: error: command terminator missing - set(moved, 0) [36]\n"
     "s.msf:2:1: error: command terminator missing - set(moved, 0) [36]\n"
     "s.msf:3:18: error: assignment not allowed, try ==? - printf(\"%d\\n\", 1 = 2) [44]\n",
     2},
    {"inside_blocks_and_functions",
     "f(a) {\n  if(a) {\n    printf(\"%d\\n\", (a +));\n  }\n}\nloop(2) set(x, strlen());\n",
     "s.msf:3:24: error: command syntax error - ) [43]\n"
     "s.msf:6:16: error: incorrect argument count - strlen() [19]\n",
     2},
    {"use_and_argument_errors",
     "substr(\"a\", 0, 1);\nset(x, printf(\"a\"));\nset(y, @);\nset(ar[], 1);\n",
     "s.msf:1:1: error: command must be an argument - substr(\"a\", 0, 1) [17]\n"
     "s.msf:2:8: error: command cannot be an argument - printf(\"a\") [18]\n"
     "s.msf:3:8: error: command syntax error - @ [43]\n"
     "s.msf:4:8: error: command syntax error - ] [43]\n",
     2},
    {"else_without_parentheses",
     "if(1) {\n  nul();\n}\nelse {\n  prinft(\"x\");\n}\n",
     "s.msf:4:1: error: cannot find any parameters - else [31]\n"
     "s.msf:4:1: warning: 'else' needs \"()\" like every statement: write else() {\n"
     "s.msf:5:3: error: command not found - prinft(\"x\") [25]\n"
     "s.msf:5:3: warning: 'prinft' is no command; did you mean 'printf'?\n",
     2},
    {"comment_then_words", "// move the mail\nset(a, 1);\nnul();\n",
     "s.msf:1:4: error: cannot find any parameters - move [31]\n"
     "s.msf:1:4: warning: \"//\" is an empty comment, and the text after it is read as statements: a comment is "
     "\"/* text */\" or \"/ text /\"\n",
     2},
    {"string_at_eof_ends_the_check", "set(a, \"abc);\nset(b 1);\n", "s.msf:1:8: error: quotes at eof - \"abc); ... [39]\n",
     2},
    {"block_at_eof", "if(1) {\n  nul();\n", "s.msf:1:1: error: command block at eof - if(1) [37]\n", 2},
    {"declarations_like_commands",
     "sett(dest, \"x\");\nIf(n == 1) {\n  nul();\n}\nhelper(a) { return(a); }\nheader(a, b, c) { return(1); }\n"
     "print(t) { printf(t); }\nprint(\"called, so meant\\n\");\n",
     "s.msf:1:1: warning: 'sett' is no command: this declares a function 'sett' with an empty body; did you mean "
     "'set'?\n"
     "s.msf:2:1: warning: 'If' is no command: this declares a function 'If' and does not run its body; did you "
     "mean 'if'?\n",
     1},
    // Outside declarations' bodies a call runs before any later declaration; inside them it
    // runs when the function is called.
    {"call_before_any_declaration", "if(1) { later(1); }\nlater(a) { nul(); }\nif(1) { never(2); }\n",
     "s.msf:1:9: error: command not found - later(1) [25]\n"
     "s.msf:3:9: error: command not found - never(2) [25]\n",
     2},
    {"call_inside_a_body", "main() { later(1); never(2); }\nlater(a) { nul(); }\n",
     "s.msf:1:20: warning: 'never' is no command and no top-level statement declares it: a run stops here with "
     "\"command not found\"\n",
     1},
    // A function called at the top level runs its body then: what it calls must be declared.
    {"call_through_functions_before_declaration",
     "main() { mid(); }\nmid() { helper(); }\nmain();\nif(1) { main(); }\nhelper() { nul(); }\nmain();\n",
     "s.msf:2:9: error: command not found - helper() [25]\n", 2},
    {"header_pattern",
     "set(f, \"m\");\nif(header(f, \"Subject\", \"invoice (2023\")) { printf(\"x\"); }\n"
     "set(n, header(f, \"From\", \"a(b)|c\"));\n",
     "s.msf:2:25: error: pattern error: Unmatched ( or \\( - invoice (2023 [19]\n", 2},
    {"registers", "set(hp10, 1);\nset(vp2, 3);\nprintf(\"%d\\n\", scr11 + vp2);\nset(hp1, \"a\");\n",
     "s.msf:1:5: error: can use variable number 0 to 9 only - hp10 [26]\n"
     "s.msf:3:16: error: can use variable number 0 to 9 only - scr11 [26]\n"
     "s.msf:4:1: error: arguments must match - set variable = 2, and arg = 1 [24]\n",
     2},
    {"function_argument_count",
     "main() { printf(\"%d\\n\", add(1)); }\nadd(a, b) { return(a + b); }\nprintf(\"%d\\n\", add(1, 2, nosuch));\n"
     "set(x, add(4));\n",
     "s.msf:1:25: error: argument 1 not found - add(1) [19]\n"
     "s.msf:4:8: error: argument 1 not found - add(4) [19]\n",
     2},
    {"names_never_set",
     "set(x, cmp(1, LT, 2));\nset(y, cmp(\"a\", eq_noca, \"A\"));\nif(y) { printf(\"%d\\n\", y + missing); }\n"
     "loop(2) { inc(count); }\n",
     "s.msf:1:15: error: variable not found - LT [27]\n"
     "s.msf:1:15: warning: 'LT' is no selector of cmp, which are written in small letters, so it is read as a "
     "variable; did you mean 'lt'?\n"
     "s.msf:3:28: error: variable not found - missing [27]\n"
     "s.msf:4:15: error: variable not found - count [27]\n",
     2},
    {"set_of_another_kind",
     "set(n, 1);\nset(n, (n + 1) * 2);\nset(n, \"a\");\nset(t, \"x\");\nif(1) { set(t, 5); }\nset(t, strf(\"%d\", n));\n",
     "s.msf:3:1: error: arguments must match - set variable = 2, and arg = 1 [24]\n"
     "s.msf:5:9: error: arguments must match - set variable = 1, and arg = 2 [24]\n",
     2},
    {"read_after_its_block",
     "if(1) { set(inner, 1); }\nprintf(\"%d\\n\", inner);\nset(kept, 0);\nif(1) { set(kept, 2); }\n"
     "printf(\"%d\\n\", kept);\nf() { if(1) { set(local, 1); } return(local); }\n",
     "s.msf:2:16: warning: 'inner' is read after the block it was set in (line 1) has ended, and a block's "
     "variables end with it: a run stops here with \"variable not found\" unless it is set again before\n",
     1},
    // On a loop's next pass the text is what the later call in the loop left.
    {"kept_buffer_result_in_a_loop",
     "set(dest, opath(\"Work\", \"x.msg\"));\nset(i, 1);\nwhile(i < 3) {\n  printf(\"%s\\n\", dest);\n"
     "  set(m, opath(\"Work\", \"m1.msg\"));\n  inc(i);\n}\nloop(2) { set(d, opath(\"a\", \"b\")); printf(d); }\n",
     "s.msf:4:18: warning: 'dest' holds the text opath() gave at line 1, which opath() at line 5 overwrites before the "
     "next pass of the loop at line 3: a variable keeps no copy of a command's text, so it reads the later one here "
     "then\n",
     1},
    {"kept_buffer_result",
     "set(d, opath(\"Work\", \"Inbox\"));\nset(e, d);\nset(s, strf(\"%s\", d));\nset(o, opath(\"Work\", \"Old\"));\n"
     "printf(\"%s %s %s\\n\", s, e, o);\nprintf(\"%s\\n\", d);\n",
     "s.msf:5:25: warning: 'e' holds the text opath() gave at line 1, which opath() at line 4 has overwritten since: "
     "a variable keeps no copy of a command's text, so it reads the later one here\n"
     "s.msf:6:16: warning: 'd' holds the text opath() gave at line 1, which opath() at line 4 has overwritten since: "
     "a variable keeps no copy of a command's text, so it reads the later one here\n",
     1},
    // address() and mkfolder() keep their texts in buffers of their own.
    {"kept_address_and_mkfolder_results",
     "set(a, address(\"m\", \"From\", \"domain\", 1));\nset(d, mkfolder(\"W\", \"x\"));\n"
     "set(o, opath(\"W\", \"y\"));\nset(b, address(\"n\", \"From\", \"all\", 1));\n"
     "set(e, mkfolder(\"W\", \"z\"));\nprintf(\"%s %s %s\\n\", a, d, o);\n",
     "s.msf:6:22: warning: 'a' holds the text address() gave at line 1, which address() at line 4 has overwritten "
     "since: a variable keeps no copy of a command's text, so it reads the later one here\n"
     "s.msf:6:25: warning: 'd' holds the text mkfolder() gave at line 2, which mkfolder() at line 5 has overwritten "
     "since: a variable keeps no copy of a command's text, so it reads the later one here\n",
     1},
    {"backslash_without_escape",
     "set(a, acct(\"Work\\Archive\"));\nset(b, \"C:\\\\mail\\n\\0x41\\101\\x\");\n",
     "s.msf:1:18: warning: \"\\A\" is no escape: the backslash becomes a zero byte, so the text reads \"Work\"; a "
     "backslash is written \"\\\\\"\n"
     "s.msf:2:28: warning: \"\\x\" is no escape: the backslash becomes a zero byte, so the text reads "
     "\"C:\\\\mail\\nAe\"; a backslash is written \"\\\\\"\n",
     1},
};

class ScriptCheck : public ::testing::TestWithParam<CheckCase> {};

// Checks the script first and, where errors are expected, also runs it, so that the table cannot
// drift away from what a real run says.
TEST_P(ScriptCheck, PrintsWhatItFinds) {
  const CheckCase& c = GetParam();
  ScratchDir dir;
  WriteFile(dir / "s.msf", c.script);
  SplitRunResult r = RunMailsiftApart({"--check", "s.msf"}, dir.path());
  EXPECT_EQ(r.out, c.expected);
  // Findings are the check's normal result and belong on standard output; standard error stays
  // empty even for a script full of errors.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, c.exitCode);
  // Cases with code 0 or 1 have no error to compare. A warning can concern code the run never
  // reaches, such as the body of a function that is not called.
  if (c.exitCode != 2) return;
  // The error a run stops at is among those the check reports, with the same message and
  // number: "s.msf:L:C: error NN: <message>" on its standard error.
  SplitRunResult run = RunMailsiftApart({"s.msf"}, dir.path());
  // Finds the end of the position. In "s.msf:1:1: error 36: command terminator missing -
  // set(moved, 0)" this is index 9, and the 8 characters of ": error " put the number at index 17.
  size_t at = run.err.find(": error ");
  ASSERT_NE(at, std::string::npos) << run.err;
  // The number runs up to the next colon. In the same example that colon is at 19, so the length
  // is 19 - 9 - 8 = 2 and the number is "36".
  std::string number = run.err.substr(at + 8, run.err.find(':', at + 8) - at - 8);
  // The 10 is ": error " plus the ": " after the number, so the message starts at 9 + 10 + 2 = 21.
  // It ends at the first newline, which leaves out a hint line that may follow.
  std::string message = run.err.substr(at + 10 + number.size(), run.err.find('\n') - at - 10 - number.size());
  // Puts the run's error into the check's form, ": error: command terminator missing - set(moved,
  // 0) [36]". The position is not part of the comparison; the search finds the message at whatever
  // place the check gives it.
  EXPECT_NE(r.out.find(": error: " + message + " [" + number + "]\n"), std::string::npos)
      << "the run stopped at: " << run.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, ScriptCheck, ::testing::ValuesIn(kCheckCases),
                         [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// The script would touch a file, start a log and look up an account if it ran. The check must do
// none of this.
TEST(ScriptCheckRun, TouchesNoStoreAndNamesAMissingScript) {
  ScratchDir dir;
  WriteFile(dir / "s.msf", "set(a, acct(\"Work\\\\Inbox\"));\nsystem(\"touch ran\");\ntrace(1);\n");
  // The root given here does not exist, so exit code 0 also shows that the account name in acct()
  // is not looked up. The / binds tighter than the +, so the path is joined before "/r" goes in
  // front.
  SplitRunResult r = RunMailsiftApart({"--check", "s.msf", "/r" + dir / "none"}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_FALSE(fs::exists(dir / "ran"));
  EXPECT_FALSE(fs::exists(dir / "script.log"));
  r = RunMailsiftApart({"--check", "gone.msf"}, dir.path());
  // A script that cannot be opened shares exit code 2 with a script that has errors; here the
  // message goes to standard error and names the file.
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("gone.msf"), std::string::npos) << r.err;
}

// Groups nested far past the bound are the error a run gives, never a crash of the check;
// element indexes, whose variables a check does not read, are not looked into.
TEST(ScriptCheckRun, DeepNestingIsErrorTwentyNine) {
  ScratchDir dir;
  // The first pair spells out its type because the list's element type is deduced from it; the
  // second pair's bare braces then convert to that type.
  for (const auto& [open, close] : {std::pair<std::string, std::string>{"(", ")"}, {"a[", "]"}}) {
    std::string nested;
    for (int i = 0; i < 50000; ++i) nested += open;
    nested += "1";
    for (int i = 0; i < 50000; ++i) nested += close;
    WriteFile(dir / "s.msf", "set(a[1], 1);\nset(x, " + nested + ");\n");
    SplitRunResult r = RunMailsiftApart({"--check", "s.msf"}, dir.path());
    // The check does not descend into indexes, so this nesting produces no finding, while the same
    // depth of parentheses does.
    if (open == "a[") {
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
      continue;
    }
    EXPECT_EQ(r.exitCode, 2) << r.err;
    // Only the start is compared, as the quoted source is very long; rfind with position 0 tests
    // for a prefix. The assertion stops the test on shorter output, so the subtraction of 6 below
    // cannot wrap around.
    ASSERT_EQ(r.out.rfind("s.msf:2:1: error: out of command stack space - set(x, ((", 0), 0u) << r.out;
    // The last 6 characters are the blank, "[29]" and the newline.
    EXPECT_EQ(r.out.substr(r.out.size() - 6), " [29]\n") << r.out;
  }
}

// A script and the whole of what its run writes to standard error, hint lines included. The name
// follows the same rules as in CheckCase.
struct LocatedCase {
  const char* name;
  const char* script;
  const char* expectedErr;  // standard error of a run of s.msf, "{root}" for the store's root
};

// The store of the examples: accounts "Work" and "Home".
const LocatedCase kLocatedCases[] = {
    {"statement", "printf(\"a\\n\");\n  set(x, 1)\n", "s.msf:2:3: error 36: command terminator missing - set(x, 1)\n"},
    {"expression", "set(a, 1);\nset(b, (a + 2) !3);\n",
     "s.msf:2:8: error 47: expected two part expression - (a + 2) !3\n"},
    {"nested_command", "if(1) {\n  printf(\"%d\\n\", strlen(\"a\", \"b\"));\n}\n",
     "s.msf:2:18: error 19: incorrect argument count - strlen(\"a\", \"b\")\n"},
    {"variable", "set(a, 1);\nprintf(\"%d\\n\", a + nosuch);\n", "s.msf:2:20: error 27: variable not found - nosuch\n"},
    {"argument_missing", "f(a, b) { return(b); }\nprintf(\"%d\\n\", f(1));\n",
     "s.msf:2:16: error 19: argument 1 not found - f(1)\n"},
    {"else_hint", "if(0) { nul(); }\nelse { nul(); }\n",
     "s.msf:2:1: error 31: cannot find any parameters - else\n"
     "hint: 'else' needs \"()\" like every statement: write else() {\n"},
    {"text_argument", "set(n, 5);\nset(f, acct(n));\n", "s.msf:2:13: error 21: argument must be a string - acct(n)\n"},
    {"space_before_parenthesis", "nul();\nprintf (\"x\");\n",
     "s.msf:2:1: error 31: cannot find any parameters - printf\n"
     "hint: no blank may stand between a name and its \"(\"\n"},
    {"account_hint", "set(f, acct(\"Wrok\\\\Inbox\"));\n",
     "s.msf:1:8: error 27: variable not found - Wrok\\Inbox\n"
     "hint: no account is named 'Wrok' under the root {root}; the accounts: 'Work', 'Home'\n"},
    {"folder_hint", "set(f, acct(\"Home\\\\Famly\"));\n",
     "s.msf:1:8: error 27: variable not found - Home\\Famly\n"
     "hint: account 'Home' has no folder 'Famly' (root {root}); its folders: 'Inbox', 'Newsletters', 'Family', 'Family\\Recipes'\n"},
};

class LocatedError : public ::testing::TestWithParam<LocatedCase> {};

TEST_P(LocatedError, GoesToStandardError) {
  const LocatedCase& c = GetParam();
  ScratchDir dir;
  WriteFile(dir / "s.msf", c.script);
  // The runs use the example store in the source tree itself, not a copy, so a script in this
  // table must not change the store. The hints list its accounts and folders by name, so renaming
  // or adding one there changes the expected text.
  std::string root = (fs::path(MAILSIFT_SOURCE_DIR) / "examples" / "store").string();
  SplitRunResult r = RunMailsiftApart({"s.msf", "/r" + root}, dir.path());
  std::string expected = c.expectedErr;
  // The root depends on where the sources lie, so the table holds a mark of 6 characters that is
  // filled in here, once for each place it occurs.
  for (size_t at; (at = expected.find("{root}")) != std::string::npos;) expected.replace(at, 6, root);
  EXPECT_EQ(r.err, expected);
  // Standard output keeps the message line alone.
  std::string first = expected.substr(expected.find(": error ") + 8);
  // Cuts the expected text down to the bare message in steps. From "s.msf:2:3: error 36: command
  // terminator missing - set(x, 1)" the line above leaves "36: command terminator..." and this one
  // drops "36: ".
  first = first.substr(first.find(": ") + 2);
  // Keeps the text through the first newline, so a hint is cut off and the message must end its
  // line on standard output.
  first = first.substr(0, first.find('\n') + 1);
  // A search and not a comparison, since a script may print text of its own before it fails, like
  // the "a" of the first case.
  EXPECT_NE(r.out.find(first), std::string::npos) << r.out;
  // The position is meant for standard error alone, so no "s.msf:" may show up here.
  EXPECT_EQ(r.out.find("s.msf:"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, LocatedError, ::testing::ValuesIn(kLocatedCases),
                         [](const ::testing::TestParamInfo<LocatedCase>& info) { return std::string(info.param.name); });

// Standard output and standard error on one terminal: the error is shown once, located.
TEST(LocatedErrorTerminal, ShowsTheErrorOnce) {
  ScratchDir dir;
  WriteFile(dir / "s.msf", "printf(\"a\\n\");\nset(b, 1 / 0);\n");
  // Waits for "error 23" to appear on the terminal; the callback has nothing to type or signal.
  TerminalRunResult r = RunMailsiftOnTerminal({"s.msf"}, dir.path(), "error 23", [](int, int) {});
  ASSERT_TRUE(r.sawWant) << r.output;
  // The terminal turns each newline into "\r\n". The exact comparison proves that the bare message
  // line, which standard output gets when the two streams are apart, is not shown as well.
  EXPECT_EQ(r.output, "a\r\ns.msf:2:1: error 23: divide by zero - set(b, 1 / 0)\r\n");
  // A run that stops at a script error still exits with 0, unlike "--check", which gives 2.
  EXPECT_EQ(r.exitCode, 0);
}

TEST(LocatedErrorTrace, TheLogHasTheLocatedLine) {
  ScratchDir dir;
  // trace(1) turns the log on and has to come before the failing line. The variable a makes the
  // quoted source "a / 0", so the log line shows the statement as written and not its values.
  WriteFile(dir / "s.msf", "trace(1);\nset(a, 1);\nset(b, a / 0);\n");
  SplitRunResult r = RunMailsiftApart({"s.msf"}, dir.path());
  EXPECT_EQ(r.err, "s.msf:3:1: error 23: divide by zero - set(b, a / 0)\n");
  std::string log = ReadFile(dir / "script.log");
  // Searched for anywhere in the log, so other lines written by the trace do not matter.
  EXPECT_NE(log.find("s.msf:3:1: error 23: divide by zero - set(b, a / 0)\n"), std::string::npos) << log;
}

// --- every script there is

// The messages of the errors that the check must find wherever a run raises them.
const char* const kScannerMessages[] = {
    "command must be an argument", "command cannot be an argument", "incorrect argument count",
    "insufficient number of arguments", "cannot find any parameters", "command at eof", "argument at eof",
    "text string at eof", "command terminator missing", "command block at eof", "comment at eof", "quotes at eof",
    "command block missing", "command syntax error", "assignment not allowed, try ==?",
    "mathematical expression at eof", "expected value or unary expression", "expected two part expression",
    "missing expression", "expected a value to follow unary", "expression syntax error",
};

// Errors of the list above that commands raise as they run, from values the check cannot know.
const char* const kRaisedByCommands[] = {"command syntax error - printf(", "text string at eof - acct("};

// Scripts that show a likely mistake on purpose, by name or by a piece of their text: the
// check warns about them.
const char* const kWarnedOnPurpose[] = {
    "engine/err25_unknown_name_in_block", "IF(1) {", "Printf(\"hello", "\"Work\\Inbox\", \"Work",
    "acct(\"Work\\Inbox\"))",
    // a variable read after its block, or a result read after its command ran again
    "control/loops", "values/block_local", "if(1) { set(inner, 1); }", "commands/text", "mail/headertext",
    "store/acct_lookup", "store/ls_entries", "store/paths", "set(inbox, acct(\"Work\\\\Inbox\"));\nset(archive, acct(",
    "set(a, substr(\"hello\", 0, 2));", "compiled/loop_passes"};

// The name is a test case's path without its extension, "examples/NAME", or "language.md:N" for a
// block whose fence is on line N. An empty output means that no run result is known; the check
// must then report no error at all.
struct CorpusScript {
  std::string name;
  std::string script;
  std::string output;  // what its run prints
};

// The newline that ends a text adds no empty last entry: "a\n" gives one line and "" gives none.
// The corpus test relies on this when it takes the last line as the run's error.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Tells whether a line of output is an error that the check has to find by itself. An error known
// only from run-time values must not count, or the check would be blamed for missing it.
bool IsScannerError(const std::string& line) {
  // These exceptions come first because they begin with scanner messages: "command syntax error -
  // printf(" would otherwise match "command syntax error" below.
  for (const char* m : kRaisedByCommands) {
    if (line.rfind(m, 0) == 0) return false;
  }
  for (const char* m : kScannerMessages) {
    // The " - " must follow the message, so output that merely starts with similar words is not
    // taken for an error.
    if (line.rfind(std::string(m) + " - ", 0) == 0) return true;
  }
  return false;
}

// Gathers scripts from the test cases, the examples and the language reference, each with the
// output it is known to give, in an order that does not depend on the file system.
std::vector<CorpusScript> Corpus() {
  std::vector<CorpusScript> all;
  fs::path source(MAILSIFT_SOURCE_DIR);
  for (const auto& e : fs::recursive_directory_iterator(source / "tests" / "scripts")) {
    std::string path = e.path().string();
    // A test case's store may itself hold .msf files; those are data of the case and not scripts
    // to check.
    if (e.path().extension() != ".msf" || path.find(".store/") != std::string::npos) continue;
    std::string base = path.substr(0, path.size() - 4);
    std::string out = fs::exists(base + ".out") ? ReadFile(base + ".out") : "";
    all.push_back({fs::relative(base, source / "tests" / "scripts").string(), ReadFile(path), out});
  }
  for (const auto& e : fs::directory_iterator(source / "examples")) {
    // Examples come with no recorded output, so any error the check reports for one of them fails
    // the test.
    if (e.path().extension() == ".msf") all.push_back({"examples/" + e.path().stem().string(), ReadFile(e.path()), ""});
  }
  // The language reference: each "```mailsift" block and the "```output" block after it.
  std::vector<std::string> doc = Lines(ReadFile(source / "docs" / "language.md"));
  // Points at the text being collected, or is null between blocks. It refers into the last element
  // of all, which stays valid because a new element is added only while no block is open.
  std::string* open = nullptr;
  // Set by a script block and cleared by the first output block after it, so a second output block
  // in a row is ignored instead of being added to the same script.
  bool wantOutput = false;
  for (size_t i = 0; i < doc.size(); ++i) {
    // Strips the indentation so that fences inside list items are recognized. On a blank line the
    // search finds nothing, and min turns that into the line's length, which gives an empty
    // string. Script lines lose their indentation too.
    std::string line = doc[i].substr(std::min(doc[i].find_first_not_of(' '), doc[i].size()));
    if (open != nullptr) {
      // Inside a block, any line that begins with a fence closes it; it is not looked at as the
      // start of another block.
      if (line.rfind("```", 0) == 0) {
        open = nullptr;
      } else {
        *open += line + "\n";
      }
    } else if (line.rfind("```mailsift", 0) == 0) {
      all.push_back({"language.md:" + std::to_string(i + 1), "", ""});
      open = &all.back().script;
      wantOutput = true;
    } else if (line.rfind("```output", 0) == 0 && wantOutput) {
      open = &all.back().output;
      wantOutput = false;
    }
  }
  // Directory iteration has no fixed order; sorting makes failures appear in the same sequence
  // each time.
  std::sort(all.begin(), all.end(), [](const CorpusScript& a, const CorpusScript& b) { return a.name < b.name; });
  return all;
}

TEST(ScriptCheckCorpus, FindsTheErrorsRunsRaiseAndNoOthers) {
  std::vector<CorpusScript> corpus = Corpus();
  // Without this a wrong source path or an unreadable reference could leave little to check, and
  // the loop would pass having proved nothing.
  ASSERT_GT(corpus.size(), 100u);
  ScratchDir dir;
  for (const CorpusScript& c : corpus) {
    WriteFile(dir / "s.msf", c.script);
    SplitRunResult r = RunMailsiftApart({"--check", "s.msf"}, dir.path());
    std::vector<std::string> errors;
    bool warned = false;
    for (const std::string& line : Lines(r.out)) {
      // Skips "s.msf:" and then the colons after line and column. In "s.msf:3:18: error: x" these
      // are at 7 and 10, so the text starts at 12 with "error: x".
      size_t at = line.find(": ", line.find(':', line.find(':', 6) + 1));
      // A line without that shape is kept whole and then fails the test for "error: " below.
      std::string text = at == std::string::npos ? line : line.substr(at + 2);
      if (text.rfind("warning: ", 0) == 0) {
        warned = true;
      } else {
        // "error: <the run's message line> [NN]"
        EXPECT_EQ(text.rfind("error: ", 0), 0u) << c.name << ": " << line;
        // Searches from the end because the quoted source can contain " [" itself; the error
        // number is the last one.
        size_t number = text.rfind(" [");
        // Drops the 7 characters of "error: " and the number at the end, which leaves the same
        // text that a run prints as its message line.
        errors.push_back(text.substr(7, number == std::string::npos ? std::string::npos : number - 7));
      }
    }
    std::vector<std::string> ran = Lines(c.output);
    // The run's error line is its last; the check reports it, and reports nothing when the
    // run raised none.
    std::string last = ran.empty() ? "" : ran.back();
    bool found = std::find(errors.begin(), errors.end(), last) != errors.end();
    // The check must find a scanner error that ended the run. With any other ending it may stay
    // silent, but if it reports errors, the run's last line must be among them. That also covers
    // run-time errors it can foresee, such as an unknown variable.
    if (IsScannerError(last)) {
      EXPECT_TRUE(found) << c.name << ": the check misses \"" << last << "\"\n" << r.out;
    } else if (!errors.empty()) {
      EXPECT_TRUE(found) << c.name << ": an error its run does not raise\n" << r.out;
    }
    // A mark counts if it equals the whole name or occurs anywhere in the script's text, so
    // reference blocks can be listed by content, and an edit that moves their line numbers does no
    // harm.
    bool onPurpose = std::any_of(std::begin(kWarnedOnPurpose), std::end(kWarnedOnPurpose),
                                 [&](const char* mark) { return c.name == mark || c.script.find(mark) != std::string::npos; });
    // With errors present, warnings are not judged either way. Without errors the two must agree
    // in both directions: an unlisted script that draws a warning fails, and so does a listed one
    // that no longer draws any.
    if (errors.empty()) {
      EXPECT_EQ(warned, onPurpose) << c.name << "\n" << r.out;
    }
    // Errors outrank warnings in the exit code, so a script with both gives 2.
    EXPECT_EQ(r.exitCode, !errors.empty() ? 2 : warned ? 1 : 0) << c.name;
  }
}

}  // namespace
