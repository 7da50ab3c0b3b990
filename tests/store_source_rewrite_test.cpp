// The deferred rewrite of a source index: the kept lines written in one piece, the
// entries' offsets and lookup slots patched in place of a new reading, when the rewrite
// is due, and a run killed at any file operation of its rewrites losing nothing.
// ctest: COST 5 LABELS long
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/signals.h"
#include "platform/fault_seam.h"
#include "platform/files.h"
#include "platform/path_resolve.h"
#include "store/folder_index.h"
#include "store/message_move.h"
#include "store/store_session.h"
#include "tests/killed_child.h"
#include "tests/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const std::string S(1, '\xDE');  // the field separator

std::string Rec(const std::string& subject, const std::string& name, const std::string& end = "\r\n") {
  return "1" + S + subject + S + name + S + end;
}

// Every name's records as a lookup gives them, by text.
std::map<std::string, std::vector<std::string>> Lookups(const FolderIndex& index, const std::vector<std::string>& names) {
  std::map<std::string, std::vector<std::string>> out;
  for (const std::string& name : names) {
    for (uint32_t n : EntriesNaming(index, name)) out[name].emplace_back(EntryText(index, n));
  }
  return out;
}

struct RewriteCase {
  const char* what;
  std::vector<std::string> lines;
  std::vector<std::string> taken;  // names whose records are taken out
};

// After each rewrite the file holds the kept lines in their order, and every lookup (any
// letter case) answers as a fresh reading of the file would; records appended after a
// rewrite and a second rewrite too.
TEST(SourceRewrite, PatchedEntriesAnswerAsAFreshReading) {
  const std::vector<RewriteCase> cases = {
      {"gaps of one", {Rec("a", "m1.msg"), Rec("b", "m2.msg"), Rec("c", "m3.msg"), Rec("d", "m4.msg")}, {"m1.msg", "m3.msg"}},
      {"a run at the end, no last line end",
       {Rec("a", "m1.msg"), Rec("b", "m2.msg"), Rec("c", "m3.msg"), Rec("d", "m4.msg", "")}, {"m3.msg", "M4.MSG"}},
      {"names in two cases, lines without names, blank lines",
       {Rec("a", "m1.msg"), "no separators\r\n", "\r\n", Rec("b", "M1.MSG"), Rec("c", "m2.msg", "\n"), Rec("d", "m1.msg")},
       {"m1.msg"}},
      {"everything", {Rec("a", "m1.msg"), Rec("b", "m2.msg")}, {"m1.msg", "m2.msg"}},
      {"nothing but one", {Rec("a", "m1.msg"), Rec("b", "m2.msg"), Rec("c", "m3.msg")}, {"m2.msg"}},
  };
  std::vector<RewriteCase> all = cases;
  // More runs of kept lines than one writev takes, and more bytes than one block.
  RewriteCase many{"3,000 records, every other one taken out", {}, {}};
  for (int i = 0; i < 3000; ++i) {
    std::string name = "n" + std::to_string(i) + ".msg";
    many.lines.push_back(Rec(std::string(40, 's'), name));
    if (i % 2 == 0) many.taken.push_back(name);
  }
  all.push_back(many);
  const std::vector<std::string> names = {"m1.msg", "M1.MSG", "m2.msg", "m3.msg", "m4.msg", "M4.MSG", "m9.msg",
                                          "n1.msg", "n2.msg", "n2999.msg"};
  for (const RewriteCase& c : all) {
    ScratchDir scratch;
    std::string dir = scratch.path() + "/f.fld";
    std::string text;
    for (const std::string& line : c.lines) text += line;
    WriteFile(dir + "/folder.bag", text);
    ForgetIndexes();
    platform::ForgetDirectoryCache();
    uint32_t code = 0;
    FolderIndex* index = IndexFor(dir.c_str(), &code);
    ASSERT_NE(index, nullptr) << c.what;
    std::string kept;
    std::set<std::string> taken;
    for (const std::string& name : c.taken) {
      for (uint32_t n : EntriesNaming(*index, name)) taken.insert(std::string(EntryText(*index, n)));
      TakeOut(*index, EntriesNaming(*index, name), platform::MonotonicNanoseconds());
    }
    for (const std::string& line : c.lines) {
      if (!taken.count(line)) kept += line;
    }
    ASSERT_EQ(FlushIndex(*index), platform::kOk) << c.what;
    EXPECT_FALSE(index->Pending());
    EXPECT_EQ(ReadFile(dir + "/folder.bag"), kept) << c.what;
    auto patched = Lookups(*index, names);

    // Appended records, then a second take-out and rewrite over the patched slots.
    std::string more = Rec("e", "m9.msg") + Rec("f", "m2.msg");
    bool rewrite = false;
    std::string append, whole;
    PlanAppend(*index, more, "\r\n", &rewrite, &append, &whole);
    ASSERT_EQ(WriteAppend(*index, rewrite, append, whole), platform::kOk) << c.what;
    TakeOut(*index, EntriesNaming(*index, "m9.msg"), platform::MonotonicNanoseconds());
    ASSERT_EQ(FlushIndex(*index), platform::kOk) << c.what;
    auto twice = Lookups(*index, names);
    std::string after = ReadFile(dir + "/folder.bag");

    ForgetIndexes();
    FolderIndex* fresh = IndexFor(dir.c_str(), &code);
    ASSERT_NE(fresh, nullptr) << c.what;
    EXPECT_EQ(twice, Lookups(*fresh, names)) << c.what;
    EXPECT_EQ(fresh->liveCount, fresh->entries.size()) << c.what;
    EXPECT_EQ(after.find("m9.msg"), std::string::npos) << c.what;
    // The first rewrite's answers are the second's but for the appended m2.msg record.
    auto m2 = twice["m2.msg"];
    if (!m2.empty() && m2.back() == Rec("f", "m2.msg")) m2.pop_back();
    EXPECT_EQ(patched["m2.msg"], m2) << c.what;
    EXPECT_EQ(patched["M1.MSG"], twice["M1.MSG"]) << c.what;
  }
  ForgetIndexes();
}

