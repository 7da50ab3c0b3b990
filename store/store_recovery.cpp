// Recovery of interrupted moves. A move's steps run in this order: the journal line, the
// message linked (or copied) into the destination, its records appended to the
// destination's index, the source file unlinked, and (deferred) the source's index written
// without the records. Each state between two steps is recognisable from the files:
//   file in both folders, records not in the destination: roll back (unlink the copy);
//   file in both, records in the destination: complete (unlink the source, cut its records);
//   file in the destination only: cut the source's records (append them first if the
//   destination lacks them); file in the source only: not begun, nothing to do.
// Only the journal's last move can have stopped before its unlink; an append cut short
// (by a kill inside its write) is cut back to the size the journal recorded.
#include "store/store_recovery.h"

#include <cstring>

#include "platform/system_error.h"
#include "platform/errors.h"
#include "platform/file_identity.h"
#include "platform/files.h"
#include "store/folder_index.h"
#include "store/message_move.h"
#include "platform/paths.h"
#include "store/store_lines.h"
#include "store/work_progress.h"

namespace {

void PutField(std::string& out, const std::string& field) {
  out += std::to_string(field.size());
  out += ':';
  out += field;
  out += ' ';
}

// Reads "<length>:<bytes> " at *pos.
bool GetField(const std::string& text, size_t* pos, size_t end, std::string* field) {
  size_t colon = text.find(':', *pos);
  if (colon == std::string::npos || colon >= end || colon == *pos) return false;
  size_t length = 0;
  for (size_t i = *pos; i < colon; ++i) {
    if (text[i] < '0' || text[i] > '9' || length > (1u << 20)) return false;
    length = length * 10 + static_cast<size_t>(text[i] - '0');
  }
  if (colon + 1 + length + 1 > end || text[colon + 1 + length] != ' ') return false;
  field->assign(text, colon + 1, length);
  *pos = colon + 1 + length + 1;
  return true;
}

bool GetNumber(const std::string& text, size_t* pos, size_t end, uint64_t* value) {
  size_t start = *pos;
  *value = 0;
  while (*pos < end && text[*pos] >= '0' && text[*pos] <= '9') {
    *value = *value * 10 + static_cast<uint64_t>(text[*pos] - '0');
    ++*pos;
  }
  if (*pos == start) return false;
  if (*pos < end && text[*pos] == ' ') ++*pos;
  return true;
}

std::string Join(const std::string& dir, const std::string& name) { return dir + "/" + name; }

struct IndexFile {
  std::string path;
  bool exists = false;
  std::string text;
};

bool ReadIndexFile(const std::string& folder, IndexFile* f) {
  f->path = Join(folder, "folder.bag");
  platform::FileStamp s = platform::StampOf(f->path.c_str());
  f->exists = s.exists;
  f->text.clear();
  if (!s.exists) return true;
  return platform::ReadWholeFile(f->path.c_str(), f->text) == platform::kOk;
}

// The records of the index that name the message, and the text without them.
std::string Split(const std::string& text, const std::string& name, std::string* without) {
  std::string naming;
  without->clear();
  ForEachLine(text, [&](std::string_view line) {
    if (RecordFieldEquals(line, name)) {
      naming.append(line);
    } else {
      without->append(line);
    }
  });
  return naming;
}

// The lines of records that have no line of the same bytes (line end aside) in index.
std::string MissingFrom(const std::string& index, const std::string& records) {
  std::string missing;
  ForEachLine(records, [&](std::string_view record) {
    bool found = false;
    std::string_view body = LineBody(record);
    ForEachLine(index, [&](std::string_view line) { found = found || LineBody(line) == body; });
    if (!found) missing.append(record);
  });
  return missing;
}

bool SameBytes(const std::string& a, const std::string& b) {
  std::string x, y;
  return platform::ReadWholeFile(a.c_str(), x) == platform::kOk &&
         platform::ReadWholeFile(b.c_str(), y) == platform::kOk && x == y;
}

void Conflict(RecoveryResult* r, const MoveIntent& m, const char* what) {
  ++r->conflicts;
  PrintPair(m.name.c_str(), what);
}

// One move, mended from what its two folders show.
void MendMove(const MoveIntent& m, bool last, RecoveryResult* r) {
  CountMoved();
  std::string srcFile = Join(m.from, m.name);
  std::string dstFile = Join(m.to, m.name);
  platform::FileStamp fs = platform::StampOf(srcFile.c_str());
  platform::FileStamp fd = platform::StampOf(dstFile.c_str());
  IndexFile srcBag, dstBag;
  if (!ReadIndexFile(m.from, &srcBag) || !ReadIndexFile(m.to, &dstBag)) {
    Conflict(r, m, "index cannot be read: move left as it is\n");
    return;
  }
  bool changed = false;
  // An append cut short inside its write.
  if (last && dstBag.exists && dstBag.text.size() > m.toSizeBefore && dstBag.text.size() < m.toSizeAfter) {
    if (platform::TruncateFile(dstBag.path.c_str(), m.toSizeBefore) != platform::kOk) {
      Conflict(r, m, "destination index cannot be cut back\n");
      return;
    }
    dstBag.text.resize(m.toSizeBefore);
    changed = true;
  }
  std::string srcWithout;
  std::string srcRecords = Split(srcBag.text, m.name, &srcWithout);

  std::string missing = MissingFrom(dstBag.text, srcRecords);
  if (fs.exists && fd.exists) {
    bool same = platform::SameObject(fs, fd) || SameBytes(srcFile, dstFile);
    if (!same) {
      Conflict(r, m, "two different files in source and destination: left as they are\n");
      return;
    }
    // The move went past its append when every record of the message is in the
    // destination's index too.
    bool appended = srcRecords.empty() ? !(last && dstBag.text.size() < m.toSizeAfter) : missing.empty();
    if (!appended) {
      if (platform::DeleteFile(dstFile.c_str()) != platform::kOk) {
        Conflict(r, m, "copy in the destination cannot be removed\n");
      } else {
        ++r->mended;
      }
      return;
    }
    if (platform::DeleteFile(srcFile.c_str()) != platform::kOk) {
      Conflict(r, m, "source file cannot be removed\n");
      return;
    }
    changed = true;
    fs.exists = false;
  }
  if (!fs.exists && fd.exists && !srcRecords.empty()) {
    if (!missing.empty()) {  // not by the order of the steps; kept safe all the same
      std::string whole = dstBag.text;
      AppendLines(whole, missing, LineEndOf(srcBag.text, "\r\n"));
      if (platform::ReplaceFile(dstBag.path.c_str(), whole) != platform::kOk) {
        Conflict(r, m, "records cannot join the destination index\n");
        return;
      }
    }
    // The records the source gives up are on disk in the destination first (a killed run's
    // append may still be only in memory).
    if (platform::SyncFile(dstBag.path.c_str()) != platform::kOk ||
        platform::ReplaceFile(srcBag.path.c_str(), srcWithout) != platform::kOk) {
      Conflict(r, m, "source index cannot be written\n");
      return;
    }
    changed = true;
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

std::string JournalLine(const MoveIntent& m) {
  std::string line = "M ";
  PutField(line, m.name);
  PutField(line, m.from);
  PutField(line, m.to);
  line += std::to_string(m.toSizeBefore) + " " + std::to_string(m.toSizeAfter) + "\n";
  return line;
}

std::vector<MoveIntent> ParseJournal(const std::string& text) {
  std::vector<MoveIntent> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = pos;
    // A field may hold a line feed: the line ends after the two numbers.
    MoveIntent m;
    size_t p = pos + 2;
    if (text.compare(pos, 2, "M ") != 0) break;
    end = text.size();
    if (!GetField(text, &p, end, &m.name) || !GetField(text, &p, end, &m.from) ||
        !GetField(text, &p, end, &m.to) || !GetNumber(text, &p, end, &m.toSizeBefore) ||
        !GetNumber(text, &p, end, &m.toSizeAfter) || p >= end || text[p] != '\n') {
      break;  // torn: that move never began
    }
    out.push_back(std::move(m));
    pos = p + 1;
  }
  return out;
}

RecoveryResult RecoverJournal(const std::string& journalPath, const std::string& root) {
  RecoveryResult r;
  std::string text;
  platform::ReadWholeFile(journalPath.c_str(), text);
  platform::SyncFile(journalPath.c_str());  // on disk before any move it names is mended
  std::vector<MoveIntent> moves = ParseJournal(text);
  r.moves = static_cast<unsigned>(moves.size());
  std::vector<std::string> folders;
  for (size_t i = 0; i < moves.size(); ++i) {
    MendMove(moves[i], i + 1 == moves.size(), &r);
    folders.push_back(moves[i].from);
    folders.push_back(moves[i].to);
  }
  // Marks as a move sets them, source first; each folder once, in the order last seen.
  std::vector<std::string> once;
  for (size_t i = folders.size(); i-- > 0;) {
    bool seen = false;
    for (const std::string& f : once) seen = seen || f == folders[i];
    if (!seen) once.insert(once.begin(), folders[i]);
  }
  std::vector<std::string> dirs{root};
  for (const std::string& f : once) {
    UpdateFolderMarks(f.c_str());
    CollectWalk(f, root, &dirs);
  }
  for (size_t i = 0; i < dirs.size(); ++i) {
    bool seen = false;
    for (size_t j = 0; j < i; ++j) seen = seen || dirs[j] == dirs[i];
    if (!seen) r.temporaries += platform::RemoveStaleTemporaries(dirs[i].c_str());
  }
  platform::SyncChangedFiles();  // every mend on disk before the journal goes
  platform::DeleteFile(journalPath.c_str());
  ForgetIndexes();
  ForgetSettingsFiles();
  return r;
}
