// Directory search and path resolution: byte order, the two attribute selections, hidden
// names, case-insensitive wildcards and directory parts, and the shared listing cache
// (no rereading of an unchanged directory, the program's own changes seen at once,
// other changes seen through the directory's times).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/dir_search.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/folder_handles.h"
#include "platform/path_resolve.h"
#include "platform/process.h"
#include "tests/test_support.h"

using testing_support::ScratchDir;
using testing_support::WriteFile;

namespace {

// Every name a search delivers, or the failing code as "#N".
std::vector<std::string> Search(const std::string& pattern, uint32_t attributes) {
  std::vector<std::string> names;
  platform::FindRecord record;
  platform::DirSearch* handle = nullptr;
  uint32_t rc = platform::FindFirst(pattern.c_str(), attributes, &handle, &record);
  while (rc == 0) {
    names.push_back(record.name);
    rc = platform::FindNext(handle, &record);
  }
  platform::FindClose(handle);
  if (rc != platform::kNoMoreFiles) names.push_back("#" + std::to_string(rc));
  return names;
}

using Names = std::vector<std::string>;

class DirSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"b.txt", "A.txt", "c.TXT", "noext", ".hidden.txt", "x.act"}) {
      WriteFile(dir_ / f, "data");
    }
    WriteFile(dir_ / "big.bin", std::string(1000, 'z'));
    ASSERT_EQ(symlink("b.txt", (dir_ / "link.txt").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir_ / "dangling.txt").c_str()), 0);
    for (const char* d : {"sub.fld", "Sub2.FLD", ".hid.fld", "Inbox.fld"}) {
      ASSERT_EQ(mkdir((dir_ / d).c_str(), 0755), 0);
    }
    ASSERT_EQ(symlink("sub.fld", (dir_ / "linked.fld").c_str()), 0);
    WriteFile(dir_ / "sub.fld/FOLDER.INI", "name");
    platform::ForgetDirectoryCache();
  }
  ScratchDir dir_;
};

TEST_F(DirSearchTest, DeliversMatchesInByteOrderBySelection) {
  const std::string d = dir_.path();
  EXPECT_EQ(Search(d + "/*.txt", platform::kAttrFiles),
            (Names{"A.txt", "b.txt", "c.TXT", "link.txt"}));
  EXPECT_EQ(Search(d + "/?.TXT", platform::kAttrFiles), (Names{"A.txt", "b.txt", "c.TXT"}));
  EXPECT_EQ(Search(d + "/*.*", platform::kAttrFiles),
            (Names{"A.txt", "b.txt", "big.bin", "c.TXT", "link.txt", "noext", "x.act"}));
  EXPECT_EQ(Search(d + "/*", platform::kAttrDirectories),
            (Names{"Inbox.fld", "Sub2.FLD", "linked.fld", "sub.fld"}));
  EXPECT_EQ(Search(d + "/*.FLD", platform::kAttrFiles), Names{});
  EXPECT_EQ(Search(d + "/*.act", platform::kAttrDirectories), Names{});
  EXPECT_EQ(Search(d + "/b*t", platform::kAttrFiles), (Names{"b.txt"}));
  EXPECT_EQ(Search(d + "/.hidden.txt", platform::kAttrFiles), Names{});
  EXPECT_EQ(Search(d + "/none*", platform::kAttrFiles), Names{});
  EXPECT_EQ(Search(d + "/missing/*.*", platform::kAttrFiles), (Names{"#3"}));
  // Backslashes separate too, and the directory part is found without regard to case.
  EXPECT_EQ(Search(d + "\\SUB.FLD\\folder.ini", platform::kAttrFiles), (Names{"FOLDER.INI"}));
  EXPECT_EQ(Search(d + "/INBOX.FLD", platform::kAttrDirectories), (Names{"Inbox.fld"}));

  platform::FindRecord record;
  platform::DirSearch* handle = nullptr;
  ASSERT_EQ(platform::FindFirst((d + "/BIG.BIN").c_str(), platform::kAttrFiles, &handle, &record), 0u);
  EXPECT_EQ(record.fileSize, 1000u);
  EXPECT_STREQ(record.name, "big.bin");
  platform::FindClose(handle);
  platform::FindClose(nullptr);
}

