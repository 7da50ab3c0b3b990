// File services under injected faults: ReplaceFile is all or nothing and keeps the file's
// name and mode; CopyNoReplace never replaces, keeps the modification time, and its
// copying path (file systems without hard links) leaves no temporary behind; text files
// fold CR LF; the fault seam fails exactly the armed call.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "platform/errors.h"
#include "platform/fault_seam.h"
#include "platform/files.h"
#include "platform/path_resolve.h"
#include "tests/test_support.h"

using testing_support::ReadFile;
using testing_support::ReadTree;
using testing_support::ScratchDir;
using testing_support::WriteFile;

namespace {

// Runs the file services on real files in a scratch directory, often under a name in another case
// than the one on disk. A test sets up its files, may arm faults by operation, call number and
// error code, calls a service, and checks both the returned code and what is left on disk.
// Comparing the whole tree rather than one file is what exposes a stray temporary or a second file
// under another case. Services that return a code give 0 for success.
struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

class FilesTest : public ::testing::Test {
 protected:
  // Armed faults and the directory cache belong to the process, not to the fixture, so anything
  // left by an earlier test could change this one's result.
  void SetUp() override {
    platform::DisarmFaults();
    platform::ForgetDirectoryCache();
  }
  // GoogleTest also calls this after a failed ASSERT has ended the body early, so a fault still
  // armed then does not reach the next test.
  void TearDown() override { platform::DisarmFaults(); }
  ScratchDir dir_;
};

TEST_F(FilesTest, ReplaceFileKeepsTheOnDiskNameAndMode) {
  WriteFile(dir_ / "FOLDER.INI", "old\r\nsecond\n");
  // 0640 differs from the 0644 expected of a new file below, so a kept mode cannot be mistaken for
  // a default one.
  ASSERT_EQ(chmod((dir_ / "FOLDER.INI").c_str(), 0640), 0);
  ASSERT_EQ(platform::ReplaceFile((dir_ / "folder.ini").c_str(), "new\r\n"), 0u);
  // A single entry shows that the lower-case name found the existing file instead of adding a
  // second one. The CR LF is stored as given: folding belongs to the text files, not to
  // ReplaceFile.
  EXPECT_EQ(ReadTree(dir_.path()), (std::map<std::string, std::string>{{"FOLDER.INI", "new\r\n"}}));
  EXPECT_EQ(StatOf(dir_ / "FOLDER.INI").st_mode & 07777, 0640u);

  // A new file gets the name as written and the usual mode.
  mode_t mask = umask(022);
  // Under mask 022 the usual 0666 becomes 0644, whatever mask the test runner was started with.
  // Empty contents must still create the file.
  ASSERT_EQ(platform::ReplaceFile((dir_ / "folder.bag").c_str(), ""), 0u);
  umask(mask);
  EXPECT_EQ(ReadFile(dir_ / "folder.bag"), "");
  EXPECT_EQ(StatOf(dir_ / "folder.bag").st_mode & 07777, 0644u);
}

TEST_F(FilesTest, ReplaceFileFailureLeavesTheOldFileAndNoTemporary) {
  // nth counts calls of that one operation from 1. The codes differ from row to row, so a result
  // taken from another stage would not match.
  const struct {
    platform::FaultOp op;
    unsigned nth;
    uint32_t code;
  } faults[] = {
      {platform::FaultOp::Open, 1, platform::kOpenFailed},
      {platform::FaultOp::Write, 1, platform::kDiskFull},
      {platform::FaultOp::Write, 2, platform::kWriteFault},  // the second 64 KiB block
      {platform::FaultOp::Rename, 1, platform::kAccessDenied},
  };
  const std::string old = "line 1\n" + std::string(100000, 'x');
  for (const auto& f : faults) {
    SCOPED_TRACE(static_cast<int>(f.op) * 10 + static_cast<int>(f.nth));
    WriteFile(dir_ / "folder.bag", old);
    platform::ArmFault(f.op, f.nth, f.code);
    // 200000 bytes span four 64 KiB blocks, so the fault on the second write strikes when part of
    // the new contents is already written. The old file must still be whole.
    EXPECT_EQ(platform::ReplaceFile((dir_ / "folder.bag").c_str(), std::string(200000, 'n')), f.code);
    EXPECT_EQ(ReadTree(dir_.path()), (std::map<std::string, std::string>{{"folder.bag", old}}));
    // The count stops at the failing call: the operation is neither retried nor continued after
    // the fault.
    EXPECT_EQ(platform::FaultCalls(f.op), f.nth);
    platform::DisarmFaults();
  }
  // Into a missing directory: nothing made, the path is reported missing.
  EXPECT_EQ(platform::ReplaceFile((dir_ / "gone/folder.bag").c_str(), "x"), platform::kPathNotFound);
}

TEST_F(FilesTest, CopyNoReplaceLinksKeepsTimeAndRefusesAnExistingTarget) {
  WriteFile(dir_ / "msg1.txt", "message");
  // The entries are access time, then modification time. A moment far in the past keeps a copy
  // stamped with the current time from passing.
  struct timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / "msg1.txt").c_str(), times, 0), 0);
  ASSERT_EQ(mkdir((dir_ / "to").c_str(), 0755), 0);

  ASSERT_EQ(platform::CopyNoReplace((dir_ / "MSG1.TXT").c_str(), (dir_ / "to/msg1.txt").c_str()), 0u);
  EXPECT_EQ(ReadFile(dir_ / "to/msg1.txt"), "message");
  EXPECT_EQ(ReadFile(dir_ / "msg1.txt"), "message");
  EXPECT_EQ(StatOf(dir_ / "to/msg1.txt").st_mtim.tv_sec, 1500000000);

  WriteFile(dir_ / "to/Other.TXT", "keep me");
  // The target exists only as Other.TXT. On a case-sensitive file system a plain link to other.txt
  // would succeed beside it, so the refusal shows that the target name is matched without regard
  // to case as well.
  EXPECT_EQ(platform::CopyNoReplace((dir_ / "msg1.txt").c_str(), (dir_ / "to/other.txt").c_str()),
            platform::kFileExists);
  EXPECT_EQ(ReadFile(dir_ / "to/Other.TXT"), "keep me");
  EXPECT_EQ(platform::CopyNoReplace((dir_ / "none.txt").c_str(), (dir_ / "to/none.txt").c_str()),
            platform::kFileNotFound);

  // A source that is a relative symbolic link: the copy is its file, not the link.
  WriteFile(dir_ / "original.txt", "original");
  // The link's text is resolved from the directory holding the link. Reproduced inside "to", it
  // would look for to/original.txt, which does not exist.
  ASSERT_EQ(symlink("original.txt", (dir_ / "alias.txt").c_str()), 0);
  ASSERT_EQ(platform::CopyNoReplace((dir_ / "alias.txt").c_str(), (dir_ / "to/alias.txt").c_str()), 0u);
  EXPECT_EQ(ReadFile(dir_ / "to/alias.txt"), "original");
}

