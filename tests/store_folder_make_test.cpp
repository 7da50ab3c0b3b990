// Making folders: the new folder's files byte for byte, every refusal, a kill at each file
// operation (the next run's start and the store check's repair remove the half-built
// directory, and nothing else), and leftovers that hold anything else are never removed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/path_resolve.h"
#include "platform/signals.h"
#include "store/account_lookup.h"
#include "store/folder_make.h"
#include "store/store_session.h"
#include "tests/killed_child.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

const std::string kSep = "\xDE";

void WriteAccount(const std::string& dir, const std::string& name) {
  std::string ini(1024, '\0');
  ini.replace(512, name.size(), name);
  WriteFile(dir + "/ACCT.INI", ini);
}

// Work (a1.act): Inbox (f1.fld, marked: its mark '2', a second line after it). Home
// (a2.act) holds no folder.
void MakeStore(const std::string& root) {
  WriteAccount(root + "/a1.act", "Work");
  WriteAccount(root + "/a2.act", "Home");
  WriteFile(root + "/a1.act/f1.fld/FOLDER.INI", "Inbox" + kSep + "1" + kSep + "2" + kSep + "\r\nWINPOS" + kSep + "9" + kSep + "\r\n");
  WriteFile(root + "/a1.act/f1.fld/folder.bag", "0" + kSep + "x" + kSep + "m1.msg" + kSep + "\r\n");
  WriteFile(root + "/a1.act/f1.fld/m1.msg", "Subject: one\r\n\r\nHi.\r\n");
}

std::vector<std::string> OwnEntries(const std::string& root) {
  std::vector<std::string> own;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.path().filename().string().rfind(".mailsift", 0) == 0) own.push_back(e.path().string());
  }
  return own;
}

MakeFolderResult Make(const std::string& root, const std::string& parent, const std::string& name,
                      std::string* made) {
  OpenStoreSession(root.c_str());
  platform::ForgetDirectoryCache();
  uint32_t code = 0;
  MakeFolderResult r = MakeFolder(parent.c_str(), name.c_str(), made, &code);
  FinishStore();
  return r;
}

TEST(FolderMake, NewFolderHoldsTheTemplateWithItsNameAndMarkReplaced) {
  ScratchDir dir;
  std::string root = dir / "store";
  MakeStore(root);
  std::string made;
  ASSERT_EQ(Make(root, root + "/a1.act", "Lists", &made), MakeFolderResult::kMade);
  EXPECT_EQ(ReadFile(made + "/FOLDER.INI"),
            "Lists" + kSep + "1" + kSep + "0" + kSep + "\r\nWINPOS" + kSep + "9" + kSep + "\r\n");
  EXPECT_EQ(ReadFile(made + "/folder.bag"), "");
  EXPECT_EQ(fs::path(made).parent_path(), fs::path(root + "/a1.act"));
  char path[1024];
  std::strcpy(path, root.c_str());
  ASSERT_EQ(ResolveStorePath(path, sizeof path, "Work\\Lists"), 1);
  EXPECT_EQ(std::string(path), made);
  // Inside the new folder, the new folder is the template.
  std::string sub;
  ASSERT_EQ(Make(root, made, "Sub", &sub), MakeFolderResult::kMade);
  EXPECT_EQ(ReadFile(sub + "/FOLDER.INI").substr(0, 4), "Sub" + kSep);
  EXPECT_TRUE(OwnEntries(root).empty());
  EXPECT_FALSE(fs::exists(JournalPathOf(root)));
}