TEST(WildcardMatchTest, MatchesWithoutRegardToCase) {
  struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.act", "X.ACT", true},   {"*.act", "x.act.bak", false}, {"*.*", "noext", true},
      {"*", "", true},            {"?", "", false},              {"a?c", "ABC", true},
      {"a*b*c", "aXbYbZc", true}, {"a*b*c", "aXbYbZ", false},    {"*.fld", ".fld", true},
      {"x", "xx", false},         {"**x", "abx", true},          {"[a]", "[A]", true},
      {"*.msg", "m1.MsG", true},  {"*.msg", "msg", false},       {"*.msg", "m1.msg.old", false},
      {"*ab", "abab", true},      {"*ab", "b", false},           {"*", "x", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  }
}

TEST_F(DirSearchTest, ResolvesEachComponentExactlyFirstThenWithoutCase) {
  const std::string d = dir_.path();
  EXPECT_EQ(platform::ResolvePath((d + "/sub.fld/FOLDER.INI").c_str()), d + "/sub.fld/FOLDER.INI");
  EXPECT_EQ(platform::ResolvePath((d + "/SUB.FLD/folder.ini").c_str()), d + "/sub.fld/FOLDER.INI");
  EXPECT_EQ(platform::ResolvePath((d + "\\Sub.Fld\\Folder.Ini").c_str()), d + "/sub.fld/FOLDER.INI");
  // Unmatched components stay as written; so does everything below them.
  EXPECT_EQ(platform::ResolvePath((d + "/SUB.FLD/New.Txt").c_str()), d + "/sub.fld/New.Txt");
  EXPECT_EQ(platform::ResolvePath((d + "/NEW/SUB.FLD").c_str()), d + "/NEW/SUB.FLD");
  // Both spellings exist: the exact one wins, otherwise the first in byte order.
  WriteFile(dir_ / "B.TXT", "other");
  platform::ForgetDirectoryCache();
  EXPECT_EQ(platform::ResolvePath((d + "/b.txt").c_str()), d + "/b.txt");
  EXPECT_EQ(platform::ResolvePath((d + "/b.Txt").c_str()), d + "/B.TXT");
  EXPECT_EQ(Search(d + "/b.Txt", platform::kAttrFiles), (Names{"B.TXT", "b.txt"}));
  EXPECT_EQ(Search(d + "/b.txt", platform::kAttrFiles), (Names{"b.txt"}));

  // Reading through a differently spelled path reaches the file.
  std::string content;
  EXPECT_EQ(platform::ReadWholeFile((d + "/Sub.FLD/folder.INI").c_str(), content), 0u);
  EXPECT_EQ(content, "name");
}

TEST_F(DirSearchTest, ListingIsReadOncePerChangeOfTheDirectory) {
  const std::string d = dir_.path();
  const std::string pattern = d + "/*.txt";
  Search(pattern, platform::kAttrFiles);
  uint64_t reads = platform::DirectoryReadCount();
  // An "ls" loop: the n-th entry for n = 1..N, and misses of the fallback.
  for (int n = 1; n <= 50; ++n) {
    platform::FindRecord record;
    platform::DirSearch* handle = nullptr;
    uint32_t rc = platform::FindFirst(pattern.c_str(), platform::kAttrFiles, &handle, &record);
    for (int i = 1; i < n && rc == 0; ++i) rc = platform::FindNext(handle, &record);
    platform::FindClose(handle);
    platform::ResolvePath((d + "/MISSING" + std::to_string(n)).c_str());
  }
  EXPECT_EQ(platform::DirectoryReadCount(), reads);

  // The program's own changes show at once, without reading the directory again.
  ASSERT_EQ(platform::CopyNoReplace((d + "/b.txt").c_str(), (d + "/d.txt").c_str()), 0u);
  ASSERT_EQ(platform::DeleteFile((d + "/A.TXT").c_str()), 0u);
  ASSERT_EQ(platform::ReplaceFile((d + "/E.txt").c_str(), "new"), 0u);
  EXPECT_EQ(Search(pattern, platform::kAttrFiles),
            (Names{"E.txt", "b.txt", "c.TXT", "d.txt", "link.txt"}));
  EXPECT_EQ(platform::DirectoryReadCount(), reads);

  // A change behind the program's back shows once the directory's times differ.
  WriteFile(dir_ / "f.txt", "outside");
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, d.c_str(), times, 0), 0);
  EXPECT_EQ(Search(pattern, platform::kAttrFiles),
            (Names{"E.txt", "b.txt", "c.TXT", "d.txt", "f.txt", "link.txt"}));
  EXPECT_EQ(platform::DirectoryReadCount(), reads + 1);

  // A shell command may change the directory within the time-stamp tick of the program's
  // own last change, where its times show nothing: the listing is read afresh after it.
  ASSERT_EQ(platform::RunShellCommand("true"), 0);
  Search(pattern, platform::kAttrFiles);
  EXPECT_EQ(platform::DirectoryReadCount(), reads + 2);
}