TEST_F(FilesTest, CopyNoReplaceCopiesWhereLinksAreRefused) {
  // Long enough to need more than one write, which the fault on the second Write below depends on.
  WriteFile(dir_ / "msg1.txt", std::string(150000, 'm'));
  ASSERT_EQ(chmod((dir_ / "msg1.txt").c_str(), 0604), 0);
  // The 5000 nanoseconds catch a copy that keeps only whole seconds.
  struct timespec times[2] = {{1500000000, 5000}, {1500000000, 5000}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / "msg1.txt").c_str(), times, 0), 0);
  ASSERT_EQ(mkdir((dir_ / "to").c_str(), 0755), 0);

  // Makes the link step behave as on a file system without hard links, so the copying path runs on
  // any disk.
  platform::ArmFault(platform::FaultOp::Link, 1, platform::kFaultLinksRefused);
  ASSERT_EQ(platform::CopyNoReplace((dir_ / "msg1.txt").c_str(), (dir_ / "to/msg1.txt").c_str()), 0u);
  EXPECT_EQ(platform::FaultCalls(platform::FaultOp::Copy), 1u);
  struct stat src = StatOf(dir_ / "msg1.txt");
  struct stat dst = StatOf(dir_ / "to/msg1.txt");
  // A different inode with a link count of 1 means the target is a file of its own, with no
  // temporary name still attached to it.
  EXPECT_NE(src.st_ino, dst.st_ino);
  EXPECT_EQ(dst.st_nlink, 1u);
  EXPECT_EQ(dst.st_mtim.tv_sec, 1500000000);
  EXPECT_EQ(dst.st_mtim.tv_nsec, 5000);
  EXPECT_EQ(dst.st_mode & 07777, 0604u);
  EXPECT_EQ(ReadTree(dir_ / "to"), (std::map<std::string, std::string>{{"msg1.txt", std::string(150000, 'm')}}));

  // A failing copy leaves neither target nor temporary.
  for (platform::FaultOp op : {platform::FaultOp::Copy, platform::FaultOp::Write}) {
    platform::DisarmFaults();
    platform::ArmFault(platform::FaultOp::Link, 1, platform::kFaultLinksRefused);
    // Two faults work together: the refused link leads into the copying path, which then fails at
    // its first Copy or at its second Write, when some data has already been written.
    platform::ArmFault(op, op == platform::FaultOp::Write ? 2 : 1, platform::kDiskFull);
    EXPECT_EQ(platform::CopyNoReplace((dir_ / "msg1.txt").c_str(), (dir_ / "to/msg2.txt").c_str()),
              platform::kDiskFull);
    // The one entry is msg1.txt from the successful copy above.
    EXPECT_EQ(ReadTree(dir_ / "to").size(), 1u);
  }
  // The existing target is refused on the copying path too.
  platform::ArmFault(platform::FaultOp::Link, 1, platform::kFaultLinksRefused);
  EXPECT_EQ(platform::CopyNoReplace((dir_ / "msg1.txt").c_str(), (dir_ / "to/MSG1.txt").c_str()),
            platform::kFileExists);
  // Any other link fault is the result.
  platform::ArmFault(platform::FaultOp::Link, 1, platform::kAccessDenied);
  EXPECT_EQ(platform::CopyNoReplace((dir_ / "msg1.txt").c_str(), (dir_ / "to/msg3.txt").c_str()),
            platform::kAccessDenied);
  EXPECT_EQ(ReadTree(dir_ / "to").size(), 1u);
}

