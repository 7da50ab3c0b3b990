// Several runs in one process, as the fuzz target and the in-process tests make them: each
// run works on the store it is given, never on what an earlier run saw or was given.
#include <gtest/gtest.h>

#include <string>

#include "engine/arena.h"
#include "engine/run_state.h"
#include "platform/path_resolve.h"
#include "tests/in_process_run.h"
#include "tests/test_support.h"

namespace {

using testing_support::ScratchDir;
using testing_support::WriteFile;

const std::string S(1, '\xDE');  // the field separator

void Account(const std::string& dir, const std::string& name) {
  WriteFile(dir + "/ACCT.INI", std::string(512, '\0') + name + std::string(8, '\0'));
}

void Folder(const std::string& dir, const std::string& name) {
  WriteFile(dir + "/FOLDER.INI", name + S + "1" + S + "0" + S + "\r\n");
}

// Runs text on the store at root in this process and returns what it printed.
std::string RunOn(const std::string& root, const std::string& text) {
  platform::ForgetDirectoryCache();  // the test changes the store behind the platform's back
  return RunInProcess(text, 0, root);
}

TEST(RunsInOneProcess, ListingsAndRootAreEachRunsOwn) {
  ASSERT_EQ(initmem(), 0u);
  ScratchDir dir;
  const std::string store = dir / "store", other = dir / "other";
  Account(store + "/a.act", "One");
  Folder(store + "/a.act/a.fld", "Inbox");
  EXPECT_EQ(RunOn(store, "printf(\"[%s] [%s]\\n\", accounts(1), folders(\"One\", 1));\n"), "[One] [One\\Inbox]\n");
  EXPECT_EQ(gRun.rootPath[0], '\0');  // the next run is given its own

  // The same root with an account and a folder more: a second run that went on from the
  // listings the first one made would not see them.
  Account(store + "/b.act", "Two");
  Folder(store + "/a.act/b.fld", "Sent");
  EXPECT_EQ(RunOn(store, "printf(\"[%s] [%s]\\n\", accounts(2), folders(\"One\", 2));\n"), "[Two] [One\\Sent]\n");

  // Another root: the run looks there, for listings and lookups alike.
  Account(other + "/c.act", "Three");
  EXPECT_EQ(RunOn(other, "printf(\"[%s] [%s]\\n\", accounts(1), acct(\"Three\"));\n"),
            "[Three] [" + other + "/c.act]\n");
}

}  // namespace
