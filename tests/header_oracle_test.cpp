// headertext() against an oracle nobody here wrote: Python's standard email package
// decodes the same generated messages (folded lines, B and Q words in a dozen character
// sets, words joined without blanks), and every field must come out the same.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "tests/test_support.h"

using namespace testing_support;

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(HeaderOracle, HeadertextDecodesAsPythonsEmailPackage) {
  if (std::system("python3 -c 'import email.policy' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  ScratchDir dir;
  std::string generator = std::string(MAILSIFT_SOURCE_DIR) + "/tests/oracle/header_oracle.py";
  std::string command = "python3 '" + generator + "' '" + dir.path() + "' --count 400 --seed 7";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  RunResult r = RunMailsift({"oracle.msf"}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::vector<std::string> got = Lines(r.output);
  std::vector<std::string> expected = Lines(ReadFile(dir / "expected.txt"));
  ASSERT_EQ(got.size(), expected.size()) << r.output;
  int differences = 0;
  for (size_t i = 0; i < got.size() && differences < 10; ++i) {
    if (got[i] != expected[i]) {
      ++differences;
      ADD_FAILURE() << "message " << i / 2 + 1 << (i % 2 ? " X-Note" : " Subject") << "\n  got      " << got[i]
                    << "\n  expected " << expected[i];
    }
  }
}

}  // namespace
