// The move journal as input: hostile and damaged journals are refused with nothing
// touched (inside the store or outside it), torn lines cost no later move, and the
// recovery cuts back only the bytes its own move appended.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/path_resolve.h"
#include "platform/signals.h"
#include "store/move_journal.h"
#include "store/store_session.h"
#include "tests/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const std::string S(1, '\xDE');

std::string Rec(const std::string& name) { return "1" + S + "subject of " + name + S + name + S + "\r\n"; }

// base/store: w.act with folders i.fld (m1, m2) and s.fld (s1); base/outside with a
// precious file and a folder of its own.
struct Fixture {
  ScratchDir scratch;
  std::string base, root, real, outside;
  Fixture() {
    base = fs::canonical(scratch.path()).string();
    root = base + "/store";
    outside = base + "/outside";
    WriteFile(root + "/w.act/ACCT.INI", std::string(512, '\0') + "Work" + std::string(1, '\0'));
    for (const char* f : {"i.fld", "s.fld", "t.fld"}) WriteFile(root + "/w.act/" + f + "/FOLDER.INI", std::string(f) + S + "7" + S + "0" + S + "\r\n");
    WriteFile(root + "/w.act/i.fld/m1.msg", "Subject: one\r\n");
    WriteFile(root + "/w.act/i.fld/m2.msg", "Subject: two\r\n");
    WriteFile(root + "/w.act/i.fld/folder.bag", Rec("m1.msg") + Rec("m2.msg"));
    WriteFile(root + "/w.act/s.fld/s1.msg", "Subject: s\r\n");
    WriteFile(root + "/w.act/s.fld/folder.bag", Rec("s1.msg"));
    WriteFile(root + "/w.act/t.fld/folder.bag", "");
    WriteFile(outside + "/precious.txt", "keep me");
    WriteFile(outside + "/o.fld/folder.bag", Rec("precious.txt"));
    real = root;
    platform::ForgetDirectoryCache();
  }
  // A move of name from i.fld to s.fld as a run would journal it.
  MoveIntent Move(const std::string& name, const std::string& from = "w.act/i.fld",
                  const std::string& to = "w.act/s.fld") const {
    MoveIntent m;
    m.name = name;
    m.from = from;
    m.to = to;
    m.toSizeBefore = Rec("s1.msg").size();
    m.appended = Rec(name);
    m.toSizeAfter = m.toSizeBefore + m.appended.size();
    return m;
  }
  std::string Journal() const { return root + "/.mailsift.journal"; }
  std::map<std::string, std::string> All() const { return ReadTree(base); }
};

