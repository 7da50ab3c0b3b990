// The exit status of a run that Esc or a memory fault ended, with and without "--strict",
// through the real binary on a pseudo-terminal. Script errors and "exit" are script cases
// (tests/scripts/run_control/strict_*).
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

using testing_support::RunMailsiftOnTerminal;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// Runs until something ends it from outside.
const char kEndless[] = "printf(\"started\\n\");\nwhile(1) { nul(); }\nprintf(\"after\\n\");\n";

TEST(ExitStatus, EscAndMemoryFaultCountOnlyWithStrict) {
  ScratchDir dir;
  WriteFile(dir / "long.msf", kEndless);
  auto esc = [](int master, int) { ASSERT_EQ(write(master, "\x1b", 1), 1); };
  auto fault = [](int, int pid) { kill(pid, SIGSEGV); };
  const struct {
    std::vector<std::string> args;
    bool byEsc;
    std::string line;
    int exitCode;
  } cases[] = {
      {{"long.msf"}, true, "script interrupted by user - ", 0},
      {{"--strict", "long.msf"}, true, "script interrupted by user - ", 130},
      {{"long.msf"}, false, "Access Violation - ", 0},
      {{"long.msf", "--strict"}, false, "Access Violation - ", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.byEsc ? " esc" : " fault"));
    auto r = RunMailsiftOnTerminal(c.args, dir.path(), "started", c.byEsc ? +esc : +fault);
    ASSERT_TRUE(r.sawWant) << r.output;
    EXPECT_NE(r.output.find(c.line), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("after"), std::string::npos) << r.output;
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
  }
}

}  // namespace
