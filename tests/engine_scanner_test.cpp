// Scanner routines and the two stacks, on texts loaded straight into the run state.
// A script error prints its line and throws ScriptAbort; the tests catch it and read the line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/run_loop.h"
#include "engine/scanner.h"
#include "engine/script_error.h"
#include "engine/statement.h"
#include "platform/console.h"

namespace {

// Holds a script text the way the loader leaves it: followed by zero bytes.
class ScannerTest : public ::testing::Test {
 protected:
  const char* Load(const std::string& text) {
    buffer_.assign(text.begin(), text.end());
    buffer_.resize(text.size() + 16, '\0');
    gRun.script = buffer_.data();
    gRun.scriptLength = static_cast<uint32_t>(text.size());
    ResetRunState();
    gRun.current->text = buffer_.data();
    return buffer_.data();
  }
  void StartCapture() { ::testing::internal::CaptureStdout(); }
  std::string Captured() {
    platform::TextFlush(platform::gConsole);
    return ::testing::internal::GetCapturedStdout();
  }
  void TearDown() override {
    gRun.script = nullptr;
    gRun.scriptLength = 0;
    ResetRunState();
  }

 private:
  std::vector<char> buffer_;
};

struct LengthCase {
  const char* text;
  uint32_t expected;
};

TEST_F(ScannerTest, SkipCommentForms) {
  const LengthCase cases[] = {
      {"/**/x", 4},            // closes on the second asterisk
      {"/*/ a */x", 8},        // the slash of "/*/" does not close
      {"/* a * / b */x", 13},  // nor does an asterisk and slash apart
      {"//x", 2},              // an empty slash comment
      {"/any text/x", 10},
      {"x", 0},
  };
  for (const auto& c : cases) {
    const char* p = Load(c.text);
    EXPECT_EQ(SkipComment(p), c.expected) << c.text;
  }
}

TEST_F(ScannerTest, SkipStringEscapes) {
  const LengthCase cases[] = {
      {"\"ab\"x", 4},
      {"\"a\\\"b\"x", 6},            // an escaped quote stays inside
      {"\"a\\\\\"x", 5},             // an escaped backslash does not escape the quote
      {"\"a\\  \n  b\"x", 10},       // a backslash before blanks continues over them
      {"\"\\ \"x\"y", 6},            // the quote after a continuation is taken into the string
      {"x\"", 0},
  };
  for (const auto& c : cases) {
    const char* p = Load(c.text);
    EXPECT_EQ(SkipString(p), c.expected) << c.text;
  }
}

TEST_F(ScannerTest, ConstructsEndingOnTheLastByteAreAtEof) {
  struct ErrorCase {
    const char* text;
    uint32_t (*routine)(const char*);
    const char* line;
  };
  const ErrorCase cases[] = {
      {"/**/", SkipComment, "comment at eof - /**\n"},
      {"/*/ a", SkipComment, "comment at eof - /*/ \n"},
      {"\"abc", SkipString, "quotes at eof - \"ab\n"},
      {"\"a\\\"", SkipString, "quotes at eof - \"a\\\n"},
      {"abc", ScanWord, "text string at eof - ab\n"},
      {"f(a, b", SkipCall, "command at eof - f(a, \n"},
  };
  for (const auto& c : cases) {
    const char* p = Load(c.text);
    StartCapture();
    EXPECT_THROW(c.routine(p), ScriptAbort) << c.text;
    EXPECT_EQ(Captured(), c.line) << c.text;
  }
}

TEST_F(ScannerTest, OperandRunningIntoTheEndShowsTheStatementStart) {
  const char* p = Load("\"ab\"  \n");
  StartCapture();
  EXPECT_THROW(ScanOperand(p), ScriptAbort);
  EXPECT_EQ(Captured(), "argument at eof - \"ab\"  \n");
}

TEST_F(ScannerTest, StatementHeaderArguments) {
  struct HeaderCase {
    const char* text;
    uint32_t length;
    std::vector<std::string> args;
  };
  const HeaderCase cases[] = {
      {"f();", 3, {}},
      {"f(a, ,b);", 8, {"a", "b"}},              // an empty argument is dropped
      {"f( a ,b );", 9, {"a", "b"}},             // trailing blanks are not counted
      {"f(ab cd);", 8, {"ab", "d"}},             // "c" is taken as a separator
      {"f(a1(x));", 7, {"a1", "x"}},             // a name with a digit is no call
      {"f(1,2,3,4,5,6,7,8);", 16, {"1", "2", "3", "4", "5", "6", "7"}},
  };
  for (const auto& c : cases) {
    const char* p = Load(c.text);
    EXPECT_EQ(ScanStatementHeader(p), c.length) << c.text;
    const CommandRecord* r = gRun.current;
    EXPECT_EQ(r->text, p);
    EXPECT_EQ(r->nameLength, 1u);
    EXPECT_EQ(r->length, c.length);
    ASSERT_EQ(r->argCount, c.args.size()) << c.text;
    for (uint32_t i = 0; i < r->argCount; ++i) {
      EXPECT_EQ(std::string(r->args[i].text, r->args[i].length), c.args[i]) << c.text;
    }
  }
}

TEST_F(ScannerTest, ArgumentKinds) {
  const char* p = Load("f(g(x), (1), -1, \"a\"+\"b\", ar[1]*2, ar[i], \"q\");");
  ScanStatementHeader(p);
  const CommandRecord* r = gRun.current;
  const std::pair<const char*, int32_t> expected[] = {
      {"g(x)", CommandArg},          {"(1)", ExpressionArg},     {"-1", ExpressionArg},
      {"\"a\"+\"b\"", ExpressionArg}, {"ar[1]*2", ExpressionArg}, {"ar[i]", NameArg},
      {"\"q\"", QuotedArg},
  };
  ASSERT_EQ(r->argCount, 7u);
  for (uint32_t i = 0; i < 7; ++i) {
    EXPECT_EQ(std::string(r->args[i].text, r->args[i].length), expected[i].first);
    EXPECT_EQ(r->args[i].kind, expected[i].second) << expected[i].first;
  }
}

TEST_F(ScannerTest, HeaderErrorsShowTheStatementSoFar) {
  const char* p = Load("f (x);\n");
  StartCapture();
  EXPECT_THROW(ScanStatementHeader(p), ScriptAbort);
  EXPECT_EQ(Captured(), "cannot find any parameters - f\n");
}

TEST_F(ScannerTest, SkipBlockCountsOnlyBracesOutsideCalls) {
  const LengthCase cases[] = {
      {";x", 1},
      {"{ a(\"}\"); { b(); } }x", 20},  // a brace in a quoted argument is not counted
      {"{ /}/ }x", 7},                   // nor one in a comment
      {"w v(1) { }x", 10},               // words and calls before the block are passed over
      {"w v(1);x", 7},
  };
  for (const auto& c : cases) {
    const char* p = Load(c.text);
    EXPECT_EQ(SkipBlock(p), c.expected) << c.text;
  }
}

TEST_F(ScannerTest, SkipBlankStopsAtTheLastPositionAndTreatsSlashByMode) {
  const char* p = Load("  /c/ \t x/ y/ \n");
  EXPECT_EQ(SkipBlank(p), 8u);
  gRun.scanMode = ScanMode::Argument;  // inside an argument a slash is division
  EXPECT_EQ(SkipBlank(p), 2u);
  gRun.scanMode = ScanMode::TopLevel;
  EXPECT_EQ(SkipBlank(p + 8), 0u);
  EXPECT_EQ(SkipBlank(p + 9), 5u);  // "/ y/ " then the final line feed is the end
}

TEST_F(ScannerTest, CommandStackHoldsFiftyEightRecords) {
  Load("f();");
  ScanStatementHeader(gRun.script);
  for (uint32_t i = 1; i < kCommandStackSize; ++i) {
    CommandRecord* r = PushCommandRecord();
    ASSERT_EQ(r, &gRun.commandStack[i]);
    EXPECT_EQ(gRun.current, r);
    EXPECT_EQ(r->text, nullptr);  // cleared
    r->text = gRun.script;
    r->length = 3;
  }
  StartCapture();
  EXPECT_THROW(PushCommandRecord(), ScriptAbort);
  EXPECT_EQ(Captured(), "out of command stack space - f()\n");
  EXPECT_EQ(gRun.commandCount, kCommandStackSize - 1);
  while (gRun.commandCount > 0) PopCommandRecord();
  EXPECT_EQ(PopCommandRecord(), &gRun.commandStack[0]);
  EXPECT_EQ(gRun.commandCount, 0u);
  EXPECT_EQ(gRun.current, &gRun.commandStack[0]);
}

TEST_F(ScannerTest, ReturnStackHoldsFortySlots) {
  Load("f();");
  ScanStatementHeader(gRun.script);
  for (uint32_t i = 1; i < kReturnStackSize; ++i) {
    ScriptValue* s = PushReturnSlot();
    ASSERT_EQ(s, &gRun.returnStack[i]);
    EXPECT_EQ(s->type, Truth);
    EXPECT_EQ(NumberOf(*s), 1);
    EXPECT_EQ(s->length, 4u);
    SetNumber(s, Number, 7);
  }
  StartCapture();
  EXPECT_THROW(PushReturnSlot(), ScriptAbort);
  EXPECT_EQ(Captured(), "out of return stack space - f()\n");
  EXPECT_EQ(gRun.returnCount, kReturnStackSize - 1);
  while (gRun.returnCount > 0) PopReturnSlot();
  EXPECT_EQ(PopReturnSlot(), &gRun.returnStack[0]);
  EXPECT_EQ(PushReturnSlot()->type, Truth);  // a slot used before is fresh again
}

TEST_F(ScannerTest, FindChar) {
  EXPECT_EQ(FindChar("ab[c]", 5, '['), 2u);
  EXPECT_EQ(FindChar("abc", 3, '['), 3u);
  EXPECT_EQ(FindChar("ab[", 2, '['), 2u);  // only within the span
}

TEST(ScriptErrorTest, MessageTable) {
  EXPECT_STREQ(ErrorMessageText(15), "failed to evaluate error id");
  EXPECT_STREQ(ErrorMessageText(16), "strf format data is not a string");
  EXPECT_STREQ(ErrorMessageText(40), "script interrupted by user");
  EXPECT_STREQ(ErrorMessageText(44), "assignment not allowed, try ==?");
  EXPECT_STREQ(ErrorMessageText(63), "cannot save clipboard data");
  EXPECT_STREQ(ErrorMessageText(64), "failed to evaluate error id");
  EXPECT_STREQ(ErrorMessageText(0xFFFFFFFFu), "failed to evaluate error id");
}

TEST(ScriptErrorTest, ShownTextIsCutAt511AndAtAZeroByte) {
  std::string longText(600, 'z');
  longText[0] = 'a';
  struct Case {
    std::string text;
    uint32_t length;
    std::string line;
  };
  const Case cases[] = {
      {longText, 600, "divide by zero - a" + std::string(510, 'z') + "\n"},
      {"abc", 0, "divide by zero - \n"},
      {std::string("ab\0cd", 5), 5, "divide by zero - ab\n"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(RaiseScriptError(ErrDivideByZero, c.text.data(), c.length), ScriptAbort);
    platform::TextFlush(platform::gConsole);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.line);
  }
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(ReportArgumentMissing(" argument 2 not found", "f(a)", 4), ScriptAbort);
  platform::TextFlush(platform::gConsole);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), " argument 2 not found - f(a)\n");
}

}  // namespace