// Each journal is refused as a whole: the recovery exits 13, and not one byte changes in
// the store or beside it (the journal stays for the user to look at).
TEST(StoreJournal, HostileJournalsAreRefusedWithNothingTouched) {
  struct Case {
    const char* label;
    std::function<std::string(const Fixture&)> journal;
  };
  auto lines = [](const Fixture& f, std::initializer_list<MoveIntent> moves) {
    std::string text = JournalHeaderLine(f.real);
    for (const MoveIntent& m : moves) text += JournalMoveLine(m);
    return text;
  };
  const Case cases[] = {
      {"name leading out", [&](const Fixture& f) { return lines(f, {f.Move("../../../outside/precious.txt")}); }},
      {"name that is a store file", [&](const Fixture& f) { return lines(f, {f.Move("folder.bag")}); }},
      {"name with a backslash", [&](const Fixture& f) { return lines(f, {f.Move("..\\m1.msg")}); }},
      {"folder with ..", [&](const Fixture& f) { return lines(f, {f.Move("precious.txt", "../outside/o.fld")}); }},
      {"absolute folder", [&](const Fixture& f) { return lines(f, {f.Move("precious.txt", f.outside + "/o.fld")}); }},
      {"folder with a backslash", [&](const Fixture& f) { return lines(f, {f.Move("m1.msg", "w.act\\i.fld")}); }},
      {"symlink leading out",
       [&](const Fixture& f) {
         fs::create_directory_symlink(f.outside + "/o.fld", f.root + "/w.act/x.fld");
         return lines(f, {f.Move("precious.txt", "w.act/x.fld")});
       }},
      {"the root as a folder", [&](const Fixture& f) { return lines(f, {f.Move("m1.msg", "w.act/i.fld", "w.act")}); }},
      {"missing folder", [&](const Fixture& f) { return lines(f, {f.Move("m1.msg", "w.act/i.fld", "w.act/gone.fld")}); }},
      {"sizes that do not match the records",
       [&](const Fixture& f) {
         MoveIntent m = f.Move("m1.msg");
         m.toSizeAfter += 1;
         return lines(f, {m});
       }},
      {"another store's journal (a copy)",
       [&](const Fixture& f) { return JournalHeaderLine(f.base + "/original") + JournalMoveLine(f.Move("m1.msg")); }},
      {"a good line, then a hostile one",
       [&](const Fixture& f) { return lines(f, {f.Move("m1.msg"), f.Move("precious.txt", "../outside/o.fld")}); }},
      {"the format of an older version",
       [&](const Fixture& f) {
         std::string i = f.root + "/w.act/i.fld", s = f.root + "/w.act/s.fld";
         return "M 6:m1.msg " + std::to_string(i.size()) + ":" + i + " " + std::to_string(s.size()) + ":" + s + " 0 0\n";
       }},
      {"one folder under two paths",
       [&](const Fixture& f) {
         fs::create_directory_symlink("i.fld", f.root + "/w.act/x.fld");
         return lines(f, {f.Move("m2.msg", "w.act/i.fld", "w.act/x.fld")});
       }},
      {"a journal that is a symlink",
       [&](const Fixture& f) {
         WriteFile(f.outside + "/j", lines(f, {f.Move("m1.msg")}));
         fs::create_symlink(f.outside + "/j", f.Journal());
         return std::string();
       }},
  };
  for (const Case& c : cases) {
    Fixture f;
    // The first move half done (linked into s.fld): a recovery would change the store.
    ASSERT_EQ(link((f.root + "/w.act/i.fld/m1.msg").c_str(), (f.root + "/w.act/s.fld/m1.msg").c_str()), 0);
    std::string text = c.journal(f);
    if (!text.empty()) WriteFile(f.Journal(), text);
    auto before = f.All();
    testing::internal::CaptureStderr();
    int code = RecoverOnly(f.root.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, static_cast<int>(platform::kInvalidData)) << c.label << ": " << err;
    EXPECT_EQ(f.All(), before) << c.label;
    EXPECT_NE(err.find("refused"), std::string::npos) << c.label << ": " << err;
    EXPECT_NE(err.find("--check-store"), std::string::npos) << c.label << ": " << err;
  }
}

// A line torn in the middle (damaged) is reported with its number and skipped; the moves
// after it are mended, and a torn last line (a move that never began) is dropped.
TEST(StoreJournal, TornLinesCostNoLaterMove) {
  Fixture f;
  std::string i = f.root + "/w.act/i.fld", s = f.root + "/w.act/s.fld";
  // m2 was linked and its record appended, then the run was killed.
  ASSERT_EQ(link((i + "/m2.msg").c_str(), (s + "/m2.msg").c_str()), 0);
  WriteFile(s + "/folder.bag", Rec("s1.msg") + Rec("m2.msg"));
  std::string damaged = JournalMoveLine(f.Move("m1.msg"));
  damaged[4] ^= 1;
  WriteFile(f.Journal(), JournalHeaderLine(f.real) + damaged + JournalMoveLine(f.Move("m2.msg")) + "M half a li");
  testing::internal::CaptureStderr();
  int code = RecoverOnly(f.root.c_str());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 0) << err;
  EXPECT_NE(err.find(".mailsift.journal line 2: skipped"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(i + "/m2.msg"));
  EXPECT_EQ(ReadFile(i + "/folder.bag"), Rec("m1.msg"));
  EXPECT_EQ(ReadFile(s + "/folder.bag"), Rec("s1.msg") + Rec("m2.msg"));
  EXPECT_FALSE(fs::exists(f.Journal()));
}