TEST(FolderMake, Refusals) {
  ScratchDir dir;
  std::string root = dir / "store";
  MakeStore(root);
  fs::create_directories(dir / "elsewhere.act");
  struct Case {
    std::string parent, name;
    MakeFolderResult want;
  } cases[] = {
      {root + "/a1.act", "Inbox", MakeFolderResult::kExists},
      {root + "/a1.act", "", MakeFolderResult::kBadName},
      {root + "/a1.act", "a/b", MakeFolderResult::kBadName},
      {root + "/a1.act", "a\\b", MakeFolderResult::kBadName},
      {root + "/a1.act", "tab\there", MakeFolderResult::kBadName},
      {root + "/a1.act", "del\x7f", MakeFolderResult::kBadName},
      {root + "/a1.act", "sep" + kSep, MakeFolderResult::kBadName},
      {root + "/a1.act", std::string(255, 'x'), MakeFolderResult::kBadName},
      {root + "/a2.act", "Lists", MakeFolderResult::kNoTemplate},
      {root, "Lists", MakeFolderResult::kNotStoreDir},
      {dir / "elsewhere.act", "Lists", MakeFolderResult::kNotStoreDir},
      {root + "/a1.act/f1.fld/m1.msg", "Lists", MakeFolderResult::kNotStoreDir},
      {root + "/a1.act/f9.fld", "Lists", MakeFolderResult::kNotStoreDir},
      {root + "/a1.act/" + std::string(240, 'd') + ".fld", "Lists", MakeFolderResult::kTooLong},
  };
  fs::create_directories(root + "/a1.act/" + std::string(240, 'd') + ".fld");
  WriteFile(root + "/a1.act/" + std::string(240, 'd') + ".fld/FOLDER.INI", "Deep" + kSep + "0" + kSep + "\r\n");
  auto before = SnapshotTree(root);
  for (const Case& c : cases) {
    std::string made = "unchanged";
    EXPECT_EQ(Make(root, c.parent, c.name, &made), c.want) << c.parent << " / " << c.name;
    EXPECT_EQ(made, "") << c.name;
  }
  EXPECT_EQ(SnapshotTree(root), before);
}

void MakeLists(const std::string& root) {
  std::string made;
  uint32_t code = 0;
  OpenStoreSession(root.c_str());
  MakeFolder((root + "/a1.act/f1.fld").c_str(), "Lists", &made, &code);
  FinishStore();
}

