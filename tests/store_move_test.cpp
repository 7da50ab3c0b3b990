// The message move on small stores: the order of its steps and their reports, the index
// and settings file rewrites, hostile store files, and every single file-operation
// failure in turn, after which no message file and no index record may be lost.
// ctest: COST 30 LABELS long
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "platform/console.h"
#include "platform/errors.h"
#include "platform/fault_seam.h"
#include "platform/folder_handles.h"
#include "platform/path_resolve.h"
#include "platform/signals.h"
#include "store/message_move.h"
#include "store/move_journal.h"
#include "platform/paths.h"
#include "store/store_session.h"
#include "tests/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const std::string S(1, '\xDE');  // the field separator

// An index record: mark character, a subject field, the message name field.
std::string Rec(char first, const std::string& name, const std::string& end = "\r\n") {
  return std::string(1, first) + S + "subject of " + name + S + name + S + end;
}

// A settings file: first line with the mark just before its last separator, then more.
std::string Ini(const std::string& name, char mark) {
  return name + S + "7" + S + mark + S + "\r\n" + "second line" + S + "kept\r\n";
}

struct Move {
  int result;
  std::string output;
};

Move RunMove(const std::string& name, const std::string& from, const std::string& to) {
  platform::ForgetDirectoryCache();  // the tests change the store behind the platform's back
  ::testing::internal::CaptureStdout();
  int result = MoveMessage(name.c_str(), from.c_str(), to.c_str());
  FinishStore();  // as the run's end: deferred index writes done, the journal removed
  platform::TextFlush(platform::gConsole);
  fflush(stdout);
  return Move{result, ::testing::internal::GetCapturedStdout()};
}

// root/acc.act/p.fld holds the two folders s.fld and d.fld. The source index has the
// message's records in two letter cases (one marked, the folder's only marked one), a
// line without separators and an unterminated last line; the destination's index also
// ends without a line end.
class StoreMove : public ::testing::Test {
 protected:
  void SetUp() override {
    root = scratch.path() + "/root";
    acc = root + "/acc.act";
    p = acc + "/p.fld";
    src = p + "/s.fld";
    dst = p + "/d.fld";
    WriteFile(root + "/folder.ini", Ini("Root", '1'));
    WriteFile(acc + "/ACCT.INI", std::string(512, 'x') + "Work" + std::string(1, '\0'));
    WriteFile(acc + "/folder.ini", Ini("Acc", '0'));
    WriteFile(p + "/FOLDER.INI", Ini("P", '3'));
    WriteFile(src + "/FOLDER.INI", Ini("Source", '2'));
    WriteFile(src + "/folder.bag", Rec('1', "m2.msg") + Rec('0', "m1.msg") + "no separators m1.msg\r\n" +
                                       Rec('1', "M1.MSG") + Rec('1', "m3.msg", ""));
    WriteFile(src + "/m1.msg", "Subject: one\r\n\r\nbody\r\n");
    WriteFile(src + "/m2.msg", "Subject: two\r\n");
    WriteFile(dst + "/folder.ini", Ini("Dest", '0'));
    WriteFile(dst + "/folder.bag", Rec('1', "d1.msg", ""));
    WriteFile(dst + "/d1.msg", "Subject: d\r\n");
    OpenStoreSession(root.c_str());
    platform::ForgetDirectoryCache();
    platform::DisarmFaults();
  }
  void TearDown() override { platform::DisarmFaults(); }

  std::map<std::string, std::string> Tree() const { return ReadTree(root); }

  ScratchDir scratch;
  std::string root, acc, p, src, dst;
};

// The finished move of m1.msg, as every fault-free run must leave the store.
std::map<std::string, std::string> ExpectedAfterMove(std::map<std::string, std::string> t) {
  t["acc.act/p.fld/s.fld/folder.bag"] = Rec('1', "m2.msg") + "no separators m1.msg\r\n" + Rec('1', "m3.msg", "");
  t["acc.act/p.fld/d.fld/folder.bag"] = Rec('1', "d1.msg") + Rec('0', "m1.msg") + Rec('1', "M1.MSG");
  t["acc.act/p.fld/d.fld/m1.msg"] = t["acc.act/p.fld/s.fld/m1.msg"];
  t.erase("acc.act/p.fld/s.fld/m1.msg");
  t["acc.act/p.fld/s.fld/FOLDER.INI"] = Ini("Source", '0');
  t["acc.act/p.fld/d.fld/folder.ini"] = Ini("Dest", '2');
  t["acc.act/p.fld/FOLDER.INI"] = Ini("P", '3');  // the source's walk wrote '0', the destination's '3'
  t["acc.act/folder.ini"] = Ini("Acc", '3');
  return t;  // root/folder.ini is the root's own and stays
}

TEST_F(StoreMove, MovesRecordsFileAndMarksInOrder) {
  auto before = Tree();
  Move m = RunMove("m1.msg", src, dst);
  EXPECT_EQ(m.result, 1);
  EXPECT_EQ(m.output, "");
  EXPECT_EQ(Tree(), ExpectedAfterMove(before));
}

TEST_F(StoreMove, MessageWithoutRecordStillMoves) {
  WriteFile(src + "/lonely.msg", "x\r\n");
  auto before = Tree();
  Move m = RunMove("lonely.msg", src, dst);
  EXPECT_EQ(m.result, 1);
  EXPECT_EQ(m.output, "");
  EXPECT_EQ(ReadFile(dst + "/lonely.msg"), "x\r\n");
  EXPECT_FALSE(fs::exists(src + "/lonely.msg"));
  EXPECT_EQ(ReadFile(src + "/folder.bag"), before["acc.act/p.fld/s.fld/folder.bag"]);
  EXPECT_EQ(ReadFile(dst + "/folder.bag"), before["acc.act/p.fld/d.fld/folder.bag"]);
}

