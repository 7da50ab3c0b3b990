// Signals and the terminal, each in a child process where a test could otherwise take the
// test runner down: script-error and fault handlers that jump back (repeatedly, so the
// signal mask is restored), termination with clean-up (held, in a run or outside one,
// until ordinary code reaches a safe point) and critical sections, the exit
// routine, and the Esc poll on a real pseudo-terminal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/memory.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/terminal.h"

namespace {

int gReportFd = -1;
void Report(const char* text) {
  ssize_t ignored = write(gReportFd, text, strlen(text));
  (void)ignored;
}

struct ChildResult {
  int status;
  std::string reported;
};

// Runs body in a child whose Report() output comes back; status as from waitpid.
template <typename Body>
ChildResult InChild(Body body) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    gReportFd = fds[1];
    body();
    _exit(0);
  }
  close(fds[1]);
  ChildResult result{0, {}};
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) result.reported.append(buf, n);
  close(fds[0]);
  waitpid(pid, &result.status, 0);
  return result;
}

sigjmp_buf gRestart;
void FaultJumpBack(int) {
  stack_t ss;
  sigaltstack(nullptr, &ss);
  Report((ss.ss_flags & SS_ONSTACK) ? "F" : "f");
  siglongjmp(gRestart, 1);
}

TEST(SignalsTest, FaultHandlerJumpsBackEveryTime) {
  ChildResult r = InChild([] {
    void* region = nullptr;
    if (platform::ReserveRegion(4096, &region) != 0) _exit(3);
    platform::InstallRunHandlers(FaultJumpBack);
    for (static int i = 0; i < 3; ++i) {  // static: live across sigsetjmp
      if (sigsetjmp(gRestart, 1) == 0) {
        *static_cast<volatile char*>(region) = 1;
        Report("not reached");
      }
    }
    platform::RemoveRunHandlers();
    *static_cast<volatile char*>(region) = 1;  // default action now
    Report("survived");
  });
  EXPECT_EQ(r.reported, "FFF");
  ASSERT_TRUE(WIFSIGNALED(r.status));
  EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
}

void CleanUp() { Report("clean;"); }

TEST(SignalsTest, TerminationRunsCleanUpThenTheDefaultAction) {
  // Outside a run too, the store's finisher and the clean-up never run inside the handler
  // over the code it interrupted (after a run, that code empties caches the finisher
  // uses): the signal acts at the next safe point, which a long read passes at each block
  // and a run's start at its first poll. One that comes as the process exits, after its
  // own finish, leaves the exit as it is.
  for (int way = 0; way < 3; ++way) {
    ChildResult r = InChild([way] {
      int null = open("/dev/null", O_RDONLY);
      dup2(null, STDIN_FILENO);
      platform::InstallTerminationHandlers(CleanUp);
      platform::SetStoreFinisher([] { Report("store;"); });
      if (way == 2) {
        platform::SetExitRoutine([] {
          raise(SIGTERM);
          Report("exited;");
        });
        exit(0);
      }
      raise(SIGTERM);
      Report("held;");
      if (way == 0) platform::TerminationSafePoint();
      if (way == 1) {
        static volatile int poll = 0;
        platform::TerminalBeginRun(&poll);
        Report(poll ? "poll;" : "no poll;");
        platform::TerminalEscPressed();
      }
      Report("not reached");
    });
    if (way == 2) {
      EXPECT_EQ(r.reported, "exited;");
      EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status;
      continue;
    }
    EXPECT_EQ(r.reported, way == 0 ? "held;store;clean;" : "held;poll;store;clean;") << way;
    ASSERT_TRUE(WIFSIGNALED(r.status)) << way;
    EXPECT_EQ(WTERMSIG(r.status), SIGTERM) << way;
  }
  ChildResult r;

  // Every termination signal (Ctrl-\\ and a closed pipe too) waits for the critical
  // section; the store's pending changes are finished before the clean-up.
  for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGHUP}) {
    r = InChild([sig] {
      platform::InstallTerminationHandlers(CleanUp);
      platform::SetStoreFinisher([] { Report("store;"); });
      platform::BeginCriticalSection();
      platform::BeginCriticalSection();
      raise(sig);
      Report("moved;");
      platform::EndCriticalSection();
      Report("inner;");
      platform::EndCriticalSection();
      Report("not reached");
    });
    EXPECT_EQ(r.reported, "moved;inner;store;clean;") << sig;
    ASSERT_TRUE(WIFSIGNALED(r.status));
    EXPECT_EQ(WTERMSIG(r.status), sig);
  }

  // During a run the clean-up (which flushes and frees) never runs inside the handler:
  // the signal is held until the run's next poll, or until the run ends; while the
  // program only waits for a shell command, it ends at once.
  for (int way = 0; way < 3; ++way) {
    r = InChild([way] {
      int null = open("/dev/null", O_RDONLY);
      dup2(null, STDIN_FILENO);
      platform::InstallTerminationHandlers(CleanUp);
      static volatile int poll = 0;
      platform::TerminalBeginRun(&poll);
      if (way == 2) {
        std::string command = "kill -TERM $PPID; exec sleep 2 " + std::to_string(gReportFd) + ">&-";
        platform::RunShellCommand(command.c_str());
        Report("waited;");
      }
      raise(SIGTERM);
      Report(poll ? "held;" : "not held;");
      if (way == 0) platform::TerminalEscPressed();
      if (way == 1) platform::TerminalRestore();
      Report("not reached");
    });
    EXPECT_EQ(r.reported, way == 2 ? "clean;" : "held;clean;") << way;
    ASSERT_TRUE(WIFSIGNALED(r.status));
    EXPECT_EQ(WTERMSIG(r.status), SIGTERM);
  }

  // A signal the program was started with ignored stays ignored.
  r = InChild([] {
    signal(SIGHUP, SIG_IGN);
    platform::InstallTerminationHandlers(CleanUp);
    raise(SIGHUP);
    Report("still here");
  });
  EXPECT_EQ(r.reported, "still here");
  EXPECT_TRUE(WIFEXITED(r.status));
}

