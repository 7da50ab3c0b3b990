// The progress line on a pseudo-terminal as standard error: drawn in place once due,
// erased before anything else is written there and at the end; never without a terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "store/work_progress.h"

namespace {

// Standard error moved onto a new pseudo-terminal (raw: bytes arrive as written) or a
// pipe for the test's length.
class ErrorRedirect {
 public:
  explicit ErrorRedirect(bool terminal) {
    saved_ = dup(STDERR_FILENO);
    int other = -1;
    if (terminal) {
      reader_ = posix_openpt(O_RDWR | O_NOCTTY);
      grantpt(reader_);
      unlockpt(reader_);
      other = open(ptsname(reader_), O_RDWR | O_NOCTTY);
      termios raw{};
      tcgetattr(other, &raw);
      cfmakeraw(&raw);
      tcsetattr(other, TCSANOW, &raw);
    } else {
      int fds[2];
      if (pipe(fds) == 0) {
        reader_ = fds[0];
        other = fds[1];
      }
    }
    fcntl(reader_, F_SETFL, O_NONBLOCK);
    dup2(other, STDERR_FILENO);
    close(other);
  }
  ~ErrorRedirect() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(reader_);
  }
  ErrorRedirect(const ErrorRedirect&) = delete;
  ErrorRedirect& operator=(const ErrorRedirect&) = delete;
  std::string Take() {
    std::string text;
    char buf[512];
    for (ssize_t n; (n = read(reader_, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    return text;
  }

 private:
  int saved_ = -1;
  int reader_ = -1;
};

TEST(ProgressLine, IsDrawnInPlaceAndErasedBeforeOtherLinesAndAtTheEnd) {
  ErrorRedirect err(true);
  gWorkCounts = {};
  StartProgressLine(0);
  CountScanned();
  EXPECT_EQ(err.Take(), "\rmailsift: 1 messages scanned, 0 moved, 0 folders checked, 0.0 s\033[K");
  CountMoved();  // not due again yet
  EXPECT_EQ(err.Take(), "");
  platform::TextPrintf(platform::gErrorConsole, "note\n");
  platform::TextFlush(platform::gErrorConsole);
  EXPECT_EQ(err.Take(), "\r\033[Knote\n");
  EndProgressLine();
  EXPECT_EQ(err.Take(), "");  // nothing left to erase
  CountFolder();
  EXPECT_EQ(err.Take(), "");
}

TEST(ProgressLine, IsNeverShownWithoutATerminal) {
  ErrorRedirect err(false);
  gWorkCounts = {};
  StartProgressLine(0);
  for (int i = 0; i < 3; ++i) CountScanned();
  EndProgressLine();
  EXPECT_EQ(err.Take(), "");
  EXPECT_EQ(gWorkCounts.scanned, 3u);
}

}  // namespace