// The message is linked into the destination before any index changes: a missing message
// file stops the move before it has changed anything.
TEST_F(StoreMove, MissingMessageFileLeavesTheStoreUntouched) {
  // One report of the failed copy, nothing about the indexes.
  auto moveFailsCleanly = [&](const std::string& name) {
    Move m = RunMove(name, src, dst);
    EXPECT_EQ(m.result, 0);
    EXPECT_EQ(m.output.rfind("@DosCopy - rc = 2 ", 0), 0u) << m.output;
    EXPECT_EQ(m.output.find("@bagswap"), std::string::npos) << m.output;
  };
  fs::remove(src + "/m1.msg");
  auto before = Tree();
  moveFailsCleanly("m1.msg");
  EXPECT_EQ(Tree(), before);  // indexes in their order, marks untouched

  // A record the destination held before, whose name merely begins with the message's
  // name, stays where its file is.
  WriteFile(dst + "/folder.bag", Rec('1', "m1.msg.old"));
  WriteFile(dst + "/m1.msg.old", "old\r\n");
  WriteFile(src + "/folder.bag", Rec('1', "m1.msg"));
  before = Tree();
  moveFailsCleanly("m1.msg");
  EXPECT_EQ(Tree(), before);
  fs::remove(dst + "/m1.msg.old");
  WriteFile(dst + "/folder.bag", Rec('1', "d1.msg", ""));

  // Without records there is nothing to take back: one report, and no destination index.
  fs::remove(dst + "/folder.bag");
  before = Tree();
  moveFailsCleanly("nosuch.msg");
  EXPECT_EQ(Tree(), before);
}

TEST_F(StoreMove, RefusalsLeaveTheStoreUntouched) {
  WriteFile(dst + "/m2.msg", "other\r\n");
  fs::create_directory_symlink(src, p + "/alias.fld");
  struct Case {
    std::string name, from, to, output;
  } cases[] = {
      {"m2.msg", src, dst, "m2.msg - file exists in destination\n\n"},
      {"m1.msg", src, src, "m1.msg - file exists in destination\n\n"},
      {"gone.msg", src, src, "gone.msg - source and destination are the same folder\n\n"},
      {"gone.msg", src, p + "/alias.fld", "gone.msg - source and destination are the same folder\n\n"},
      {"gone.msg", src, p + "/../p.fld/S.FLD", "gone.msg - source and destination are the same folder\n\n"},
      {"", src, dst, " - empty message name\n\n"},
      {"m1.msg", src, "", "m1.msg - empty folder path\n\n"},
      {"../m2.msg", dst, src, "../m2.msg - not a message file name\n\n"},
      {"s.fld\\m1.msg", p, dst, "s.fld\\m1.msg - not a message file name\n\n"},
      {"..", src, dst, ".. - not a message file name\n\n"},
      {"c:m1.msg", src, dst, "c:m1.msg - not a message file name\n\n"},
      {std::string(300, 'n'), src, dst, std::string(300, 'n') + " - message path too long\n\n"},
      // The store's own files and the program's are never messages, in any letter case.
      {"folder.bag", src, dst, "folder.bag - a file of the store, not a message\n\n"},
      {"FOLDER.INI", src, dst, "FOLDER.INI - a file of the store, not a message\n\n"},
      {"Acct.Ini", acc, dst, "Acct.Ini - a file of the store, not a message\n\n"},
      {".mailsift-a1b2c3", src, dst, ".mailsift-a1b2c3 - a file of the store, not a message\n\n"},
      // Neither an account directory (by its name, or by its ACCT.INI) nor the root is a folder.
      {"m1.msg", src, acc, acc + " - an account directory is not a folder\n\n"},
      {"m1.msg", src, root + "/plain", root + "/plain - an account directory is not a folder\n\n"},
      {"x.msg", acc, dst, acc + " - an account directory is not a folder\n\n"},
      {"m1.msg", src, root, root + " - the store's root is not a folder\n\n"},
  };
  WriteFile(acc + "/x.msg", "loose\r\n");
  WriteFile(root + "/plain/ACCT.INI", std::string(512, 'x') + "Other" + std::string(1, '\0'));
  auto before = Tree();
  for (const Case& c : cases) {
    Move m = RunMove(c.name, c.from, c.to);
    EXPECT_EQ(m.result, 0) << c.name;
    EXPECT_EQ(m.output, c.output) << c.name;
    EXPECT_EQ(Tree(), before) << c.name;
  }
}

// The file keeps its name as on disk; a record the destination holds already is not
// added again; records are matched by their whole name field.
TEST_F(StoreMove, NamesAsOnDiskAndRecordsOnce) {
  fs::rename(src + "/m1.msg", src + "/M1.Msg");
  WriteFile(dst + "/folder.bag", Rec('1', "M1.MSG") + Rec('1', "m1.msg.old"));
  WriteFile(src + "/m1.msg.old", "old\r\n");
  Move m = RunMove("m1.msg", src, dst);
  EXPECT_EQ(m.result, 1) << m.output;
  EXPECT_TRUE(fs::exists(dst + "/M1.Msg"));
  EXPECT_FALSE(fs::exists(dst + "/m1.msg"));
  EXPECT_EQ(ReadFile(dst + "/folder.bag"), Rec('1', "M1.MSG") + Rec('1', "m1.msg.old") + Rec('0', "m1.msg"));
  EXPECT_EQ(ReadFile(src + "/folder.bag"), Rec('1', "m2.msg") + "no separators m1.msg\r\n" + Rec('1', "m3.msg", ""));
  EXPECT_TRUE(fs::exists(src + "/m1.msg.old"));
}

