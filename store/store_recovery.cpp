// Recovery of interrupted moves. A move's steps run in the order of ApplyMove
// (message_move.cpp): the journal line, the message linked (or copied) into the
// destination, its records appended to the destination's index, the source file unlinked,
// and (deferred) the source's index written without the records. Each state between two
// steps is recognisable from the files:
//   file in both folders, records not in the destination: roll back (unlink the copy);
//   file in both, records in the destination: complete (unlink the source, cut its records);
//   file in the destination only: cut the source's records (append them first if the
//   destination lacks them, from the journal when neither index holds them);
//   file in the source only: not begun, nothing to do.
// An append cut short (by a kill inside its write) is cut back, but only over bytes that
// are a beginning of the records the journal says this move appended: a record another
// program added afterwards is never cut.
// The moves are mended in journal order over one copy of each index, read once; message
// files are unlinked as the moves are mended, and the indexes written once at the end,
// those that gained records first. Every state a kill leaves in between is again one the
// rules above mend (the journal stays until the end).
#include "store/store_recovery.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "platform/console.h"
#include "platform/errors.h"
#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/path_confine.h"
#include "platform/paths.h"
#include "platform/signals.h"
#include "platform/system_error.h"
#include "store/folder_index.h"
#include "store/folder_make.h"
#include "store/folder_marks.h"
#include "store/store_lines.h"
#include "store/work_progress.h"