TEST_F(DirSearchTest, SearchOpenDuringAChangeGoesOn) {
  const std::string d = dir_.path();
  platform::FindRecord record;
  platform::DirSearch* handle = nullptr;
  ASSERT_EQ(platform::FindFirst((d + "/*.txt").c_str(), platform::kAttrFiles, &handle, &record), 0u);
  EXPECT_STREQ(record.name, "A.txt");
  ASSERT_EQ(platform::DeleteFile((d + "/b.txt").c_str()), 0u);
  ASSERT_EQ(platform::FindNext(handle, &record), 0u);
  EXPECT_STREQ(record.name, "c.TXT");
  ASSERT_EQ(platform::FindNext(handle, &record), platform::kNoMoreFiles);  // link.txt now dangles
  platform::FindClose(handle);
}

// A search for "ls": FindFirst, then FindNext until the n-th entry (from 1).
struct OpenSearch {
  OpenSearch(const std::string& pattern, uint32_t attributes) {
    rc = platform::FindFirst(pattern.c_str(), attributes, &handle, &record);
  }
  ~OpenSearch() { platform::FindClose(handle); }
  std::string Next() {
    rc = platform::FindNext(handle, &record);
    return rc == 0 ? std::string(record.name) : "#" + std::to_string(rc);
  }
  bool Current() { return platform::FindStillCurrent(handle); }
  platform::FindRecord record;
  platform::DirSearch* handle = nullptr;
  uint32_t rc;
};

TEST_F(DirSearchTest, SearchStaysCurrentUntilItsDirectoryChanges) {
  const std::string d = dir_.path();
  const uint32_t ls = platform::kAttrFiles | platform::kAttrNameOnly;
  {
    // Going on to later entries, and to the end, keeps the search current; so do
    // changes in another directory.
    OpenSearch s(d + "/?.txt", ls);
    ASSERT_EQ(s.rc, 0u);
    EXPECT_STREQ(s.record.name, "A.txt");
    EXPECT_TRUE(s.Current());
    EXPECT_EQ(s.Next(), "b.txt");
    ASSERT_EQ(platform::ReplaceFile((d + "/sub.fld/new.txt").c_str(), "x"), 0u);
    EXPECT_EQ(s.Next(), "c.TXT");
    EXPECT_EQ(s.Next(), "#18");
    EXPECT_TRUE(s.Current());
    // The program's own change leaves the directory's times as the cache knows them;
    // only the listing's version tells.
    ASSERT_EQ(platform::CopyNoReplace((d + "/b.txt").c_str(), (d + "/d.txt").c_str()), 0u);
    EXPECT_FALSE(s.Current());
  }
  {
    OpenSearch s(d + "/?.txt", ls);
    EXPECT_TRUE(s.Current());
    ASSERT_EQ(platform::DeleteFile((d + "/d.txt").c_str()), 0u);
    EXPECT_FALSE(s.Current());
  }
  {
    // Rewriting a file that is listed already changes no name: still current.
    OpenSearch s(d + "/?.txt", ls);
    ASSERT_EQ(platform::ReplaceFile((d + "/b.txt").c_str(), "new"), 0u);
    EXPECT_TRUE(s.Current());
  }
  {
    // Another program's change shows through the directory's times.
    OpenSearch s(d + "/?.txt", ls);
    EXPECT_TRUE(s.Current());
    WriteFile(dir_ / "e.txt", "outside");
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, d.c_str(), times, 0), 0);
    EXPECT_FALSE(s.Current());
    OpenSearch again(d + "/?.txt", ls);
    EXPECT_TRUE(again.Current());
    EXPECT_EQ(again.Next(), "b.txt");
  }
  {
    // What a link gives may change without its directory changing.
    OpenSearch s(d + "/*.txt", ls);
    for (const char* name : {"b.txt", "c.TXT"}) EXPECT_EQ(s.Next(), name);
    EXPECT_TRUE(s.Current());
    EXPECT_EQ(s.Next(), "e.txt");  // past the link dangling.txt
    EXPECT_FALSE(s.Current());
  }
  {
    // A directory found without regard to case stops being current once its exact
    // spelling exists; a search with no listing is never current.
    OpenSearch s(d + "/SUB.FLD/*", ls);
    EXPECT_STREQ(s.record.name, "FOLDER.INI");
    EXPECT_TRUE(s.Current());
    ASSERT_EQ(mkdir((d + "/SUB.FLD").c_str(), 0755), 0);
    EXPECT_FALSE(s.Current());
    OpenSearch exact(d + "/b.txt", ls);
    ASSERT_EQ(exact.rc, 0u);
    EXPECT_FALSE(exact.Current());
  }
  EXPECT_FALSE(platform::FindStillCurrent(nullptr));
}

