// "system" with standard output going to a file: the command's output and the script's
// own printf output appear in the order they were made.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>

#include "tests/test_support.h"

using namespace testing_support;

namespace {

TEST(RunControlSystem, OutputStaysInOrderWhenStdoutIsAFile) {
  ScratchDir dir;
  WriteFile(dir / "order.msf",
            "printf(\"one\\n\");\n"
            "system(\"echo two\");\n"
            "printf(\"three\\n\");\n"
            "printf(\"%d\\n\", system(\"echo four; exit 7\"));\n"
            "printf(\"five\");\n"
            "system(\"echo ' six'\");\n");
  std::string command = "cd '" + dir.path() + "' && '" MAILSIFT_BINARY "' order.msf > out.txt 2>&1 < /dev/null";
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(dir / "out.txt"), "one\ntwo\nthree\nfour\n7\nfive six\n");
}

}  // namespace
