// The run's in-memory folder indexes: loading and checking them against their files,
// finding records by name, appending to a destination and writing a source anew.
#include "store/folder_index.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <map>
#include <unordered_map>
#include <memory>
#include <utility>

#include "platform/ascii_case.h"
#include "platform/dry_run_overlay.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/folder_handles.h"
#include "platform/path_confine.h"
#include "platform/path_resolve.h"
#include "platform/paths.h"
#include "store/store_lines.h"

namespace {

using DirKey = std::pair<uint64_t, uint64_t>;

// Owns the indexes, keyed by device and inode, so two spellings of one directory share one index
// and its pending removals.
std::map<DirKey, std::unique_ptr<FolderIndex>> gByDirectory;
// Shortcut from a folder path as the caller wrote it. The pointers are borrowed from gByDirectory,
// so an index's spellings have to go whenever the index does.
std::unordered_map<std::string, FolderIndex*> gBySpelling;

// Mixes in each byte after folding its case, as EqualFolded compares them: names that differ only
// in case must start at the same slot, or EntriesNaming would miss them.
uint64_t NameHash(std::string_view name) {
  uint64_t h = 1469598103934665603ull;
  for (char c : name) {
    h ^= static_cast<unsigned char>(platform::FoldCase(c));
    h *= 1099511628211ull;
  }
  return h;
}

using platform::EqualFolded;

// The message-name field of a line: between its last two separators.
bool NameField(std::string_view line, size_t* at, size_t* length) {
  size_t last = line.rfind(kFieldSeparator);
  // A separator at position 0 has nothing before it, and last - 1 would wrap round. With
  // separators at 2 and 4, the name starts at 3 and is 1 byte long.
  if (last == std::string_view::npos || last == 0) return false;
  size_t previous = line.rfind(kFieldSeparator, last - 1);
  if (previous == std::string_view::npos) return false;
  *at = previous + 1;
  *length = last - previous - 1;
  return true;
}

// The length of entry n's line, its line end included.
uint32_t LengthOf(const FolderIndex& index, size_t n) {
  size_t end = n + 1 < index.entries.size() ? index.entries[n + 1].offset : index.text.size();
  return static_cast<uint32_t>(end - index.entries[n].offset);
}

std::string_view NameOf(const FolderIndex& index, const IndexEntry& e) {
  return std::string_view(index.text.data() + e.offset + e.nameOffset, e.nameLength);
}

// Puts the entry in the first free slot of its chain (a gone one too: equal names may
// share a chain, and every lookup walks the whole chain).
void PutSlot(FolderIndex& index, uint64_t hash, uint32_t entry) {
  std::vector<uint32_t>& slots = index.slots;
  size_t mask = slots.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    if (slots[i] == 0 || slots[i] == kSlotGone) {
      if (slots[i] == kSlotGone) --index.goneSlots;
      slots[i] = entry + 1;
      return;
    }
  }
}

// Keeps the table at most half full, gone slots counted.
void GrowSlots(FolderIndex& index, size_t named) {
  if ((named + index.goneSlots) * 2 <= index.slots.size()) return;
  size_t size = 64;
  while (size < named * 2) size *= 2;
  index.slots.assign(size, 0);
  index.goneSlots = 0;
  for (uint32_t n = 0; n < index.entries.size(); ++n) {
    const IndexEntry& e = index.entries[n];
    if (e.nameLength != kNoName) PutSlot(index, NameHash(NameOf(index, e)), n);
  }
}

void AddEntries(FolderIndex& index, size_t from) {
  std::string_view text(index.text);
  size_t lines = 0;
  for (const char* p = text.data() + from; (p = static_cast<const char*>(std::memchr(p, '\n', text.data() + text.size() - p)));) {
    ++lines;
    ++p;
  }
  index.entries.reserve(index.entries.size() + lines + 1);
  size_t named = index.namedCount;
  for (size_t pos = from; pos < text.size();) {
    std::string_view line = LineAt(text, pos);
    IndexEntry e{static_cast<uint32_t>(pos), 0, kNoName, 1, line[0] == '0', LineBody(line).empty()};
    size_t at = 0, length = 0;
    if (NameField(line, &at, &length) && length < kNoName) {
      e.nameOffset = static_cast<uint32_t>(at);
      e.nameLength = static_cast<uint32_t>(length);
    }
    index.entries.push_back(e);
    ++index.liveCount;
    if (!e.blank) ++index.recordCount;
    if (e.marked) ++index.markedCount;
    if (e.nameLength != kNoName) {
      ++named;
      if ((named + index.goneSlots) * 2 > index.slots.size()) {
        GrowSlots(index, named + lines);
      } else {
        PutSlot(index, NameHash(line.substr(at, length)), static_cast<uint32_t>(index.entries.size() - 1));
      }
    }
    pos += line.size();
  }
  index.namedCount = named;
}