TEST_F(DirSearchTest, SizeComesWithTheEntryUnlessOnlyTheNameIsWanted) {
  const std::string d = dir_.path();
  for (const char* pattern : {"/big.bin", "/BIG.BIN", "/b?g.*", "/*.bin"}) {
    OpenSearch full(d + pattern, platform::kAttrFiles);
    ASSERT_EQ(full.rc, 0u) << pattern;
    EXPECT_STREQ(full.record.name, "big.bin");
    EXPECT_EQ(full.record.fileSize, 1000u) << pattern;
    OpenSearch nameOnly(d + pattern, platform::kAttrFiles | platform::kAttrNameOnly);
    EXPECT_STREQ(nameOnly.record.name, "big.bin");
    EXPECT_EQ(nameOnly.record.fileSize, 0u);
  }
  // A link to a file is a file of its target's size; the name-only walk gives the same names.
  OpenSearch link(d + "/link.txt", platform::kAttrFiles);
  EXPECT_EQ(link.record.fileSize, 4u);
  EXPECT_EQ(Search(d + "/*.*", platform::kAttrFiles | platform::kAttrNameOnly),
            Search(d + "/*.*", platform::kAttrFiles));
  EXPECT_EQ(Search(d + "/*", platform::kAttrDirectories | platform::kAttrNameOnly),
            Search(d + "/*", platform::kAttrDirectories));
}

}  // namespace

namespace {

// In a run a folder's path is looked at once per round of looks: within a round the
// listing (and the program's own changes to it) answers without a call, another program's
// change shows from the next round on, and a directory put in the folder's place is
// reached through a new handle, the old one never used for it.
TEST_F(DirSearchTest, RunLooksAtEachFolderOncePerRound) {
  const std::string d = dir_.path();
  platform::TrustFolderLooks(true);
  Search(d + "/*.txt", platform::kAttrFiles | platform::kAttrNameOnly);
  uint64_t looks = platform::FolderLookCount();
  ASSERT_EQ(platform::CopyNoReplace((d + "/b.txt").c_str(), (d + "/d.txt").c_str()), 0u);
  EXPECT_EQ(Search(d + "/?.txt", platform::kAttrFiles | platform::kAttrNameOnly), (Names{"A.txt", "b.txt", "c.TXT", "d.txt"}));
  EXPECT_EQ(platform::FolderLookCount(), looks);

  // Another program's change (its times lie outside the span of the program's own).
  WriteFile(dir_ / "e.txt", "outside");
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, d.c_str(), times, 0), 0);
  EXPECT_EQ(Search(d + "/?.txt", platform::kAttrFiles | platform::kAttrNameOnly), (Names{"A.txt", "b.txt", "c.TXT", "d.txt"}));
  platform::NewFolderRound();
  uint64_t reads = platform::DirectoryReadCount();
  EXPECT_EQ(Search(d + "/?.txt", platform::kAttrFiles | platform::kAttrNameOnly),
            (Names{"A.txt", "b.txt", "c.TXT", "d.txt", "e.txt"}));
  EXPECT_EQ(platform::DirectoryReadCount(), reads + 1);  // the own change alone would not be read again

  // The folder renamed and another directory made at its path.
  const std::string sub = d + "/sub.fld";
  EXPECT_EQ(Search(sub + "/*", platform::kAttrFiles | platform::kAttrNameOnly), (Names{"FOLDER.INI"}));
  ASSERT_EQ(rename(sub.c_str(), (d + "/old.fld").c_str()), 0);
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  WriteFile(dir_ / "sub.fld/new.txt", "new");
  platform::NewFolderRound();
  EXPECT_EQ(Search(sub + "/*", platform::kAttrFiles | platform::kAttrNameOnly), (Names{"new.txt"}));
  ASSERT_EQ(platform::DeleteFile((sub + "/new.txt").c_str()), 0u);
  EXPECT_TRUE(platform::StampOf((d + "/old.fld/FOLDER.INI").c_str()).exists);
  EXPECT_FALSE(platform::StampOf((sub + "/new.txt").c_str()).exists);
  platform::TrustFolderLooks(false);
}

}  // namespace
