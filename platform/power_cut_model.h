// A file-system model for power cuts: it replays the lost-write mode's record of changes
// (platform/fault_seam.h) and gives every state of the files that a power cut at a chosen
// moment may leave on disk, under the ordering rules of one kind of file system.
//
// What a cut may drop: every change since the last sync that covers it. A file's bytes are
// covered by a sync of that file (or of everything); a name (create, link, rename, unlink)
// by a sync of its directory, of a file it names (which commits that file's names too), or
// of everything. Both models keep the names' changes in program order (the file system's
// log: what reaches the disk is a prefix of them) and each file's bytes as a prefix of its
// writes and cuts, the last write possibly torn where a page ends; the two differ in renames:
//   Ext4Ordered:   a rename that reached the disk brings the renamed file's bytes written
//                  before it (data=ordered with the replace-by-rename rule);
//   DataUnordered: it does not (XFS, ext4 without auto_da_alloc, most network stores): the
//                  new name may stand over an empty or partial file.
// The model holds no operating-system state: its trees are plain maps the caller writes out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/fault_seam.h"

namespace platform {

enum class PowerCutModel { Ext4Ordered, DataUnordered };

// Files as names below the root, each naming a file by number; two names of one number are
// hard links. bytes holds every file some name reaches.
struct ModelTree {
  std::map<std::string, int> names;
  std::map<int, std::string> bytes;
};

// A key equal for two trees exactly when they hold the same names, links and bytes.
std::string StateKey(const ModelTree& tree);

class PowerCutRecord {
 public:
  // Starts from initial (all of it on disk); events on paths outside root are not kept.
  PowerCutRecord(const ModelTree& initial, std::string root);
  // Adds one event, as the recorder receives it.
  void Add(const FileEvent& event);
  // The events kept so far.
  size_t Size() const { return events_.size(); }
  // One line per event, for a failure's report.
  std::string Describe() const;
  // The tree as the program saw it after the first n events (nothing dropped).
  ModelTree LiveAfter(size_t n) const;
  // Every distinct tree a power cut just after the first cut events may leave, at most limit
  // of them (*capped is set when more were possible).
  std::vector<ModelTree> StatesAt(size_t cut, PowerCutModel model, size_t limit, bool* capped) const;

 private:
  struct Event {
    FileEventKind kind;
    std::string name;  // below the root
    std::string from;
    std::string data;
    uint64_t size;
    int file;          // the file it concerns (for Link and Rename: the one moved)
    size_t barrier;    // syncs: the names' changes before this index are on disk (0: none)
  };
  std::string Relative(std::string_view path) const;
  ModelTree initial_;
  std::string root_;
  std::vector<Event> events_;
  ModelTree live_;
  int nextFile_ = 0;
};

}  // namespace platform
