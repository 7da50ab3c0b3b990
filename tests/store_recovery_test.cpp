// Crashes at every file operation: a child process runs a few moves and the run's end,
// and is killed (as SIGKILL would) just before its Nth file operation, for every N; the
// recovery then runs, and is itself killed at each of its operations in turn before a
// last recovery runs whole. A checker that reads the files itself (none of the store's
// code) then demands: every message file in exactly one folder, byte for byte; every
// index record exactly once, in the index of the folder that holds its file; each
// folder's mark in step with its index; no file of the program's own left behind.
// ctest: COST 100 LABELS long
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/fault_seam.h"
#include "platform/files.h"
#include "platform/path_resolve.h"
#include "platform/signals.h"
#include "store/message_move.h"
#include "platform/paths.h"
#include "store/store_session.h"
#include "tests/killed_child.h"
#include "tests/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// The killed children's work depends on nothing but the store's root.
const bool kChildrenFromServer = killed_child::UseServer();

using namespace testing_support::two_folder_store;

struct Original {
  std::map<std::string, std::string> messages;  // name -> bytes
  std::map<std::string, std::string> recordOf;  // record line -> message name
};

// Inbox holds m1..m5 (m2 and m4 marked), Sorted holds s1; both under folder P.
Original Build(const std::string& root) {
  TwoFolderStore made = BuildTwoFolderStore(root, 5, 100);
  return {made.messages, std::map<std::string, std::string>(made.records.begin(), made.records.end())};
}

// The checker: reads the two folders with nothing but the file system.
void Check(const Original& o, const std::string& root, const std::string& what) {
  std::map<std::string, int> fileAt;
  std::map<std::string, int> recordAt;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string name = e.path().filename().string();
    EXPECT_NE(name.rfind(".mailsift", 0), 0u) << what << ": left behind: " << e.path();
  }
  for (int k = 0; k < 2; ++k) {
    std::string dir = root + "/" + kFolders[k];
    bool marked = false;
    for (const auto& e : fs::directory_iterator(dir)) {
      std::string name = e.path().filename().string();
      if (name.size() < 4 || name.substr(name.size() - 4) != ".msg") continue;
      EXPECT_EQ(fileAt.count(name), 0u) << what << ": " << name << " in both folders";
      fileAt[name] = k;
      EXPECT_EQ(ReadFile(e.path().string()), o.messages.at(name)) << what << ": " << name;
    }
    std::string bag = ReadFile(dir + "/folder.bag");
    for (size_t pos = 0; pos < bag.size();) {
      size_t nl = bag.find('\n', pos);
      ASSERT_NE(nl, std::string::npos) << what << ": torn line in " << kFolders[k];
      std::string line = bag.substr(pos, nl + 1 - pos);
      pos = nl + 1;
      EXPECT_TRUE(o.recordOf.count(line)) << what << ": foreign record " << line;
      EXPECT_EQ(recordAt.count(line), 0u) << what << ": record twice: " << line;
      recordAt[line] = k;
      marked = marked || line[0] == '0';
    }
    std::string ini = ReadFile(dir + "/FOLDER.INI");
    EXPECT_EQ(ini, Ini(k == 0 ? "Inbox" : "Sorted", marked ? '2' : '0')) << what << ": mark of " << kFolders[k];
  }
  EXPECT_EQ(fileAt.size(), o.messages.size()) << what << ": message files lost";
  EXPECT_EQ(recordAt.size(), o.recordOf.size()) << what << ": records lost";
  for (const auto& [record, name] : o.recordOf) {
    if (recordAt.count(record) && fileAt.count(name)) {
      EXPECT_EQ(recordAt[record], fileAt[name]) << what << ": record of " << name << " away from its file";
    }
  }
}

// Two moves out of the Inbox, the first one back again (its source, Sorted, is then written
// at once, the Inbox's write is deferred until the run's end), one more out, and the end.
void Moves(const std::string& root) {
  std::string i = root + "/" + kFolders[0], s = root + "/" + kFolders[1];
  MoveMessage("m2.msg", i.c_str(), s.c_str());
  MoveMessage("m3.msg", i.c_str(), s.c_str());
  MoveMessage("m2.msg", s.c_str(), i.c_str());
  MoveMessage("M4.MSG", i.c_str(), s.c_str());
  platform::FinishStoreChanges();
}

void Recover(const std::string& root) {
  RecoverBeforeRun(root.c_str());
  platform::FinishStoreChanges();
}

TEST(StoreRecovery, KilledAtEveryFileOperationAndMended) {
  ScratchDir scratch;
  const std::string golden = scratch / "golden", root = scratch / "root";
  const Original o = Build(golden);
  int kills = 0, recoveryKills = 0;
  for (unsigned nth = 1;; ++nth) {
    ASSERT_LT(nth, 400u);
    RestoreTree(golden, root);
    if (!RunKilledAt(nth, Moves, root)) {
      Check(o, root, "run without a kill");
      EXPECT_EQ(ReadFile(root + "/" + kFolders[1] + "/folder.bag"), Rec('1', "s1.msg") + Rec('1', "m3.msg") + Rec('0', "m4.msg"));
      break;
    }
    ++kills;
    std::string killed = scratch / "killed";
    RestoreTree(root, killed);
    // The recovery killed at each of its own operations (after every third kill of the
    // run, which keeps the test short), then run whole.
    for (unsigned m = nth % 3 == 0 ? 1 : 0;; ++m) {
      ASSERT_LT(m, 200u);
      RestoreTree(killed, root);
      if (m == 0 || !RunKilledAt(m, Recover, root)) break;
      ++recoveryKills;
      ASSERT_FALSE(RunKilledAt(0, Recover, root));
      Check(o, root, "kill " + std::to_string(nth) + ", recovery killed at " + std::to_string(m));
      if (HasFailure()) return;
    }
    ASSERT_FALSE(RunKilledAt(0, Recover, root));
    Check(o, root, "kill before operation " + std::to_string(nth));
    if (HasFailure()) return;
  }
  EXPECT_GT(kills, 30);
  EXPECT_GT(recoveryKills, kills * 5);
}

// A recovery whose last sync fails keeps the journal: the next one mends the same moves
// again. The sync fails here as one syncfs of the whole file system (many changes wait).
TEST(StoreRecovery, FailedSyncKeepsTheJournal) {
  ScratchDir scratch;
  std::string root = scratch / "store";
  Original o;
  for (unsigned nth = 1;; ++nth) {
    ASSERT_LT(nth, 400u);
    fs::remove_all(root);
    o = Build(root);
    ASSERT_TRUE(RunKilledAt(nth, Moves, root)) << "no kill left a journal";
    if (fs::exists(root + "/.mailsift.journal") && !ReadFile(root + "/.mailsift.journal").empty()) break;
  }
  platform::SyncChangedFiles();
  for (int i = 0; i < 600; ++i) {
    ASSERT_EQ(platform::AppendToFile((scratch / ("w" + std::to_string(i))).c_str(), "x", true), 0u);
  }
  platform::ArmFault(platform::FaultOp::Sync, 1, platform::kWriteFault);
  Recover(root);
  platform::DisarmFaults();
  EXPECT_TRUE(fs::exists(root + "/.mailsift.journal"));
  Recover(root);
  EXPECT_FALSE(fs::exists(root + "/.mailsift.journal"));
  Check(o, root, "recovered again");
}

}  // namespace