// Files the user may not write are not replaced: the move is refused before it begins.
// Files that are replaced keep their owner, group and permission bits.
TEST_F(StoreMove, PermissionsAndOwnersAreKept) {
  struct Case {
    std::string path;
    std::string report;
  } cases[] = {
      {src + "/folder.bag", "@bagswap - rc = 5 "},
      {dst + "/folder.bag", "@bagswap - rc = 5 "},
      {src + "/FOLDER.INI", "@SetFromFolderIni - rc = 5 "},
      {dst + "/folder.ini", "@SetToFolderIni - rc = 5 "},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(chmod(c.path.c_str(), 0444), 0);
    auto before = Tree();
    Move m = RunMove("m1.msg", src, dst);
    EXPECT_EQ(m.result, 0) << c.path;
    EXPECT_EQ(m.output.rfind(c.report, 0), 0u) << c.path << ": " << m.output;
    EXPECT_EQ(Tree(), before) << c.path;
    ASSERT_EQ(chmod(c.path.c_str(), 0644), 0);
  }
  // A store file that is not a regular file is never opened for reading as one.
  fs::remove(dst + "/folder.bag");
  ASSERT_EQ(mkfifo((dst + "/folder.bag").c_str(), 0600), 0);
  Move fifo = RunMove("m1.msg", src, dst);
  EXPECT_EQ(fifo.result, 0);
  EXPECT_EQ(fifo.output.rfind("@bagswap - rc = 110 ", 0), 0u) << fifo.output;
  fs::remove(dst + "/folder.bag");
  WriteFile(dst + "/folder.bag", Rec('1', "d1.msg", ""));

  ASSERT_EQ(chmod((src + "/folder.bag").c_str(), 0640), 0);
  ASSERT_EQ(chmod((dst + "/folder.ini").c_str(), 0604), 0);
  bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown((src + "/folder.bag").c_str(), 1234, 2345), 0);
    ASSERT_EQ(chown((dst + "/folder.ini").c_str(), 1234, 2345), 0);
  }
  Move m = RunMove("m1.msg", src, dst);
  EXPECT_EQ(m.result, 1) << m.output;
  struct stat bag {}, ini {};
  ASSERT_EQ(stat((src + "/folder.bag").c_str(), &bag), 0);
  ASSERT_EQ(stat((dst + "/folder.ini").c_str(), &ini), 0);
  EXPECT_EQ(bag.st_mode & 07777, 0640u);
  EXPECT_EQ(ini.st_mode & 07777, 0604u);
  if (root) {
    EXPECT_EQ(bag.st_uid, 1234u);
    EXPECT_EQ(bag.st_gid, 2345u);
    EXPECT_EQ(ini.st_uid, 1234u);
    EXPECT_EQ(ini.st_gid, 2345u);
  }
  EXPECT_EQ(ReadFile(dst + "/folder.ini"), Ini("Dest", '2'));
}

// The source's index is written after the move; records the mail client added to it
// meanwhile are kept.
TEST_F(StoreMove, DeferredWriteKeepsRecordsAddedMeanwhile) {
  platform::ForgetDirectoryCache();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(MoveMessage("m1.msg", src.c_str(), dst.c_str()), 1);
  std::string bag = ReadFile(src + "/folder.bag");
  WriteFile(src + "/folder.bag", bag + "\r\n" + Rec('0', "new.msg"));
  FinishStore();
  platform::TextFlush(platform::gConsole);
  fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(ReadFile(src + "/folder.bag"),
            Rec('1', "m2.msg") + "no separators m1.msg\r\n" + Rec('1', "m3.msg") + Rec('0', "new.msg"));
}

// A plain directory inside the store, without index or settings file, still takes a
// message: its index is made, and the missing settings file is reported.
TEST_F(StoreMove, PlainDirectoryInTheStoreIsADestination) {
  std::string plain = acc + "/plain";
  fs::create_directories(plain);
  Move m = RunMove("m1.msg", src, plain);
  EXPECT_EQ(m.result, 1);
  EXPECT_EQ(m.output.rfind("@SetToFolderIni - rc = 110 ", 0), 0u) << m.output;
  EXPECT_EQ(ReadFile(plain + "/folder.bag"), Rec('0', "m1.msg") + Rec('1', "M1.MSG"));
  EXPECT_EQ(ReadFile(plain + "/m1.msg"), "Subject: one\r\n\r\nbody\r\n");
  EXPECT_FALSE(fs::exists(root + "/.mailsift.journal"));
}

