// Several runs in one process, as the fuzz target and the in-process tests make them: each
// run works on the store it is given, never on what an earlier run saw or was given.
#include <gtest/gtest.h>

#include <string>

#include "engine/arena.h"
#include "engine/run_state.h"
#include "platform/dry_run_overlay.h"
#include "platform/errors.h"
#include "platform/path_resolve.h"
#include "store/move_log.h"
#include "store/store_session.h"
#include "tests/in_process_run.h"
#include "tests/test_support.h"

namespace {

using testing_support::CopyTree;
using testing_support::ReadFile;
using testing_support::ReadTree;
using testing_support::RunMailsiftApart;
using testing_support::ScratchDir;
using testing_support::SnapshotTree;
using testing_support::WriteFile;
using testing_support::two_folder_store::BuildTwoFolderStore;
using testing_support::two_folder_store::Ini;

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

// What the program itself prints on standard output for text on a store that no run in
// this process saw.
std::string FreshProcess(const ScratchDir& dir, const std::string& root, const std::string& text) {
  WriteFile(dir / "fresh.msf", text);
  auto r = RunMailsiftApart({dir / "fresh.msf", "/r" + root}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

// The store of BuildTwoFolderStore: the folders of P, the messages of Sorted, a move of m1.
const std::string kLookAndMove = R"(
set(sorted, opath(acct("Work\\P\\Sorted"), "*.msg"));
printf("folders [%s] [%s] [%s]\n", folders("Work\\P", 1), folders("Work\\P", 2), folders("Work\\P", 3));
printf("sorted [%s] [%s]\n", ls(sorted, 1), ls(sorted, 2));
printf("moved %d\n", mvmsg("m1.msg", acct("Work\\P\\Inbox"), acct("Work\\P\\Sorted")));
set(sorted, opath(acct("Work\\P\\Sorted"), "*.msg"));
printf("sorted [%s] [%s]\n", ls(sorted, 1), ls(sorted, 2));
)";

TEST(RunsInOneProcess, ADryRunLeavesNothingToTheRealRunAfterIt) {
  ASSERT_EQ(initmem(), 0u);
  ScratchDir dir;
  const std::string store = dir / "store", pristine = dir / "pristine";
  BuildTwoFolderStore(store, 2, 8);
  CopyTree(store, pristine);
  // The dry run makes a folder and moves a message into Sorted, in its simulated store only.
  // A second dry run begins from the disk again, not from the first one's changes.
  auto before = SnapshotTree(store);
  for (int i = 0; i < 2; ++i) {
    platform::StartDryRun();
    std::string seen = RunOn(store, R"(printf("made %d\n", strlen(mkfolder(acct("Work\\P"), "New")) > 0);)" + kLookAndMove);
    FinishStore();  // the dry run's session ends inside it, as at the process's end
    platform::StopDryRun();
    EXPECT_EQ(seen, "made 1\nfolders [Work\\P\\New] [Work\\P\\Inbox] [Work\\P\\Sorted]\nsorted [s1.msg] []\n"
                    "moved 1\nsorted [m1.msg] [s1.msg]\n");
    EXPECT_EQ(SnapshotTree(store), before);
  }

  // The real run after it sees the disk alone (no folder New, m1 still in the Inbox), and
  // it prints and changes what the program does on a store no run saw.
  std::string real = RunOn(store, kLookAndMove);
  EXPECT_EQ(real, "folders [Work\\P\\Inbox] [Work\\P\\Sorted] []\nsorted [s1.msg] []\nmoved 1\nsorted [m1.msg] [s1.msg]\n");
  EXPECT_EQ(real, FreshProcess(dir, pristine, kLookAndMove));

  // A run that only reads: as it begins, the session the last run used is finished (its
  // pending index written, its journal removed, its lock let go), as between two processes.
  EXPECT_EQ(RunOn(store, R"(printf("%s\n", ls(opath(acct("Work\\P\\Inbox"), "*.msg"), 1));)"), "m2.msg\n");
  EXPECT_EQ(ReadTree(store), ReadTree(pristine));
  auto other = RunMailsiftApart({"--recover", "--wait=0", "/r" + store}, dir.path());
  EXPECT_EQ(other.exitCode, 0) << other.err;
}

TEST(RunsInOneProcess, AScriptErrorLeavesNothingToTheCleanRunAfterIt) {
  ASSERT_EQ(initmem(), 0u);
  ScratchDir dir;
  const std::string store = dir / "store", pristine = dir / "pristine";
  BuildTwoFolderStore(store, 2, 8);
  CopyTree(store, pristine);
  // Deep in calls, inside a loop, with variables set and a header's text taken: a pattern
  // that does not compile ends the run.
  std::string failed = RunOn(store, R"(
f(n) {
  if(n > 0) { f(n - 1); }
  else() {
    set(t, headertext(opath(acct("Work\\P\\Inbox"), "m1.msg"), "Subject"));
    printf("[%s]\n", t);
    header(opath(acct("Work\\P\\Inbox"), "m1.msg"), "Subject", "(");
  }
}
set(i, 0);
set(kept, "from the failed run");
while(i < 3) { inc(i); f(5); }
)");
  EXPECT_NE(failed.find("[m1.msg]"), std::string::npos) << failed;
  EXPECT_NE(failed.find("pattern error"), std::string::npos) << failed;
  EXPECT_EQ(gRun.commandCount, 0u);
  EXPECT_EQ(gRun.returnCount, 0u);

  // The run after it: its calls nest from the top, its texts are its own, and a variable it
  // never set is not found (its last line); it prints and changes what the program does in
  // a fresh process.
  const std::string clean = R"(
g(n) { if(n > 0) { return(g(n - 1) + 1); } return(0); }
printf("depth %d\n", g(8));
set(i, 7);
printf("i %d\n", i);
printf("[%s]\n", headertext(opath(acct("Work\\P\\Inbox"), "m2.msg"), "Subject"));
printf("%d\n", header(opath(acct("Work\\P\\Inbox"), "m2.msg"), "Subject", "m2"));
printf("kept %s\n", kept);
)";
  std::string after = RunOn(store, clean);
  EXPECT_EQ(after, FreshProcess(dir, pristine, clean));
  EXPECT_EQ(after, "depth 8\ni 7\n[m2.msg]\n1\nvariable not found - kept\n");
  FinishStore();
  EXPECT_EQ(ReadTree(store), ReadTree(pristine));
}

TEST(RunsInOneProcess, TheMoveLogNamesTheFoldersEachRunFinds) {
  ASSERT_EQ(initmem(), 0u);
  ScratchDir dir;
  const std::string store = dir / "store", log = dir / "moves.log";
  BuildTwoFolderStore(store, 2, 8);
  ASSERT_EQ(OpenMoveLog(log.c_str()), platform::kOk);
  RunOn(store, R"(mvmsg("m1.msg", acct("Work\\P\\Inbox"), acct("Work\\P\\Sorted"));)");
  // Between the runs the user renames the folder Sorted to Archive.
  WriteFile(store + "/w.act/p.fld/s.fld/FOLDER.INI", Ini("Archive", '0'));
  RunOn(store, R"(mvmsg("m2.msg", acct("Work\\P\\Inbox"), acct("Work\\P\\Archive"));)");
  FinishStore();
  CloseMoveLog();
  std::string lines = ReadFile(log);
  size_t second = lines.find('\n') + 1;
  ASSERT_GT(second, 0u) << lines;
  EXPECT_NE(lines.find("\tWork\\P\\Sorted"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("\tWork\\P\\Sorted", second), std::string::npos) << lines;
  EXPECT_NE(lines.find("\tWork\\P\\Archive", second), std::string::npos) << lines;
}

}  // namespace