// What a kill at each step leaves: the store as it was, or with the whole new folder; in
// between only a temporary directory, which the next run's start removes.
TEST(FolderMake, KilledAtEveryStepLeavesNothingHalfMade) {
  ScratchDir dir;
  std::string clean = dir / "clean";
  MakeStore(clean);
  std::string whole = dir / "whole";
  MakeStore(whole);
  MakeLists(whole);
  auto before = ReadTree(clean);
  auto after = ReadTree(whole);
  unsigned leftovers = 0;
  for (unsigned nth = 1; nth < 100; ++nth) {
    std::string root = dir / ("k" + std::to_string(nth));
    MakeStore(root);
    if (!RunKilledAt(nth, MakeLists, root)) {
      EXPECT_EQ(ReadTree(root), after);
      break;
    }
    auto own = OwnEntries(root);
    auto tree = ReadTree(root);
    bool builds = false;
    for (const std::string& p : own) builds = builds || fs::is_directory(p);
    leftovers += builds;
    if (builds) {
      EXPECT_TRUE(fs::exists(JournalPathOf(root))) << nth << ": the next start would not look";
    }
    RunResult r = RunMailsift({"--recover", "/r" + root}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    for (const std::string& p : OwnEntries(root)) ADD_FAILURE() << nth << ": left " << p << "\n" << r.output;
    tree = ReadTree(root);
    EXPECT_TRUE(tree == before || tree == after) << nth;
  }
  EXPECT_GT(leftovers, 0u) << "no kill fell while the folder was being built";
}

TEST(FolderMake, StoreCheckRemovesOnlyWhatAMakeLeaves) {
  ScratchDir dir;
  std::string root = dir / "store";
  MakeStore(root);
  WriteFile(root + "/a1.act/.mailsift-Ab12Cd/FOLDER.INI", "Half" + kSep + "0" + kSep + "\r\n");
  fs::create_directories(root + "/a1.act/f1.fld/.mailsift-Ef34Gh");
  WriteFile(root + "/a1.act/.mailsift-Zz99Yy/notes.txt", "mine");  // someone else's
  RunResult check = RunMailsift({"--check-store", "/r" + root}, dir.path());
  EXPECT_NE(check.output.find(".mailsift-Ab12Cd: leftover temporary folder"), std::string::npos) << check.output;
  EXPECT_NE(check.output.find(".mailsift-Ef34Gh: leftover temporary folder"), std::string::npos) << check.output;
  EXPECT_EQ(check.output.find("Zz99Yy"), std::string::npos) << check.output;
  RunResult repair = RunMailsift({"--check-store", "--repair", "/r" + root}, dir.path());
  EXPECT_FALSE(fs::exists(root + "/a1.act/.mailsift-Ab12Cd")) << repair.output;
  EXPECT_FALSE(fs::exists(root + "/a1.act/f1.fld/.mailsift-Ef34Gh")) << repair.output;
  EXPECT_EQ(ReadFile(root + "/a1.act/.mailsift-Zz99Yy/notes.txt"), "mine");
  EXPECT_EQ(ReadFile(root + "/a1.act/f1.fld/m1.msg"), "Subject: one\r\n\r\nHi.\r\n");
}

// The sweep at a run's start (after an empty journal) and the check's repair go into no
// symlink and round no loop: a leftover behind two links to the folder above is removed
// once, a leftover that is a symlink leading out is never emptied.
TEST(FolderMake, SweepsFollowNoSymlink) {
  ScratchDir dir;
  std::string root = dir / "store";
  MakeStore(root);
  std::string inbox = root + "/a1.act/f1.fld";
  fs::create_directory_symlink("..", inbox + "/l1.fld");
  fs::create_directory_symlink("..", inbox + "/l2.fld");
  WriteFile(inbox + "/.mailsift-Ab12Cd/folder.bag", "");
  WriteFile(dir / "outside/FOLDER.INI", "Out" + kSep + "0" + kSep + "\r\n");
  WriteFile(dir / "outside/folder.bag", "");
  fs::create_directory_symlink(dir / "outside", root + "/a1.act/.mailsift-Zz99Yy");
  WriteFile(root + "/.mailsift.journal", "");
  WriteFile(dir / "s.msf", "printf(\"ran\\n\");\n");
  RunResult run = RunMailsift({"s.msf", "/r" + root}, dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_FALSE(fs::exists(inbox + "/.mailsift-Ab12Cd")) << run.output;
  RunResult repair = RunMailsift({"--check-store", "--repair", "/r" + root}, dir.path());
  EXPECT_EQ(repair.output.find("Zz99Yy"), std::string::npos) << repair.output;
  EXPECT_TRUE(fs::is_symlink(root + "/a1.act/.mailsift-Zz99Yy"));
  EXPECT_TRUE(fs::exists(dir / "outside/FOLDER.INI"));
  EXPECT_TRUE(fs::exists(dir / "outside/folder.bag"));
}

// The status of a child process that ran work with a termination signal already held.
int StatusWithSignalHeld(const std::function<void()>& work) {
  pid_t pid = fork();
  if (pid == 0) {
    platform::InstallTerminationHandlers(nullptr);
    raise(SIGTERM);  // held: the child runs ordinary code
    work();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// A held SIGTERM ends the sweep at its first directory: at once where nothing holds it,
// and, inside a critical section (a recovery), by stopping the walk, which says so.
TEST(FolderMake, TerminationEndsTheSweep) {
  ScratchDir dir;
  std::string root = dir / "store";
  MakeStore(root);
  std::string build = root + "/a1.act/f1.fld/.mailsift-Ab12Cd";
  WriteFile(build + "/folder.bag", "");
  int status = StatusWithSignalHeld([&] { RemoveStaleFolderBuilds(root); });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  status = StatusWithSignalHeld([&] {
    platform::BeginCriticalSection();
    bool stopped = false;
    unsigned removed = RemoveStaleFolderBuilds(root, &stopped);
    if (!stopped || removed != 0) _exit(3);
    platform::EndCriticalSection();
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_TRUE(fs::exists(build));
}

}  // namespace