// Nothing outside the root is touched: a folder there, or one reached through a symlink
// leading out, takes no part in a move; nor does a symlink among the store files a move
// reads or replaces. Each is refused before anything changes.
TEST_F(StoreMove, FoldersOutsideTheRootAndSymlinksAreRefused) {
  std::string outside = scratch.path() + "/outside";
  fs::create_directories(outside);
  WriteFile(scratch.path() + "/precious.txt", "keep");
  struct Case {
    const char* label;
    std::function<void()> make;
    std::string to;
    const char* refusal;
  };
  const Case cases[] = {
      {"folder outside", [] {}, outside, "folder outside the store's root"},
      {"symlinked folder leading out", [&] { fs::create_directory_symlink(outside, acc + "/out.fld"); }, acc + "/out.fld",
       "folder outside the store's root"},
      {"message symlink", [&] { fs::remove(src + "/m1.msg"); fs::create_symlink(scratch.path() + "/precious.txt", src + "/m1.msg"); },
       dst, "message file is a symlink"},
      {"index symlink", [&] { fs::remove(dst + "/folder.bag"); fs::create_symlink(scratch.path() + "/precious.txt", dst + "/folder.bag"); },
       dst, "index is a symlink"},
      {"settings symlink", [&] { fs::remove(dst + "/folder.ini"); fs::create_symlink(scratch.path() + "/precious.txt", dst + "/folder.ini"); },
       dst, "settings file is a symlink"},
  };
  const std::string fresh = scratch.path() + "/fresh";
  CopyTree(root, fresh);
  for (const Case& c : cases) {
    fs::remove_all(root);
    CopyTree(fresh, root);
    fs::remove_all(outside);
    fs::create_directories(outside);
    c.make();
    auto before = Tree();
    Move m = RunMove("m1.msg", src, c.to);
    EXPECT_EQ(m.result, 0) << c.label;
    EXPECT_NE(m.output.find(c.refusal), std::string::npos) << c.label << ": " << m.output;
    EXPECT_EQ(Tree(), before) << c.label;
    EXPECT_TRUE(fs::is_empty(outside)) << c.label;
    EXPECT_EQ(ReadFile(scratch.path() + "/precious.txt"), "keep") << c.label;
    EXPECT_FALSE(fs::exists(root + "/.mailsift.journal")) << c.label;
  }
}

TEST_F(StoreMove, MissingSourceIndexIsReportedAndNothingMoves) {
  fs::remove(src + "/folder.bag");
  fs::remove(dst + "/folder.bag");
  auto before = Tree();
  Move m = RunMove("m1.msg", src, dst);
  EXPECT_EQ(m.result, 0);
  EXPECT_EQ(m.output.rfind("@bagswap - rc = 110 ", 0), 0u) << m.output;
  EXPECT_EQ(Tree(), before);  // no empty destination index either
}

TEST_F(StoreMove, DestinationWithoutIndexGetsOneAndLineEndsFollowEachFile) {
  fs::remove(dst + "/folder.bag");
  Move m = RunMove("m1.msg", src, dst);
  EXPECT_EQ(m.result, 1);
  EXPECT_EQ(ReadFile(dst + "/folder.bag"), Rec('0', "m1.msg") + Rec('1', "M1.MSG"));

  // An LF index whose last line is unterminated gets an LF before the added records;
  // the records themselves move byte for byte.
  WriteFile(dst + "/folder.bag", "x" + S + "a" + S + "y\nz" + S + "b" + S + "c");
  WriteFile(src + "/folder.bag", Rec('1', "m2.msg", "\n"));
  m = RunMove("m2.msg", src, dst);
  EXPECT_EQ(m.result, 1);
  EXPECT_EQ(ReadFile(dst + "/folder.bag"), "x" + S + "a" + S + "y\nz" + S + "b" + S + "c\n" + Rec('1', "m2.msg", "\n"));
  EXPECT_EQ(ReadFile(src + "/folder.bag"), "");
  EXPECT_EQ(ReadFile(src + "/FOLDER.INI"), Ini("Source", '0'));

  // A failed copy (there is no m4.msg) leaves the source's index as it was.
  WriteFile(src + "/folder.bag", Rec('1', "m4.msg", "\n") + "x" + S + "y" + S + "z");
  m = RunMove("m4.msg", src, dst);
  EXPECT_EQ(m.result, 0);
  EXPECT_EQ(ReadFile(src + "/folder.bag"), Rec('1', "m4.msg", "\n") + "x" + S + "y" + S + "z");
}

TEST_F(StoreMove, HostileIndexAndSettingsFiles) {
  // A 1 MB record, binary bytes, separator runs and lines without separators.
  std::string huge = "0" + S + std::string(1 << 20, 'h') + S + "m1.msg" + S + "\r\n";
  std::string binary = std::string("1\0\0", 3) + S + S + S + "m1.msgX" + S + std::string("\0\r\n", 3);
  std::string noField = S + "m1.msg\r\n";  // one separator only: never the message's
  std::string emptyField = "1" + S + S + "\r\n";
  WriteFile(src + "/folder.bag", noField + huge + emptyField + binary + "\r\n" + std::string(70000, 'q'));
  fs::remove(src + "/FOLDER.INI");
  WriteFile(dst + "/folder.ini", "no separator at all\r\nsecond\r\n");
  WriteFile(p + "/FOLDER.INI", S + "first byte only\r\n");
  Move m = RunMove("m1.msg", src, dst);
  EXPECT_EQ(m.result, 1);
  EXPECT_EQ(m.output.rfind("@SetFromFolderIni - rc = 110 ", 0), 0u) << m.output;
  EXPECT_EQ(m.output.find("@SetTo"), std::string::npos);
  // "m1.msgX" names another message; a settings line without a separator has no mark.
  EXPECT_EQ(ReadFile(src + "/folder.bag"), noField + emptyField + binary + "\r\n" + std::string(70000, 'q'));
  EXPECT_EQ(ReadFile(dst + "/folder.bag"), Rec('1', "d1.msg") + huge);
  EXPECT_EQ(ReadFile(dst + "/folder.ini"), "no separator at all\r\nsecond\r\n");
  EXPECT_EQ(ReadFile(p + "/FOLDER.INI"), S + "first byte only\r\n");
  EXPECT_FALSE(fs::exists(src + "/FOLDER.INI"));
}

