// The message move, in two steps. PlanMove decides everything a move may refuse before the
// store changes (names, folders, symlinks, permissions) and which records go; ApplyMove
// then makes the steps, in the one order the recovery knows (store_recovery.cpp):
//   1. the journal line (the move's intent, with the records it appends);
//   2. the message file linked (or copied) into the destination folder;
//   3. its records appended to the destination's index;
//   4. the source file unlinked;
//   5. the records taken out of the source's index in memory; the file is written anew
//      later, once for many moves (store_session.h);
//   6. the folder marks recomputed up to the store's root.
// Nothing is printed here: the outcome lists the reports, which the caller prints.
#include "store/message_move.h"

#include <cstring>
#include <unordered_map>

#include "platform/system_error.h"
#include "platform/ascii_case.h"
#include "platform/clock.h"
#include "platform/dir_search.h"
#include "platform/errors.h"
#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/folder_handles.h"
#include "platform/path_resolve.h"
#include "platform/signals.h"
#include "platform/paths.h"
#include "store/folder_index.h"
#include "store/folder_marks.h"
#include "store/message_name.h"
#include "store/move_journal.h"
#include "platform/path_confine.h"
#include "store/store_lines.h"
#include "store/store_session.h"

namespace {

// Composes folder and name into out and checks that the result is the file in that folder.
// An empty folder path would compose to a file at the top of the file system.
const char* ComposeMessagePath(const char* folder, const char* name, char* out) {
  out[0] = '\0';
  if (folder[0] == '\0') return "empty folder path\n";
  ComposePath(folder, name, out);
  size_t folderLength = std::strlen(folder);
  if (folderLength + 1 + std::strlen(name) >= kPathCapacity) return "message path too long\n";
  if (std::strncmp(out, folder, folderLength) != 0 || out[folderLength] != '/' ||
      std::strcmp(out + folderLength + 1, name) != 0) {
    return "not a message file name\n";
  }
  return nullptr;
}

// Why a directory cannot take part in a move as a folder, or nullptr: the store's root and
// account directories hold no messages the mail client would show.
const char* FolderRefusalOf(const char* dir) {
  if (IsRootPath(StoreRoot(), dir)) return "the store's root is not a folder\n";
  char trimmed[kPathCapacity];
  std::strncpy(trimmed, dir, sizeof trimmed - 1);
  trimmed[sizeof trimmed - 1] = '\0';
  size_t n = std::strlen(trimmed);
  while (n > 1 && IsSeparator(trimmed[n - 1])) trimmed[--n] = '\0';
  const char* last = trimmed;
  for (const char* c = trimmed; *c; ++c) {
    if (IsSeparator(*c) && c[1] != '\0') last = c + 1;
  }
  char acctIni[kPathCapacity];
  ComposePath(trimmed, "ACCT.INI", acctIni);
  if (platform::WildcardMatch("*.act", last) || (acctIni[0] != '\0' && FileExists(acctIni))) {
    return "an account directory is not a folder\n";
  }
  return nullptr;
}

// The last component of a resolved path.
std::string LastName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// marked: whether the folder holds a marked record once the move is made. While its
// settings file already has that mark, the file is not replaced and the verdict taken
// when it was last looked at stands (a change another program makes to it meanwhile is
// the same to the run as one made after the move).
uint32_t SettingsRefusal(FolderIndex* index, bool marked) {
  char ini[kPathCapacity];
  FolderIniPath(index->folder.c_str(), ini);
  if (ini[0] == '\0') return platform::kOk;
  if (index->iniCheckedAt.exists && SettingsMarkIs(ini, marked ? '2' : '0')) return index->iniVerdict;
  platform::FileStamp now = SettingsFileStamp(ini);
  if (!platform::SamePermissions(now, index->iniCheckedAt) || !index->iniCheckedAt.exists) {
    index->iniVerdict = platform::CheckReplaceable(ini);
    index->iniCheckedAt = now;
  }
  return index->iniVerdict;
}

uint32_t IndexRefusal(FolderIndex* index) {
  if (!platform::SamePermissions(index->stamp, index->bagCheckedAt) || !index->bagCheckedAt.exists) {
    index->bagVerdict = platform::CheckReplaceable(index->bagPath.c_str());
    index->bagCheckedAt = index->stamp;
  }
  return index->bagVerdict;
}

const char* CachedFolderRefusal(FolderIndex* index, const char* dir) {
  if (index == nullptr) return FolderRefusalOf(dir);
  if (!index->refusalKnown) {
    index->refusal = FolderRefusalOf(dir);
    index->refusalKnown = true;
  }
  return index->refusal;
}

struct MoveSteps {
  MoveSteps() { MoveStepsBegin(); }
  ~MoveSteps() { MoveStepsEnd(); }
  MoveSteps(const MoveSteps&) = delete;
  MoveSteps& operator=(const MoveSteps&) = delete;
};

// Puts the destination's index back as it was before WriteAppend added the records: the
// bytes appended are cut out where they landed (after whatever another program added
// before them), and only while nothing follows them.
void UndoAppend(FolderIndex* dst, bool existed, bool rewrote, const std::string& oldText) {
  if (!existed) {
    platform::DeleteFile(dst->bagPath.c_str());
  } else if (rewrote) {
    platform::ReplaceFile(dst->bagPath.c_str(), oldText);
  } else {
    dst->appender.TakeBackLast();
  }
  ForgetIndex(dst);
}

// The records of the message in the source: the whole-field rule, without regard to case,
// unless another file of the folder has the same name but for case: then a record
// belongs to the file whose name it spells exactly.
std::vector<uint32_t> RecordsOf(const FolderIndex& src, const std::string& diskName) {
  std::vector<uint32_t> moving = EntriesNaming(src, diskName);
  if (moving.empty()) return moving;
  uint32_t code = platform::kOk;
  std::shared_ptr<const platform::DirListing> listing =
      platform::ListDirectory(platform::ResolvePath(src.folder.c_str()), &code);
  if (listing == nullptr || platform::FoldedMatches(*listing, platform::FoldName(diskName)).size() < 2) {
    return moving;
  }
  std::vector<uint32_t> exact;
  for (uint32_t n : moving) {
    const IndexEntry& e = src.entries[n];
    std::string_view field(src.text.data() + e.offset + e.nameOffset, e.nameLength);
    if (field == diskName) exact.push_back(n);
  }
  return exact;
}

// Everything PlanMove decided: the move's paths, its two indexes and what joins the
// destination's.
struct MovePlan {
  std::string name;  // the message file's name on disk
  char sourcePath[kPathCapacity];
  char destinationPath[kPathCapacity];
  std::string from, to;  // the folders as given
  FolderIndex* src = nullptr;
  FolderIndex* dst = nullptr;
  std::vector<uint32_t> moving;  // the source's entries of the message
  std::string lines;             // the records that join the destination
  bool rewrite = false;
  std::string append, whole;
  bool dstExisted = false;
  std::string oldText;  // the destination's text, when a rewrite replaces it
  MoveIntent intent;
};

void Notice(MoveOutcome* o, const std::string& subject, const char* text) {
  o->reports.push_back(MoveReport{MoveReport::Kind::Notice, subject, text, 0});
}
void Failure(MoveOutcome* o, const char* context, uint32_t code) {
  o->reports.push_back(MoveReport{MoveReport::Kind::SystemError, context, std::string(), code});
}

constexpr uint32_t kFolderMoved = 0xFFFFFFFFu;  // CurrentIndexFor's refusal, reported already

// The folder's index, for the directory the folder's path leads to now: an index kept for
// a directory that is no longer there (the folder was renamed or replaced, by a symbolic
// link perhaps) is dropped, and the path taken anew, with every check a new folder gets.
// One whose removals are not yet written cannot be dropped: the move is refused.
FolderIndex* CurrentIndexFor(const char* folder, uint32_t* code, MoveOutcome* o, bool* forgot) {
  FolderIndex* index = IndexFor(folder, code);
  bool known = false;
  if (index == nullptr || LeadsToIndexDirectory(*index, folder, &known) || !known) return index;
  if (index->Pending()) {
    Notice(o, folder, "folder replaced during the run: not moved\n");
    *code = kFolderMoved;
    return nullptr;
  }
  ForgetIndex(index);
  *forgot = true;
  return IndexFor(folder, code);
}

// A symlink among the store files a move reads or replaces, as a report text, or nullptr.
const char* SymlinkRefusal(const MovePlan& p, std::string* subject) {
  struct Check {
    std::string path;
    const char* text;
  };
  char srcIni[kPathCapacity], dstIni[kPathCapacity];
  FolderIniPath(p.from.c_str(), srcIni);
  FolderIniPath(p.to.c_str(), dstIni);
  const Check checks[] = {
      {p.sourcePath, "message file is a symlink: not moved\n"},
      {p.src->bagPath, "index is a symlink: not changed\n"},
      {p.dst->bagPath, "index is a symlink: not changed\n"},
      {srcIni, "settings file is a symlink: not changed\n"},
      {dstIni, "settings file is a symlink: not changed\n"},
  };
  // The message file and the settings files as their folders' listings give them (the
  // link that moves the file does not follow a link put in its place meanwhile, and a
  // settings file is looked at again before it is rewritten); the indexes as their
  // stamps, just taken, give them.
  for (const Check& c : checks) {
    if (c.path.empty()) continue;
    bool index = &c == &checks[1] || &c == &checks[2];
    if (index ? (&c == &checks[1] ? p.src : p.dst)->stamp.link : platform::IsListedSymlink(c.path.c_str())) {
      *subject = c.path;
      return c.text;
    }
  }
  return nullptr;
}

// Every refusal, before the store changes; true when the move may go.
bool PlanMove(const char* name, const char* from, const char* to, MovePlan* p, MoveOutcome* o) {
  const char* refusal = MessageNameRefusal(name);
  if (!refusal) refusal = ComposeMessagePath(from, name, p->sourcePath);
  if (!refusal) refusal = ComposeMessagePath(to, name, p->destinationPath);
  if (refusal) {
    Notice(o, name, refusal);
    return false;
  }
  // Each move looks at its two folders once more (one look each, see folder_handles.h).
  platform::NewFolderRound();
  if (FileExists(p->destinationPath)) {
    Notice(o, name, "file exists in destination\n");
    return false;
  }
  p->from = from;
  p->to = to;

  FlushDueIndexes();
  uint32_t code = BeginStoreChange();
  if (code != platform::kOk) {
    Failure(o, "@lock", code);
    return false;
  }
  // The indexes are read (when not cached) before the store changes: a termination signal
  // meanwhile takes effect at once. What the run knows of each folder is kept with them.
  uint32_t srcCode = platform::kOk, dstCode = platform::kOk;
  bool forgot = false;
  FolderIndex* src = CurrentIndexFor(from, &srcCode, o, &forgot);
  forgot = false;
  FolderIndex* dst = CurrentIndexFor(to, &dstCode, o, &forgot);
  if (forgot && src != nullptr) src = IndexFor(from, &srcCode);  // it may have been the one dropped
  if ((src == nullptr && srcCode == kFolderMoved) || (dst == nullptr && dstCode == kFolderMoved)) return false;
  bool sameFolder = src != nullptr && dst != nullptr ? src == dst : platform::SameFileObject(from, to);
  if (sameFolder) {
    Notice(o, name, "source and destination are the same folder\n");
    return false;
  }
  if (const char* why = CachedFolderRefusal(src, from)) {
    Notice(o, from, why);
    return false;
  }
  if (const char* why = CachedFolderRefusal(dst, to)) {
    Notice(o, to, why);
    return false;
  }
  // The message keeps its name as it is on disk.
  p->name = LastName(platform::ResolvePath(p->sourcePath));
  if (p->name != name && !IsStoreFileName(p->name.c_str())) {
    ComposePath(to, p->name.c_str(), p->destinationPath);
    if (p->destinationPath[0] == '\0') {
      Notice(o, name, "message path too long\n");
      return false;
    }
  } else {
    p->name = name;
  }
  if (src == nullptr || !src->exists || dst == nullptr) {
    Failure(o, "@bagswap", platform::kOpenFailed);
    return false;
  }
  p->src = src;
  p->dst = dst;
  // The journal names the folders relative to the root: a folder outside it (a symlink
  // leading out included) takes no part in a move.
  const std::string& root = StoreRootReal();
  for (FolderIndex* index : {src, dst}) {
    if (!platform::RealPathInside(index->realFolder, root)) {
      Notice(o, index->folder, "folder outside the store's root\n");
      return false;
    }
  }
  std::string subject;
  if (const char* why = SymlinkRefusal(*p, &subject)) {
    Notice(o, subject, why);
    return false;
  }
  if (uint32_t refused = MakeJournalRoomFor(p->name, src->realFolder, dst->realFolder)) {
    Failure(o, "@journal", refused);
    return false;
  }
  return true;
}

// The planned move's records, decided once the destination's index is up to date.
uint32_t PlanRecords(MovePlan* p, MoveOutcome* o) {
  FolderIndex* src = p->src;
  FolderIndex* dst = p->dst;
  uint32_t code;
  if (dst->Pending()) {  // records join a file that holds no stale ones
    code = platform::SyncWrittenFiles();  // the records it gives up are on disk elsewhere
    if (code == platform::kOk) code = FlushIndex(*dst);
    if (code == kFolderReplaced) {
      Notice(o, p->to, "folder replaced during the run: not moved\n");
      return code;
    }
    if (code != platform::kOk) {
      Failure(o, "@bagswap", code);
      DistrustMemory();
      return code;
    }
  }
  // Files the user may not write are not replaced: the move is refused before it begins.
  code = IndexRefusal(src);
  if (code == platform::kOk) code = IndexRefusal(dst);
  if (code != platform::kOk) {
    Failure(o, "@bagswap", code);
    return code;
  }
  p->moving = RecordsOf(*src, p->name);
  uint64_t markedMoving = 0, markedJoining = 0;
  for (uint32_t n : p->moving) {
    std::string_view record = EntryText(*src, n);
    if (src->entries[n].marked) ++markedMoving;
    if (!HoldsRecord(*dst, record)) {  // never listed twice
      p->lines.append(record);
      if (src->entries[n].marked) ++markedJoining;
    }
  }
  if ((code = SettingsRefusal(src, src->markedCount > markedMoving)) != platform::kOk) {
    Failure(o, "@SetFromFolderIni", code);
    return code;
  }
  if ((code = SettingsRefusal(dst, dst->markedCount + markedJoining > 0)) != platform::kOk) {
    Failure(o, "@SetToFolderIni", code);
    return code;
  }
  if (!p->lines.empty()) {
    PlanAppend(*dst, p->lines, LineEndOf(src->text, "\r\n"), &p->rewrite, &p->append, &p->whole);
  }
  p->dstExisted = dst->exists;
  const std::string& root = StoreRootReal();
  auto relative = [&](const std::string& real) { return root == "/" ? real.substr(1) : real.substr(root.size() + 1); };
  MoveIntent& m = p->intent;
  m.name = p->name;
  m.from = relative(src->realFolder);
  m.to = relative(dst->realFolder);
  m.toSizeBefore = dst->text.size();
  if (p->lines.empty()) {
    m.toSizeAfter = m.toSizeBefore;
  } else if (p->rewrite) {
    m.toSizeAfter = p->whole.size();
    m.appended = p->whole.substr(m.toSizeBefore);
  } else {
    m.toSizeAfter = m.toSizeBefore + p->append.size();
    m.appended = p->append;
  }
  if (p->rewrite && p->dstExisted) p->oldText = dst->text;
  return platform::kOk;
}

// The steps, in the order the recovery knows. True when the message moved.
bool ApplyMove(MovePlan& p, MoveOutcome* o) {
  FolderIndex* src = p.src;
  FolderIndex* dst = p.dst;
  MoveSteps steps;
  uint32_t code = JournalMove(p.intent);  // 1
  if (code != platform::kOk) {
    Failure(o, "@journal", code);
    return false;
  }
  code = platform::CopyNoReplace(p.sourcePath, p.destinationPath);  // 2
  if (code != platform::kOk) {
    Failure(o, "@DosCopy", code);
    return false;
  }
  if (!p.lines.empty()) {  // 3
    code = WriteAppend(*dst, p.rewrite, p.append, p.whole);
    if (code != platform::kOk) {
      Failure(o, "@bagswap", code);
      ForgetIndex(dst);
      platform::DeleteFile(p.destinationPath);
      return false;
    }
  }
  code = platform::DeleteFile(p.sourcePath);  // 4
  if (code != platform::kOk) {
    // Not done by halves: the destination is put back as it was.
    Failure(o, "@DosDelete", code);
    if (!p.lines.empty()) UndoAppend(dst, p.dstExisted, p.rewrite, p.oldText);
    platform::DeleteFile(p.destinationPath);
    return false;
  }
  TakeOut(*src, p.moving, platform::MonotonicNanoseconds());  // 5

  code = MarkFolders(StoreRoot(), p.from.c_str(), src->markedCount > 0);  // 6
  if (code != platform::kOk) Failure(o, "@SetFromFolderIni", code);
  code = MarkFolders(StoreRoot(), p.to.c_str(), dst->markedCount > 0);
  if (code != platform::kOk) Failure(o, "@SetToFolderIni", code);
  return true;
}

}  // namespace

