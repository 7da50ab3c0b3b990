// The dry run's overlay under the file services: what they simulate is what every read,
// stat, name resolution and directory search sees afterwards (also after the listing cache
// is dropped), refusals are the real ones, and the disk stays exactly as it was.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/dir_search.h"
#include "platform/dry_run_overlay.h"
#include "platform/errors.h"
#include "platform/fault_seam.h"
#include "platform/files.h"
#include "platform/path_resolve.h"
#include "platform/process.h"
#include "tests/test_support.h"

using testing_support::ScratchDir;
using testing_support::SnapshotTree;
using testing_support::WriteFile;

namespace {

class DryRunOverlay : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::DisarmFaults();
    WriteFile(dir_ / "box/A.MSG", "a bytes\r\n");
    WriteFile(dir_ / "box/b.msg", "b bytes\r\n");
    WriteFile(dir_ / "box/folder.bag", "index\r\n");
    WriteFile(dir_ / "other/keep", "");
    before_ = SnapshotTree(dir_.path());
    platform::ForgetDirectoryCache();
    platform::StartDryRun();
  }
  void TearDown() override {
    platform::StopDryRun();
    platform::DisarmFaults();
  }

  std::string Read(const std::string& rel) {
    std::string text;
    uint32_t code = platform::ReadWholeFile((dir_ / rel).c_str(), text);
    return code == platform::kOk ? text : "<" + std::to_string(code) + ">";
  }
  std::vector<std::string> List(const std::string& pattern) {
    std::vector<std::string> names;
    platform::DirSearch* search = nullptr;
    platform::FindRecord entry;
    for (uint32_t rc = platform::FindFirst((dir_ / pattern).c_str(), platform::kAttrFiles, &search, &entry);
         rc == platform::kOk; rc = platform::FindNext(search, &entry)) {
      names.push_back(entry.name + std::string(":") + std::to_string(entry.fileSize));
    }
    platform::FindClose(search);
    return names;
  }
  const char* P(const std::string& rel) {
    paths_.push_back(dir_ / rel);
    return paths_.back().c_str();
  }

  ScratchDir dir_;
  std::map<std::string, std::string> before_;
  std::deque<std::string> paths_;  // keeps each path P gave out
};