TEST_F(StoreMove, WalkStopsWithoutSettingsFileOrSeparator) {
  fs::remove(acc + "/folder.ini");
  std::string rootIni = ReadFile(root + "/folder.ini");
  platform::ForgetDirectoryCache();
  EXPECT_EQ(UpdateFolderMarks(dst.c_str()), 0u);
  EXPECT_EQ(ReadFile(p + "/FOLDER.INI"), Ini("P", '0'));  // d.fld's index has no marked record
  EXPECT_EQ(ReadFile(root + "/folder.ini"), rootIni);      // above the missing one: not reached

  // A relative folder path: the walk ends when no separator is left.
  OpenStoreSession("/nonexistent");
  ASSERT_EQ(chdir(acc.c_str()), 0);
  EXPECT_EQ(UpdateFolderMarks("p.fld/s.fld"), 0u);
  EXPECT_EQ(ReadFile(src + "/FOLDER.INI"), Ini("Source", '2'));
  EXPECT_EQ(ReadFile(p + "/FOLDER.INI"), Ini("P", '3'));
  ASSERT_EQ(chdir("/"), 0);
}

// A root given with a trailing separator (as shell completion writes it) still ends the
// walk there: the root's own settings file is never rewritten, also when the folder paths
// are spelled as a lookup from that root writes them ("root//acc.act/...") or with
// backslashes, as a script may write them.
TEST_F(StoreMove, RootWithTrailingSeparatorStopsTheWalk) {
  const std::map<std::string, std::string> before = Tree();
  const std::string fixture = scratch.path() + "/fixture";
  CopyTree(root, fixture);
  std::string backslashed = root + "\\";
  for (char& c : backslashed) c = c == '/' ? '\\' : c;
  for (const std::string& top : {root, root + "/", backslashed}) {
    fs::remove_all(root);
    CopyTree(fixture, root);
    OpenStoreSession((root + "/").c_str());
    Move m = RunMove("m1.msg", top + src.substr(root.size()), top + dst.substr(root.size()));
    EXPECT_EQ(m.result, 1) << m.output;
    EXPECT_EQ(Tree(), ExpectedAfterMove(before)) << top;
  }
}

// A termination signal that arrives during a move ends the process only once the move and
// the deferred index write are done. The signal is raised just before each file operation
// of the move in turn: every run ends by the signal with the store either untouched (the
// signal came while the indexes were read, before any change) or the move complete.
TEST_F(StoreMove, TerminationSignalWaitsForTheMoveToFinish) {
  const auto before = Tree();
  const auto done = ExpectedAfterMove(before);
  const std::string fixture = scratch.path() + "/fixture";
  CopyTree(root, fixture);
  int completed = 0;
  for (unsigned nth = 1;; ++nth) {
    ASSERT_LT(nth, 60u);
    fs::remove_all(root);
    CopyTree(fixture, root);
    platform::ForgetDirectoryCache();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      platform::InstallTerminationHandlers(nullptr);
      platform::ArmCrash(nth, SIGTERM);
      MoveMessage("m1.msg", src.c_str(), dst.c_str());
      FinishStore();
      _exit(platform::CrashCalls() < nth ? 3 : 0);  // 3: the signal was never raised
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) break;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << nth << ": " << status;
    auto now = Tree();
    if (now == done) ++completed;
    EXPECT_TRUE(now == done || now == before) << "signal before operation " << nth;
  }
  EXPECT_GT(completed, 5);
}

TEST(StoreMoveLines, MarkCharAndRecordNames) {
  struct MarkCase {
    std::string line;
    std::string after;
  } marks[] = {
      {"a" + S + "b" + S + "\r\n", "a" + S + "X" + S + "\r\n"},
      {"abc\r\n", "abc\r\n"},  // no separator: all of it is the folder's name
      {"Archive" + S + "\r\n", "Archive" + S + "\r\n"},  // the only separator ends the name
      {"\r\n", "\r\n"},  // the line end is never overwritten
      {"", ""},
      {S + "rest\n", S + "rest\n"},  // nothing before the only separator
  };
  for (const MarkCase& c : marks) {
    std::string line = c.line;
    SetMarkChar(line, 'X');
    EXPECT_EQ(line, c.after);
  }
  struct NameCase {
    std::string line;
    std::string name;
    bool belongs;
  } names[] = {
      {Rec('1', "Msg0001.TXT"), "msg0001.txt", true},
      {Rec('1', "msg0001.txt.old"), "msg0001.txt", false},  // the whole field is compared
      {Rec('1', "msg0001"), "msg0001.txt", false},
      {"a" + S + "msg" + S, "msg", true},
      {"msg" + S + "\r\n", "msg", false},
      {"1" + S + S + "\r\n", "", true},
      {"", "", false},
      {"1" + S + "ms" + S + "g" + S, "ms" + S + "g", false},  // a name never runs past its field
  };
  for (const NameCase& c : names) EXPECT_EQ(RecordNamesMessage(c.line, c.name.c_str()), c.belongs) << c.line;
}

// ---- Every file operation failing in turn ----

struct FaultKind {
  platform::FaultOp op;
  const char* label;
};
constexpr FaultKind kFaultKinds[] = {
    {platform::FaultOp::Open, "open"},     {platform::FaultOp::Read, "read"},
    {platform::FaultOp::Write, "write"},   {platform::FaultOp::Rename, "rename"},
    {platform::FaultOp::Link, "link"},     {platform::FaultOp::Copy, "copy"},
    {platform::FaultOp::Unlink, "unlink"},
};

std::string FileNameOf(const std::string& path) {
  std::string name = fs::path(path).filename().string();
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}
bool IsIndex(const std::string& path) { return FileNameOf(path) == "folder.bag"; }
bool IsSettings(const std::string& path) { return FileNameOf(path) == "folder.ini"; }

