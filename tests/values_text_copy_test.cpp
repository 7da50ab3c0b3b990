// Text spans: escape decoding of quoted strings, plain copies, and the keyword comparison.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/arena.h"
#include "engine/run_state.h"
#include "values/text_span.h"

namespace {

// The fixture runs the span copiers against one arena shared by the suite. Each test starts from a
// zeroed run state in block mode and hands back the buffer space it used, so neither scan mode nor
// buffer position leaks into the next test.
class TextCopyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(initmem(), 0u); }
  static void TearDownTestSuite() { ReleaseArena(); }
  void SetUp() override {
    std::memset(static_cast<void*>(&gRun), 0, sizeof gRun);
    gRun.scanMode = ScanMode::Block;
    // Kept as an offset and added to the base at teardown, so everything copied since this point
    // is released in one call.
    markBefore_ = gArena.functionBuffer.first;
  }
  void TearDown() override { FreeFunctionBuffer(gArena.functionBuffer.base + markBefore_); }

  // Copies the source, checks the span's bookkeeping, and gives the span's bytes.
  std::string Copy(const std::string& source, int keepCrLf, bool plain = false) {
    // The span has to start exactly where the buffer's free space began, so the position is taken
    // before the copy.
    uint32_t mark = gArena.functionBuffer.first;
    TextSpan span{};
    uint32_t n = plain ? CopyPlainText(&span, source.data(), static_cast<uint32_t>(source.size()), keepCrLf)
                       : CopyScriptText(&span, source.data(), static_cast<uint32_t>(source.size()), keepCrLf);
    EXPECT_EQ(n, span.length);
    EXPECT_EQ(span.text, gArena.functionBuffer.base + mark);
    // The terminating zero takes a byte of the buffer but is not part of the length: "tail" has
    // length 4 and moves the position by 5.
    EXPECT_EQ(gArena.functionBuffer.first, mark + n + 1);
    // This is "at most committed" written with a strict comparison: the buffer may be exactly
    // full.
    EXPECT_LT(gArena.functionBuffer.first, gArena.functionBuffer.committed + 1);
    EXPECT_EQ(span.text[n], '\0');
    // Built from pointer and length, because several expected results hold zero bytes in the
    // middle.
    return std::string(span.text, n);
  }

  uint32_t markBefore_ = 0;
};

struct EscapeCase {
  const char* name;
  std::string source;
  int keepCrLf;
  std::string expected;
};