TEST_F(DryRunOverlay, SimulatedChangesAreWhatEveryReaderSees) {
  using namespace platform;
  // Replaced: read whole, read from an offset, its size.
  ASSERT_EQ(ReplaceFile(P("box/folder.bag"), "new index\r\n"), kOk);
  EXPECT_EQ(Read("box/folder.bag"), "new index\r\n");
  InputFile in;
  ASSERT_EQ(in.Open(P("box/FOLDER.BAG")), kOk);
  ASSERT_EQ(in.Seek(4), kOk);
  char buf[32];
  uint32_t code;
  EXPECT_EQ(std::string(buf, in.Read(buf, sizeof buf, &code)), "index\r\n");
  FileInfo info;
  ASSERT_EQ(StatPath(P("box/folder.bag"), &info), kOk);
  EXPECT_EQ(info.size, 11u);

  // Linked elsewhere (the name found without regard to case), then deleted at the source:
  // the link keeps the bytes, the source is gone from stat, reads and listings.
  ASSERT_EQ(CopyNoReplace(P("box/a.msg"), P("other/A.MSG")), kOk);
  EXPECT_EQ(CopyNoReplace(P("box/b.msg"), P("other/a.msg")), kFileExists);
  struct stat linked, source;
  ASSERT_EQ(ViewStat(P("other/A.MSG"), &linked), 0);
  ASSERT_EQ(ViewStat(P("box/A.MSG"), &source), 0);
  EXPECT_EQ(linked.st_ino, source.st_ino);  // one file under two names, as a hard link
  EXPECT_EQ(linked.st_nlink, 2u);
  ASSERT_EQ(DeleteFile(P("box/A.MSG")), kOk);
  ASSERT_EQ(ViewStat(P("other/A.MSG"), &linked), 0);
  EXPECT_EQ(linked.st_nlink, 1u);
  EXPECT_EQ(DeleteFile(P("box/a.msg")), kFileNotFound);
  EXPECT_EQ(StatPath(P("box/A.MSG"), &info), kFileNotFound);
  EXPECT_EQ(Read("box/A.MSG"), "<2>");
  EXPECT_EQ(Read("other/a.msg"), "a bytes\r\n");
  EXPECT_EQ(CopyNoReplace(P("box/A.MSG"), P("other/c.msg")), kFileNotFound);

  // A copy of a file the run made keeps the bytes it had when copied.
  ASSERT_EQ(CopyNoReplace(P("box/folder.bag"), P("other/bag.copy")), kOk);
  ASSERT_EQ(ReplaceFile(P("box/folder.bag"), "third\r\n"), kOk);
  EXPECT_EQ(Read("other/bag.copy"), "new index\r\n");

  // Listings, cached or read anew, and the exact-name search.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(List("box/*.*"), (std::vector<std::string>{"b.msg:9", "folder.bag:7"}));
    EXPECT_EQ(List("other/*"), (std::vector<std::string>{"A.MSG:9", "bag.copy:11", "keep:0"}));
    EXPECT_EQ(List("box/A.MSG"), std::vector<std::string>());
    EXPECT_EQ(List("other/a.msg"), std::vector<std::string>{"A.MSG:9"});
    ForgetDirectoryCache();
  }
  EXPECT_EQ(ResolvePath(P("other/a.msg")), dir_ / "other/A.MSG");

  // Refusals a real run would meet; the fault seam works as it does for real writes.
  EXPECT_EQ(ReplaceFile(P("missing/folder.bag"), "x"), kPathNotFound);
  EXPECT_EQ(CopyNoReplace(P("box/b.msg"), P("missing/b.msg")), kPathNotFound);
  EXPECT_EQ(ReplaceFile(P("other"), "x"), kAccessDenied);
  ArmFault(FaultOp::Link, 1, kDiskFull);
  EXPECT_EQ(CopyNoReplace(P("box/b.msg"), P("other/b.msg")), kDiskFull);
  EXPECT_EQ(Read("other/b.msg"), "<2>");

  // Shell commands do not run.
  EXPECT_EQ(RunShellCommand(("touch " + dir_ / "made").c_str()), 0);

  EXPECT_EQ(SnapshotTree(dir_.path()), before_);
  StopDryRun();
  EXPECT_EQ(Read("box/folder.bag"), "index\r\n");
  EXPECT_EQ(Read("box/A.MSG"), "a bytes\r\n");
}

// Appends and cuts change a file in place: it keeps its identity, and a second name of a
// file the run wrote sees the change too.
TEST_F(DryRunOverlay, AppendsAndCutsChangeTheFileInPlace) {
  using namespace platform;
  struct stat disk, seen;
  ASSERT_EQ(stat(P("box/folder.bag"), &disk), 0);
  ASSERT_EQ(overlay::AppendToFile(P("box/folder.bag"), "more\r\n", false), kOk);
  EXPECT_EQ(Read("box/folder.bag"), "index\r\nmore\r\n");
  ASSERT_EQ(ViewStat(P("box/folder.bag"), &seen), 0);
  EXPECT_EQ(seen.st_ino, disk.st_ino);
  EXPECT_EQ(seen.st_size, 13);
  ASSERT_EQ(overlay::TruncateFile(P("box/folder.bag"), 7), kOk);
  EXPECT_EQ(Read("box/folder.bag"), "index\r\n");

  EXPECT_EQ(overlay::AppendToFile(P("other/new.bag"), "x", false), kFileNotFound);
  ASSERT_EQ(overlay::AppendToFile(P("other/new.bag"), "x", true), kOk);
  ASSERT_EQ(CopyNoReplace(P("other/new.bag"), P("box/second.bag")), kOk);
  ASSERT_EQ(overlay::AppendToFile(P("other/new.bag"), "y", false), kOk);
  EXPECT_EQ(Read("box/second.bag"), "xy");
  EXPECT_EQ(overlay::AppendToFile(P("other"), "x", true), kAccessDenied);

  EXPECT_EQ(overlay::DeleteMatching(P("box"), [](const char* name) { return name[0] == 'b'; }), 1u);
  EXPECT_EQ(List("box/*"), (std::vector<std::string>{"A.MSG:9", "folder.bag:7", "second.bag:2"}));
  EXPECT_EQ(SnapshotTree(dir_.path()), before_);
}

}  // namespace