void Rebuild(FolderIndex& index) {
  index.entries.clear();
  index.slots.clear();
  index.namedCount = 0;
  index.goneSlots = 0;
  index.liveCount = 0;
  index.recordCount = 0;
  index.markedCount = 0;
  AddEntries(index, 0);
}

void Kill(FolderIndex& index, uint32_t n) {
  IndexEntry& e = index.entries[n];
  // An entry already dead must not lower the counts a second time. Its slot stays filled, because
  // a freed slot would cut off the names that were probed past it.
  if (!e.live) return;
  e.live = false;
  --index.liveCount;
  if (!e.blank) --index.recordCount;
  if (e.marked) --index.markedCount;
}

// Reads the file with a stamp taken before and after: equal stamps mean text is what the
// file held. False when it exists and cannot be read.
bool Load(FolderIndex& index) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    platform::FileStamp before = platform::StampOf(index.bagPath.c_str());
    // A missing file is a valid, empty index; PlanAppend then asks for the file to be written
    // whole.
    if (!before.exists) {
      index.exists = false;
      index.text.clear();
      index.text.shrink_to_fit();
      index.stamp = before;
      Rebuild(index);
      return true;
    }
    if (!before.regular || before.size > kMaxIndexSize) return false;
    if (platform::ReadWholeFile(index.bagPath.c_str(), index.text) != platform::kOk) return false;
    platform::FileStamp after = platform::StampOf(index.bagPath.c_str());
    // A file that changed during the read is read again, three times at most.
    if (platform::SameStamp(before, after)) {
      index.exists = true;
      index.stamp = after;
      Rebuild(index);
      return true;
    }
  }
  return false;
}

// The records taken out (pending), each followed by '\n', and those a failed reading left.
std::string TakenRecords(const FolderIndex& index) {
  std::string out;
  for (size_t n = 0; n < index.entries.size(); ++n) {
    const IndexEntry& e = index.entries[n];
    if (e.live) continue;
    out.append(LineBody(std::string_view(index.text.data() + e.offset, LengthOf(index, n))));
    out.push_back('\n');
  }
  out.append(index.unapplied);
  return out;
}

// After another program changed the file: the pending removals are made again, each
// record taken out once, by its bytes. A record another program (the mail client) added
// under a moved message's name meanwhile is another record, and kept. A record no longer
// in the file is no longer pending.
void ApplyPending(FolderIndex& index, std::string_view taken) {
  index.pendingCount = 0;
  index.pendingBytes = 0;
  for (size_t from = 0, end; (end = taken.find('\n', from)) != std::string_view::npos; from = end + 1) {
    std::string_view record = taken.substr(from, end - from);
    size_t at = 0, length = 0;
    if (!NameField(record, &at, &length)) continue;
    for (uint32_t n : EntriesNaming(index, record.substr(at, length))) {
      if (LineBody(EntryText(index, n)) == record) {
        Kill(index, n);
        ++index.pendingCount;
        index.pendingBytes += record.size();
        break;
      }
    }
  }
  if (index.pendingCount == 0) index.pendingSince = 0;
}

// Reads the file again and takes the pending records out of it again. When it cannot be
// read, the records wait in unapplied for the next reading.
bool Reload(FolderIndex& index) {
  std::string taken = TakenRecords(index);
  if (!Load(index)) {
    index.unapplied.swap(taken);
    index.text.clear();
    Rebuild(index);
    index.stamp = platform::FileStamp{};  // read again when next used
    return false;
  }
  index.unapplied.clear();
  index.unapplied.shrink_to_fit();
  ApplyPending(index, taken);
  return true;
}
}  // namespace

