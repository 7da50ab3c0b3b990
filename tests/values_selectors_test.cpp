// Selector words of "cmp", "find" and "alarm", and the verdict of a comparison.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/run_state.h"
#include "engine/script_error.h"
#include "platform/console.h"
#include "values/selectors.h"

namespace {

// Feeds words to the selector decoders as Name values, the type that NameValue builds, and checks
// the number each decoder writes back into the same value. CompareVerdict is then tested on its
// own, turning a difference and such a number into 0 or 1. The decoder tests start from a zeroed
// gRun, because a word that is no selector is looked up as a name there.
ScriptValue NameValue(const char* word) {
  ScriptValue v;
  SetText(&v, Name, word, static_cast<uint32_t>(std::strlen(word)));
  return v;
}

class SelectorTest : public ::testing::Test {
 protected:
  void SetUp() override { std::memset(static_cast<void*>(&gRun), 0, sizeof gRun); }
};

// Numbers come in pairs, one per relation: the even one is the "_noca" form, the odd one the
// "_case" form, and the bare word means the same as "_case". So "ge_noca" is 6, while "ge" and
// "ge_case" are 7.
TEST_F(SelectorTest, CompareWords) {
  const struct {
    const char* word;
    int32_t number;
  } cases[] = {
      {"eq_noca", 0}, {"eq", 1},  {"eq_case", 1},  {"ne_noca", 2}, {"ne", 3},  {"ne_case", 3},
      {"lt_noca", 4}, {"lt", 5},  {"lt_case", 5},  {"ge_noca", 6}, {"ge", 7},  {"ge_case", 7},
      {"gt_noca", 8}, {"gt", 9},  {"gt_case", 9},  {"le_noca", 10}, {"le", 11}, {"le_case", 11},
  };
  for (const auto& c : cases) {
    ScriptValue v = NameValue(c.word);
    DecodeCompareSelector(&v);
    EXPECT_EQ(v.type, Number) << c.word;
    EXPECT_EQ(NumberOf(v), c.number) << c.word;
  }
  // Not a selector word: resolved as a name (here a number literal).
  ScriptValue literal = NameValue("12");
  DecodeCompareSelector(&literal);
  EXPECT_EQ(NumberOf(literal), 12);
  // Words must match whole: "eq_nocase" begins with "eq_noca" but still goes to the variable
  // lookup, which aborts.
  ScriptValue near = NameValue("eq_nocase");
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(DecodeCompareSelector(&near), ScriptAbort);  // no variable of that name
  // Console text may still be buffered, so it is flushed before the capture is read.
  platform::TextFlush(platform::gConsole);
  EXPECT_EQ(::testing::internal::GetCapturedStdout().rfind("variable not found - eq_nocase", 0), 0u);
}

TEST_F(SelectorTest, FindWords) {
  const struct {
    const char* word;
    int32_t number;
  } cases[] = {
      {"eq_noca", 0}, {"eq_n", 0}, {"eq", 1}, {"eq_case", 1},
      {"req_noca", 2}, {"req_n", 2}, {"req", 3}, {"req_case", 3},
  };
  for (const auto& c : cases) {
    ScriptValue v = NameValue(c.word);
    DecodeFindSelector(&v);
    EXPECT_EQ(NumberOf(v), c.number) << c.word;
  }
  ScriptValue other = NameValue("7");
  DecodeFindSelector(&other);
  EXPECT_EQ(NumberOf(other), 7);
}

// A word outside the three kinds gives 2, the same as "error". Matching is case-sensitive, so
// "Warning" gives 2 and not 0, and the word "1" is not read as a number. A value that is already a
// Number stays as it is.
TEST_F(SelectorTest, AlarmKinds) {
  const struct {
    const char* word;
    int32_t kind;
  } cases[] = {{"error", 2}, {"warning", 0}, {"note", 1}, {"beep", 2}, {"1", 2}, {"Warning", 2}};
  for (const auto& c : cases) {
    ScriptValue v = NameValue(c.word);
    DecodeAlarmKind(&v);
    EXPECT_EQ(v.type, Number) << c.word;
    EXPECT_EQ(NumberOf(v), c.kind) << c.word;
  }
  ScriptValue number;
  SetNumber(&number, Number, 1);
  DecodeAlarmKind(&number);
  EXPECT_EQ(NumberOf(number), 1);
}

// Both numbers of a pair give the same verdicts, since case matters only while comparing. A
// selector above 11 acts as equality: 99 gives 1 for difference 0 and 0 otherwise.
TEST(CompareVerdictTest, RelationBySelector) {
  // Differences -1, 0, 1 for each selector number.
  const struct {
    uint32_t selector;
    int less, equal, greater;
  } cases[] = {
      {0, 0, 1, 0},  {1, 0, 1, 0},  {2, 1, 0, 1},  {3, 1, 0, 1},  {4, 1, 0, 0},  {5, 1, 0, 0},
      {6, 0, 1, 1},  {7, 0, 1, 1},  {8, 0, 0, 1},  {9, 0, 0, 1},  {10, 1, 1, 0}, {11, 1, 1, 0},
      {12, 0, 1, 0}, {99, 0, 1, 0}, {0xFFFFFFFFu, 0, 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareVerdict(-1, c.selector), c.less) << c.selector;
    EXPECT_EQ(CompareVerdict(0, c.selector), c.equal) << c.selector;
    EXPECT_EQ(CompareVerdict(1, c.selector), c.greater) << c.selector;
  }
  // Only the sign of the difference counts, even at the lowest 32-bit value.
  EXPECT_EQ(CompareVerdict(INT32_MIN, 4), 1);
}

}  // namespace
