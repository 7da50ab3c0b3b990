// The store commands through the real binary: "ls" between changes of its directory (an
// "ls" that goes on from the entry of the previous call must see files added or removed
// since, by the script's own moves or by another program), lookups that never leave the
// store, and the ends of a run: a closed pipe, a full standard output, too little memory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "store/move_journal.h"
#include "tests/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const std::string kSep = "\xDE";

std::string Record(const std::string& file) {
  return "1" + kSep + "2023/03/14" + kSep + "Anna" + kSep + file + kSep + "\r\n";
}

TEST(StoreCommands, LsSeesChangesMadeByOtherPrograms) {
  ScratchDir dir;
  for (const char* f : {"a.msg", "b.msg", "c.msg", "d.msg"}) WriteFile(dir / ("box/" + std::string(f)), "x\r\n");
  WriteFile(dir / "run.msf",
            "printf(\"%s\\n\", ls(\"box/*.msg\", 2));\n"
            "system(\"rm box/a.msg\");\n"
            "printf(\"%s\\n\", ls(\"box/*.msg\", 3));\n"   // b c d
            "system(\"echo x > box/0.msg\");\n"
            "printf(\"%s\\n\", ls(\"box/*.msg\", 3));\n"   // 0 b c d
            "printf(\"[%s]\\n\", ls(\"box/*.txt\", 1));\n"
            "printf(\"%s\\n\", ls(\"box/*.msg\", 1));\n"
            "printf(\"%s\\n\", ls(\"box/*.msg\", 4));\n"
            "printf(\"[%s]\\n\", ls(\"box/*.msg\", 5));\n"
            "printf(\"%s\\n\", ls(\"box/*.msg\", 4));\n");
  RunResult r = RunMailsift({"run.msf"}, dir.path());
  EXPECT_EQ(r.output, "b.msg\nd.msg\nc.msg\n[]\n0.msg\nd.msg\n[]\nd.msg\n");
}

// A store with account Work and folders Inbox (m1..m3) and Sorted.
void SmallStore(const ScratchDir& dir) {
  WriteFile(dir / "store/w.act/ACCT.INI", std::string(512, '\0') + "Work" + std::string(8, '\0'));
  std::string bag;
  for (const char* f : {"m1.msg", "m2.msg", "m3.msg"}) {
    WriteFile(dir / ("store/w.act/i.fld/" + std::string(f)), "Subject: hi\r\n\r\n");
    bag += Record(f);
  }
  WriteFile(dir / "store/w.act/i.fld/folder.bag", bag);
  WriteFile(dir / "store/w.act/i.fld/FOLDER.INI", "Inbox" + kSep + "0" + kSep + "\r\n");
  WriteFile(dir / "store/w.act/s.fld/folder.bag", "");
  WriteFile(dir / "store/w.act/s.fld/FOLDER.INI", "Sorted" + kSep + "0" + kSep + "\r\n");
}

TEST(StoreCommands, LsSeesTheScriptsOwnMoves) {
  ScratchDir dir;
  SmallStore(dir);
  WriteFile(dir / "run.msf",
            "set(box, ipath(\".\", acct(\"Work\\\\Inbox\")));\n"
            "set(to, strf(\"%s\", acct(\"Work\\\\Sorted\")));\n"
            "printf(\"%s\\n\", ls(opath(box, \"*.msg\"), 1));\n"
            "printf(\"%s\\n\", ls(opath(box, \"*.msg\"), 2));\n"
            "mvmsg(\"m2.msg\", box, to);\n"
            "printf(\"%s\\n\", ls(opath(box, \"*.msg\"), 2));\n"
            "mvmsg(\"m1.msg\", box, to);\n"
            "printf(\"%s\\n\", ls(opath(box, \"*.msg\"), 1));\n"
            "printf(\"[%s]\\n\", ls(opath(box, \"*.msg\"), 2));\n"
            "printf(\"%s\\n\", ls(opath(to, \"*.msg\"), 2));\n");
  RunResult r = RunMailsift({"run.msf", "/r" + dir / "store"}, dir.path());
  EXPECT_EQ(r.output, "m1.msg\nm2.msg\nm3.msg\nm3.msg\n[]\nm2.msg\n");
  EXPECT_EQ(ReadFile(dir / "store/w.act/s.fld/folder.bag"), Record("m2.msg") + Record("m1.msg"));
}