FolderIndex* IndexFor(const char* folder, uint32_t* code) {
  *code = platform::kOk;
  FolderIndex* index = nullptr;
  auto spelled = gBySpelling.find(folder);
  if (spelled != gBySpelling.end()) {
    index = spelled->second;
  } else {
    char bag[kPathCapacity];
    FolderBagPath(folder, bag);
    platform::FileStamp dir = platform::StampOf(folder);
    if (bag[0] == '\0' || !dir.directory) {
      *code = platform::kOpenFailed;
      return nullptr;
    }
    auto& slot = gByDirectory[DirKey{dir.device, dir.inode}];
    if (slot && !platform::SameObject(platform::StampOf(slot->folder.c_str()), dir)) {
      // The directory it was read from is gone and its inode serves another one now.
      FolderIndex* stale = slot.get();
      for (auto it = gBySpelling.begin(); it != gBySpelling.end();) {
        it = it->second == stale ? gBySpelling.erase(it) : std::next(it);
      }
      slot.reset();
    }
    bool fresh = !slot;
    if (fresh) {
      slot = std::make_unique<FolderIndex>();
      slot->folder = folder;
      slot->bagPath = bag;
      slot->realFolder = platform::RealPathOf(folder);
      slot->folderStamp = dir;
      if (!Load(*slot)) {
        gByDirectory.erase(DirKey{dir.device, dir.inode});
        *code = platform::kOpenFailed;
        return nullptr;
      }
    }
    index = slot.get();
    gBySpelling.emplace(folder, index);
    if (fresh) return index;
  }
  platform::FileStamp now = platform::StampOf(index->bagPath.c_str());
  if (!platform::SameStamp(now, index->stamp) && !Reload(*index)) {
    *code = platform::kOpenFailed;
    return nullptr;
  }
  return index;
}

std::vector<uint32_t> EntriesNaming(const FolderIndex& index, std::string_view name) {
  std::vector<uint32_t> out;
  if (index.slots.empty()) return out;
  size_t mask = index.slots.size() - 1;
  for (size_t i = NameHash(name) & mask; index.slots[i] != 0; i = (i + 1) & mask) {
    if (index.slots[i] == kSlotGone) continue;
    uint32_t n = index.slots[i] - 1;
    const IndexEntry& e = index.entries[n];
    if (e.live && EqualFolded(NameOf(index, e), name)) out.push_back(n);
  }
  // The records keep their order in the file.
  std::sort(out.begin(), out.end());
  return out;
}

std::string_view EntryText(const FolderIndex& index, uint32_t entry) {
  const IndexEntry& e = index.entries[entry];
  return std::string_view(index.text.data() + e.offset, LengthOf(index, entry));
}

// Finds candidates by name, then compares the whole line byte for byte without its line end.
// Removed records do not count, and a record without a name field is never found.
bool HoldsRecord(const FolderIndex& index, std::string_view record) {
  size_t at = 0, length = 0;
  if (!NameField(record, &at, &length)) return false;
  std::string_view body = LineBody(record);
  for (uint32_t n : EntriesNaming(index, record.substr(at, length))) {
    if (LineBody(EntryText(index, n)) == body) return true;
  }
  return false;
}

// Decides how lines reach the file without touching file or index; WriteAppend carries it out. A
// missing file, or one whose last line lacks its line feed, is written whole, since a plain append
// would run two records together.
void PlanAppend(const FolderIndex& index, std::string_view lines, std::string_view fallbackEnd,
                bool* rewrite, std::string* append, std::string* whole) {
  append->clear();
  whole->clear();
  *rewrite = !index.exists || (!index.text.empty() && index.text.back() != '\n');
  if (!*rewrite) {
    append->assign(lines);
    return;
  }
  // The live records (a pending index was written anew before it took records).
  whole->reserve(index.text.size() + lines.size() + 2);
  whole->assign(index.text);
  AppendLines(*whole, lines, fallbackEnd);
}