// A pending source is written anew a second after its first change, unless its index is
// large (a second more for each 4 MiB); sooner when the records taken out reach a quarter
// of it and 1 MiB. Records another program added meanwhile are kept.
TEST(SourceRewrite, DueByTheWorkPendingOrByAnAgeThatGrowsWithTheIndex) {
  ScratchDir scratch;
  const std::string small = scratch.path() + "/small.fld", large = scratch.path() + "/large.fld";
  const std::string big(700 * 1024, 's');  // a subject of 700 KiB
  WriteFile(small + "/folder.bag", Rec(big, "a.msg") + Rec(big, "b.msg") + Rec(big, "c.msg") + Rec("x", "d.msg"));
  WriteFile(large + "/folder.bag", Rec(std::string(9 << 20, 'l'), "l.msg") + Rec("y", "k.msg"));
  OpenStoreSession(scratch.path().c_str());
  ForgetIndexes();
  platform::ForgetDirectoryCache();
  uint32_t code = 0;
  FolderIndex* s = IndexFor(small.c_str(), &code);
  ASSERT_NE(s, nullptr);
  const int64_t now = platform::MonotonicNanoseconds();
  TakeOut(*s, EntriesNaming(*s, "a.msg"), now);  // 700 KiB: not enough work
  FlushDueIndexes();
  EXPECT_TRUE(s->Pending());
  // Another program adds a record; the rewrite keeps it.
  WriteFile(small + "/folder.bag", ReadFile(small + "/folder.bag") + Rec("client", "a.msg"));
  TakeOut(*s, EntriesNaming(*s, "b.msg"), now);  // 1.4 MiB of 2.1: due at once
  FlushDueIndexes();
  EXPECT_FALSE(s->Pending());
  EXPECT_EQ(ReadFile(small + "/folder.bag"), Rec(big, "c.msg") + Rec("x", "d.msg") + Rec("client", "a.msg"));

  FolderIndex* l = IndexFor(large.c_str(), &code);
  ASSERT_NE(l, nullptr);
  TakeOut(*l, EntriesNaming(*l, "k.msg"), now);
  l->pendingSince = now - 1500000000;  // 1.5 s: a 9 MiB index waits 2 s
  FlushDueIndexes();
  EXPECT_TRUE(l->Pending());
  l->pendingSince = now - 2100000000;
  FlushDueIndexes();
  EXPECT_FALSE(l->Pending());
  EXPECT_EQ(ReadFile(large + "/folder.bag").size(), Rec(std::string(9 << 20, 'l'), "l.msg").size());

  TakeOut(*s, EntriesNaming(*s, "d.msg"), now);
  s->pendingSince = now - 1100000000;  // a small index: a second
  FlushDueIndexes();
  EXPECT_FALSE(s->Pending());
  FinishStore();
}

