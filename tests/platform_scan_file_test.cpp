// The one-pass message reader: a small file whole in its first read, a large one read on
// to its end, an empty one, and what is not a regular file refused without waiting.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/errors.h"
#include "platform/folder_handles.h"
#include "platform/path_resolve.h"
#include "platform/scan_file.h"
#include "tests/test_support.h"

using testing_support::ScratchDir;
using testing_support::WriteFile;

namespace {

// Everything the reader gives for path, in buffers of size bytes, or "#code".
std::string ReadAll(const std::string& path, size_t size) {
  platform::ScanFile file;
  std::string buffer(size, '\0');
  size_t n = 0;
  if (uint32_t rc = file.Open(path.c_str(), buffer.data(), size, &n)) return "#" + std::to_string(rc);
  std::string out(buffer.data(), n);
  for (;;) {
    uint32_t code = platform::kOk;
    n = file.Read(buffer.data(), size, &code);
    if (code != platform::kOk) return out + "#" + std::to_string(code);
    if (n == 0) return out;
    out.append(buffer.data(), n);
  }
}

TEST(ScanFileTest, ReadsEveryKindOfFileWholeAndRefusesTheRest) {
  ScratchDir dir;
  std::string big(10000, 'x');
  big += "end";
  WriteFile(dir.path() + "/small.msg", "Subject: hi\n");
  WriteFile(dir.path() + "/big.msg", big);
  WriteFile(dir.path() + "/exact.msg", "0123456789");
  WriteFile(dir.path() + "/empty.msg", "");
  ASSERT_EQ(mkfifo((dir.path() + "/pipe.msg").c_str(), 0600), 0);
  struct Case {
    const char* name;
    size_t buffer;
    std::string expected;
  } cases[] = {
      {"small.msg", 4096, "Subject: hi\n"},
      {"SMALL.MSG", 4096, "Subject: hi\n"},  // found without regard to case
      {"big.msg", 4096, big},
      {"exact.msg", 10, "0123456789"},  // a full first read goes on to the end
      {"empty.msg", 4096, ""},
      {"pipe.msg", 4096, "#" + std::to_string(platform::kAccessDenied)},
      {"", 4096, "#" + std::to_string(platform::kAccessDenied)},  // the directory itself
      {"missing.msg", 4096, "#" + std::to_string(platform::kFileNotFound)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadAll(dir.path() + "/" + c.name, c.buffer), c.expected) << c.name;
  }
}

}  // namespace

namespace {

// A FIFO with a writer and bytes waiting is no message either: refused whether its
// directory's listing is kept (its type tells, at no call) or not (a look after the read).
TEST(ScanFileTest, FifoWithBytesWaitingIsRefused) {
  ScratchDir dir;
  const std::string fifo = dir.path() + "/pipe.msg";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // a writer, so bytes can wait
  ASSERT_GE(writer, 0);
  const std::string refused = "#" + std::to_string(platform::kAccessDenied);
  for (bool listed : {false, true}) {
    platform::ForgetDirectoryCache();
    platform::TrustFolderLooks(listed);
    uint32_t code = 0;
    if (listed) {
      ASSERT_NE(platform::ListDirectory(dir.path(), &code), nullptr);
    }
    ASSERT_EQ(write(writer, "Subject: x\n", 11), 11);
    EXPECT_EQ(ReadAll(fifo, 4096), refused) << listed;
    // The bytes are still there, unread, when the listing refused the FIFO.
    char buf[64];
    ssize_t left = read(writer, buf, sizeof buf);
    EXPECT_EQ(left, listed ? 11 : -1) << listed;
  }
  platform::TrustFolderLooks(false);
  close(writer);
}

}  // namespace