uint32_t WriteAppend(FolderIndex& index, bool rewrite, const std::string& append,
                     std::string& whole) {
  uint32_t code;
  size_t from;
  if (rewrite) {
    code = platform::ReplaceFile(index.bagPath.c_str(), whole);
    if (code != platform::kOk) return code;
    std::string taken = TakenRecords(index);
    index.unapplied.clear();
    index.text.swap(whole);
    index.exists = true;
    index.stamp = platform::StampOf(index.bagPath.c_str());
    Rebuild(index);
    ApplyPending(index, taken);
    return platform::kOk;
  }
  if (append.empty()) return platform::kOk;
  if (!index.appender.IsOpen() || index.appender.Inode() != index.stamp.inode) {
    code = index.appender.Open(index.bagPath.c_str(), false);
    if (code != platform::kOk) return code;
    if (index.appender.Inode() != index.stamp.inode) {  // replaced since it was checked
      index.appender.Close();
      return platform::kOpenFailed;
    }
  }
  platform::FileStamp after;
  code = index.appender.Append(append, &after);
  if (code != platform::kOk) return code;  // a part written is cut out again
  from = index.text.size();
  index.text.append(append);
  // The write went to the file's end: when that was not where the memory's text ends,
  // another program wrote too. The stamp then holds the memory's size, which the file's
  // does not match, so the file is read again when next used.
  after.size = from + append.size();
  index.stamp = after;
  AddEntries(index, from);
  return platform::kOk;
}

void TakeOut(FolderIndex& index, const std::vector<uint32_t>& entries, int64_t now) {
  if (entries.empty()) return;
  if (!index.Pending()) index.pendingSince = now;
  for (uint32_t n : entries) {
    if (!index.entries[n].live) continue;
    index.pendingBytes += LineBody(EntryText(index, n)).size();
    ++index.pendingCount;
    Kill(index, n);
  }
}

namespace {

// Moves the live lines together at the front of the text, in their order, and drops the
// other entries: the kept entries get their new offsets and numbers, the slots the new
// numbers (kSlotGone for a dropped entry). A kept entry's new number is its old one less
// the dropped entries before it, counted from one bit an entry and a running count every
// 64 entries. One pass over the entries and one over the slots; no line is parsed and no
// name hashed again.
void CompactLive(FolderIndex& index) {
  const size_t total = index.entries.size();
  std::vector<uint64_t> dropped((total + 63) / 64, 0);
  std::vector<uint32_t> droppedBefore(dropped.size(), 0);
  for (size_t n = 0; n < total; ++n) {
    if (!index.entries[n].live) dropped[n / 64] |= uint64_t{1} << (n % 64);
  }
  uint32_t running = 0;
  for (size_t b = 0; b < dropped.size(); ++b) {
    droppedBefore[b] = running;
    running += static_cast<uint32_t>(std::popcount(dropped[b]));
  }
  for (uint32_t& slot : index.slots) {
    if (slot == 0 || slot == kSlotGone) continue;
    size_t n = slot - 1;
    uint64_t bits = dropped[n / 64];
    uint64_t bit = uint64_t{1} << (n % 64);
    if (bits & bit) {
      slot = kSlotGone;
      ++index.goneSlots;
    } else {
      slot = static_cast<uint32_t>(n - droppedBefore[n / 64] - static_cast<uint32_t>(std::popcount(bits & (bit - 1)))) + 1;
    }
  }
  char* text = index.text.data();
  size_t kept = 0;
  size_t runFrom = 0, runLength = 0;  // the run of adjacent live lines being gathered
  uint32_t count = 0;
  uint64_t named = 0;
  for (uint32_t n = 0; n < total; ++n) {
    IndexEntry e = index.entries[n];
    if (!e.live) continue;
    // The next entry's offset is still its old one: entries are moved down only.
    uint32_t length = static_cast<uint32_t>((n + 1 < total ? index.entries[n + 1].offset : index.text.size()) - e.offset);
    if (e.offset != runFrom + runLength) {
      if (runLength != 0 && runFrom != kept - runLength) std::memmove(text + kept - runLength, text + runFrom, runLength);
      runFrom = e.offset;
      runLength = 0;
    }
    runLength += length;
    e.offset = static_cast<uint32_t>(kept);
    kept += length;
    if (e.nameLength != kNoName) ++named;
    index.entries[count++] = e;
  }
  if (runLength != 0 && runFrom != kept - runLength) std::memmove(text + kept - runLength, text + runFrom, runLength);
  index.text.resize(kept);
  index.entries.resize(count);
  index.namedCount = named;
}

}  // namespace

