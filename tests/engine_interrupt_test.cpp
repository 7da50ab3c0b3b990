// Ways a run ends from the inside other than a script error: Esc on the terminal (the real
// binary on a pseudo-terminal), the step budget, and the fault handler's message.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <string>

#include "engine/interrupt.h"
#include "engine/run_loop.h"
#include "engine/run_state.h"
#include "platform/console.h"
#include "tests/test_support.h"

namespace {

using testing_support::ScratchDir;
using testing_support::WriteFile;

// Reads what the child wrote to the terminal until want appears, EOF, or the time is up.
bool ReadUntil(int master, std::string& seen, const std::string& want, int timeoutMs) {
  while (want.empty() || seen.find(want) == std::string::npos) {
    pollfd pfd{master, POLLIN, 0};
    if (poll(&pfd, 1, timeoutMs) <= 0) return false;
    char buf[512];
    ssize_t got = read(master, buf, sizeof buf);
    if (got <= 0) return want.empty();  // EIO once the child has closed the terminal
    seen.append(buf, static_cast<size_t>(got));
  }
  return true;
}

TEST(EscInterrupt, EndsTheRunningLoopAndSkipsTheRest) {
  ScratchDir dir;
  WriteFile(dir / "long.msf",
            "set(x, 0);\n"
            "printf(\"started\\n\");\n"
            "loop(100000000) { inc(x); }\n"
            "printf(\"after\\n\");\n");

  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string slaveName = ptsname(master);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setsid();
    int slave = open(slaveName.c_str(), O_RDWR);  // becomes the controlling terminal
    if (slave < 0) _exit(120);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    close(master);
    if (chdir(dir.path().c_str()) != 0) _exit(121);
    execl(MAILSIFT_BINARY, "mailsift", "long.msf", static_cast<char*>(nullptr));
    _exit(122);
  }

  std::string seen;
  bool started = ReadUntil(master, seen, "started", 20000);
  EXPECT_TRUE(started) << seen;
  if (started) {
    ASSERT_EQ(write(master, "\x1b", 1), 1);
  }
  bool ended = ReadUntil(master, seen, "", 60000);
  if (!ended) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(master);

  EXPECT_TRUE(ended) << "the run did not end after Esc: " << seen;
  EXPECT_NE(seen.find("script interrupted by user - "), std::string::npos) << seen;
  EXPECT_EQ(seen.find("after"), std::string::npos) << seen;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Runs text in this process, as the fuzz target does, and returns what it printed.
std::string RunInProcess(const std::string& text, uint64_t stepBudget) {
  std::string buffer = text + std::string(16, '\0');
  gRun.script = buffer.data();
  gRun.scriptLength = static_cast<uint32_t>(text.size());
  gRun.stepBudget = stepBudget;
  ::testing::internal::CaptureStdout();
  RunScript();
  platform::TextFlush(platform::gConsole);
  std::string out = ::testing::internal::GetCapturedStdout();
  gRun.script = nullptr;
  gRun.scriptLength = 0;
  ResetRunState();
  return out;
}

TEST(StepBudget, EndsARunawayLoopAsAnInterruption) {
  EXPECT_EQ(RunInProcess("while(1);\nprintf(\"after\\n\");\n", 5000),
            "script interrupted by user - while(1)\n");
  EXPECT_EQ(gRun.commandCount, 0u);
  EXPECT_EQ(gRun.stepBudget, 0u);
}

TEST(FaultHandler, ShowsAtMost79CharactersOfTheStatement) {
  std::string header = "f(" + std::string(100, 'x') + ")";
  ResetRunState();
  gRun.current->text = header.data();
  gRun.current->length = static_cast<uint32_t>(header.size());
  ::testing::internal::CaptureStdout();
  if (sigsetjmp(gRun.restart, 1) == 0) FaultHandler(SIGSEGV);
  platform::TextFlush(platform::gConsole);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Access Violation - " + header.substr(0, 79) + "\n");
  ResetRunState();
}

}  // namespace
