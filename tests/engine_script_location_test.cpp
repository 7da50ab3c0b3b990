// Lines and columns of script positions: counted from the text once, looked up by search.
#include <gtest/gtest.h>

#include <string>

#include "engine/script_location.h"

namespace {

TEST(ScriptLocation, LinesAndColumnsFromOne) {
  const std::string text = "a(1);\n\n  b(2);\nc(3);";  // no line end after the last line
  struct Case {
    uint32_t offset, line, column;
  } cases[] = {
      {0, 1, 1}, {4, 1, 5}, {5, 1, 6},  // the line end belongs to its line
      {6, 2, 1},                       // an empty line
      {7, 3, 1}, {9, 3, 3},
      {14, 3, 8}, {15, 4, 1}, {19, 4, 5},
      {20, 4, 6}, {500, 4, 6},  // the end of the text, and beyond it
  };
  ForgetScriptLines();
  for (const Case& c : cases) {
    ScriptLocation at = LocateInText(text.data(), static_cast<uint32_t>(text.size()), c.offset);
    EXPECT_EQ(at.line, c.line) << c.offset;
    EXPECT_EQ(at.column, c.column) << c.offset;
  }
}

TEST(ScriptLocation, ANewTextIsCountedAgain) {
  std::string text = "x();\ny();";
  ForgetScriptLines();
  EXPECT_EQ(LocateInText(text.data(), static_cast<uint32_t>(text.size()), 5).line, 2u);
  text = "\n\n\nz();";  // same address and length: only ForgetScriptLines says it changed
  ForgetScriptLines();
  EXPECT_EQ(LocateInText(text.data(), static_cast<uint32_t>(text.size()), 5).line, 4u);
}

}  // namespace