std::multiset<std::string> Lines(const std::string& text) {
  std::multiset<std::string> lines;
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    std::string line = text.substr(pos, end - pos);
    if (line.back() != '\n') line += "\r\n";  // an unterminated last line may gain its end
    lines.insert(line);
    pos = end;
  }
  return lines;
}

// Nothing lost: every index record of the fixture is in some folder's index, and every
// message file is, byte for byte, in some folder.
void ExpectNothingLost(const std::map<std::string, std::string>& fixture,
                       const std::map<std::string, std::string>& now, const std::string& what) {
  std::multiset<std::string> records;
  std::set<std::pair<std::string, std::string>> messages;  // (file name, bytes)
  for (const auto& [path, bytes] : now) {
    EXPECT_EQ(path.find(".mailsift-"), std::string::npos) << what << ": temporary left: " << path;
    if (IsIndex(path)) {
      for (const std::string& l : Lines(bytes)) records.insert(l);
    } else {
      messages.insert({fs::path(path).filename().string(), bytes});
    }
  }
  for (const auto& [path, bytes] : fixture) {
    if (IsIndex(path)) {
      for (const std::string& l : Lines(bytes)) EXPECT_GE(records.count(l), 1u) << what << ": record " << l;
    } else if (path.size() > 4 && path.substr(path.size() - 4) == ".msg") {
      EXPECT_TRUE(messages.count({fs::path(path).filename().string(), bytes})) << what << ": message " << path;
    }
  }
}

// A settings file rewritten by one walk but not the next holds some mark in between.
bool SomeMarkOf(const std::string& now, const std::string& done) {
  if (now.size() != done.size()) return false;
  size_t differ = 0;
  for (size_t i = 0; i < now.size(); ++i) {
    if (now[i] != done[i] && (++differ > 1 || std::strchr("023", now[i]) == nullptr)) return false;
  }
  return true;
}

// The store as the move's outcome allows it: a refused move leaves every file as it was
// (records taken back may stand in another order); a done move leaves every file as the
// fault-free run does, except settings files that kept their old content (a reported or a
// skipped rewrite) and a source message file whose delete failed.
void ExpectOutcome(const Move& m, const std::map<std::string, std::string>& before,
                   const std::map<std::string, std::string>& done,
                   const std::map<std::string, std::string>& now, const std::string& what) {
  std::set<std::string> paths;
  for (const auto& e : before) paths.insert(e.first);
  for (const auto& e : done) paths.insert(e.first);
  for (const auto& e : now) paths.insert(e.first);
  bool reportedOwnFiles = false;
  for (const std::string& path : paths) {
    auto at = [&](const std::map<std::string, std::string>& t) {
      auto it = t.find(path);
      return it == t.end() ? std::string("<none>") : it->second;
    };
    std::string b = at(before), d = at(done), n = at(now);
    if (m.result == 0) {
      if (IsIndex(path)) {
        EXPECT_EQ(Lines(n), Lines(b)) << what << ": " << path;
      } else {
        EXPECT_EQ(n, b) << what << ": " << path;
      }
      continue;
    }
    bool settings = IsSettings(path);
    bool sourceMessage = path == "acc.act/p.fld/s.fld/m1.msg";
    if (n == d) continue;
    EXPECT_TRUE((settings && (n == b || SomeMarkOf(n, d))) || (sourceMessage && n == b)) << what << ": " << path << "\n" << n;
    if (path.find("s.fld/") != std::string::npos || path.find("d.fld/") != std::string::npos) reportedOwnFiles = true;
  }
  if (reportedOwnFiles || m.result == 0) {
    EXPECT_NE(m.output.find('@'), std::string::npos) << what << ": a failure left unreported";
  }
}

TEST_F(StoreMove, SettingsFileThatCannotBeMadeAnewIsAWriteFault) {
  // Opens: the root's lock, both indexes read, the journal, the destination's index
  // appended to, the source's settings file read, then its replacement, which its
  // directory refuses.
  platform::ArmFault(platform::FaultOp::Open, 7, platform::kAccessDenied);
  auto before = Tree();
  Move m = RunMove("m1.msg", src, dst);
  EXPECT_EQ(m.result, 1);
  EXPECT_EQ(m.output.rfind("@SetFromFolderIni - rc = 29 ", 0), 0u) << m.output;
  auto expected = ExpectedAfterMove(before);
  expected["acc.act/p.fld/s.fld/FOLDER.INI"] = before["acc.act/p.fld/s.fld/FOLDER.INI"];
  EXPECT_EQ(Tree(), expected);
}

// The source's index is written after the move, at the run's end. When that write fails,
// the run trusts its memory no more: the end of the run mends the move from the disk and
// the journal, as the next run would, and removes the journal.
TEST_F(StoreMove, FailedDeferredSourceWriteIsMendedFromTheJournal) {
  const auto before = Tree();
  platform::ForgetDirectoryCache();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(MoveMessage("m1.msg", src.c_str(), dst.c_str()), 1);
  platform::ArmFault(platform::FaultOp::Rename, 1, platform::kDiskFull);
  FinishStore();
  platform::TextFlush(platform::gConsole);
  fflush(stdout);
  std::string output = ::testing::internal::GetCapturedStdout();
  platform::DisarmFaults();
  EXPECT_EQ(output.rfind("@bagswap - rc = 112 ", 0), 0u) << output;
  EXPECT_FALSE(fs::exists(root + "/.mailsift.journal"));
  EXPECT_EQ(Tree(), ExpectedAfterMove(before));
}