unsigned gWholeSyncs = 0;

// Past the many changes that make one syncfs per file system stand in for the syncs of
// each: a failed syncfs is the sync's failure, and what waited waits for the next sync.
TEST_F(FilesTest, FailedSyncOfAWholeFileSystemIsReportedAndKeepsWhatWaits) {
  platform::SyncChangedFiles();  // nothing of earlier tests waits
  for (int i = 0; i < 600; ++i) {
    ASSERT_EQ(platform::AppendToFile((dir_ / ("f" + std::to_string(i))).c_str(), "x", true), 0u);
  }
  gWholeSyncs = 0;
  platform::SetFileEventRecorder([](const platform::FileEvent& e) {
    if (e.kind == platform::FileEventKind::SyncAll) ++gWholeSyncs;
  });
  platform::ArmFault(platform::FaultOp::Sync, 1, platform::kWriteFault);
  EXPECT_EQ(platform::SyncWrittenFiles(), platform::kWriteFault);
  EXPECT_EQ(platform::SyncChangedDirectories(), 0u);  // the same changes, synced now
  EXPECT_EQ(gWholeSyncs, 1u);
  EXPECT_EQ(platform::SyncWrittenFiles(), 0u);  // nothing waits any more
  EXPECT_EQ(gWholeSyncs, 1u);
  platform::SetFileEventRecorder(nullptr);
}

