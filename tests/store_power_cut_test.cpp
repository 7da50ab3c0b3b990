// Power cuts at every file operation: a child process runs a few moves (one of them back,
// so that an index is written anew mid-run), the run's end, or the recovery of a run killed
// part way, with the fault seam's lost-write mode recording every change and sync. The
// file-system model (platform/power_cut_model.h) gives every state a power cut after each
// operation may leave; each is written out, recovered as the next run would, and checked
// by the store check; a state it finds wanting must be mended by "--check-store --repair".
// A state that loses a message file or a record, or that the repair cannot bring to a
// clean store, is a violation. The suite walks a sample; bench/power_cut_run.sh sets
// MAILSIFT_POWER_CUT_WALK=full for the whole walk and prints the figures.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/fault_seam.h"
#include "platform/files.h"
#include "platform/path_resolve.h"
#include "platform/power_cut_model.h"
#include "platform/signals.h"
#include "store/message_move.h"
#include "store/store_check.h"
#include "store/store_session.h"
#include "tests/killed_child.h"
#include "tests/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;
using platform::FileEvent;
using platform::FileEventKind;
using platform::ModelTree;
using platform::PowerCutModel;
using platform::PowerCutRecord;

namespace {

using namespace testing_support::two_folder_store;
using Original = TwoFolderStore;

// Inbox holds m1..m4 (m2 and m4 marked), Sorted holds s1; both under folder P.
Original Build(const std::string& root) { return BuildTwoFolderStore(root, 4, 40); }

// The run's end as the program makes it: pending changes finished, everything synced.
void EndOfRun() {
  platform::FinishStoreChanges();
  platform::SyncChangedFiles();
}

// Two moves out of the Inbox, the second one back (Sorted is then written at once), one
// more out, and the run's end (the Inbox written, the journal removed).
void Moves(const std::string& root) {
  std::string i = root + "/" + kFolders[0], s = root + "/" + kFolders[1];
  MoveMessage("m1.msg", i.c_str(), s.c_str());
  MoveMessage("m2.msg", i.c_str(), s.c_str());
  MoveMessage("m2.msg", s.c_str(), i.c_str());
  MoveMessage("m3.msg", i.c_str(), s.c_str());
  EndOfRun();
}

void Recover(const std::string& root) {
  RecoverBeforeRun(root.c_str());
  EndOfRun();
}

// The recorder's events go to a file, one write each, so a killed child keeps them all.
int gEventFile = -1;

void PutString(std::string& out, std::string_view s) {
  uint32_t n = static_cast<uint32_t>(s.size());
  out.append(reinterpret_cast<const char*>(&n), sizeof n);
  out.append(s);
}

void WriteEvent(const FileEvent& e) {
  std::string out(1, static_cast<char>(e.kind));
  PutString(out, e.path);
  PutString(out, e.from);
  PutString(out, e.data);
  out.append(reinterpret_cast<const char*>(&e.size), sizeof e.size);
  if (write(gEventFile, out.data(), out.size()) != static_cast<ssize_t>(out.size())) _exit(99);
}

void Work(void (*work)(const std::string&), const std::string& root) {
  platform::SetFileEventRecorder(WriteEvent);
  work(root);
}

// Runs work on root in a child killed before its nth file operation (0: never), adding
// its events to record. True when it was killed.
bool Recorded(unsigned nth, void (*work)(const std::string&), const std::string& root,
              const std::string& eventPath, PowerCutRecord* record) {
  gEventFile = open(eventPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  static void (*gWork)(const std::string&);
  gWork = work;
  bool killed = RunKilledAt(nth, [](const std::string& r) { Work(gWork, r); }, root);
  close(gEventFile);
  std::string text = ReadFile(eventPath);
  size_t at = 0;
  auto take = [&](size_t n) {
    std::string_view v(text.data() + at, n);
    at += n;
    return v;
  };
  auto takeString = [&] {
    uint32_t n;
    std::memcpy(&n, text.data() + at, sizeof n);
    at += sizeof n;
    return take(n);
  };
  while (at < text.size()) {
    FileEvent e{};
    e.kind = static_cast<FileEventKind>(text[at++]);
    e.path = takeString();
    e.from = takeString();
    e.data = takeString();
    std::memcpy(&e.size, take(sizeof e.size).data(), sizeof e.size);
    record->Add(e);
  }
  return killed;
}

ModelTree ReadModelTree(const std::string& root) {
  ModelTree tree;
  std::map<uintmax_t, int> byInode;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string rel = e.path().string().substr(root.size() + 1);
    struct stat st;
    if (stat(e.path().c_str(), &st) != 0) continue;
    auto [it, fresh] = byInode.emplace(st.st_ino, static_cast<int>(byInode.size()));
    tree.names[rel] = it->second;
    if (fresh) tree.bytes[it->second] = ReadFile(e.path().string());
  }
  return tree;
}

// The tree written out at root, over the directories of golden (the model keeps no
// directories: the store's never change).
void WriteTree(const ModelTree& tree, const std::string& golden, const std::string& root) {
  fs::remove_all(root);
  fs::create_directories(root);
  for (const auto& e : fs::recursive_directory_iterator(golden)) {
    if (e.is_directory()) fs::create_directories(root + e.path().string().substr(golden.size()));
  }
  std::map<int, std::string> first;
  for (const auto& [name, file] : tree.names) {
    std::string path = root + "/" + name;
    auto [it, fresh] = first.emplace(file, path);
    if (fresh) {
      WriteFile(path, tree.bytes.at(file));
    } else {
      fs::create_hard_link(it->second, path);
    }
  }
}

int InChild(const std::function<int()>& work, const char* output = "/dev/null") {
  pid_t child = fork();
  if (child == 0) {
    int null = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, 1);
    dup2(null, 2);
    platform::ForgetDirectoryCache();
    int code = work();
    platform::TextFlush(platform::gConsole);
    std::fflush(stdout);
    _exit(code);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// What lost is not there: a message file (its bytes in no folder) or a record (in no index).
std::string Lost(const Original& o, const std::string& root) {
  std::string bags, lost;
  std::set<std::string> found;
  for (const char* folder : kFolders) {
    std::string dir = root + "/" + folder;
    bags += ReadFile(dir + "/folder.bag");
    bags += '\n';
    for (const auto& [name, bytes] : o.messages) {
      if (fs::exists(dir + "/" + name) && ReadFile(dir + "/" + name) == bytes) found.insert(name);
    }
  }
  for (const auto& [name, bytes] : o.messages) {
    if (!found.count(name)) lost += "message " + name + "; ";
  }
  for (const auto& [r, name] : o.records) {
    if (bags.find(r) == std::string::npos) lost += "record " + r.substr(0, r.size() - 2) + "; ";
  }
  return lost;
}

struct Figures {
  unsigned cuts = 0;
  unsigned states = 0;
  unsigned clean = 0;     // clean after the recovery alone
  unsigned repaired = 0;  // clean after the repair
  unsigned violations = 0;
  bool capped = false;
};

bool FullWalk() {
  const char* walk = std::getenv("MAILSIFT_POWER_CUT_WALK");
  return walk != nullptr && std::strcmp(walk, "full") == 0;
}

// Walks the cuts from first to the record's end (every stride-th), checking each new state.
void Walk(const PowerCutRecord& record, size_t first, PowerCutModel model, const Original& o,
          const std::string& golden, const std::string& state, size_t stride, size_t perCut,
          std::set<std::string>* seen, Figures* f, const std::string& what) {
  for (size_t cut = first; cut <= record.Size(); cut += stride) {
    ++f->cuts;
    bool capped = false;
    std::vector<ModelTree> trees = record.StatesAt(cut, model, perCut, &capped);
    f->capped = f->capped || (capped && FullWalk());
    for (const ModelTree& tree : trees) {
      if (!seen->insert(platform::StateKey(tree)).second) continue;
      ++f->states;
      WriteTree(tree, golden, state);
      RunKilledAt(0, Recover, state);
      std::string lost = Lost(o, state);
      int check = InChild([&] { return CheckStore(state.c_str(), false); });
      if (lost.empty() && check == 0) {
        ++f->clean;
        continue;
      }
      if (lost.empty()) {
        InChild([&] { return CheckStore(state.c_str(), true); });
        check = InChild([&] { return CheckStore(state.c_str(), false); });
        lost = Lost(o, state);
        if (lost.empty() && check == 0) {
          ++f->repaired;
          continue;
        }
      }
      ++f->violations;
      if (f->violations <= 5) {
        std::string found = state + ".check";
        InChild([&] { return CheckStore(state.c_str(), false); }, found.c_str());
        std::string names;
        for (const auto& [name, file] : tree.names) {
          names += "\n  " + name + " #" + std::to_string(file) + " " + std::to_string(tree.bytes.at(file).size()) + " bytes";
        }
        ADD_FAILURE() << what << ", cut after event " << cut << ": "
                      << (lost.empty() ? "left inconsistent after --repair" : "lost " + lost)
                      << "\nstate:" << names << "\ncheck:\n" << ReadFile(found) << "events:\n" << record.Describe();
      }
    }
  }
}

void Report(const char* model, const Figures& f) {
  std::printf("power cuts, %s model: %u cut points walked, %u states checked, %u clean after the "
              "next run, %u mended by --check-store --repair, %u violations%s\n",
              model, f.cuts, f.states, f.clean, f.repaired, f.violations,
              f.capped ? " (some cuts capped)" : "");
}

class StorePowerCut : public ::testing::TestWithParam<PowerCutModel> {};

TEST_P(StorePowerCut, EveryStateRecoversWithNothingLost) {
  ScratchDir scratch;
  std::string base = fs::canonical(scratch.path()).string();
  // Each state is written out where the run was (the journal names its folders by path).
  const std::string golden = base + "/golden", root = base + "/root", state = root;
  const std::string events = base + "/events";
  const Original o = Build(golden);
  const ModelTree initial = ReadModelTree(golden);
  const bool full = FullWalk();
  const size_t stride = full ? 1 : 4, perCut = full ? 200000 : 4;
  Figures f;
  std::set<std::string> seen;

  // The run: moves, a rewrite mid-run, the run's end.
  fs::remove_all(root);
  CopyTree(golden, root);
  PowerCutRecord run(initial, root);
  ASSERT_FALSE(Recorded(0, Moves, root, events, &run));
  ASSERT_GT(run.Size(), 20u);
  Walk(run, 0, GetParam(), o, golden, state, stride, perCut, &seen, &f, "run");

  // A run killed before its nth file operation, then the recovery: cuts in the recovery
  // (the killed run's unsynced changes may be lost with it).
  unsigned kills = 0;
  for (unsigned nth = full ? 1 : 9;; nth += full ? 1 : 23) {
    ASSERT_LT(nth, 400u);
    fs::remove_all(root);
    CopyTree(golden, root);
    PowerCutRecord both(initial, root);
    if (!Recorded(nth, Moves, root, events, &both)) break;
    ++kills;
    size_t killedAt = both.Size();
    Recorded(0, Recover, root, events + ".recovery", &both);
    Walk(both, killedAt + 1, GetParam(), o, golden, state, stride, perCut, &seen, &f,
         "recovery after a kill before operation " + std::to_string(nth));
    if (f.violations > 5) break;
  }
  EXPECT_GT(kills, 2u);
  Report(GetParam() == PowerCutModel::Ext4Ordered ? "ext4 ordered" : "data unordered", f);
  EXPECT_GT(f.states, full ? 100u : 20u);
  EXPECT_EQ(f.violations, 0u);
}

// The unmarked messages moved out of the Inbox, one or two of them (no folder's mark
// changes), and the run's end.
void OneMove(const std::string& root) {
  std::string i = root + "/" + kFolders[0], s = root + "/" + kFolders[1];
  MoveMessage("m1.msg", i.c_str(), s.c_str());
  EndOfRun();
}
void TwoMoves(const std::string& root) {
  std::string i = root + "/" + kFolders[0], s = root + "/" + kFolders[1];
  MoveMessage("m1.msg", i.c_str(), s.c_str());
  MoveMessage("m3.msg", i.c_str(), s.c_str());
  EndOfRun();
}

TEST(StoreSyncs, GrowWithTheIndexRewritesNotWithTheMoves) {
  ScratchDir scratch;
  std::string base = fs::canonical(scratch.path()).string();
  const std::string golden = base + "/golden", root = base + "/root";
  Build(golden);
  // The folders' parent without a settings file: no mark above them is written (a
  // parent's mark is written again by each move while its folders' marks differ).
  fs::remove(golden + "/w.act/p.fld/FOLDER.INI");
  const ModelTree initial = ReadModelTree(golden);
  std::vector<size_t> syncs;
  for (void (*work)(const std::string&) : {OneMove, TwoMoves}) {
    fs::remove_all(root);
    CopyTree(golden, root);
    PowerCutRecord record(initial, root);
    ASSERT_FALSE(Recorded(0, work, root, base + "/events", &record));
    std::string events = record.Describe();
    size_t n = 0;
    for (size_t at = events.find(" sync"); at != std::string::npos; at = events.find(" sync", at + 1)) ++n;
    syncs.push_back(n);
  }
  EXPECT_GT(syncs[0], 0u);
  EXPECT_EQ(syncs[1], syncs[0]);
}

INSTANTIATE_TEST_SUITE_P(Models, StorePowerCut,
                         ::testing::Values(PowerCutModel::Ext4Ordered, PowerCutModel::DataUnordered));

}  // namespace