namespace {

std::string Join(const std::string& dir, const std::string& name) { return dir + "/" + name; }

// The message-name field of a record folded to lower case, or false.
bool FoldedNameOf(std::string_view line, std::string* out) {
  std::string_view body = LineBody(line);
  size_t last = body.rfind(kFieldSeparator);
  if (last == std::string_view::npos || last == 0) return false;
  size_t previous = body.rfind(kFieldSeparator, last - 1);
  if (previous == std::string_view::npos) return false;
  out->assign(body.substr(previous + 1, last - previous - 1));
  for (char& c : *out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return true;
}

// One folder's index as the recovery holds it: its lines, found by message name and by
// their bytes without a scan, so a move costs what it changes, not the index's size.
struct IndexCopy {
  static constexpr uint64_t kAdded = ~uint64_t{0};
  struct Line {
    std::string text;  // line end included
    uint64_t diskOffset;  // where it lies in the file as read; kAdded for a line added here
    bool live;
  };
  std::string path;
  bool readable = false;
  bool symlink = false;
  bool exists = false;
  bool changed = false;
  bool gained = false;  // records joined it: written before any source file goes
  std::string disk;     // the file as read
  std::vector<Line> lines;
  std::unordered_map<std::string, std::vector<size_t>> byName;
  std::unordered_map<std::string, unsigned> bodies;  // live lines' bytes, line end aside

  void Add(std::string text, uint64_t offset) {
    size_t n = lines.size();
    std::string name;
    if (FoldedNameOf(text, &name)) byName[name].push_back(n);
    ++bodies[std::string(LineBody(text))];
    lines.push_back(Line{std::move(text), offset, true});
  }
  void Load() {
    uint64_t at = 0;
    ForEachLine(disk, [&](std::string_view line) {
      Add(std::string(line), at);
      at += line.size();
    });
  }
  void Kill(size_t n) {
    if (!lines[n].live) return;
    lines[n].live = false;
    auto it = bodies.find(std::string(LineBody(lines[n].text)));
    if (it != bodies.end() && --it->second == 0) bodies.erase(it);
    changed = true;
  }
  // The live records whose whole name field equals name, without regard to case.
  std::vector<size_t> Naming(const std::string& name) const {
    std::string folded = name;
    for (char& c : folded) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::vector<size_t> out;
    auto it = byName.find(folded);
    if (it == byName.end()) return out;
    for (size_t n : it->second) {
      if (lines[n].live) out.push_back(n);
    }
    return out;
  }
  std::string Text(const std::vector<size_t>& which) const {
    std::string out;
    for (size_t n : which) out += lines[n].text;
    return out;
  }
  // The lines of records that have no live line of the same bytes (line end aside) here.
  // A bare line end (the one a rewrite put after an unterminated last line) is no record.
  std::string MissingOf(const std::string& records) const {
    std::string missing;
    ForEachLine(records, [&](std::string_view record) {
      std::string_view body = LineBody(record);
      if (!body.empty() && !bodies.count(std::string(body))) missing.append(record);
    });
    return missing;
  }
  // Appends whole lines; a last line without a line end first gets one.
  void Append(const std::string& records, std::string_view fallbackEnd) {
    if (records.empty()) return;
    for (size_t n = lines.size(); n-- > 0;) {
      if (!lines[n].live) continue;
      if (lines[n].text.back() != '\n') lines[n].text += LineEndOf(disk, fallbackEnd);
      break;
    }
    ForEachLine(records, [&](std::string_view line) { Add(std::string(line), kAdded); });
    changed = gained = true;
  }
  // The file's lines from byte size on (a torn append) taken out.
  void CutBack(uint64_t size) {
    for (size_t n = 0; n < lines.size(); ++n) {
      if (lines[n].diskOffset != kAdded && lines[n].diskOffset >= size) Kill(n);
    }
  }
  bool StartsLine(uint64_t size) const { return size == 0 || (size <= disk.size() && disk[size - 1] == '\n'); }
  std::string Render() const {
    std::string out;
    for (const Line& l : lines) {
      if (l.live) out += l.text;
    }
    return out;
  }
  bool Marked() const {
    for (const Line& l : lines) {
      if (l.live && !l.text.empty() && l.text[0] == '0') return true;
    }
    return false;
  }
};

class Indexes {
 public:
  IndexCopy& Of(const std::string& folder) {
    auto it = copies_.find(folder);
    if (it != copies_.end()) return it->second;
    IndexCopy& c = copies_[folder];
    c.path = Join(folder, "folder.bag");
    c.symlink = platform::IsSymlink(c.path.c_str());
    platform::FileStamp s = platform::StampOf(c.path.c_str());
    c.exists = s.exists;
    c.readable = !c.symlink && (!s.exists || (s.regular && platform::ReadWholeFile(c.path.c_str(), c.disk) == platform::kOk));
    if (c.readable) c.Load();
    return c;
  }
  uint32_t Write(IndexCopy& c) {
    if (!c.changed) return platform::kOk;
    uint32_t code = platform::ReplaceFile(c.path.c_str(), c.Render());
    if (code == platform::kOk) c.changed = c.gained = false;
    return code;
  }
  // The indexes that gained records, before a step that relies on them being on disk.
  uint32_t WriteGained() {
    for (auto& [folder, c] : copies_) {
      if (c.gained) {
        if (uint32_t code = Write(c)) return code;
      }
    }
    return platform::kOk;
  }
  // Everything: gained first, then the rest. The number of failures.
  unsigned WriteAll() {
    unsigned failed = 0;
    for (int pass = 0; pass < 2; ++pass) {
      for (auto& [folder, c] : copies_) {
        if (c.changed && c.gained == (pass == 0) && Write(c) != platform::kOk) {
          ++failed;
          platform::TextFlush(platform::gConsole);
          std::fprintf(stderr, "mailsift: %s: index cannot be written\n", c.path.c_str());
        }
      }
    }
    return failed;
  }

 private:
  std::map<std::string, IndexCopy> copies_;
};

bool SameBytes(const std::string& a, const std::string& b) {
  std::string x, y;
  return platform::ReadWholeFile(a.c_str(), x) == platform::kOk &&
         platform::ReadWholeFile(b.c_str(), y) == platform::kOk && x == y;
}

void Conflict(RecoveryResult* r, const MoveIntent& m, const char* what) {
  ++r->conflicts;
  platform::TextFlush(platform::gConsole);
  std::fprintf(stderr, "mailsift: %s line %u: %s: %s", kJournalName, m.line, m.name.c_str(), what);
  std::fflush(stderr);
}

// One move, mended from what its two folders show.
void MendMove(const std::string& rootReal, const MoveIntent& m, Indexes& indexes, RecoveryResult* r) {
  CountMoved();
  std::string from = Join(rootReal, m.from), to = Join(rootReal, m.to);
  std::string srcFile = Join(from, m.name);
  std::string dstFile = Join(to, m.name);
  if (platform::IsSymlink(srcFile.c_str()) || platform::IsSymlink(dstFile.c_str())) {
    Conflict(r, m, "message file is a symlink: move left as it is\n");
    return;
  }
  platform::FileStamp fs = platform::StampOf(srcFile.c_str());
  platform::FileStamp fd = platform::StampOf(dstFile.c_str());
  if ((fs.exists && !fs.regular) || (fd.exists && !fd.regular)) {
    Conflict(r, m, "message is not a regular file: move left as it is\n");
    return;
  }
  IndexCopy& src = indexes.Of(from);
  IndexCopy& dst = indexes.Of(to);
  if (src.symlink || dst.symlink) {
    Conflict(r, m, "index is a symlink: move left as it is\n");
    return;
  }
  if (!src.readable || !dst.readable) {
    Conflict(r, m, "index cannot be read: move left as it is\n");
    return;
  }
  bool changed = false;
  // An append cut short inside its write: only this move's own bytes are cut.
  uint64_t onDisk = dst.disk.size();
  if (onDisk > m.toSizeBefore && onDisk < m.toSizeAfter && dst.StartsLine(m.toSizeBefore) &&
      m.appended.compare(0, onDisk - m.toSizeBefore, dst.disk, m.toSizeBefore, std::string::npos) == 0) {
    dst.CutBack(m.toSizeBefore);
    changed = true;
  }
  std::vector<size_t> srcLines = src.Naming(m.name);
  std::string srcRecords = src.Text(srcLines);
  std::string missing = dst.MissingOf(srcRecords.empty() ? m.appended : srcRecords);

  if (fs.exists && fd.exists) {
    bool same = platform::SameObject(fs, fd) || SameBytes(srcFile, dstFile);
    if (!same) {
      Conflict(r, m, "two different files in source and destination: left as they are\n");
      return;
    }
    // The move went past its append when every record of the message is in the
    // destination's index too.
    if (!missing.empty()) {
      if (platform::DeleteFile(dstFile.c_str()) != platform::kOk) {
        Conflict(r, m, "copy in the destination cannot be removed\n");
      } else {
        ++r->mended;
      }
      return;
    }
    if (indexes.WriteGained() != platform::kOk) {
      Conflict(r, m, "records cannot join the destination index\n");
      return;
    }
    if (platform::DeleteFile(srcFile.c_str()) != platform::kOk) {
      Conflict(r, m, "source file cannot be removed\n");
      return;
    }
    changed = true;
    fs.exists = false;
  }
  if (!fs.exists && fd.exists) {
    // Records in neither index: the journal's copy of them joins the destination.
    std::string joining = srcRecords.empty() ? (dst.Naming(m.name).empty() ? missing : std::string()) : missing;
    if (!joining.empty()) {
      dst.Append(joining, LineEndOf(src.disk, "\r\n"));
      changed = true;
    }
    if (!srcLines.empty()) {
      for (size_t n : srcLines) src.Kill(n);
      changed = true;
    }
  }
  if (!fs.exists && !fd.exists) Conflict(r, m, "message file in neither folder\n");
  if (changed) ++r->mended;
}

// The folder and the directories above it that its mark walk reaches, up to the root.
void CollectWalk(const std::string& folder, const std::string& root, std::vector<std::string>* dirs) {
  char dir[kPathCapacity];
  if (folder.size() >= sizeof dir) return;
  std::strcpy(dir, folder.c_str());
  dirs->push_back(dir);
  while (CutLastComponent(dir)[0] != '\0') {
    if (platform::SameFileObject(dir, root.c_str())) break;
    std::string ini = Join(dir, "folder.ini");
    if (!platform::StampOf(ini.c_str()).exists) break;
    dirs->push_back(dir);
  }
}

}  // namespace

RecoveryResult RecoverJournal(const std::string& rootReal) {
  RecoveryResult r;
  JournalContents journal = ReadJournal(rootReal);
  if (!journal.exists) return r;
  if (!journal.Usable()) {
    r.refused = true;
    ReportJournalNotes(journal);
    return r;
  }
  // On disk before any move it names is mended.
  platform::SyncFile(JournalPathOf(rootReal).c_str());
  if (!journal.torn.empty()) ReportJournalNotes(journal);
  r.torn = static_cast<unsigned>(journal.torn.size());
  r.moves = static_cast<unsigned>(journal.moves.size());
  Indexes indexes;
  std::vector<std::string> folders;
  for (const MoveIntent& m : journal.moves) {
    if (platform::HeldTerminationSignal() != 0) {
      r.interrupted = true;
      return r;  // unlinks made so far are mended again from the same journal
    }
    MendMove(rootReal, m, indexes, &r);
    folders.push_back(Join(rootReal, m.from));
    folders.push_back(Join(rootReal, m.to));
  }
  // The records a source gives up are on disk in its destination first: a killed run's
  // append may still be only in memory.
  std::set<std::string> destinations;
  for (const MoveIntent& m : journal.moves) destinations.insert(Join(Join(rootReal, m.to), "folder.bag"));
  for (const std::string& d : destinations) {
    if (platform::StampOfExactPath(d.c_str()).exists && !platform::IsSymlink(d.c_str()) &&
        platform::SyncFile(d.c_str()) != platform::kOk) {
      ++r.conflicts;
      platform::TextFlush(platform::gConsole);
      std::fprintf(stderr, "mailsift: %s: index cannot be synced\n", d.c_str());
      return r;  // nothing written: the journal mends it next time
    }
  }
  r.conflicts += indexes.WriteAll();
  // Marks as a move sets them, source first; each folder once, in the order last seen.
  std::vector<std::string> once;
  std::set<std::string> seen;
  for (size_t i = folders.size(); i-- > 0;) {
    if (seen.insert(folders[i]).second) once.insert(once.begin(), folders[i]);
  }
  std::vector<std::string> dirs{rootReal};
  for (const std::string& f : once) {
    IndexCopy& c = indexes.Of(f);
    MarkFolders(rootReal.c_str(), f.c_str(), c.readable && c.Marked());
    CollectWalk(f, rootReal, &dirs);
  }
  seen.clear();
  for (const std::string& d : dirs) {
    if (seen.insert(d).second) r.temporaries += platform::RemoveStaleTemporaries(d.c_str());
  }
  bool stopped = false;
  r.temporaries += RemoveStaleFolderBuilds(rootReal, &stopped);
  if (stopped) r.interrupted = true;  // the journal stays: the next run looks again
  if (r.Complete()) {
    // Every mend on disk before the journal goes: after a failed sync it stays, and mends
    // the same moves again next time.
    uint32_t synced = platform::SyncWrittenFiles();
    if (synced == platform::kOk) synced = platform::SyncChangedDirectories();
    if (synced != platform::kOk) {
      ReportSystemError("@recover", synced);
      r.conflicts += 1;
    }
  }
  if (r.Complete()) {
    std::string path = JournalPathOf(rootReal);
    // A root the user may not change keeps the file: emptied, it asks nothing of the next run.
    uint32_t code = platform::DeleteFile(path.c_str());
    if (code != platform::kOk) {
      platform::TextFlush(platform::gConsole);
      std::fprintf(stderr, "mailsift: %s cannot be removed (rc = %u)\n", kJournalName, code);
      if (platform::TruncateFile(path.c_str(), 0) != platform::kOk) r.conflicts += 1;
    }
  }
  ForgetIndexes();
  ForgetSettingsFiles();
  return r;
}
