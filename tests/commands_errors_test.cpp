// Script errors of the dispatcher, the control flow, user functions and the text and value
// commands: each small script runs through the real binary and must print exactly the
// error line (message, " - ", shown text) after whatever ran before it, and exit with 0.
#include <gtest/gtest.h>

#include <string>

#include "tests/test_support.h"

using namespace testing_support;

namespace {

// One row of the case table: a test name, the script to run and the output expected from it. The
// two texts are std::string because the SubstrTooLong row joins them at run time from the long
// constants.
struct ErrorCase {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters and digits, or GoogleTest rejects the suite.
  const char* name;
  std::string script;
  // Compared as a whole, so it also holds what earlier statements printed: TableNameWithBlock
  // expects "x\n" before its error line.
  std::string output;
};

// Gives each script a scratch directory of its own, so cases share no files and can run in any
// order. The returned text has passed through WithoutLocatedErrors, and expected outputs must be
// written to match that form.
std::string RunScriptText(const std::string& script) {
  ScratchDir dir;
  WriteFile(dir / "case.msf", script);
  RunResult r = RunMailsift({"case.msf"}, dir.path());
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; after a
  // wrong exit code the caller still compares the output.
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return WithoutLocatedErrors(r.output);
}

// One byte over the longest quoted text substr takes; kLong1023 is the longest that passes.
const std::string kLong1024(1024, 'a');
const std::string kLong1023(1023, 'a');
// 8 + 1024 + 8 = 1040 characters. The error line shows the first 511 of them, that is substr(" and
// 503 letters, which is why SubstrTooLong cuts its expected text with substr(0, 511).
const std::string kLongSubstr = "substr(\"" + kLong1024 + "\", 0, 1)";

// Some rows fix which of two errors wins: version(1) as a statement breaks both the count and the
// use rule, and the count is reported. TooFewArguments counts from 0, so "argument 1" is the
// second parameter, b, and its message begins with a space. The two recursion rows exhaust
// different stacks: a call made as a statement uses up the return stack, one inside return's
// argument the command stack. Both show the call as written in the function body, with n and not
// 1.
const ErrorCase kCases[] = {
    // Dispatcher: use and count checks, in the order of each command's checks.
    {"IfInCapitalsInBlock", "if(1) { IF(1) { printf(\"x\\n\"); } }\n", "command not found - IF(1)\n"},
    {"UndeclaredInArgument", "printf(\"%d\\n\", nope(1));\n", "command not found - nope(1)\n"},
    {"VersionCountFirst", "version(1);\n", "incorrect argument count - version(1)\n"},
    {"VersionAsStatement", "version();\n", "command must be an argument - version()\n"},
    {"SubstrAsStatement", "substr(\"abc\", 1, 1);\n", "command must be an argument - substr(\"abc\", 1, 1)\n"},
    {"IfAsArgument", "printf(\"%d\\n\", if(1));\n", "command cannot be an argument - if(1)\n"},
    {"AlarmCountFirst", "printf(\"%d\\n\", alarm());\n", "incorrect argument count - alarm()\n"},
    {"ExitWithArgument", "exit(1);\n", "incorrect argument count - exit(1)\n"},
    {"PrintfWithout", "printf();\n", "insufficient number of arguments - printf()\n"},
    {"StrfFormatOnly", "printf(strf(\"x\"));\n", "insufficient number of arguments - strf(\"x\")\n"},
    {"IncThreeArguments", "inc(a, 1, 2);\n", "incorrect argument count - inc(a, 1, 2)\n"},
    {"BreakWithArgument", "loop(1) { break(1); }\n", "incorrect argument count - break(1)\n"},
    {"ReturnTwoArguments", "f() { return(1, 2); }\nf();\n", "incorrect argument count - return(1, 2)\n"},
    {"TableNameWithBlock", "printf(\"x\\n\") { }\n", "x\ncommand terminator missing - printf(\"x\\n\")\n"},
    {"BreakWithoutTerminator", "loop(1) { break() }\n", "command terminator missing - break()\n"},
    // Control flow.
    {"LoopUnderrun", "loop(0-1) { printf(\"x\\n\"); }\n", "loop underrun error - loop(0-1)\n"},
    {"IfFollowedByIf", "if(1) if(1) { printf(\"x\\n\"); }\n", "command block missing - if(1)\n"},
    {"BlockAtEof", "if(1) { printf(\"x\\n\");\n", "x\ncommand block at eof - if(1)\n"},
    {"SingleStatementAtEof", "if(1) printf(\"x\\n\")\n", "command terminator missing - if(1) printf(\"x\\n\")\n"},
    // User functions.
    {"EndlessRecursion", "forever(n) { forever(n); }\nforever(1);\n",
     "out of return stack space - forever(n)\n"},
    {"RecursionInArgument", "f(n) return(f(n));\nf(1);\n", "out of command stack space - return(f(n))\n"},
    {"TooFewArguments", "two(a, b) { }\ntwo(1);\n", " argument 1 not found - two(1)\n"},
    {"QuotedParameter", "q(\"x\") { }\nq(1);\n", "argument must be a variable - \"x\"\n"},
    {"VariableCalled", "set(v, 1);\nv(2);\n", "cannot find any parameters - v\n"},
    {"FunctionBodyMissing", "g() 5 { }\ng();\n", "command block missing - g()\n"},
    // Text and value commands.
    {"SubstrTextStart", "printf(\"%s\", substr(\"abc\", \"1\", 1));\n",
     "argument cannot be a string - substr(\"abc\", \"1\", 1)\n"},
    {"SubstrOfNumber", "printf(\"%s\", substr(5, 0, 1));\n", "argument must be a string - substr(5, 0, 1)\n"},
    {"SubstrTooLong", "printf(\"%s\", " + kLongSubstr + ");\n",
     "text string at eof - " + kLongSubstr.substr(0, 511) + "\n"},
    {"ChposOfNumber", "printf(\"%d\", chpos(\"a\", 5));\n", "argument must be a string - chpos(\"a\", 5)\n"},
    {"StrlenOfNumber", "printf(\"%d\", strlen(5));\n", "argument must be a string - strlen(5)\n"},
    {"FindInNumber", "find(5, eq);\n", "argument must be a string - find(5, eq)\n"},
    {"CmpNumberAndTruth", "printf(\"%d\", cmp(5, eq, true));\n",
     "arguments must match - cmp(5 (type 2) and true (type 0))\n"},
    {"IncByText", "set(a, 1);\ninc(a, \"x\");\n", "argument cannot be a string - inc(a, \"x\")\n"},
    {"ArraySizeTruth", "array(x, true);\n", "argument cannot be a string - array(x, true)\n"},
    {"ArraySizeText", "array(x, \"3\");\n", "argument cannot be a string - array(x, \"3\")\n"},
    {"ArrayNameExpression", "array(1+2, 3);\n", "argument must be a variable - array(1+2, 3)\n"},
    {"PrintfPercentN", "printf(\"a%n\\n\", 1);\n", "command syntax error - printf(\"a%n\\n\", 1)\n"},
    {"PrintfHugeWidth", "printf(\"a%2147483647d\", 1);\n", "command syntax error - printf(\"a%2147483647d\", 1)\n"},
    {"StrfHugeStarPrecision", "printf(\"%s\", strf(\"%.*d\", 70000, 1));\n",
     "command syntax error - strf(\"%.*d\", 70000, 1)\n"},
    {"PrintfFormatNumber", "printf(5);\n", "strf format data is not a string - 5\n"},
};

class CommandError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CommandError, PrintsItsLine) { EXPECT_EQ(RunScriptText(GetParam().script), GetParam().output); }

// Names tests after their rows instead of by index, for example
// Cases/CommandError.PrintsItsLine/VersionCountFirst, so a filter keeps working when rows are
// added or moved.
INSTANTIATE_TEST_SUITE_P(Cases, CommandError, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

// The largest quoted text that "substr" takes: 1023 bytes.
TEST(CommandLimits, SubstrTakesTextsBelow1024Bytes) {
  // Asking for 2000 characters of a 1023-byte text is no error: substr stops at the end of the
  // text, so strlen gives 1023.
  EXPECT_EQ(RunScriptText("printf(\"%d\\n\", strlen(substr(\"" + kLong1023 + "\", 0, 2000)));\n"), "1023\n");
}

}  // namespace