// Another program appends a record after the run read the index and before the run
// appends its own: the run's later rewrite of that index keeps both.
TEST(SourceRewrite, ARecordAppendedBesideTheRunsOwnIsKept) {
  ScratchDir scratch;
  const std::string folder = scratch.path() + "/f.fld", bag = folder + "/folder.bag";
  WriteFile(bag, Rec("x", "a.msg") + Rec("y", "b.msg"));
  OpenStoreSession(scratch.path().c_str());
  ForgetIndexes();
  platform::ForgetDirectoryCache();
  uint32_t code = 0;
  FolderIndex* f = IndexFor(folder.c_str(), &code);
  ASSERT_NE(f, nullptr);
  {
    std::ofstream client(bag, std::ios::binary | std::ios::app);  // the same file, at its end
    client << Rec("client", "c.msg");
  }
  bool rewrite = false;
  std::string append, whole;
  PlanAppend(*f, Rec("run", "d.msg"), "\r\n", &rewrite, &append, &whole);
  ASSERT_FALSE(rewrite);
  ASSERT_EQ(WriteAppend(*f, rewrite, append, whole), platform::kOk);
  TakeOut(*f, EntriesNaming(*f, "a.msg"), platform::MonotonicNanoseconds());
  ASSERT_EQ(FlushIndex(*f), platform::kOk);
  EXPECT_EQ(ReadFile(bag), Rec("y", "b.msg") + Rec("client", "c.msg") + Rec("run", "d.msg"));
  FinishStore();
}

// An append that fails, before its first byte or after part of its records, leaves the
// index as it was just before it: a record another program appended after the run read
// the index stays.
TEST(SourceRewrite, AFailedAppendCutsOnlyItsOwnBytes) {
  const struct {
    const char* what;
    unsigned failingWrite;  // of the append's 64 KiB blocks
    size_t recordSize;
  } cases[] = {
      {"nothing written", 1, 10},
      {"a part written", 2, 100 << 10},
  };
  for (const auto& c : cases) {
    ScratchDir scratch;
    const std::string folder = scratch.path() + "/f.fld", bag = folder + "/folder.bag";
    const std::string before = Rec("x", "a.msg") + Rec("client", "c.msg");
    WriteFile(bag, Rec("x", "a.msg"));
    OpenStoreSession(scratch.path().c_str());
    ForgetIndexes();
    platform::ForgetDirectoryCache();
    uint32_t code = 0;
    FolderIndex* f = IndexFor(folder.c_str(), &code);
    ASSERT_NE(f, nullptr) << c.what;
    {
      std::ofstream client(bag, std::ios::binary | std::ios::app);
      client << Rec("client", "c.msg");
    }
    bool rewrite = false;
    std::string append, whole;
    PlanAppend(*f, Rec(std::string(c.recordSize, 'r'), "d.msg"), "\r\n", &rewrite, &append, &whole);
    ASSERT_FALSE(rewrite) << c.what;
    platform::ArmFault(platform::FaultOp::Write, c.failingWrite, platform::kDiskFull);
    EXPECT_EQ(WriteAppend(*f, rewrite, append, whole), platform::kDiskFull) << c.what;
    platform::DisarmFaults();
    EXPECT_EQ(ReadFile(bag), before) << c.what;
    ForgetIndexes();
    FinishStore();
  }
}