// A message moved again while the journal names it (back where it came from) waits for
// the journal's lines to be let go: no two lines ever name it. A journal that cannot be
// emptied then refuses the move, and the run's end mends from the journal.
TEST_F(StoreMove, JournalNeverNamesAMessageTwice) {
  const std::string journal = root + "/.mailsift.journal";
  const std::string real = fs::canonical(root).string();
  auto linesNaming = [&](const std::string& name) {
    int n = 0;
    for (const MoveIntent& m : ParseJournalText(ReadFile(journal), real).moves) n += m.name == name ? 1 : 0;
    return n;
  };
  platform::ForgetDirectoryCache();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(MoveMessage("m1.msg", src.c_str(), dst.c_str()), 1);
  EXPECT_EQ(linesNaming("m1.msg"), 1);
  EXPECT_EQ(MoveMessage("m1.msg", dst.c_str(), src.c_str()), 1);
  EXPECT_EQ(linesNaming("m1.msg"), 1);
  EXPECT_EQ(MoveMessage("m2.msg", src.c_str(), dst.c_str()), 1);
  platform::ArmFault(platform::FaultOp::Rename, 1, platform::kDiskFull);
  EXPECT_EQ(MoveMessage("m2.msg", dst.c_str(), src.c_str()), 0);
  EXPECT_EQ(linesNaming("m2.msg"), 1);
  platform::DisarmFaults();
  FinishStore();
  platform::TextFlush(platform::gConsole);
  fflush(stdout);
  std::string output = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find("@journal - rc = 29 "), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_TRUE(fs::exists(src + "/m1.msg"));
  EXPECT_TRUE(fs::exists(dst + "/m2.msg"));
  EXPECT_FALSE(fs::exists(src + "/m2.msg"));
  std::string srcBag = ReadFile(src + "/folder.bag"), dstBag = ReadFile(dst + "/folder.bag");
  EXPECT_NE(srcBag.find(Rec('0', "m1.msg")), std::string::npos) << srcBag;
  EXPECT_EQ(srcBag.find(Rec('1', "m2.msg")), std::string::npos) << srcBag;
  EXPECT_EQ(dstBag, Rec('1', "d1.msg") + Rec('1', "m2.msg")) << dstBag;
}

TEST_F(StoreMove, EverySingleFileFaultKeepsTheStoreWhole) {
  const auto fixture = Tree();
  const std::string fixtureCopy = scratch.path() + "/fixture";
  CopyTree(root, fixtureCopy);
  const auto done = ExpectedAfterMove(fixture);
  int runs = 0;
  for (bool linksRefused : {false, true}) {
    for (const FaultKind& kind : kFaultKinds) {
      for (unsigned nth = 1;; ++nth) {
        ASSERT_LT(nth, 40u);
        fs::remove_all(root);
        CopyTree(fixtureCopy, root);
        platform::ForgetDirectoryCache();
        platform::DisarmFaults();
        if (linksRefused) platform::ArmFault(platform::FaultOp::Link, 1, platform::kFaultLinksRefused);
        if (!(linksRefused && kind.op == platform::FaultOp::Link)) {
          platform::ArmFault(kind.op, nth, platform::kDiskFull);
        }
        Move m = RunMove("m1.msg", src, dst);
        bool fired = platform::FaultCalls(kind.op) >= nth && !(linksRefused && kind.op == platform::FaultOp::Link);
        platform::DisarmFaults();
        // A deferred index write that failed leaves the journal for the next run to mend.
        if (fs::exists(root + "/.mailsift.journal")) {
          EXPECT_NE(m.output.find('@'), std::string::npos) << kind.label << nth << ": journal left unreported";
          RecoverBeforeRun(root.c_str());
          FinishStore();
          EXPECT_FALSE(fs::exists(root + "/.mailsift.journal"));
        }
        std::string what = std::string(kind.label) + " #" + std::to_string(nth) +
                           (linksRefused ? " (copying)" : " (linking)");
        auto now = Tree();
        ExpectNothingLost(fixture, now, what);
        ExpectOutcome(m, fixture, done, now, what);
        if (!fired) {
          EXPECT_EQ(m.result, 1) << what;
          EXPECT_EQ(now, done) << what;
          break;
        }
        ++runs;
      }
    }
  }
  EXPECT_GT(runs, 20);
}

}  // namespace

namespace {

// A record the mail client adds under a moved message's name while the run goes on is
// another record, and kept: the deferred write of the source keeps it where it is; after
// a failed write or a memory fault the run mends from the journal, which puts it with its
// message file.
TEST_F(StoreMove, RecordAddedByTheClientDuringTheRunIsKept) {
  const std::string client = Rec('1', "m1.msg").replace(2, 7, "CLIENT!");
  for (bool distrust : {false, true}) {
    fs::remove_all(root);
    SetUp();
    const auto before = Tree();
    platform::ForgetDirectoryCache();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(MoveMessage("m1.msg", src.c_str(), dst.c_str()), 1);
    std::string bag = ReadFile(src + "/folder.bag");
    WriteFile(src + "/folder.bag", bag + "\r\n" + client);
    if (distrust) DistrustMemory();
    FinishStore();
    platform::TextFlush(platform::gConsole);
    fflush(stdout);
    ::testing::internal::GetCapturedStdout();
    auto expected = ExpectedAfterMove(before);
    if (distrust) {  // the recovery puts every record of the message with its file
      expected["acc.act/p.fld/d.fld/folder.bag"] += client;
      expected["acc.act/p.fld/s.fld/folder.bag"] += "\r\n";
    } else {
      expected["acc.act/p.fld/s.fld/folder.bag"] = Rec('1', "m2.msg") + "no separators m1.msg\r\n" + Rec('1', "m3.msg") + client;
    }
    EXPECT_EQ(Tree(), expected) << (distrust ? "mended from the journal" : "from memory");
  }
}

}  // namespace

