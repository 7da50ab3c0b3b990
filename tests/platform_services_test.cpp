// Console text output, the error codes and their texts, the clock, the current directory
// and shell commands (exit status, signals, output order around the command).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "tests/test_support.h"

using testing_support::ReadFile;
using testing_support::ScratchDir;

namespace {

// Checks services that touch the world outside the program by comparing them with what the system
// itself reports. Console output is captured by pointing a TextOutput, or the global gConsole, at
// a scratch file and comparing exact bytes. A TextOutput may hold back a carriage return between
// calls, so the order of writes, flushes and shell commands decides what reaches the file.
TEST(ConsoleTest, FoldsCarriageReturnLineFeedAcrossWrites) {
  ScratchDir dir;
  FILE* f = fopen((dir / "out").c_str(), "w");
  ASSERT_NE(f, nullptr);
  platform::TextOutput out{f, false};
  // A CR ending one piece is settled by the next: "a\r" then "\n" gives one LF, "b\r" then "c"
  // keeps the CR, and CR, CR, LF in three pieces gives CR LF.
  for (const char* piece : {"a\r", "\nb\r", "c\r\n\r", "\r", "\n", "", "d\r"}) {
    platform::TextWrite(out, piece, strlen(piece));
  }
  platform::TextFlush(out);  // a carriage return still held back is written now
  platform::TextPrintf(out, "%s|%d\r\n", std::string(5000, 'L').c_str(), 42);
  platform::TextFlush(out);
  fclose(f);
  EXPECT_EQ(ReadFile(dir / "out"), "a\nb\rc\n\r\nd\r" + std::string(5000, 'L') + "|42\n");
}

TEST(ErrorsTest, CodesInUseHaveOneLineTexts) {
  for (uint32_t code : {2u, 3u, 5u, 8u, 18u, 29u, 80u, 87u, 110u, 112u}) {
    const char* text = platform::SystemErrorText(code);
    ASSERT_NE(text, nullptr) << code;
    std::string s(text);
    // The first line feed must also be the last character, which rules out a text of two lines.
    EXPECT_EQ(s.find('\n'), s.size() - 1) << code;
  }
  EXPECT_EQ(platform::SystemErrorText(9999), nullptr);
  const struct {
    int err;
    uint32_t code;
  } cases[] = {{ENOENT, 2}, {ENOTDIR, 3}, {EACCES, 5}, {EPERM, 5}, {ENOMEM, 8},
               {EEXIST, 80}, {EINVAL, 87}, {EMFILE, 110}, {ENOSPC, 112}, {EIO, 29}};
  for (const auto& c : cases) EXPECT_EQ(platform::MapErrno(c.err), c.code) << c.err;
}

TEST(ClockTest, LocalTimeWithMinutesWest) {
  time_t before = time(nullptr);
  platform::DateTimeBuffer dt{};
  platform::GetDateTime(&dt);
  struct tm local;
  localtime_r(&before, &local);
  EXPECT_EQ(dt.year, local.tm_year + 1900);
  // tm_gmtoff counts seconds east of UTC while timezone counts minutes west: one hour east is
  // 3600, giving -60.
  EXPECT_EQ(dt.timezone, -local.tm_gmtoff / 60);
  EXPECT_EQ(dt.weekday, local.tm_wday);
  EXPECT_LT(dt.hundredths, 100);
  EXPECT_GE(dt.month, 1);

  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  platform::SleepMilliseconds(2);
  clock_gettime(CLOCK_MONOTONIC, &b);
  // Only the lower bound is checked, since scheduling may lengthen a sleep. The monotonic clock
  // ignores changes to the wall clock.
  EXPECT_GE((b.tv_sec - a.tv_sec) * 1000000000L + (b.tv_nsec - a.tv_nsec), 2000000L);
}

TEST(ProcessTest, CurrentDirectoryFitsOrIsRefused) {
  char buf[4096];
  ASSERT_EQ(platform::CurrentDirectory(buf, sizeof buf), 0u);
  EXPECT_EQ(buf[0], '/');
  // Room for one character and the terminator, so a path longer than "/" must be refused, not cut.
  char small[2];
  EXPECT_EQ(platform::CurrentDirectory(small, sizeof small), platform::kInvalidParameter);
}

TEST(ProcessTest, ShellCommandsGiveTheirStatusAndKeepOutputInOrder) {
  EXPECT_EQ(platform::RunShellCommand("exit 3"), 3);
  EXPECT_EQ(platform::RunShellCommand("true"), 0);
  // $$ is the shell's own process, so the shell dies by signal 9 and the result is 137.
  EXPECT_EQ(platform::RunShellCommand("kill -9 $$"), 128 + 9);
  EXPECT_EQ(platform::RunShellCommand("no-such-command-xyz 2>/dev/null"), 127);

  ScratchDir dir;
  // The child appends through a descriptor of its own. Append mode puts each write at the current
  // end, so "after" cannot overwrite the child's line.
  FILE* f = fopen((dir / "out").c_str(), "a");
  ASSERT_NE(f, nullptr);
  platform::TextOutput saved = platform::gConsole;
  platform::gConsole = platform::TextOutput{f, false};
  // Nothing is flushed here, so RunShellCommand must write out this text and its held CR before
  // the command starts.
  platform::TextPrintf(platform::gConsole, "before\r");
  std::string command = "echo child >> " + (dir / "out");
  EXPECT_EQ(platform::RunShellCommand(command.c_str()), 0);
  platform::TextPrintf(platform::gConsole, "after\n");
  platform::TextFlush(platform::gConsole);
  // Put back before fclose, so the global does not refer to a closed stream.
  platform::gConsole = saved;
  fclose(f);
  EXPECT_EQ(ReadFile(dir / "out"), "before\rchild\nafter\n");
}

}  // namespace
