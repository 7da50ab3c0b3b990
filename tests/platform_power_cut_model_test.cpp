// The power-cut model on hand-made records: what each model lets a cut drop, and what a
// sync keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/power_cut_model.h"

using platform::FileEvent;
using platform::FileEventKind;
using platform::ModelTree;
using platform::PowerCutModel;
using platform::PowerCutRecord;

namespace {

// One file operation in shorthand. Both paths are relative to the root "/r". In a Rename or Link,
// path is the new name and from the old one; otherwise from is "". Only Write has data.
struct Step {
  FileEventKind kind;
  const char* path;
  const char* from;
  const char* data;
};

// The root holds "bag" ("old\n") and "d/msg" ("mail").
ModelTree Initial() {
  ModelTree t;
  // A name leads to a file number and the bytes hang on the number, so two names can share one
  // file after a link.
  t.names = {{"bag", 0}, {"d/msg", 1}};
  t.bytes = {{0, "old\n"}, {1, "mail"}};
  return t;
}

std::vector<ModelTree> StatesAfter(const std::vector<Step>& steps, PowerCutModel model) {
  PowerCutRecord record(Initial(), "/r");
  for (const Step& s : steps) {
    std::string path = std::string("/r/") + s.path;
    // An empty from stays empty instead of turning into "/r/", which would name the root.
    std::string from = s.from[0] ? std::string("/r/") + s.from : std::string();
    record.Add(FileEvent{s.kind, path, from, s.data, 0});
  }
  bool capped = false;
  // The cut comes after the last event. Hitting the limit of 1000 would make the exact counts and
  // the "no state has" checks meaningless, hence the check of capped.
  std::vector<ModelTree> states = record.StatesAt(record.Size(), model, 1000, &capped);
  EXPECT_FALSE(capped);
  return states;
}

// Whether any state satisfies what.
bool Any(const std::vector<ModelTree>& states, const std::function<bool(const ModelTree&)>& what) {
  for (const ModelTree& t : states) {
    if (what(t)) return true;
  }
  return false;
}

std::string BytesOf(const ModelTree& t, const std::string& name) {
  auto it = t.names.find(name);
  return it == t.names.end() ? std::string("<none>") : t.bytes.at(it->second);
}

const std::vector<Step> kReplaceUnsynced = {
    {FileEventKind::Create, ".tmp", "", ""},
    {FileEventKind::Write, ".tmp", "", "new\n"},
    {FileEventKind::Rename, "bag", ".tmp", ""},
};

TEST(PowerCutModel, ARenameBringsItsFilesBytesOnlyInTheExt4Model) {
  auto empty = [](const ModelTree& t) { return BytesOf(t, "bag").empty(); };
  EXPECT_FALSE(Any(StatesAfter(kReplaceUnsynced, PowerCutModel::Ext4Ordered), empty));
  EXPECT_TRUE(Any(StatesAfter(kReplaceUnsynced, PowerCutModel::DataUnordered), empty));
  std::vector<Step> synced = kReplaceUnsynced;
  // Index 2 lies between the write and the rename, so the new bytes are synced before the name
  // moves.
  synced.insert(synced.begin() + 2, Step{FileEventKind::SyncData, ".tmp", "", ""});
  for (PowerCutModel model : {PowerCutModel::Ext4Ordered, PowerCutModel::DataUnordered}) {
    std::vector<ModelTree> states = StatesAfter(synced, model);
    EXPECT_FALSE(Any(states, empty));
    // Old or new, never anything else.
    EXPECT_FALSE(Any(states, [](const ModelTree& t) {
      return BytesOf(t, "bag") != "old\n" && BytesOf(t, "bag") != "new\n";
    }));
    // The sync settles the name and bytes of ".tmp", which leaves one open question: whether the
    // rename reached the disk.
    EXPECT_EQ(states.size(), 2u);
  }
}

TEST(PowerCutModel, NamesReachTheDiskInProgramOrderAndSyncsKeepThem) {
  const std::vector<Step> move = {
      {FileEventKind::Link, "e/msg", "d/msg", ""},
      {FileEventKind::Unlink, "d/msg", "", ""},
  };
  for (PowerCutModel model : {PowerCutModel::Ext4Ordered, PowerCutModel::DataUnordered}) {
    std::vector<ModelTree> states = StatesAfter(move, model);
    EXPECT_EQ(states.size(), 3u);  // neither, the link, both
    EXPECT_FALSE(Any(states, [](const ModelTree& t) { return !t.names.count("d/msg") && !t.names.count("e/msg"); }));
    std::vector<Step> synced = move;
    synced.push_back({FileEventKind::SyncDirectory, "d", "", ""});
    // Syncing "d" keeps the unlink, and with it the earlier link in "e", since names go in order.
    // One state is left.
    EXPECT_EQ(StatesAfter(synced, model).size(), 1u);
    synced.back() = {FileEventKind::SyncDirectory, "e", "", ""};  // the link's directory only
    // The link is now certain but the later unlink is not, so the old name may or may not still be
    // there.
    EXPECT_EQ(StatesAfter(synced, model).size(), 2u);
  }
}

TEST(PowerCutModel, AFilesBytesArePrefixesOfItsWritesUntilItIsSynced) {
  const std::vector<Step> appends = {
      {FileEventKind::Write, "bag", "", "a\n"},
      {FileEventKind::Write, "bag", "", "b\n"},
  };
  std::vector<ModelTree> states = StatesAfter(appends, PowerCutModel::Ext4Ordered);
  std::vector<std::string> seen;
  for (const ModelTree& t : states) seen.push_back(BytesOf(t, "bag"));
  std::sort(seen.begin(), seen.end());
  // Comparing the whole sorted list also rules out duplicates and "b\n" without "a\n" before it.
  EXPECT_EQ(seen, (std::vector<std::string>{"old\n", "old\na\n", "old\na\nb\n"}));
  std::vector<Step> synced = appends;
  synced.insert(synced.begin() + 1, Step{FileEventKind::SyncData, "bag", "", ""});
  // The first append is fixed by the sync, so only "old\na\n" and "old\na\nb\n" remain.
  EXPECT_EQ(StatesAfter(synced, PowerCutModel::DataUnordered).size(), 2u);
  // A write across a page's end may stop there.
  std::string big(5000, 'x');
  // The write lands after the 4 bytes of "old\n": 4092 of its 5000 bytes fill the first 4096, and
  // the rest cross the boundary. Step keeps only the pointer, so big must outlive torn.
  std::vector<Step> torn = {{FileEventKind::Write, "bag", "", big.c_str()}};
  EXPECT_TRUE(Any(StatesAfter(torn, PowerCutModel::Ext4Ordered),
                  [](const ModelTree& t) { return BytesOf(t, "bag").size() == 4096; }));
}

}  // namespace