// An index that could not be read again is not written from memory: the records taken
// out of it wait for a reading that succeeds.
TEST(SourceRewrite, AnIndexThatCouldNotBeReadAgainIsNotWrittenFromMemory) {
  ScratchDir scratch;
  const std::string folder = scratch.path() + "/f.fld", bag = folder + "/folder.bag";
  WriteFile(bag, Rec("x", "a.msg") + Rec("y", "b.msg"));
  OpenStoreSession(scratch.path().c_str());
  ForgetIndexes();
  platform::ForgetDirectoryCache();
  uint32_t code = 0;
  FolderIndex* f = IndexFor(folder.c_str(), &code);
  ASSERT_NE(f, nullptr);
  TakeOut(*f, EntriesNaming(*f, "a.msg"), platform::MonotonicNanoseconds());
  fs::remove(bag);
  fs::create_directory(bag);  // not a file: it cannot be read
  EXPECT_NE(FlushIndex(*f), platform::kOk);
  EXPECT_TRUE(f->Pending());
  fs::remove(bag);  // then gone: an empty index, which holds none of the records
  EXPECT_EQ(FlushIndex(*f), platform::kOk);
  EXPECT_FALSE(f->Pending());
  EXPECT_FALSE(fs::exists(bag));
  ForgetIndexes();
  FinishStore();
}

using namespace two_folder_store;

// Inbox m1..m8; the odd ones move to Sorted (gaps in the Inbox's index), m3 comes back
// (Sorted, pending, is written anew first), and the run ends (the Inbox written anew).
void MovesWithRewrites(const std::string& root) {
  std::string i = root + "/" + kFolders[0], s = root + "/" + kFolders[1];
  for (const char* name : {"m1.msg", "m3.msg", "m5.msg", "m7.msg"}) MoveMessage(name, i.c_str(), s.c_str());
  MoveMessage("m3.msg", s.c_str(), i.c_str());
  platform::FinishStoreChanges();
}

void Recover(const std::string& root) {
  RecoverBeforeRun(root.c_str());
  platform::FinishStoreChanges();
}

// Killed before any file operation, then the next run's recovery: each message file is
// in one folder, and each of its records in that folder's index, once.
TEST(SourceRewrite, AKillAtAnyOperationLosesNothing) {
  ScratchDir scratch;
  const std::string golden = scratch.path() + "/golden", root = scratch.path() + "/root";
  const TwoFolderStore o = BuildTwoFolderStore(golden, 8, 10);
  unsigned kills = 0;
  for (unsigned nth = 1;; ++nth) {
    ASSERT_LT(nth, 600u);
    RestoreTree(golden, root);
    if (!RunKilledAt(nth, MovesWithRewrites, root)) break;
    ++kills;
    RunKilledAt(0, Recover, root);
    const std::string at = "killed before operation " + std::to_string(nth);
    EXPECT_FALSE(fs::exists(root + "/.mailsift.journal")) << at;
    std::string bags[2] = {ReadFile(root + "/" + kFolders[0] + "/folder.bag"),
                           ReadFile(root + "/" + kFolders[1] + "/folder.bag")};
    for (const auto& [record, name] : o.records) {
      int where = -1;
      for (int f = 0; f < 2; ++f) {
        std::string path = root + "/" + kFolders[f] + "/" + name;
        if (fs::exists(path)) {
          EXPECT_EQ(where, -1) << at << ": " << name << " in both folders";
          EXPECT_EQ(ReadFile(path), o.messages.at(name)) << at;
          where = f;
        }
      }
      ASSERT_NE(where, -1) << at << ": " << name << " lost";
      size_t first = bags[where].find(record);
      EXPECT_NE(first, std::string::npos) << at << ": the record of " << name << " lost";
      EXPECT_EQ(bags[where].find(record, first + 1), std::string::npos) << at << ": " << name << " recorded twice";
      EXPECT_EQ(bags[1 - where].find(record), std::string::npos) << at << ": " << name << " recorded in both";
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(kills, 40u);
}

}  // namespace
