// The power-cut model's replay: the names' changes as a prefix in program order, each file's
// bytes as a prefix of its writes and cuts, syncs as floors under both, renames forcing
// their file's bytes in the ext4 model; distinct trees only.
#include "platform/power_cut_model.h"

#include <algorithm>
#include <set>

namespace platform {
namespace {

// A kind missing from this list would never set a barrier in Add and never enter the names' log
// that StatesAt replays.
bool ChangesNames(FileEventKind k) {
  return k == FileEventKind::Create || k == FileEventKind::Link || k == FileEventKind::Rename ||
         k == FileEventKind::Unlink;
}

constexpr size_t kPage = 4096;  // what the page cache writes back at once

bool ChangesBytes(FileEventKind k) { return k == FileEventKind::Write || k == FileEventKind::Truncate; }

// "a/b/c" gives "a/b"; a name directly below the root gives "", the form SyncDirectory compares
// with.
std::string DirectoryOf(const std::string& name) {
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

}  // namespace

// The tree with its files numbered in the order their first names sort, so that equal
// states give equal keys.
std::string StateKey(const ModelTree& tree) {
  std::map<int, int> number;
  std::string key;
  for (const auto& [name, file] : tree.names) {
    // The size is taken before the insertion, so numbers run from 0: names a, b, c on files 7, 3,
    // 7 get 0, 1, 0, which shows a and c as links.
    auto [it, fresh] = number.emplace(file, static_cast<int>(number.size()));
    key += name;
    key += '\0';
    key += std::to_string(it->second);
    key += '\0';
    // The bytes go in once per file, with their length first, so that contents holding zeros or
    // digits cannot be mistaken for the next name.
    if (fresh) {
      const std::string& bytes = tree.bytes.at(file);
      key += std::to_string(bytes.size());
      key += ':';
      key += bytes;
    }
  }
  return key;
}

PowerCutRecord::PowerCutRecord(const ModelTree& initial, std::string root)
    : initial_(initial), root_(std::move(root)), live_(initial) {
  while (!root_.empty() && root_.back() == '/') root_.pop_back();
  // Files made later are numbered above the initial ones, so a Create can never share bytes with a
  // file that was there at the start.
  for (const auto& [file, bytes] : initial_.bytes) nextFile_ = std::max(nextFile_, file + 1);
}

// With root "/s", "/s/a" gives "a", "/s" gives ".", and "/sx/a" gives "" because a separator must
// follow the root. The length test comes first and keeps that index in range.
std::string PowerCutRecord::Relative(std::string_view path) const {
  if (path.size() <= root_.size() + 1 || path.compare(0, root_.size(), root_) != 0 ||
      path[root_.size()] != '/') {
    return path == root_ ? std::string(".") : std::string();
  }
  return std::string(path.substr(root_.size() + 1));
}

void PowerCutRecord::Add(const FileEvent& e) {
  // The file stays -1 until the live tree resolves the name. Events with -1 are still kept, but
  // their writes, cuts, links and renames change nothing in the replays.
  Event ev{e.kind, Relative(e.path), Relative(e.from), std::string(e.data), e.size, -1, 0};
  if (ev.name.empty()) return;  // outside the store
  auto fileOf = [&](const std::string& name) {
    auto it = live_.names.find(name);
    return it == live_.names.end() ? -1 : it->second;
  };
  size_t index = events_.size();
  switch (e.kind) {
    case FileEventKind::Create:
      // Making a name that exists gives it a new number; the old file's bytes stay under the old
      // number for its other links.
      ev.file = nextFile_++;
      live_.names[ev.name] = ev.file;
      live_.bytes[ev.file].clear();
      break;
    case FileEventKind::Write:
      ev.file = fileOf(ev.name);
      if (ev.file >= 0) live_.bytes[ev.file] += ev.data;
      break;
    case FileEventKind::Truncate:
      ev.file = fileOf(ev.name);
      if (ev.file >= 0) live_.bytes[ev.file].resize(ev.size);
      break;
    case FileEventKind::Link:
      ev.file = fileOf(ev.from);
      if (ev.file >= 0) live_.names[ev.name] = ev.file;
      break;
    case FileEventKind::Rename:
      ev.file = fileOf(ev.from);
      if (ev.file >= 0) {
        // Erasing first keeps a rename of a name to itself from losing the file.
        live_.names.erase(ev.from);
        live_.names[ev.name] = ev.file;
      }
      break;
    case FileEventKind::Unlink:
      live_.names.erase(ev.name);
      break;
    case FileEventKind::SyncData:
      ev.file = fileOf(ev.name);
      // The file's own names (its making, linking, renaming) reach the disk with it.
      for (size_t i = index; i-- > 0;) {
        // The newest change naming this file sets the barrier, and the log's order brings all
        // earlier changes along. After create a (0) and create b (1), syncing a gives barrier 1,
        // so b may still be lost; syncing b gives 2 and covers both.
        if (ChangesNames(events_[i].kind) && events_[i].kind != FileEventKind::Unlink &&
            events_[i].file == ev.file && ev.file >= 0) {
          ev.barrier = i + 1;
          break;
        }
      }
      break;
    case FileEventKind::SyncDirectory: {
      std::string dir = ev.name == "." ? std::string() : ev.name;
      for (size_t i = index; i-- > 0;) {
        const Event& m = events_[i];
        // A rename counts for both its directories. The test for an empty from is needed because
        // DirectoryOf("") is "", which would make each change without a source match a sync of the
        // root.
        if (ChangesNames(m.kind) && (DirectoryOf(m.name) == dir || (!m.from.empty() && DirectoryOf(m.from) == dir))) {
          ev.barrier = i + 1;
          break;
        }
      }
      break;
    }
    case FileEventKind::SyncAll:
      ev.barrier = index;
      break;
  }
  events_.push_back(std::move(ev));
}

std::string PowerCutRecord::Describe() const {
  // Indexed by the kind's numeric value, so the order here must follow that of FileEventKind.
  static const char* const kKinds[] = {"create", "write", "truncate", "link", "rename",
                                       "unlink", "sync", "sync directory", "sync all"};
  std::string out;
  for (size_t i = 0; i < events_.size(); ++i) {
    const Event& e = events_[i];
    out += std::to_string(i) + " " + kKinds[static_cast<int>(e.kind)] + " " + e.name;
    if (!e.from.empty()) out += " from " + e.from;
    if (e.kind == FileEventKind::Write) out += " (" + std::to_string(e.data.size()) + " bytes)";
    if (e.kind == FileEventKind::Truncate) out += " to " + std::to_string(e.size);
    out += "\n";
  }
  return out;
}

// Replays the file numbers that Add stored, without looking names up again; an n beyond the record
// gives the whole of it.
ModelTree PowerCutRecord::LiveAfter(size_t n) const {
  ModelTree tree = initial_;
  for (size_t i = 0; i < n && i < events_.size(); ++i) {
    const Event& e = events_[i];
    switch (e.kind) {
      case FileEventKind::Create: tree.names[e.name] = e.file; tree.bytes[e.file].clear(); break;
      case FileEventKind::Write: if (e.file >= 0) tree.bytes[e.file] += e.data; break;
      case FileEventKind::Truncate: if (e.file >= 0) tree.bytes[e.file].resize(e.size); break;
      case FileEventKind::Link: if (e.file >= 0) tree.names[e.name] = e.file; break;
      case FileEventKind::Rename:
        if (e.file >= 0) { tree.names.erase(e.from); tree.names[e.name] = e.file; }
        break;
      case FileEventKind::Unlink: tree.names.erase(e.name); break;
      default: break;
    }
  }
  return tree;
}

std::vector<ModelTree> PowerCutRecord::StatesAt(size_t cut, PowerCutModel model, size_t limit,
                                                bool* capped) const {
  *capped = false;
  cut = std::min(cut, events_.size());
  std::vector<size_t> names;  // the names' changes before the cut
  size_t nameFloor = 0;       // changes before this index are on disk
  std::map<int, std::vector<size_t>> bytes;  // each file's writes and cuts before the cut
  std::map<int, size_t> byteFloor;           // how many of them are on disk for certain
  for (size_t i = 0; i < cut; ++i) {
    const Event& e = events_[i];
    if (ChangesNames(e.kind)) names.push_back(i);
    if (ChangesBytes(e.kind) && e.file >= 0) bytes[e.file].push_back(i);
    if (e.kind == FileEventKind::SyncData || e.kind == FileEventKind::SyncDirectory ||
        e.kind == FileEventKind::SyncAll) {
      // The maximum matters because a later sync of an older file can carry a lower barrier, and
      // what is on disk stays there.
      nameFloor = std::max(nameFloor, e.barrier);
    }
    // Counts the changes seen so far, so writes after the sync remain free to be lost.
    if (e.kind == FileEventKind::SyncData && e.file >= 0) byteFloor[e.file] = bytes[e.file].size();
    if (e.kind == FileEventKind::SyncAll) {
      for (auto& [file, list] : bytes) byteFloor[file] = list.size();
    }
  }
  // Turns the floor from an event index into a count of name changes: with changes at events 0, 3
  // and 5 and a floor of 4, the first two must be kept.
  size_t firstKept = 0;
  while (firstKept < names.size() && names[firstKept] < nameFloor) ++firstKept;

  std::vector<ModelTree> out;
  std::set<std::string> seen;
  // Each pass fixes one prefix of the names' log, from the shortest the syncs allow up to the
  // whole; the byte choices are then combined under it.
  for (size_t kept = firstKept; kept <= names.size(); ++kept) {
    ModelTree base;
    base.names = initial_.names;
    // A copy for each prefix, since a rename raises the floor only in the prefixes that contain
    // it.
    std::map<int, size_t> floor = byteFloor;
    for (size_t k = 0; k < kept; ++k) {
      const Event& e = events_[names[k]];
      switch (e.kind) {
        case FileEventKind::Create:
        case FileEventKind::Link:
          if (e.file >= 0) base.names[e.name] = e.file;
          break;
        case FileEventKind::Rename:
          if (e.file < 0) break;
          base.names.erase(e.from);
          base.names[e.name] = e.file;
          if (model == PowerCutModel::Ext4Ordered) {  // the renamed file's bytes come first
            size_t before = 0;
            // Counts the file's changes older than the rename: with changes at events 1, 2 and 6
            // and the rename at 4, the floor becomes at least 2.
            for (size_t i : bytes[e.file]) before += i < names[k] ? 1 : 0;
            floor[e.file] = std::max(floor[e.file], before);
          }
          break;
        default:
          base.names.erase(e.name);
          break;
      }
    }
    // Each reachable file's choices: how many of its changes, the last write torn or not.
    struct Choice {
      size_t count;
      bool torn;
    };
    std::vector<int> files;
    std::vector<std::vector<Choice>> choices;
    // A set, so a file with several links gets one choice of bytes, and a file no name reaches
    // gets none.
    std::set<int> reachable;
    for (const auto& [name, file] : base.names) reachable.insert(file);
    for (int file : reachable) {
      files.push_back(file);
      std::vector<Choice> list;
      const std::vector<size_t>& changes = bytes[file];
      // No floor exceeds the number of changes, so each file has at least one choice, which the
      // first pick of 0 relies on.
      for (size_t n = floor[file]; n <= changes.size(); ++n) {
        list.push_back({n, false});
        // A write at or below the floor is on disk whole, so only those above it may be torn.
        if (n > floor[file] && events_[changes[n - 1]].kind == FileEventKind::Write) {
          list.push_back({n, true});
        }
      }
      choices.push_back(std::move(list));
    }
    std::vector<size_t> pick(files.size(), 0);
    for (;;) {
      ModelTree tree;
      tree.names = base.names;
      for (size_t f = 0; f < files.size(); ++f) {
        int file = files[f];
        auto init = initial_.bytes.find(file);
        std::string text = init == initial_.bytes.end() ? std::string() : init->second;
        const Choice& c = choices[f][pick[f]];
        const std::vector<size_t>& changes = bytes[file];
        for (size_t n = 0; n < c.count; ++n) {
          const Event& e = events_[changes[n]];
          if (e.kind == FileEventKind::Truncate) {
            text.resize(e.size);
          } else if (c.torn && n + 1 == c.count) {
            // Torn where a page of the file ends inside the write (whole otherwise).
            size_t page = (text.size() / kPage + 1) * kPage;
            // Only the first page end after the old length can tear: on 4000 bytes, a write of
            // 5000 keeps 96, while one of 50 goes in whole and repeats the untorn tree.
            text.append(e.data, 0, std::min(e.data.size(), page - text.size()));
          } else {
            text += e.data;
          }
        }
        tree.bytes[file] = std::move(text);
      }
      if (seen.insert(StateKey(tree)).second) {
        // Tested only for a new tree, so exactly limit distinct trees leave *capped false.
        if (out.size() >= limit) {
          *capped = true;
          return out;
        }
        out.push_back(std::move(tree));
      }
      // Counts like an odometer, the first file turning fastest: with 2 and 3 choices it visits 6
      // combinations, then runs past the last file and ends. With no files, one empty tree is
      // tried.
      size_t f = 0;
      while (f < files.size() && ++pick[f] == choices[f].size()) pick[f++] = 0;
      if (f == files.size()) break;
    }
  }
  return out;
}

}  // namespace platform