TEST_F(FilesTest, DeleteAndReadPassTheSeam) {
  WriteFile(dir_ / "Msg.txt", "abc");
  platform::ArmFault(platform::FaultOp::Unlink, 1, platform::kAccessDenied);
  // The armed fault is used up by this call and the file stays, so the same call then succeeds,
  // and a third finds nothing to delete.
  EXPECT_EQ(platform::DeleteFile((dir_ / "msg.txt").c_str()), platform::kAccessDenied);
  EXPECT_EQ(platform::DeleteFile((dir_ / "msg.txt").c_str()), 0u);
  EXPECT_EQ(platform::DeleteFile((dir_ / "msg.txt").c_str()), platform::kFileNotFound);
  EXPECT_TRUE(ReadTree(dir_.path()).empty());

  WriteFile(dir_ / "f", "0123456789");
  platform::InputFile in;
  ASSERT_EQ(in.Open((dir_ / "F").c_str()), 0u);
  // The seam hands back whatever code was armed, even one that does not suit the operation, so a
  // write code can mark a failed read.
  platform::ArmFault(platform::FaultOp::Read, 2, platform::kWriteFault);
  char buf[4];
  uint32_t code = 0;
  EXPECT_EQ(in.Read(buf, 4, &code), 4u);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(in.Read(buf, 4, &code), 0u);
  EXPECT_EQ(code, platform::kWriteFault);
  ASSERT_EQ(in.Seek(8), 0u);
  // From offset 8 of 10 bytes only 2 remain, so a request for 4 is cut short. The earlier failure
  // does not stick to the file.
  EXPECT_EQ(in.Read(buf, 4, &code), 2u);
  // POSIX open accepts a directory for reading, so the refusal has to come from InputFile itself.
  EXPECT_EQ(in.Open(dir_.path().c_str()), platform::kAccessDenied);  // a directory
  EXPECT_EQ(in.Open((dir_ / "none").c_str()), platform::kFileNotFound);
}

// The appender's last append is taken back where it landed (after bytes another program
// added before it), and not at all once another program has appended after it.
TEST_F(FilesTest, AppendTakenBackOnlyWhileNothingFollowsIt) {
  const std::string file = dir_ / "folder.bag";
  for (bool appendedAfter : {false, true}) {
    WriteFile(file, "old\n");
    platform::AppendHandle out;
    ASSERT_EQ(out.Open(file.c_str(), false), 0u);
    WriteFile(file, "old\nother\n");  // another program, before the run's append
    platform::FileStamp after;
    ASSERT_EQ(out.Append("run\n", &after), 0u);
    if (appendedAfter) {
      FILE* f = std::fopen(file.c_str(), "ab");
      ASSERT_NE(f, nullptr);
      std::fputs("later\n", f);
      std::fclose(f);
    }
    EXPECT_EQ(out.TakeBackLast(), appendedAfter ? platform::kWriteFault : platform::kOk);
    EXPECT_EQ(ReadFile(file), appendedAfter ? "old\nother\nrun\nlater\n" : "old\nother\n");
  }
}

TEST_F(FilesTest, TextFilesFoldCarriageReturnLineFeed) {
  // Pairs across every buffer boundary, a lone CR, and a CR as the last byte.
  std::string raw, folded;
  for (int i = 0; i < 3000; ++i) {
    raw += "ab\r\n";
    folded += "ab\n";
  }
  // Neither CR precedes an LF, so both stay. The last one can be settled only at the end of the
  // file.
  raw += "x\ry\r";
  folded += "x\ry\r";
  WriteFile(dir_ / "script.msf", raw);
  uint32_t code = 0;
  FILE* in = platform::OpenTextFile((dir_ / "SCRIPT.MSF").c_str(), "r", &code);
  ASSERT_NE(in, nullptr);
  std::string got;
  char buf[777];
  for (size_t n; (n = fread(buf, 1, sizeof buf, in)) > 0;) got.append(buf, n);
  fclose(in);
  EXPECT_EQ(got, folded);

  FILE* out = platform::OpenTextFile((dir_ / "script.log").c_str(), "w", &code);
  ASSERT_NE(out, nullptr);
  fputs("one\r", out);
  // The flush falls between a CR and its LF, and the pair must still become one LF. In the next
  // piece CR CR LF keeps its first CR, and the final CR is written at close.
  fflush(out);
  fputs("\ntwo\r\r\nthree\r", out);
  fclose(out);
  EXPECT_EQ(ReadFile(dir_ / "script.log"), "one\ntwo\r\nthree\r");

  EXPECT_EQ(platform::OpenTextFile((dir_ / "none").c_str(), "r", &code), nullptr);
  EXPECT_EQ(code, platform::kFileNotFound);
  // The file exists, so this code can come only from the armed fault.
  platform::ArmFault(platform::FaultOp::Open, 1, platform::kOpenFailed);
  EXPECT_EQ(platform::OpenTextFile((dir_ / "script.msf").c_str(), "r", &code), nullptr);
  EXPECT_EQ(code, platform::kOpenFailed);
}

}  // namespace