// An append cut short is cut back only over its own bytes: a record the mail client
// added after the crash, whatever the index's size, is kept.
TEST(StoreJournal, RecoveryCutsBackOnlyItsOwnBytes) {
  struct Case {
    const char* label;
    std::string tail;  // what follows s1's record in s.fld's index after the crash
    std::string kept;  // what must follow it after the recovery
    std::string claimed = std::string();  // the journal's appended bytes from the index's start, if not its own
  };
  const std::string own = Rec("m1.msg");
  const std::string client = "0" + S + "new" + S + "n.msg" + S + "\r\n";
  const Case cases[] = {
      {"own append torn", own.substr(0, 9), ""},
      {"client record as long as a torn append", client.substr(0, 9), client.substr(0, 9)},
      {"client record after the whole append", own + client, client},
      // The journal claims the index's last record as the start of its own append.
      {"a record the source lacks claimed as appended", own.substr(0, 9), "", Rec("s1.msg") + own},
  };
  for (const Case& c : cases) {
    Fixture f;
    std::string i = f.root + "/w.act/i.fld", s = f.root + "/w.act/s.fld";
    ASSERT_EQ(link((i + "/m1.msg").c_str(), (s + "/m1.msg").c_str()), 0);
    WriteFile(s + "/folder.bag", Rec("s1.msg") + c.tail);
    MoveIntent m = f.Move("m1.msg");
    if (!c.claimed.empty()) {
      m.toSizeBefore = 0;
      m.appended = c.claimed;
      m.toSizeAfter = c.claimed.size();
    }
    WriteFile(f.Journal(), JournalHeaderLine(f.real) + JournalMoveLine(m));
    testing::internal::CaptureStderr();
    RecoverOnly(f.root.c_str());
    testing::internal::GetCapturedStderr();
    std::string index = ReadFile(s + "/folder.bag");
    EXPECT_EQ(index.rfind(Rec("s1.msg"), 0), 0u) << c.label << ": " << index;
    EXPECT_NE(index.find(c.kept), std::string::npos) << c.label << ": " << index;
    // Whichever way the move went, the message is in one folder with its record there.
    bool inSource = fs::exists(i + "/m1.msg"), inDest = fs::exists(s + "/m1.msg");
    EXPECT_NE(inSource, inDest) << c.label;
    std::string holder = ReadFile((inSource ? i : s) + "/folder.bag");
    EXPECT_NE(holder.find(own), std::string::npos) << c.label << ": " << holder;
    EXPECT_FALSE(fs::exists(f.Journal())) << c.label;
  }
}