void ExitOne() { Report("1"); }
void ExitTwo() { Report("2"); }

TEST(SignalsTest, ExitRoutineIsTheLatestOneAndCanBeWithdrawn) {
  ChildResult r = InChild([] {
    platform::SetExitRoutine(ExitOne);
    platform::SetExitRoutine(ExitTwo);
    exit(0);
  });
  EXPECT_EQ(r.reported, "2");
  r = InChild([] {
    platform::SetExitRoutine(ExitOne);
    platform::SetExitRoutine(nullptr);
    exit(0);
  });
  EXPECT_EQ(r.reported, "");
}

volatile int gInputFlag = 0;

// In a child with a pseudo-terminal as standard input: begin the run, tell the parent,
// wait for the input notification, then poll.
void PollOnTerminal(const char* slaveName, int readyFd) {
  setsid();
  int slave = open(slaveName, O_RDWR);
  if (slave < 0) _exit(3);
  dup2(slave, STDIN_FILENO);
  platform::TerminalBeginRun(&gInputFlag);
  struct termios t;
  tcgetattr(STDIN_FILENO, &t);
  Report((t.c_lflag & (ICANON | ECHO)) == 0 ? "raw;" : "cooked;");
  if (write(readyFd, "r", 1) != 1) _exit(4);
  for (int i = 0; i < 300 && !gInputFlag; ++i) usleep(10000);
  Report(gInputFlag ? "notified;" : "silent;");
  Report(platform::TerminalEscPressed() ? "esc;" : "no-esc;");
  platform::TerminalRestore();
  platform::TerminalRestore();
  tcgetattr(STDIN_FILENO, &t);
  Report((t.c_lflag & ICANON) ? "cooked;" : "raw;");
  Report((fcntl(STDIN_FILENO, F_GETFL) & O_ASYNC) ? "async" : "sync");
}

std::string EscPollWith(const std::string& typed) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(master, 0);
  EXPECT_EQ(grantpt(master), 0);
  EXPECT_EQ(unlockpt(master), 0);
  std::string slaveName = ptsname(master);
  int ready[2];
  EXPECT_EQ(pipe(ready), 0);
  int readyFd = ready[1];
  std::string reported;
  {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      close(ready[0]);
      close(master);
      gReportFd = fds[1];
      PollOnTerminal(slaveName.c_str(), readyFd);
      _exit(0);
    }
    close(fds[1]);
    close(ready[1]);
    char c;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) reported.append(buf, n);
    close(fds[0]);
    close(ready[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  close(master);
  return reported;
}

TEST(TerminalTest, LoneEscOnTheTerminalIsNoticed) {
  EXPECT_EQ(EscPollWith("\x1b"), "raw;notified;esc;cooked;sync");
  EXPECT_EQ(EscPollWith("ab\x1b"), "raw;notified;esc;cooked;sync");
  // An arrow key's escape sequence is not the Esc key.
  EXPECT_EQ(EscPollWith("\x1b[A"), "raw;notified;no-esc;cooked;sync");
}

TEST(TerminalTest, NothingHappensWithoutATerminal) {
  ChildResult r = InChild([] {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    platform::TerminalBeginRun(&gInputFlag);
    Report(platform::TerminalEscPressed() ? "esc" : "none");
    platform::TerminalSuspend();
    platform::TerminalResume();
    platform::TerminalRestore();
  });
  EXPECT_EQ(r.reported, "none");
  EXPECT_TRUE(WIFEXITED(r.status));
}

}  // namespace
