// The store session through the real program: the root's lock (never waited for by the
// run that holds it, named and bounded by --wait when another run holds it, not waited for
// by a dry run or a plain store check), the move log kept out of the store, the exact
// message name, and the recovery's notices.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "store/move_journal.h"
#include "tests/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const std::string S = "\xDE";

std::string Record(const std::string& file) { return "1" + S + "2023/03/14" + S + "Anna" + S + file + S + "\r\n"; }

// store/w.act with Inbox (m1..m3) and Sorted.
std::string SmallStore(const ScratchDir& dir) {
  std::string store = dir / "store";
  WriteFile(store + "/w.act/ACCT.INI", std::string(512, '\0') + "Work" + std::string(8, '\0'));
  std::string bag;
  for (const char* f : {"m1.msg", "m2.msg", "m3.msg"}) {
    WriteFile(store + "/w.act/i.fld/" + f, "Subject: hi\r\n\r\n");
    bag += Record(f);
  }
  WriteFile(store + "/w.act/i.fld/folder.bag", bag);
  WriteFile(store + "/w.act/i.fld/FOLDER.INI", "Inbox" + S + "0" + S + "\r\n");
  WriteFile(store + "/w.act/s.fld/folder.bag", "");
  WriteFile(store + "/w.act/s.fld/FOLDER.INI", "Sorted" + S + "0" + S + "\r\n");
  return store;
}

// The journal of a run killed in the move of name from the Inbox to Sorted.
std::string JournalOfMove(const std::string& store, const std::string& name) {
  MoveIntent move;
  move.name = name;
  move.from = "w.act/i.fld";
  move.to = "w.act/s.fld";
  move.appended = Record(name);
  move.toSizeAfter = move.appended.size();
  return JournalHeaderLine(fs::canonical(store).string()) + JournalMoveLine(move);
}

const char kMoveOne[] =
    "set(box, ipath(\".\", acct(\"Work\\\\Inbox\")));\n"
    "set(to, strf(\"%s\", acct(\"Work\\\\Sorted\")));\n";

// A command run by "system" may run the program on the same root: the run finishes its
// changes and lets the lock go first, so the child neither waits nor finds half a move.
TEST(StoreSession, SystemLetsTheLockGoForAChildRun) {
  ScratchDir dir;
  std::string store = SmallStore(dir);
  WriteFile(dir / "child.msf", std::string(kMoveOne) + "printf(\"child %s\\n\", mvmsg(\"m2.msg\", box, to));\n");
  WriteFile(dir / "run.msf", std::string(kMoveOne) + "mvmsg(\"m1.msg\", box, to);\n" +
                                 "printf(\"status %s\\n\", system(\"" MAILSIFT_BINARY " child.msf /r" + store +
                                 " --wait=5\"));\n" + "printf(\"parent %s\\n\", mvmsg(\"m3.msg\", box, to));\n");
  RunResult r = RunMailsift({"run.msf", "/r" + store}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("child 1\nstatus 0\nparent 1\n"), std::string::npos) << r.output;
  EXPECT_EQ(ReadFile(store + "/w.act/s.fld/folder.bag"), Record("m1.msg") + Record("m2.msg") + Record("m3.msg"));
  EXPECT_EQ(ReadFile(store + "/w.act/i.fld/folder.bag"), "");
  EXPECT_FALSE(fs::exists(store + "/.mailsift.journal"));
}