bool OwnFilesLeft(const std::string& store) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(store)) {
    if (e.path().filename().string().rfind(".mailsift", 0) == 0) return true;
  }
  return false;
}

// A folder directory whose name holds backslashes would lead outside the store once the
// path reaches the system; lookups pass over it. A FIFO given to "parse" is refused at once.
TEST(StoreCommands, LookupsStayInsideTheStoreAndParseRefusesSpecialFiles) {
  ScratchDir dir;
  SmallStore(dir);
  WriteFile(dir / "store/w.act/x\\..\\..\\..\\outside\\evil.fld/FOLDER.INI", "Evil" + kSep + "0" + kSep + "\r\n");
  WriteFile(dir / "outside/evil.fld/FOLDER.INI", "Evil" + kSep + "0" + kSep + "\r\n");
  ASSERT_EQ(mkfifo((dir / "store/w.act/i.fld/pipe.msg").c_str(), 0600), 0);
  WriteFile(dir / "run.msf",
            "set(box, ipath(\".\", acct(\"Work\\\\Inbox\")));\n"
            "printf(\"%d\\n\", parse(opath(box, \"pipe.msg\"), \"Subject:\", \"hi\"));\n"
            "printf(\"%s\\n\", acct(\"Work\\\\Evil\"));\n");
  RunResult r = RunMailsift({"run.msf", "/r" + dir / "store"}, dir.path());
  EXPECT_NE(r.output.find("pipe.msg - not a regular file\n\n0\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("variable not found"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("outside"), std::string::npos) << r.output;
}

// The source's index is written at the end of the run, also when the run ends because its
// output pipe was closed: the move is whole, nothing of the program's own is left.
TEST(StoreCommands, ClosedPipeEndsTheRunWithTheStoreWhole) {
  ScratchDir dir;
  SmallStore(dir);
  WriteFile(dir / "run.msf",
            "set(box, ipath(\".\", acct(\"Work\\\\Inbox\")));\n"
            "set(to, strf(\"%s\", acct(\"Work\\\\Sorted\")));\n"
            "mvmsg(\"m2.msg\", box, to);\n"
            "set(n, 0);\n"
            "while(n < 200000) { printf(\"line %d of the record of what moved\\n\", n); inc(n); }\n");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    std::string root = "/r" + dir / "store";
    execl(MAILSIFT_BINARY, MAILSIFT_BINARY, "run.msf", root.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char buf[16];
  ASSERT_GT(read(fds[0], buf, sizeof buf), 0);
  close(fds[0]);  // as "| head -c 16" does
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
  EXPECT_EQ(ReadFile(dir / "store/w.act/i.fld/folder.bag"), Record("m1.msg") + Record("m3.msg"));
  EXPECT_EQ(ReadFile(dir / "store/w.act/s.fld/folder.bag"), Record("m2.msg"));
  EXPECT_FALSE(OwnFilesLeft(dir / "store"));
}

TEST(StoreCommands, OutputThatCannotBeWrittenIsReported) {
  ScratchDir dir;
  WriteFile(dir / "run.msf", "printf(\"hello\\n\");\n");
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    int full = open("/dev/full", O_WRONLY);
    int err = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(full, 1);
    dup2(err, 2);
    execl(MAILSIFT_BINARY, MAILSIFT_BINARY, "run.msf", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
  EXPECT_NE(ReadFile(dir / "err").find("standard output could not be written"), std::string::npos);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MAILSIFT_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define MAILSIFT_UNDER_ASAN 1
#endif

// An index too large for the memory the run may have: the run ends with code 8 reported,
// the store as it was.
TEST(StoreCommands, RunningOutOfMemoryEndsTheRunWithCode8) {
#ifdef MAILSIFT_UNDER_ASAN
  GTEST_SKIP() << "the sanitizer's own reservations leave no room for an address-space limit";
#else
  ScratchDir dir;
  SmallStore(dir);
  std::string bag;
  std::string record = Record("x.msg");
  while (bag.size() < (160u << 20)) bag += record;
  bag += Record("m2.msg");
  WriteFile(dir / "store/w.act/i.fld/folder.bag", bag);
  WriteFile(dir / "run.msf",
            "set(box, ipath(\".\", acct(\"Work\\\\Inbox\")));\n"
            "set(to, strf(\"%s\", acct(\"Work\\\\Sorted\")));\n"
            "mvmsg(\"m2.msg\", box, to);\n");
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(out, 2);
    struct rlimit limit = {200u << 20, 200u << 20};
    setrlimit(RLIMIT_AS, &limit);
    std::string root = "/r" + dir / "store";
    execl(MAILSIFT_BINARY, MAILSIFT_BINARY, "run.msf", root.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 8) << status << ReadFile(dir / "out");
  EXPECT_NE(ReadFile(dir / "out").find("rc = 8"), std::string::npos) << ReadFile(dir / "out");
  EXPECT_TRUE(std::filesystem::exists(dir / "store/w.act/i.fld/m2.msg"));
  EXPECT_EQ(ReadFile(dir / "store/w.act/s.fld/folder.bag"), "");
  EXPECT_FALSE(OwnFilesLeft(dir / "store"));
#endif
}

// A run killed between linking m2 into Sorted and removing it from the Inbox left its
// journal: the next run completes that move before its first statement, says so once on
// standard error, and leaves no journal behind.
TEST(StoreCommands, NextRunMendsAnInterruptedMoveFirst) {
  ScratchDir dir;
  SmallStore(dir);
  std::string store = dir / "store";
  std::string inbox = store + "/w.act/i.fld", sorted = store + "/w.act/s.fld";
  ASSERT_EQ(link((inbox + "/m2.msg").c_str(), (sorted + "/m2.msg").c_str()), 0);
  WriteFile(sorted + "/folder.bag", Record("m2.msg"));
  MoveIntent move;
  move.name = "m2.msg";
  move.from = "w.act/i.fld";
  move.to = "w.act/s.fld";
  move.toSizeAfter = Record("m2.msg").size();
  move.appended = Record("m2.msg");
  std::string real = fs::canonical(store).string();
  WriteFile(store + "/.mailsift.journal", JournalHeaderLine(real) + JournalMoveLine(move));
  WriteFile(sorted + "/.mailsift-Ab12Cd", "half a copy");
  WriteFile(dir / "run.msf",
            "set(box, ipath(\".\", acct(\"Work\\\\Inbox\")));\n"
            "printf(\"%s %s\\n\", ls(opath(box, \"*.msg\"), 1), ls(opath(box, \"*.msg\"), 2));\n"
            "printf(\"[%s]\\n\", ls(opath(box, \"*.msg\"), 3));\n");
  RunResult r = RunMailsift({"run.msf", "/r" + store}, dir.path());
  EXPECT_NE(r.output.find("mailsift: recovered"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("m1.msg m3.msg\n[]\n"), std::string::npos) << r.output;
  EXPECT_EQ(ReadFile(inbox + "/folder.bag"), Record("m1.msg") + Record("m3.msg"));
  EXPECT_EQ(ReadFile(sorted + "/folder.bag"), Record("m2.msg"));
  EXPECT_FALSE(std::filesystem::exists(inbox + "/m2.msg"));
  EXPECT_FALSE(OwnFilesLeft(store));

  // Nothing to mend: no notice.
  r = RunMailsift({"run.msf", "/r" + store}, dir.path());
  EXPECT_EQ(r.output, "m1.msg m3.msg\n[]\n");
}

}  // namespace