bool LeadsToIndexDirectory(FolderIndex& index, const char* folder, bool* known) {
  uint64_t device = 0, inode = 0;
  bool moved = false, fresh = false;
  *known = platform::FolderIdentity(folder, &device, &inode, &moved, &fresh);
  if (!*known) return false;
  if (index.replaced || moved || index.folderStamp.device != device || index.folderStamp.inode != inode) {
    index.replaced = true;
    return false;
  }
  // With no earlier look at this spelling to compare with, where it leads (every link
  // followed) must be where the index's folder was.
  if (fresh && platform::RealPathOf(folder) != index.realFolder) index.replaced = true;
  return !index.replaced;
}

uint32_t FlushIndex(FolderIndex& index) {
  if (!index.Pending()) return platform::kOk;
  // A folder the dry run made has no directory to look at: it cannot have been replaced.
  bool known = false;
  if (!LeadsToIndexDirectory(index, index.folder.c_str(), &known) && (known || !platform::DryRunActive())) {
    return kFolderReplaced;
  }
  // Records another program added since the index was read are kept; records a failed
  // reading left waiting are taken out of the file as it is now.
  if (!index.unapplied.empty() || !platform::SameStamp(platform::StampOf(index.bagPath.c_str()), index.stamp)) {
    if (!Reload(index)) return platform::kOpenFailed;
    if (!index.Pending()) return platform::kOk;  // the file holds none of them any more
  }
  // The live records, as runs of consecutive lines of the text: no copy of the index.
  std::vector<std::string_view> parts;
  for (size_t n = 0; n < index.entries.size(); ++n) {
    if (!index.entries[n].live) continue;
    const char* at = index.text.data() + index.entries[n].offset;
    uint32_t length = LengthOf(index, n);
    if (!parts.empty() && parts.back().data() + parts.back().size() == at) {
      parts.back() = std::string_view(parts.back().data(), parts.back().size() + length);
    } else {
      parts.emplace_back(at, length);
    }
  }
  uint32_t code = platform::ReplaceFileParts(index.bagPath.c_str(), parts);
  if (code != platform::kOk) return code;  // the file holds what the memory says
  parts.clear();
  parts.shrink_to_fit();
  CompactLive(index);
  index.exists = true;
  index.stamp = platform::StampOf(index.bagPath.c_str());
  index.pendingCount = 0;
  index.pendingBytes = 0;
  index.pendingSince = 0;
  return platform::kOk;
}

size_t PendingIndexCount() {
  size_t n = 0;
  for (auto& [key, index] : gByDirectory) n += index->Pending() ? 1 : 0;
  return n;
}

// 0 means that nothing is pending.
int64_t OldestPendingChange() {
  int64_t oldest = 0;
  for (auto& [key, index] : gByDirectory) {
    if (index->Pending() && (oldest == 0 || index->pendingSince < oldest)) oldest = index->pendingSince;
  }
  return oldest;
}

// The pointers are borrowed and end with ForgetIndex, ForgetIndexes or the replacement of a stale
// index in IndexFor.
std::vector<FolderIndex*> CachedIndexes() {
  std::vector<FolderIndex*> out;
  for (auto& [key, index] : gByDirectory) out.push_back(index.get());
  return out;
}

// Destroys the index along with any removals not yet written by FlushIndex; the caller's pointer
// is dead afterwards.
void ForgetIndex(FolderIndex* index) {
  for (auto it = gBySpelling.begin(); it != gBySpelling.end();) {
    it = it->second == index ? gBySpelling.erase(it) : std::next(it);
  }
  for (auto it = gByDirectory.begin(); it != gByDirectory.end(); ++it) {
    if (it->second.get() == index) {
      gByDirectory.erase(it);
      break;
    }
  }
}

void ForgetIndexes() {
  gBySpelling.clear();
  gByDirectory.clear();
}

// The test EntriesNaming makes, for a line that need not belong to an index; false when the line
// has no name field.
bool RecordFieldEquals(std::string_view line, std::string_view name) {
  size_t at = 0, length = 0;
  return NameField(line, &at, &length) && EqualFolded(line.substr(at, length), name);
}
