// Recovery of interrupted moves. A move's steps run in the order of ApplyMove
// (message_move.cpp): the journal line, the message linked (or copied) into the
// destination, its records appended to the destination's index, the source file unlinked,
// and (deferred) the source's index written without the records. Each state between two
// steps is recognisable from the files (by their exact names):
//   file in both folders, records not in the destination: roll back (unlink the copy);
//   file in both, records in the destination: complete (unlink the source, cut its records);
//   file in the destination only: cut the source's records (append them first if the
//   destination lacks them, from the journal when neither index holds them);
//   file in the source only: not begun, nothing to do; in neither folder: the message was
//   not there to move (a move that failed), unless the destination holds its records.
// A move that later lines show was made whole (a later line names its message in one of
// its folders: journals of an older version did) only has its records put in step.
// An append cut short (by a kill inside its write) is cut back, in a move that goes on,
// but only over bytes that are a beginning of the records the journal says this move
// appended and that the source holds too: a record another program added is never cut.
// A state left alone (a conflict) is found before the move changes anything.
// The moves are mended in journal order over one copy of each index (one per folder
// directory, whatever the path that names it), read once; message files are unlinked as
// the moves are mended, and the indexes written once at the end, those that gained
// records first. Every state a kill leaves in between is again one the rules above mend
// (the journal stays until the end).
#include "store/store_recovery.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/console.h"
#include "platform/dir_entries.h"
#include "platform/errors.h"
#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/path_confine.h"
#include "platform/path_resolve.h"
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

// The message-name field of a record, as written, or false.
bool NameFieldOf(std::string_view line, std::string* out) {
  std::string_view body = LineBody(line);
  size_t last = body.rfind(kFieldSeparator);
  if (last == std::string_view::npos || last == 0) return false;
  size_t previous = body.rfind(kFieldSeparator, last - 1);
  if (previous == std::string_view::npos) return false;
  out->assign(body.substr(previous + 1, last - previous - 1));
  return true;
}

// Records' bytes (line ends aside), each with its number of lines.
using Bodies = std::unordered_map<std::string, unsigned>;

