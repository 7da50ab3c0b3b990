// Ways a run ends from the inside other than a script error: Esc on the terminal (the real
// binary on a pseudo-terminal), the step budget, and the fault handler's message.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <string>

#include "engine/interrupt.h"
#include "engine/run_loop.h"
#include "engine/run_state.h"
#include "platform/console.h"
#include "tests/in_process_run.h"
#include "tests/test_support.h"

namespace {

using testing_support::RunMailsiftOnTerminal;
using testing_support::ScratchDir;
using testing_support::WriteFile;

TEST(EscInterrupt, EndsTheRunningLoopAndSkipsTheRest) {
  ScratchDir dir;
  // The loop is finite but long: it should still be running when Esc arrives, and if Esc were
  // ignored the script would go on to print "after".
  WriteFile(dir / "long.msf",
            "set(x, 0);\n"
            "printf(\"started\\n\");\n"
            "loop(100000000) { inc(x); }\n"
            "printf(\"after\\n\");\n");

  // Esc is sent once "started" has appeared on the terminal, so the key reaches a script that is
  // already running.
  auto r = RunMailsiftOnTerminal({"long.msf"}, dir.path(), "started",
                                 [](int master, int) { ASSERT_EQ(write(master, "\x1b", 1), 1); });
  EXPECT_TRUE(r.sawWant) << r.output;
  EXPECT_NE(r.exitCode, -1) << "the run did not end after Esc: " << r.output;
  EXPECT_NE(r.output.find("script interrupted by user - "), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("after"), std::string::npos) << r.output;
  EXPECT_EQ(r.exitCode, 0);
}

TEST(StepBudget, EndsARunawayLoopAsAnInterruption) {
  // The loop has no end of its own, so the budget of 5000 has to stop it; comparing the whole
  // output also proves that "after" was not printed.
  EXPECT_EQ(RunInProcess("while(1);\nprintf(\"after\\n\");\n", 5000),
            "script interrupted by user - while(1)\n");
  EXPECT_EQ(gRun.commandCount, 0u);
  EXPECT_EQ(gRun.stepBudget, 0u);
}

TEST(FaultHandler, ShowsAtMost79CharactersOfTheStatement) {
  // 103 characters in all, so the cut at 79 leaves "f(" and 77 of the x's.
  std::string header = "f(" + std::string(100, 'x') + ")";
  ResetRunState();
  gRun.current->text = header.data();
  gRun.current->length = static_cast<uint32_t>(header.size());
  ::testing::internal::CaptureStdout();
  // The handler leaves by jumping to gRun.restart; sigsetjmp then returns nonzero, so the handler
  // is not called again.
  if (sigsetjmp(gRun.restart, 1) == 0) FaultHandler(SIGSEGV);
  platform::TextFlush(platform::gConsole);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Access Violation - " + header.substr(0, 79) + "\n");
  // The current record still points into header, which is destroyed when the test returns.
  ResetRunState();
}

}  // namespace