// A termination signal stops the recovery at once, between two moves: the journal stays
// for the next attempt, and the process ends by the signal (exit 143 for SIGTERM).
TEST(StoreJournal, TerminationStopsTheRecoveryAndKeepsTheJournal) {
  Fixture f;
  ASSERT_EQ(link((f.root + "/w.act/i.fld/m1.msg").c_str(), (f.root + "/w.act/s.fld/m1.msg").c_str()), 0);
  WriteFile(f.Journal(), JournalHeaderLine(f.real) + JournalMoveLine(f.Move("m1.msg")));
  auto before = f.All();
  pid_t child = fork();
  if (child == 0) {
    platform::InstallTerminationHandlers(nullptr);
    platform::BeginCriticalSection();  // the signal is held, as it is while a recovery runs
    raise(SIGTERM);
    RecoverOnly(f.root.c_str());
    platform::EndCriticalSection();  // the held signal acts here
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(f.All(), before);
  testing::internal::CaptureStderr();
  EXPECT_EQ(RecoverOnly(f.root.c_str()), 0);
  testing::internal::GetCapturedStderr();
  // Its record never reached the destination: the move is undone.
  EXPECT_TRUE(fs::exists(f.root + "/w.act/i.fld/m1.msg"));
  EXPECT_FALSE(fs::exists(f.root + "/w.act/s.fld/m1.msg"));
  EXPECT_FALSE(fs::exists(f.Journal()));
}

// A message in the destination whose records neither index holds (the source was written
// without them, the destination's write was lost) gets them back from the journal, without
// the line end its rewrite had put before them.
TEST(StoreJournal, RecordsInNeitherIndexComeBackFromTheJournal) {
  Fixture f;
  std::string i = f.root + "/w.act/i.fld", s = f.root + "/w.act/s.fld";
  std::string unterminated = Rec("s1.msg").substr(0, Rec("s1.msg").size() - 2);
  WriteFile(s + "/folder.bag", unterminated);
  fs::rename(i + "/m1.msg", s + "/m1.msg");
  WriteFile(i + "/folder.bag", Rec("m2.msg"));
  MoveIntent m = f.Move("m1.msg");
  m.toSizeBefore = unterminated.size();
  m.appended = "\r\n" + Rec("m1.msg");
  m.toSizeAfter = m.toSizeBefore + m.appended.size();
  WriteFile(f.Journal(), JournalHeaderLine(f.real) + JournalMoveLine(m));
  testing::internal::CaptureStderr();
  EXPECT_EQ(RecoverOnly(f.root.c_str()), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(ReadFile(s + "/folder.bag"), Rec("s1.msg") + Rec("m1.msg"));
  EXPECT_EQ(ReadFile(i + "/folder.bag"), Rec("m2.msg"));
  EXPECT_FALSE(fs::exists(f.Journal()));
}

// States the recovery cannot judge are reported before anything changes: a move it leaves
// as it is neither cuts an index nor counts as mended, and the journal stays. A whole store
// then lets --check-store --repair settle the journal.
TEST(StoreJournal, MovesLeftAloneChangeNothing) {
  struct Case {
    const char* label;
    std::function<MoveIntent(Fixture&)> state;  // makes the state, gives the journal's line
  };
  const Case cases[] = {
      {"message in neither folder whose line claims the destination's records",
       [](Fixture& f) {
         // i.fld's second record, and one byte more, claimed as the appended bytes.
         MoveIntent m = f.Move("gone.msg", "w.act/s.fld", "w.act/i.fld");
         m.toSizeBefore = Rec("m1.msg").size();
         m.appended = Rec("m2.msg") + "X";
         m.toSizeAfter = m.toSizeBefore + m.appended.size();
         return m;
       }},
      {"two different files of the name",
       [](Fixture& f) {
         WriteFile(f.root + "/w.act/s.fld/m1.msg", "Subject: another\r\n");
         MoveIntent m = f.Move("m1.msg");
         m.toSizeBefore = 0;
         m.appended = Rec("s1.msg") + "X";
         m.toSizeAfter = m.appended.size();
         return m;
       }},
  };
  for (const Case& c : cases) {
    Fixture f;
    MoveIntent m = c.state(f);
    WriteFile(f.Journal(), JournalHeaderLine(f.real) + JournalMoveLine(m));
    auto before = f.All();
    testing::internal::CaptureStderr();
    int code = RecoverOnly(f.root.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, static_cast<int>(platform::kInvalidData)) << c.label << ": " << err;
    EXPECT_EQ(err.find("interrupted move"), std::string::npos) << c.label << ": " << err;
    EXPECT_EQ(f.All(), before) << c.label;
  }
  // The first state once more: every message is in one folder with its record, so the
  // repair removes the journal, and runs go on.
  Fixture f;
  WriteFile(f.Journal(), JournalHeaderLine(f.real) + JournalMoveLine(cases[0].state(f)));
  RunResult repair = RunMailsift({"--check-store", "--repair", "/r" + f.root}, f.base);
  EXPECT_EQ(repair.exitCode, 0) << repair.output;
  EXPECT_NE(repair.output.find("repaired: store root: .mailsift.journal"), std::string::npos) << repair.output;
  EXPECT_FALSE(fs::exists(f.Journal()));
  EXPECT_EQ(ReadFile(f.root + "/w.act/i.fld/folder.bag"), Rec("m1.msg") + Rec("m2.msg"));
}

// Journals of an older version named one message in several lines (moved on, or a new
// file under a name a move gave up), and a folder under two paths: each state is mended
// with every message in one folder and its records there, nothing else lost or added.
TEST(StoreJournal, OneMessageInSeveralLines) {
  const std::string other = "1" + S + "another" + S + "m1.msg" + S + "\r\n";
  struct Case {
    const char* label;
    std::function<std::vector<MoveIntent>(Fixture&)> state;
    std::map<std::string, std::string> after;  // every message file and index below w.act
  };
  auto into = [](MoveIntent m, size_t before) {
    m.toSizeBefore = before;
    m.toSizeAfter = before + m.appended.size();
    return m;
  };
  const std::string i = "w.act/i.fld/", s = "w.act/s.fld/", t = "w.act/t.fld/";
  // m1 moved on from the Inbox through Sorted to t, both moves made; Sorted's index still
  // holds its record, or was written anew without it.
  auto movedOn = [=](bool middleHoldsIt) {
    return [=](Fixture& f) {
      fs::rename(f.root + "/" + i + "m1.msg", f.root + "/" + t + "m1.msg");
      if (middleHoldsIt) WriteFile(f.root + "/" + s + "folder.bag", Rec("s1.msg") + Rec("m1.msg"));
      WriteFile(f.root + "/" + t + "folder.bag", Rec("m1.msg"));
      return std::vector<MoveIntent>{f.Move("m1.msg"), into(f.Move("m1.msg", "w.act/s.fld", "w.act/t.fld"), 0)};
    };
  };
  const std::map<std::string, std::string> inT = {
      {i + "m2.msg", "Subject: two\r\n"}, {i + "folder.bag", Rec("m2.msg")}, {s + "s1.msg", "Subject: s\r\n"},
      {s + "folder.bag", Rec("s1.msg")},    {t + "m1.msg", "Subject: one\r\n"}, {t + "folder.bag", Rec("m1.msg")}};
  const Case cases[] = {
      {"moved on, then killed", movedOn(true), inT},
      {"moved on, the middle folder's index written anew", movedOn(false), inT},
      {"moved on, killed after the second link",
       [&](Fixture& f) {
         fs::rename(f.root + "/" + i + "m1.msg", f.root + "/" + s + "m1.msg");
         fs::create_hard_link(f.root + "/" + s + "m1.msg", f.root + "/" + t + "m1.msg");
         WriteFile(f.root + "/" + s + "folder.bag", Rec("s1.msg") + Rec("m1.msg"));
         return std::vector<MoveIntent>{f.Move("m1.msg"), into(f.Move("m1.msg", "w.act/s.fld", "w.act/t.fld"), 0)};
       },
       {{i + "m2.msg", "Subject: two\r\n"}, {i + "folder.bag", Rec("m2.msg")},
        {s + "s1.msg", "Subject: s\r\n"}, {s + "m1.msg", "Subject: one\r\n"},
        {s + "folder.bag", Rec("s1.msg") + Rec("m1.msg")}, {t + "folder.bag", ""}}},
      {"a name given up, then taken by another file",
       [&](Fixture& f) {
         fs::rename(f.root + "/" + i + "m1.msg", f.root + "/" + s + "m1.msg");
         WriteFile(f.root + "/" + s + "folder.bag", Rec("s1.msg") + Rec("m1.msg"));
         WriteFile(f.root + "/" + i + "m1.msg", "Subject: another\r\n");
         WriteFile(f.root + "/" + i + "folder.bag", Rec("m1.msg") + Rec("m2.msg") + other);
         WriteFile(f.root + "/" + t + "folder.bag", other);
         MoveIntent back = f.Move("m1.msg", "w.act/t.fld", "w.act/i.fld");
         back.appended = other;
         return std::vector<MoveIntent>{f.Move("m1.msg"), into(back, 2 * Rec("m1.msg").size())};
       },
       {{i + "m1.msg", "Subject: another\r\n"}, {i + "m2.msg", "Subject: two\r\n"},
        {i + "folder.bag", Rec("m2.msg") + other}, {s + "s1.msg", "Subject: s\r\n"},
        {s + "m1.msg", "Subject: one\r\n"}, {s + "folder.bag", Rec("s1.msg") + Rec("m1.msg")},
        {t + "folder.bag", ""}}},
      {"names that differ only in case",
       [&](Fixture& f) {
         fs::rename(f.root + "/" + i + "m1.msg", f.root + "/" + s + "m1.msg");
         WriteFile(f.root + "/" + i + "M1.MSG", "Subject: upper\r\n");
         WriteFile(f.root + "/" + i + "folder.bag", Rec("m1.msg") + Rec("M1.MSG") + Rec("m2.msg"));
         WriteFile(f.root + "/" + s + "folder.bag", Rec("s1.msg") + Rec("m1.msg"));
         return std::vector<MoveIntent>{f.Move("m1.msg")};
       },
       {{i + "M1.MSG", "Subject: upper\r\n"}, {i + "m2.msg", "Subject: two\r\n"},
        {i + "folder.bag", Rec("M1.MSG") + Rec("m2.msg")}, {s + "s1.msg", "Subject: s\r\n"},
        {s + "m1.msg", "Subject: one\r\n"}, {s + "folder.bag", Rec("s1.msg") + Rec("m1.msg")},
        {t + "folder.bag", ""}}},
      {"one folder under two paths",
       [&](Fixture& f) {
         fs::create_directory_symlink("i.fld", f.root + "/w.act/x.fld");
         fs::rename(f.root + "/" + i + "m1.msg", f.root + "/" + s + "m1.msg");
         fs::rename(f.root + "/" + i + "m2.msg", f.root + "/" + s + "m2.msg");
         WriteFile(f.root + "/" + s + "folder.bag", Rec("s1.msg") + Rec("m1.msg") + Rec("m2.msg"));
         return std::vector<MoveIntent>{f.Move("m1.msg"),
                                        into(f.Move("m2.msg", "w.act/x.fld"), Rec("s1.msg").size() + Rec("m1.msg").size())};
       },
       {{i + "folder.bag", ""}, {s + "s1.msg", "Subject: s\r\n"}, {s + "m1.msg", "Subject: one\r\n"},
        {s + "m2.msg", "Subject: two\r\n"}, {s + "folder.bag", Rec("s1.msg") + Rec("m1.msg") + Rec("m2.msg")},
        {t + "folder.bag", ""}}},
      {"a move that failed: its message was in neither folder",
       [&](Fixture& f) {
         MoveIntent m = into(f.Move("gone.msg"), Rec("s1.msg").size());
         m.appended.clear();
         m.toSizeAfter = m.toSizeBefore;
         return std::vector<MoveIntent>{m};
       },
       {{i + "m1.msg", "Subject: one\r\n"}, {i + "m2.msg", "Subject: two\r\n"},
        {i + "folder.bag", Rec("m1.msg") + Rec("m2.msg")}, {s + "s1.msg", "Subject: s\r\n"},
        {s + "folder.bag", Rec("s1.msg")}, {t + "folder.bag", ""}}},
  };
  for (const Case& c : cases) {
    Fixture f;
    std::string text = JournalHeaderLine(f.real);
    for (const MoveIntent& m : c.state(f)) text += JournalMoveLine(m);
    WriteFile(f.Journal(), text);
    testing::internal::CaptureStderr();
    int code = RecoverOnly(f.root.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 0) << c.label << ": " << err;
    std::map<std::string, std::string> files;
    for (const auto& [path, bytes] : ReadTree(f.root)) {
      if (path.ends_with(".msg") || path.ends_with(".MSG") || path.ends_with("folder.bag")) {
        files[path] = bytes;
      }
    }
    EXPECT_EQ(files, c.after) << c.label << ": " << err;
    EXPECT_FALSE(fs::exists(f.Journal())) << c.label;
  }
}

// The writer knows every message its lines name, in both folders, until the file is
// emptied, however many lines it holds.
TEST(StoreJournal, WriterKnowsTheMessagesItsLinesName) {
  Fixture f;
  JournalWriter w;
  w.Start(f.real);
  for (int n = 0; n < 3000; ++n) {
    ASSERT_EQ(w.Append(f.Move("n" + std::to_string(n) + ".msg")), platform::kOk);
  }
  for (int n = 0; n < 3000; ++n) {
    std::string name = "n" + std::to_string(n) + ".msg";
    ASSERT_TRUE(w.Names(name, "w.act/i.fld", "w.act/t.fld")) << name;
    ASSERT_TRUE(w.Names(name, "w.act/t.fld", "w.act/s.fld")) << name;
  }
  EXPECT_FALSE(w.Names("n1.msg", "w.act/t.fld", "w.act/x.fld"));
  EXPECT_FALSE(w.Names("n3000.msg", "w.act/i.fld", "w.act/s.fld"));
  ASSERT_EQ(w.Empty(), platform::kOk);
  EXPECT_FALSE(w.Names("n1.msg", "w.act/i.fld", "w.act/s.fld"));
  ASSERT_EQ(w.Append(f.Move("m1.msg")), platform::kOk);
  EXPECT_TRUE(w.Names("m1.msg", "w.act/s.fld", "w.act/t.fld"));
  w.Close();
}

}  // namespace
