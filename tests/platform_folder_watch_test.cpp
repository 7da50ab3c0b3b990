// The watch on the directories between a store's root and its folders: names made or
// removed beside the way to a folder say nothing; a directory on the way put away, with a
// link to it left in its place, says "changed" once, and the way is watched again after.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/folder_watch.h"
#include "tests/test_support.h"

using testing_support::ScratchDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;

namespace {

TEST(FolderWatch, OnlyAChangeOnTheWayToAFolderCounts) {
  ScratchDir scratch;
  const std::string root = scratch.path() + "/root", acct = root + "/a.act", folder = acct + "/f.fld";
  fs::create_directories(folder);
  platform::SetWatchedTop(root);
  platform::WatchDirectoriesAbove(folder);
  EXPECT_FALSE(platform::DirectoriesAboveChanged());

  // The run's own journal beside the accounts, a sibling folder made and removed.
  WriteFile(root + "/.mailsift.journal", "x");
  fs::create_directory(acct + "/g.fld");
  fs::remove(acct + "/g.fld");
  EXPECT_FALSE(platform::DirectoriesAboveChanged());

  // The account put away, a link to it in its place: the folder's path leads to the same
  // directory, another way.
  fs::rename(acct, scratch.path() + "/away.act");
  fs::create_directory_symlink(scratch.path() + "/away.act", acct);
  EXPECT_TRUE(platform::DirectoriesAboveChanged());
  EXPECT_FALSE(platform::DirectoriesAboveChanged());

  // Watched again from the paths as they are now: a second change shows too.
  platform::WatchDirectoriesAbove(folder);
  fs::remove(acct);
  fs::create_directory(acct);
  EXPECT_TRUE(platform::DirectoriesAboveChanged());

  platform::EndDirectoryWatch();
  platform::SetWatchedTop("");
}

}  // namespace