// Within one run a folder is looked at once per move: a folder put away between two moves,
// with a link to it (now outside the root) or another directory in its place, is taken
// anew from its path, never reached through the link nor kept as the run first found it.
TEST_F(StoreMove, FolderReplacedBetweenMovesIsTakenAnew) {
  const std::string outside = scratch.path() + "/outside";
  const std::string fresh = scratch.path() + "/fresh";
  CopyTree(root, fresh);
  struct Case {
    const char* label;
    std::function<void()> replace;  // after the first move
    const char* refusal;            // of the second move, or nullptr: it goes to the new folder
    std::string secondTo;           // the destination as the second move spells it
  };
  auto linkLeft = [&] { fs::rename(dst, outside + "/d.fld"); fs::create_directory_symlink(outside + "/d.fld", dst); };
  const Case cases[] = {
      {"moved out, link left", linkLeft, "folder outside the store's root", dst},
      // A spelling the run has not looked at before has no earlier look to compare with.
      {"moved out, link left, spelled with a dot", linkLeft, "folder outside the store's root", p + "/./d.fld"},
      {"moved out, link left, spelled in capitals", linkLeft, "folder outside the store's root", p + "/D.FLD"},
      {"link to another folder outside", [&] { fs::rename(dst, p + "/old.fld"); fs::create_directory_symlink(outside, dst); },
       "folder outside the store's root", dst},
      {"renamed, new folder made", [&] { fs::rename(dst, p + "/old.fld"); fs::create_directories(dst); WriteFile(dst + "/folder.ini", Ini("New", '0')); },
       nullptr, dst},
      // Each folder's path still leads to its directory, now through the link.
      {"account moved out, link left", [&] { fs::rename(acc, outside + "/acc.act"); fs::create_directory_symlink(outside + "/acc.act", acc); },
       "folder replaced during the run: not moved", dst},
  };
  platform::TrustFolderLooks(true);  // as in a run: each folder looked at once per move
  for (const Case& c : cases) {
    fs::remove_all(root);
    CopyTree(fresh, root);
    fs::remove_all(outside);
    fs::create_directories(outside);
    platform::ForgetDirectoryCache();
    ::testing::internal::CaptureStdout();
    int first = MoveMessage("m1.msg", src.c_str(), dst.c_str());
    c.replace();
    auto outsideBefore = ReadTree(outside);
    int second = MoveMessage("m2.msg", src.c_str(), c.secondTo.c_str());
    ::testing::internal::CaptureStderr();
    FinishStore();
    ::testing::internal::GetCapturedStderr();
    platform::TextFlush(platform::gConsole);
    fflush(stdout);
    std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(first, 1) << c.label;
    if (c.refusal != nullptr) {
      EXPECT_EQ(second, 0) << c.label;
      EXPECT_NE(output.find(c.refusal), std::string::npos) << c.label << ": " << output;
      EXPECT_EQ(ReadTree(outside), outsideBefore) << c.label;
      EXPECT_TRUE(fs::exists(src + "/m2.msg")) << c.label;
    } else {
      EXPECT_EQ(second, 1) << c.label << ": " << output;
      EXPECT_TRUE(fs::exists(dst + "/m2.msg")) << c.label;
      EXPECT_TRUE(fs::exists(p + "/old.fld/m1.msg")) << c.label;
      EXPECT_NE(ReadFile(dst + "/folder.bag").find("m2.msg"), std::string::npos) << c.label;
    }
    // The first move is whole: its record left the source, unless the source now lies
    // outside the root (its index is not written there, and keeps the record).
    bool sourceOutside = fs::is_symlink(acc);
    EXPECT_EQ(ReadFile(src + "/folder.bag").find(S + "m1.msg" + S) == std::string::npos, !sourceOutside) << c.label;
  }
  platform::TrustFolderLooks(false);
}

// A source folder replaced while its removals wait (renamed away and a copy taken before
// the move restored in its place): the removals belong to the directory renamed away, and
// the end of the run takes none of them out of the restored folder's index by their bytes.
TEST_F(StoreMove, RemovalsPendingForAReplacedFolderStayWithIt) {
  const std::string backup = scratch.path() + "/backup";
  CopyTree(src, backup);
  const std::string restoredBag = ReadFile(src + "/folder.bag");
  platform::TrustFolderLooks(true);
  platform::ForgetDirectoryCache();
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(MoveMessage("m1.msg", src.c_str(), dst.c_str()), 1);
  fs::rename(src, p + "/old.fld");
  fs::rename(backup, src);
  platform::TrustFolderLooks(false);  // as the run's end leaves it: every handle let go
  platform::ForgetDirectoryCache();
  FinishStore();
  platform::TextFlush(platform::gConsole);
  fflush(stdout);
  ::testing::internal::GetCapturedStdout();
  std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ReadFile(src + "/folder.bag"), restoredBag);
  EXPECT_TRUE(fs::exists(src + "/m1.msg"));
  EXPECT_TRUE(fs::exists(dst + "/m1.msg"));
  EXPECT_NE(ReadFile(dst + "/folder.bag").find(S + "m1.msg" + S), std::string::npos);
  EXPECT_NE(errors.find(src + ": folder replaced during the run: 2 records of messages moved out of it stay"), std::string::npos) << "[" << errors << "]";
  EXPECT_FALSE(fs::exists(root + "/.mailsift.journal"));
}