Bodies BodiesOf(std::string_view records) {
  Bodies out;
  ForEachLine(records, [&](std::string_view line) {
    std::string_view body = LineBody(line);
    if (!body.empty()) ++out[std::string(body)];
  });
  return out;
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
  std::string folder;
  std::string path;
  bool readable = false;
  bool symlink = false;
  bool exists = false;
  bool changed = false;
  bool gained = false;  // records joined it: written before any source file goes
  std::string disk;     // the file as read
  std::vector<Line> lines;
  std::unordered_map<std::string, std::vector<size_t>> byName;  // by folded name
  Bodies bodies;  // live lines' bytes, line end aside
  bool listed = false;
  std::unordered_map<std::string, std::vector<std::string>> files;  // the folder's names, by folded name

  void Add(std::string text, uint64_t offset) {
    size_t n = lines.size();
    std::string name;
    if (NameFieldOf(text, &name)) byName[platform::FoldName(name)].push_back(n);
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
  // True when the folder holds (or held when first looked at) a file whose name differs
  // from name only in case: a record then belongs to the file it spells exactly, as the
  // move that journaled it chose.
  bool CaseTwins(const std::string& name) {
    if (!listed) {
      listed = true;
      std::vector<platform::DirEntry> entries;
      if (platform::ListDirectoryEntries(folder, &entries) == platform::kOk) {
        for (platform::DirEntry& e : entries) files[platform::FoldName(e.name)].push_back(std::move(e.name));
      }
    }
    auto it = files.find(platform::FoldName(name));
    if (it == files.end()) return false;
    for (const std::string& other : it->second) {
      if (other != name) return true;
    }
    return false;
  }
  // The live records whose whole name field equals name: without regard to case, but
  // exactly where the folder holds names that differ only in case.
  std::vector<size_t> Naming(const std::string& name) {
    std::vector<size_t> out;
    auto it = byName.find(platform::FoldName(name));
    if (it == byName.end()) return out;
    std::string field;
    bool spelledOtherwise = false;
    for (size_t n : it->second) {
      if (!lines[n].live) continue;
      spelledOtherwise = spelledOtherwise || !NameFieldOf(lines[n].text, &field) || field != name;
      out.push_back(n);
    }
    if (!spelledOtherwise || !CaseTwins(name)) return out;
    std::vector<size_t> exact;
    for (size_t n : out) {
      if (NameFieldOf(lines[n].text, &field) && field == name) exact.push_back(n);
    }
    return exact;
  }
  std::string Text(const std::vector<size_t>& which) const {
    std::string out;
    for (size_t n : which) out += lines[n].text;
    return out;
  }
  // The lines of records that have no live line of the same bytes (line end aside) here,
  // the lines counted in without taken out first. A bare line end (the one a rewrite put
  // after an unterminated last line) is no record.
  std::string MissingOf(const std::string& records, const Bodies& without = Bodies()) const {
    std::string missing;
    ForEachLine(records, [&](std::string_view record) {
      std::string body(LineBody(record));
      if (body.empty()) return;
      auto held = bodies.find(body);
      auto gone = without.find(body);
      if (held == bodies.end() || (gone != without.end() && gone->second >= held->second)) missing.append(record);
    });
    return missing;
  }
  bool HoldsAnyOf(const std::string& records) const {
    bool any = false;
    ForEachLine(records, [&](std::string_view record) {
      std::string_view body = LineBody(record);
      any = any || (!body.empty() && bodies.count(std::string(body)) != 0);
    });
    return any;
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
  bool StartsLine(uint64_t size) const { return size == 0 || (size <= disk.size() && disk[size - 1] == '\n'); }
  // The lines an append of m cut short (by a kill inside its write) left at the file's
  // end: the file must end inside m's append, with the bytes from m's recorded offset a
  // beginning of the bytes m appended. Of those lines only the ones whose whole record
  // the source holds too are given: a cut never takes out the one copy of a record.
  std::vector<size_t> TornAppendOf(const MoveIntent& m, const IndexCopy& src) const {
    std::vector<size_t> torn;
    uint64_t onDisk = disk.size();
    if (onDisk <= m.toSizeBefore || onDisk >= m.toSizeAfter || !StartsLine(m.toSizeBefore) ||
        m.appended.compare(0, onDisk - m.toSizeBefore, disk, m.toSizeBefore, std::string::npos) != 0) {
      return torn;
    }
    for (size_t n = 0; n < lines.size(); ++n) {
      const Line& l = lines[n];
      if (!l.live || l.diskOffset == kAdded || l.diskOffset < m.toSizeBefore) continue;
      std::string_view record = LineAt(m.appended, l.diskOffset - m.toSizeBefore);
      std::string_view body = LineBody(record);
      if (!body.empty() && src.bodies.count(std::string(body)) != 0) torn.push_back(n);
    }
    return torn;
  }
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

// The indexes, one copy per folder directory: two spellings of one folder (a symlink to
// it, another path to it) share the copy.
class Indexes {
 public:
  // The folder directory's identity, or its path when it cannot be looked at.
  const std::string& KeyOf(const std::string& folder) {
    auto it = keys_.find(folder);
    if (it != keys_.end()) return it->second;
    platform::FileStamp s = platform::StampOf(folder.c_str());
    std::string key = s.exists && s.directory ? std::to_string(s.device) + ":" + std::to_string(s.inode) : "/" + folder;
    return keys_.emplace(folder, std::move(key)).first->second;
  }
  IndexCopy& Of(const std::string& folder) {
    const std::string& key = KeyOf(folder);
    auto it = copies_.find(key);
    if (it != copies_.end()) return it->second;
    IndexCopy& c = copies_[key];
    c.folder = folder;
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
    for (auto& [key, c] : copies_) {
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
      for (auto& [key, c] : copies_) {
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
  std::map<std::string, std::string> keys_;
  std::map<std::string, IndexCopy> copies_;
};

// What the lines after a move's line say of it. A run writes a move's line once the moves
// before it are over, and a move names a message in a folder only while it is there (as
// the source) or while the name is free (as the destination): a later line naming the
// message in either of this move's folders shows that this move's steps were all made,
// whatever its two folders show now (a journal of an older version named one message in
// several lines).
struct LaterLines {
  bool nameIt = false;            // a later line names the message in one of the two folders
  bool outOfDestination = false;  // a later line moves it on out of the destination
  bool intoSource = false;        // a later line moves another file of the name into the source
  std::string intoSourceRecords;  // the records those lines appended to the source
};

bool SameBytes(const std::string& a, const std::string& b) {
  std::string x, y;
  return platform::ReadWholeFile(a.c_str(), x) == platform::kOk &&
         platform::ReadWholeFile(b.c_str(), y) == platform::kOk && x == y;
}

// A symlink by the exact name (a name that differs only in case is another file).
bool SymlinkNamed(const std::string& folder, const std::string& name) {
  std::string path = Join(folder, name);
  if (!platform::IsSymlink(path.c_str())) return false;
  std::string resolved = platform::ResolvePath(path.c_str());
  return resolved.size() >= name.size() && resolved.compare(resolved.size() - name.size(), name.size(), name) == 0;
}

void Conflict(RecoveryResult* r, const MoveIntent& m, const char* what) {
  ++r->conflicts;
  platform::TextFlush(platform::gConsole);
  std::fprintf(stderr, "mailsift: %s line %u: %s: %s", kJournalName, m.line, m.name.c_str(), what);
  std::fflush(stderr);
}

// A move that later lines show was made whole: its records leave the source's index (only
// those it recorded, or that the destination holds, never those of a file moved into the
// source under the same name afterwards) and join the destination's where missing, so
// that a later line moving the message on takes them further. No file is touched.
void MendMadeMove(const MoveIntent& m, const LaterLines& later, bool inDestination, IndexCopy& src,
                  IndexCopy& dst, RecoveryResult* r) {
  if (!inDestination && !later.outOfDestination) return;  // it never got there, or went away since
  Bodies own = BodiesOf(m.appended), theirs = BodiesOf(later.intoSourceRecords);
  std::vector<size_t> srcLines;
  for (size_t n : src.Naming(m.name)) {
    std::string body(LineBody(src.lines[n].text));
    if (theirs.count(body) == 0 && (own.count(body) != 0 || dst.bodies.count(body) != 0)) srcLines.push_back(n);
  }
  std::string joining = srcLines.empty() ? (dst.Naming(m.name).empty() ? dst.MissingOf(m.appended) : std::string())
                                         : dst.MissingOf(src.Text(srcLines));
  if (joining.empty() && srcLines.empty()) return;
  dst.Append(joining, LineEndOf(src.disk, "\r\n"));
  for (size_t n : srcLines) src.Kill(n);
  ++r->mended;
}

// One move, mended from what its two folders show. Every state it leaves alone is found
// before anything changes: a move reported as left as it is changes nothing.
void MendMove(const std::string& rootReal, const MoveIntent& m, const LaterLines& later, Indexes& indexes,
              RecoveryResult* r) {
  CountMoved();
  std::string from = Join(rootReal, m.from), to = Join(rootReal, m.to);
  std::string srcFile = Join(from, m.name);
  std::string dstFile = Join(to, m.name);
  if (SymlinkNamed(from, m.name) || SymlinkNamed(to, m.name)) {
    Conflict(r, m, "message file is a symlink: move left as it is\n");
    return;
  }
  // The names exactly: a file whose name differs only in case is another message.
  platform::FileStamp fs = platform::StampOfExactPath(srcFile.c_str());
  platform::FileStamp fd = platform::StampOfExactPath(dstFile.c_str());
  if ((fs.exists && !fs.regular) || (fd.exists && !fd.regular)) {
    Conflict(r, m, "message is not a regular file: move left as it is\n");
    return;
  }
  IndexCopy& src = indexes.Of(from);
  IndexCopy& dst = indexes.Of(to);
  if (&src == &dst) {
    Conflict(r, m, "source and destination are one folder: move left as it is\n");
    return;
  }
  if (src.symlink || dst.symlink) {
    Conflict(r, m, "index is a symlink: move left as it is\n");
    return;
  }
  if (!src.readable || !dst.readable) {
    Conflict(r, m, "index cannot be read: move left as it is\n");
    return;
  }
  if (later.nameIt && (!fs.exists || later.intoSource)) {
    MendMadeMove(m, later, fd.exists, src, dst, r);
    return;
  }
  if (!fd.exists) {
    // In the source only: the move never began. In neither folder: the message was not
    // there to move (a move that failed), unless the destination holds its records.
    if (!fs.exists && dst.HoldsAnyOf(m.appended)) Conflict(r, m, "message file in neither folder\n");
    return;
  }
  if (fs.exists && !platform::SameObject(fs, fd) && !SameBytes(srcFile, dstFile)) {
    Conflict(r, m, "two different files in source and destination: left as they are\n");
    return;
  }
  // The destination holds the file: the move goes on. An append cut short inside its
  // write is cut back, over this move's own bytes only.
  std::vector<size_t> torn = dst.TornAppendOf(m, src);
  Bodies tornBodies;
  for (size_t n : torn) ++tornBodies[std::string(LineBody(dst.lines[n].text))];
  std::vector<size_t> srcLines = src.Naming(m.name);
  std::string srcRecords = src.Text(srcLines);
  std::string missing = dst.MissingOf(srcRecords.empty() ? m.appended : srcRecords, tornBodies);
  if (fs.exists) {
    // The move went past its append when every record of the message is in the
    // destination's index too: it is completed, else rolled back.
    if (!missing.empty()) {
      if (platform::DeleteFile(dstFile.c_str()) != platform::kOk) {
        Conflict(r, m, "copy in the destination cannot be removed\n");
        return;
      }
      for (size_t n : torn) dst.Kill(n);
      ++r->mended;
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
  }
  bool changed = fs.exists || !torn.empty();
  for (size_t n : torn) dst.Kill(n);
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

// For each line, what the lines after it say of its move (the message named by folder
// directory and exact name).
std::vector<LaterLines> LaterLinesOf(const std::string& rootReal, const std::vector<MoveIntent>& moves,
                                     Indexes& indexes) {
  std::vector<LaterLines> out(moves.size());
  std::set<std::string> movedOut;                   // a later line's source
  std::map<std::string, std::string> movedIn;       // a later line's destination, with its records
  for (size_t i = moves.size(); i-- > 0;) {
    const MoveIntent& m = moves[i];
    std::string source = indexes.KeyOf(Join(rootReal, m.from)) + '/' + m.name;
    std::string destination = indexes.KeyOf(Join(rootReal, m.to)) + '/' + m.name;
    LaterLines& l = out[i];
    auto in = movedIn.find(source);
    l.outOfDestination = movedOut.count(destination) != 0;
    l.intoSource = in != movedIn.end();
    if (l.intoSource) l.intoSourceRecords = in->second;
    l.nameIt = l.outOfDestination || l.intoSource || movedOut.count(source) != 0 || movedIn.count(destination) != 0;
    movedOut.insert(source);
    movedIn[destination] += m.appended;
  }
  return out;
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
  std::vector<LaterLines> later = LaterLinesOf(rootReal, journal.moves, indexes);
  std::vector<std::string> folders;
  for (size_t i = 0; i < journal.moves.size(); ++i) {
    const MoveIntent& m = journal.moves[i];
    if (platform::HeldTerminationSignal() != 0) {
      r.interrupted = true;
      return r;  // unlinks made so far are mended again from the same journal
    }
    MendMove(rootReal, m, later[i], indexes, &r);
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