MoveOutcome MoveMessageSteps(const char* name, const char* from, const char* to) {
  MoveOutcome o;
  MovePlan plan;
  if (!PlanMove(name, from, to, &plan, &o)) return o;
  platform::CriticalSection hold;
  if (PlanRecords(&plan, &o) != platform::kOk) return o;
  o.moved = ApplyMove(plan, &o);
  return o;
}

void PrintMoveReports(const MoveOutcome& outcome) {
  for (const MoveReport& r : outcome.reports) {
    if (r.kind == MoveReport::Kind::Notice) {
      PrintPair(r.subject.c_str(), r.text.c_str());
    } else {
      ReportSystemError(r.subject.c_str(), r.code);
    }
  }
}

int MoveMessage(const char* name, const char* from, const char* to) {
  MoveOutcome outcome = MoveMessageSteps(name, from, to);
  PrintMoveReports(outcome);
  return outcome.moved ? 1 : 0;
}

bool RecordNamesMessage(std::string_view line, const char* name) {
  return RecordFieldEquals(line, name);
}

uint32_t UpdateFolderMarks(const char* folder) {
  uint32_t code = platform::kOk;
  FolderIndex* index = IndexFor(folder, &code);
  return MarkFolders(StoreRoot(), folder, index != nullptr && index->markedCount > 0);
}