// A run whose store a journal blocks (found when its first change takes the lock) lets the
// lock go for a command all the same: a child run on the root reports the journal at once
// instead of waiting for the parent, and the parent's next change reads the journal again.
TEST(StoreSession, BlockedRunLetsTheLockGoForAChildRun) {
  ScratchDir dir;
  std::string store = SmallStore(dir);
  WriteFile(store + "/w.act/s.fld/m1.msg", "Subject: another\r\n\r\n");  // not the Inbox's m1
  WriteFile(dir / "journal", JournalOfMove(store, "m1.msg"));
  WriteFile(dir / "hi.msf", "printf(\"hi\\n\");\n");
  WriteFile(dir / "run.msf", std::string(kMoveOne) + "system(\"cp journal " + store + "/.mailsift.journal\");\n" +
                                 "printf(\"move %s\\n\", mvmsg(\"m2.msg\", box, to));\n" +
                                 "printf(\"child %s\\n\", system(\"" MAILSIFT_BINARY " hi.msf /r" + store +
                                 " --wait=3 2>/dev/null\"));\n" + "printf(\"again %s\\n\", mvmsg(\"m3.msg\", box, to));\n");
  RunResult r = RunMailsift({"run.msf", "/r" + store}, dir.path());
  EXPECT_NE(r.output.find("move 0\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("child 13\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("again 0\n"), std::string::npos) << r.output;
  EXPECT_TRUE(fs::exists(store + "/.mailsift.journal"));
  EXPECT_TRUE(fs::exists(store + "/w.act/i.fld/m2.msg"));
}

// Another process holds the root: a run names it and gives up after --wait (exit 33, the
// store untouched); a dry run and a plain check read without waiting.
TEST(StoreSession, AnotherRunsLockIsNamedAndBounded) {
  ScratchDir dir;
  std::string store = SmallStore(dir);
  WriteFile(dir / "run.msf", std::string(kMoveOne) + "printf(\"%s\\n\", mvmsg(\"m1.msg\", box, to));\n");
  auto before = ReadTree(store);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    int fd = open(store.c_str(), O_RDONLY | O_DIRECTORY);
    flock(fd, LOCK_EX);
    if (write(ready[1], "x", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string says;
  };
  const std::string pid = "(process " + std::to_string(holder) + ")";
  const Case cases[] = {
      {{"run.msf", "/r" + store, "--wait=0.1"}, 33, "waiting for another run on " + store + " " + pid},
      {{"run.msf", "/r" + store, "--dry-run"}, 0, "another run " + pid},
      {{"--check-store", "/r" + store}, 0, "another run " + pid + " is changing"},
      {{"run.msf", "/r" + store, "--wait=soon"}, 87, "option '--wait' takes a number of seconds"},
  };
  for (const Case& k : cases) {
    RunResult r = RunMailsift(k.args, dir.path());
    EXPECT_EQ(r.exitCode, k.exitCode) << k.args[0] << ": " << r.output;
    EXPECT_NE(r.output.find(k.says), std::string::npos) << k.args[0] << ": " << r.output;
    EXPECT_EQ(ReadTree(store), before) << k.args[0];
  }
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
}

// The move log never goes into the store it records, not even in a dry run; a new log
// beside the account directories touches no store file and is allowed.
TEST(StoreSession, MoveLogInsideTheStoreIsRefused) {
  ScratchDir dir;
  std::string store = SmallStore(dir);
  WriteFile(dir / "run.msf", std::string(kMoveOne) + "mvmsg(\"m1.msg\", box, to);\n");
  auto before = ReadTree(store);
  for (const std::string& log : {store + "/w.act/i.fld/folder.bag", store + "/w.act/i.fld/m2.msg",
                                 store + "/w.act/new.log", store + "/.mailsift.journal"}) {
    for (bool dry : {false, true}) {
      std::vector<std::string> args = {"run.msf", "/r" + store, "--log=" + log};
      if (dry) args.push_back("--dry-run");
      RunResult r = RunMailsift(args, dir.path());
      EXPECT_EQ(r.exitCode, 4) << log;
      EXPECT_NE(r.output.find("lies inside the store's root"), std::string::npos) << r.output;
      EXPECT_EQ(ReadTree(store), before) << log;
    }
  }
  RunResult r = RunMailsift({"run.msf", "/r" + store, "--log=" + store + "/moves.log"}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(ReadFile(store + "/moves.log").find("\tmoved\t"), std::string::npos);
}

// Two files that differ only in letter case: the name selects the file spelled exactly,
// and the records that spell it exactly; the other file keeps its record.
TEST(StoreSession, NameSelectsTheFileSpelledExactly) {
  ScratchDir dir;
  std::string store = SmallStore(dir);
  WriteFile(store + "/w.act/i.fld/00000001.MSG", "Subject: indexed\r\n\r\n");
  WriteFile(store + "/w.act/i.fld/00000001.msg", "Subject: stray\r\n\r\n");
  WriteFile(store + "/w.act/i.fld/folder.bag", Record("00000001.MSG"));
  WriteFile(dir / "run.msf", std::string(kMoveOne) + "printf(\"%s\\n\", mvmsg(\"00000001.msg\", box, to));\n");
  RunResult r = RunMailsift({"run.msf", "/r" + store}, dir.path());
  EXPECT_EQ(r.output, "1\n");
  EXPECT_EQ(ReadFile(store + "/w.act/s.fld/00000001.msg"), "Subject: stray\r\n\r\n");
  EXPECT_EQ(ReadFile(store + "/w.act/i.fld/00000001.MSG"), "Subject: indexed\r\n\r\n");
  EXPECT_EQ(ReadFile(store + "/w.act/i.fld/folder.bag"), Record("00000001.MSG"));
  EXPECT_EQ(ReadFile(store + "/w.act/s.fld/folder.bag"), "");
}

// The notices of a recovery: a dry run says what it would mend and changes nothing; a
// journal whose moves needed nothing says nothing; a real run says what it mended.
TEST(StoreSession, RecoveryNoticesSayWhatWasDone) {
  ScratchDir dir;
  std::string store = SmallStore(dir);
  std::string inbox = store + "/w.act/i.fld", sorted = store + "/w.act/s.fld";
  ASSERT_EQ(link((inbox + "/m2.msg").c_str(), (sorted + "/m2.msg").c_str()), 0);
  WriteFile(sorted + "/folder.bag", Record("m2.msg"));
  std::string journal = JournalOfMove(store, "m2.msg");
  WriteFile(store + "/.mailsift.journal", journal);
  WriteFile(dir / "run.msf", "printf(\"ran\\n\");\n");
  auto before = ReadTree(store);
  RunResult dry = RunMailsift({"run.msf", "/r" + store, "--dry-run"}, dir.path());
  EXPECT_NE(dry.output.find("dry run: recovering " + fs::canonical(store).string() + " would mend 1 interrupted move"),
            std::string::npos)
      << dry.output;
  EXPECT_EQ(dry.output.find("mended"), std::string::npos) << dry.output;
  EXPECT_EQ(ReadTree(store), before);
  RunResult real = RunMailsift({"run.msf", "/r" + store}, dir.path());
  EXPECT_NE(real.output.find(": 1 interrupted move mended"), std::string::npos) << real.output;
  EXPECT_FALSE(fs::exists(inbox + "/m2.msg"));
  // The same journal again, now that its move is done: nothing to say.
  WriteFile(store + "/.mailsift.journal", journal);
  RunResult again = RunMailsift({"run.msf", "/r" + store}, dir.path());
  EXPECT_EQ(again.output, "ran\n");
  EXPECT_FALSE(fs::exists(store + "/.mailsift.journal"));
}

// A repair never acts through a symlink: an index that is one (its duplicate record
// would be dropped), and a folder that leads outside the root, are left as they are.
TEST(StoreSession, RepairLeavesSymlinksAlone) {
  ScratchDir dir;
  std::string store = SmallStore(dir);
  std::string outside = dir / "outside";
  WriteFile(outside + "/bag", Record("m1.msg") + Record("m1.msg"));
  WriteFile(outside + "/o.fld/folder.bag", Record("x.msg") + Record("x.msg"));
  WriteFile(outside + "/o.fld/x.msg", "Subject: x\r\n");
  WriteFile(outside + "/o.fld/FOLDER.INI", "Out" + S + "0" + S + "\r\n");
  fs::remove(store + "/w.act/i.fld/folder.bag");
  fs::create_symlink(outside + "/bag", store + "/w.act/i.fld/folder.bag");
  fs::create_directory_symlink(outside + "/o.fld", store + "/w.act/o.fld");
  auto before = ReadTree(outside);
  RunResult r = RunMailsift({"--check-store", "--repair", "/r" + store}, dir.path());
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_EQ(ReadTree(outside), before) << r.output;
  EXPECT_TRUE(fs::is_symlink(store + "/w.act/i.fld/folder.bag"));
}

// After a memory fault the run's memory is not trusted: the end of the run mends the
// move from the disk and the journal (saying so), instead of writing the source's
// index from memory.
TEST(StoreSession, AfterAMemoryFaultTheDiskDecides) {
  ScratchDir dir;
  std::string store = SmallStore(dir);
  WriteFile(dir / "run.msf", std::string(kMoveOne) + "mvmsg(\"m1.msg\", box, to);\nprintf(\"started\\n\");\n" +
                                 "while(1) { nul(); }\n");
  auto fault = [](int, int pid) { kill(pid, SIGSEGV); };
  auto r = RunMailsiftOnTerminal({"run.msf", "/r" + store}, dir.path(), "started", fault);
  ASSERT_TRUE(r.sawWant) << r.output;
  EXPECT_NE(r.output.find("Access Violation - "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("1 interrupted move mended"), std::string::npos) << r.output;
  EXPECT_EQ(ReadFile(store + "/w.act/i.fld/folder.bag"), Record("m2.msg") + Record("m3.msg"));
  EXPECT_EQ(ReadFile(store + "/w.act/s.fld/folder.bag"), Record("m1.msg"));
  EXPECT_TRUE(fs::exists(store + "/w.act/s.fld/m1.msg"));
  EXPECT_FALSE(fs::exists(store + "/w.act/i.fld/m1.msg"));
  EXPECT_FALSE(fs::exists(store + "/.mailsift.journal"));
}

}  // namespace