TEST_F(TextCopyTest, DecodesQuotedStrings) {
  // Numeric escapes yield one byte: 321 is 0x141, whose low eight bits 0x41 are "A"; the oversized
  // number saturates at 0x7FFFFFFF and leaves 0xFF. An escape without usable digits gives a zero
  // byte and the offending characters stay in the text. Expected values with zero bytes carry an
  // explicit length.
  const EscapeCase cases[] = {
      {"escaped quote", "\"a\\\"b\"", 1, "a\"b"},
      {"line end kept", "\"line\\n\"", 1, "line\r\n"},
      {"line end bare", "\"line\\n\"", 0, "line\n"},
      {"wildcard", "\"\\?\"", 1, std::string(1, '\x1e')},
      {"simple escapes", "\"\\'\\\\\\a\\b\\f\\r\\t\\v\"", 1, "'\\\a\b\f\r\t\v"},
      {"decimal", "\"\\65\"", 1, "A"},
      {"hexadecimal", "\"\\0x41\"", 1, "A"},
      {"hexadecimal capital", "\"\\0X4a!\"", 1, "J!"},
      {"101 is decimal", "\"\\101\"", 1, "e"},
      {"octal", "\"\\012x\"", 1, "\nx"},
      {"octal stops at 8", "\"\\08\"", 1, std::string("\0" "8", 2)},
      {"0x without hex digit", "\"\\0xg\"", 1, std::string("\0xg", 3)},
      {"sign", "\"\\-1\"", 1, "\xff"},
      {"sign without digits", "\"\\-a\"", 1, std::string("\0-a", 3)},
      {"low 8 bits", "\"\\321\"", 1, "A"},
      {"saturates like a 32-bit long", "\"\\99999999999z\"", 1, "\xffz"},
      {"no digit", "\"\\x41\"", 1, std::string("\0x41", 4)},
      {"continuation", "\"ab\\\n      cd\"", 1, "abcd"},
      {"continuation writes a quote", "\"ab\\  \"", 1, "ab\""},
      {"continuation writes a backslash", "\"a\\ \\n\"", 1, "a\\n"},
      {"empty", "\"\"", 1, ""},
      {"every unescaped quote dropped", "\"a\"b\"", 1, "ab"},
      {"backslash last in the source", "\"ab\\", 1, "ab"},
      {"continuation to the source's end", "\"ab\\   ", 1, "ab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Copy(c.source, c.keepCrLf), c.expected) << c.name;
  }
}

TEST_F(TextCopyTest, ContinuationSkipsCommentsOnlyOutsideArguments) {
  const std::string source = "\"a\\ /note/ b\"";
  gRun.scanMode = ScanMode::TopLevel;
  EXPECT_EQ(Copy(source, 1), "ab");
  // Inside an argument list the slash is no comment: a numeric escape without digits.
  const std::string slash = "\"a\\/c/b\"";
  // The result has six bytes: "a", the zero byte of the digitless escape, then "/c/b" untouched.
  gRun.scanMode = ScanMode::Argument;
  EXPECT_EQ(Copy(slash, 1), std::string("a\0/c/b", 6));
  // A comment that does not close inside the source ends the copy there.
  gRun.scanMode = ScanMode::Block;
  EXPECT_EQ(Copy("\"a\\/*open\"", 1), "a");
  EXPECT_EQ(Copy("\"a\\/**/b\"", 1), "ab");
}

TEST_F(TextCopyTest, CopiesPlainText) {
  EXPECT_EQ(Copy("a\r\nb", 0, true), "a\nb");
  EXPECT_EQ(Copy("a\rb\r", 0, true), "a\rb\r");
  // A carriage return is dropped only directly before a line feed, so of two in a row the first
  // survives.
  EXPECT_EQ(Copy("\r\r\n\r\n\rx\r", 0, true), "\r\n\n\rx\r");
  EXPECT_EQ(Copy(std::string("a\0\r\n", 4), 0, true), std::string("a\0\n", 3));
  EXPECT_EQ(Copy("a\r\nb", 1, true), "a\r\nb");
  // keepCrLf 1 keeps the length and zero-fills after an early zero byte.
  EXPECT_EQ(Copy(std::string("a\0bc", 4), 1, true), std::string("a\0\0\0", 4));
  EXPECT_EQ(Copy("", 1, true), "");
}

TEST_F(TextCopyTest, SpansGrowAcrossPagesAndStack) {
  std::string big(10000, 'x');
  std::string first = Copy(big, 1, true);
  EXPECT_EQ(first, big);
  std::string lines;
  // 3000 lines of four bytes are 12000 bytes; losing one carriage return per line leaves 9000.
  // Both this and the 10000 bytes above exceed a 4096-byte page.
  for (int i = 0; i < 3000; ++i) lines += "ab\r\n";
  std::string bare = Copy(lines, 0, true);
  EXPECT_EQ(bare.size(), 9000u);
  EXPECT_EQ(bare.find('\r'), std::string::npos);
  std::string second = Copy("\"tail\"", 1);
  EXPECT_EQ(second, "tail");
  EXPECT_EQ(gArena.functionBuffer.committed % 4096, 0u);
  EXPECT_GT(gArena.functionBuffer.committed, gArena.functionBuffer.first);
}

// Lengths are passed explicitly, so a prefix must fail in both directions, and the comparison is
// case-sensitive.
TEST(KeywordMatchTest, EqualLengthAndBytes) {
  struct {
    const char* text;
    const char* keyword;
    int expected;
  } cases[] = {
      {"eq", "eq", 1}, {"eq_case", "eq", 0}, {"eq", "eq_case", 0}, {"EQ", "eq", 0}, {"", "", 1}, {"e", "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeywordMatch(c.text, static_cast<uint32_t>(std::strlen(c.text)), c.keyword,
                           static_cast<uint32_t>(std::strlen(c.keyword))),
              c.expected)
        << c.text << " / " << c.keyword;
  }
}

}  // namespace
