// The message move: the message file linked (or copied) into the destination folder, its
// index records appended to the destination's index, the source file unlinked, and the
// records taken out of the source's index in memory; the source's index file is written
// anew later, once for many moves (store_session.h). A journal line written before the
// first step lets the next run finish or undo a move a kill interrupted
// (store_recovery.h). The folder marks are recomputed up to the store's root.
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
#include "platform/path_resolve.h"
#include "platform/signals.h"
#include "platform/paths.h"
#include "store/folder_index.h"
#include "store/store_lines.h"
#include "store/store_session.h"

namespace {

// Replaces a store file whole. One that cannot be made anew (its directory is missing or
// refuses a new file) is a file that cannot be opened for writing, and is given the code
// the move's reports name for that: 110 for an index, 29 for a settings file. Faults while
// writing (a full disk) keep their own code.
uint32_t ReplaceStoreFile(const char* path, std::string_view text, uint32_t cannotOpen) {
  uint32_t code = platform::ReplaceFile(path, text);
  bool notOpened = code == platform::kFileNotFound || code == platform::kPathNotFound ||
                   code == platform::kAccessDenied;
  return notOpened ? cannotOpen : code;
}

// The settings files the run has read: their bytes, while their stamps stay the same,
// so that a mark already right costs one look at the file.
struct SettingsCopy {
  std::string resolved;  // the file's name on disk, once found
  platform::FileStamp stamp;
  std::string text;
};
std::unordered_map<std::string, SettingsCopy> gSettings;
// Directories found to be (or not to be) the session's root; forgotten when a session opens.
std::unordered_map<std::string, bool> gRootAnswers;

// Rewrites the mark in the first line of one settings file, keeping every other byte.
// 110 when the file cannot be read or is empty; 29, or the write's own fault, when it
// cannot be replaced. now is the file's stamp, taken by the caller.
// The stamp of a settings file, found by the name it was found by before.
platform::FileStamp SettingsStamp(const char* iniPath) {
  SettingsCopy& copy = gSettings[iniPath];
  if (!copy.resolved.empty()) {
    platform::FileStamp s = platform::StampOfExactPath(copy.resolved.c_str());
    if (s.exists) return s;
  }
  std::string resolved = platform::ResolvePath(iniPath);
  if (resolved == copy.resolved) return platform::FileStamp();  // looked for just now
  copy.resolved = resolved;
  return platform::StampOfExactPath(resolved.c_str());
}

uint32_t RewriteMark(const char* iniPath, char mark, const platform::FileStamp& now) {
  if (iniPath[0] == '\0' || !now.exists) return platform::kOpenFailed;
  auto it = gSettings.find(iniPath);
  if (it == gSettings.end()) it = gSettings.emplace(iniPath, SettingsCopy{platform::ResolvePath(iniPath), {}, {}}).first;
  if (!platform::SameStamp(it->second.stamp, now)) {
    it->second.stamp = platform::FileStamp();
    if (platform::ReadWholeFile(it->second.resolved.c_str(), it->second.text) != platform::kOk) {
      return platform::kOpenFailed;
    }
    it->second.stamp = now;
  }
  std::string& text = it->second.text;
  if (text.empty()) return platform::kOpenFailed;
  std::string_view first = LineAt(text, 0);
  std::string line(first);
  SetMarkChar(line, mark);
  if (line == first) return platform::kOk;  // already right: no write needed
  std::string changed = text;
  changed.replace(0, line.size(), line);
  uint32_t code = ReplaceStoreFile(it->second.resolved.c_str(), changed, platform::kWriteFault);
  if (code != platform::kOk) {
    it->second.stamp = platform::FileStamp();
    return code;
  }
  it->second.text.swap(changed);
  it->second.stamp = platform::StampOf(it->second.resolved.c_str());
  return platform::kOk;
}

uint32_t RewriteMark(const char* iniPath, char mark) {
  return RewriteMark(iniPath, mark, SettingsStamp(iniPath));
}

// The length of path without its trailing separators (a lone "/" is kept).
size_t TrimmedLength(const char* path) {
  size_t n = std::strlen(path);
  while (n > 1 && IsSeparator(path[n - 1])) --n;
  return n;
}

// True when dir is the store's root. The directory itself is compared, not its spelling:
// a root given as "/r/m/store/" makes lookups write "/r/m/store//a.act", a relative root
// "store" seen through ipath(".", ...) is "./store", and a folder path composed with "..\"
// steps passes through "store/a.act/..". The walk must stop at each of these rather than
// rewrite the root's own file and go on above the store. Answers are kept for the run.
bool IsRootPath(const char* dir) {
  auto it = gRootAnswers.find(dir);
  if (it != gRootAnswers.end()) return it->second;
  bool root = platform::SameFileObject(dir, StoreRoot());
  gRootAnswers.emplace(dir, root);
  return root;
}

// The folder's own mark, then the marks of the directories above it up to the store's root,
// the first one without a "folder.ini", or the top of the path.
uint32_t MarkFolders(const char* folder, bool marked) {
  char iniPath[kPathCapacity];
  FolderIniPath(folder, iniPath);
  uint32_t result = RewriteMark(iniPath, marked ? '2' : '0');

  char dir[kPathCapacity];
  std::strncpy(dir, folder, sizeof dir - 1);
  dir[sizeof dir - 1] = '\0';
  dir[TrimmedLength(dir)] = '\0';  // else the first step up would land on the folder itself
  for (;;) {
    if (CutLastComponent(dir)[0] == '\0') break;
    if (IsRootPath(dir)) break;
    FolderIniPath(dir, iniPath);
    platform::FileStamp ini = SettingsStamp(iniPath);
    // A plain file, as the directory search would find it (hidden names never are).
    if (!ini.exists || !ini.regular) break;
    RewriteMark(iniPath, marked ? '3' : '0', ini);  // failures up here are skipped silently
  }
  return result;
}

// True for the names of the store's own files and of the program's own files: never a
// message, whatever the letter case.
bool IsStoreFileName(const char* name) {
  static const char* const kOwn[] = {"folder.bag", "folder.ini", "acct.ini", ".mailsift.journal"};
  for (const char* own : kOwn) {
    if (platform::WildcardMatch(own, name) && std::strlen(own) == std::strlen(name)) return true;
  }
  return platform::IsTemporaryName(name);
}

// Why a message name cannot be moved, or nullptr. A name must be a plain file name:
// one with a separator, "." or ".." would reach files outside the folder.
const char* RefusalOf(const char* name) {
  if (name[0] == '\0') return "empty message name\n";
  if (std::strpbrk(name, "/\\") || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
    return "not a message file name\n";
  }
  if (IsStoreFileName(name)) return "a file of the store, not a message\n";
  return nullptr;
}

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
  if (IsRootPath(dir)) return "the store's root is not a folder\n";
  char trimmed[kPathCapacity];
  std::strncpy(trimmed, dir, sizeof trimmed - 1);
  trimmed[sizeof trimmed - 1] = '\0';
  trimmed[TrimmedLength(trimmed)] = '\0';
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

uint32_t SettingsRefusal(FolderIndex* index) {
  char ini[kPathCapacity];
  FolderIniPath(index->folder.c_str(), ini);
  if (ini[0] == '\0') return platform::kOk;
  platform::FileStamp now = SettingsStamp(ini);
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

// Puts the destination's index back as it was before WriteAppend added the records.
void UndoAppend(FolderIndex* dst, bool existed, bool rewrote, uint64_t sizeBefore,
                const std::string& oldText) {
  if (!existed) {
    platform::DeleteFile(dst->bagPath.c_str());
  } else if (rewrote) {
    platform::ReplaceFile(dst->bagPath.c_str(), oldText);
  } else {
    platform::TruncateFile(dst->bagPath.c_str(), sizeBefore);
  }
  ForgetIndex(dst);
}

}  // namespace

int MoveMessage(const char* name, const char* from, const char* to) {
  char sourcePath[kPathCapacity];
  char destinationPath[kPathCapacity];
  const char* refusal = RefusalOf(name);
  if (!refusal) refusal = ComposeMessagePath(from, name, sourcePath);
  if (!refusal) refusal = ComposeMessagePath(to, name, destinationPath);
  if (refusal) {
    PrintPair(name, refusal);
    return 0;
  }
  if (FileExists(destinationPath)) {
    PrintPair(name, "file exists in destination\n");
    return 0;
  }

  FlushDueIndexes();
  uint32_t code = BeginStoreChange();
  if (code != platform::kOk) {
    ReportSystemError("@lock", code);
    return 0;
  }
  // The indexes are read (when not cached) before the store changes: a termination signal
  // meanwhile takes effect at once. What the run knows of each folder is kept with them.
  uint32_t srcCode = platform::kOk, dstCode = platform::kOk;
  FolderIndex* src = IndexFor(from, &srcCode);
  FolderIndex* dst = IndexFor(to, &dstCode);
  bool sameFolder = src != nullptr && dst != nullptr ? src == dst : platform::SameFileObject(from, to);
  if (sameFolder) {
    PrintPair(name, "source and destination are the same folder\n");
    return 0;
  }
  if (const char* why = CachedFolderRefusal(src, from)) {
    PrintPair(from, why);
    return 0;
  }
  if (const char* why = CachedFolderRefusal(dst, to)) {
    PrintPair(to, why);
    return 0;
  }
  // The message keeps its name as it is on disk.
  std::string diskName = LastName(platform::ResolvePath(sourcePath));
  if (diskName != name && !IsStoreFileName(diskName.c_str())) {
    ComposePath(to, diskName.c_str(), destinationPath);
    if (destinationPath[0] == '\0') {
      PrintPair(name, "message path too long\n");
      return 0;
    }
  }
  if (src == nullptr || !src->exists || dst == nullptr) {
    ReportSystemError("@bagswap", platform::kOpenFailed);
    return 0;
  }

  platform::CriticalSection hold;
  if (dst->Pending()) {  // records join a file that holds no stale ones
    code = platform::SyncWrittenFiles();  // the records it gives up are on disk elsewhere
    if (code == platform::kOk) code = FlushIndex(*dst);
    if (code != platform::kOk) {
      ReportSystemError("@bagswap", code);
      return 0;
    }
  }
  // Files the user may not write are not replaced: the move is refused before it begins.
  code = IndexRefusal(src);
  if (code == platform::kOk) code = IndexRefusal(dst);
  if (code != platform::kOk) {
    ReportSystemError("@bagswap", code);
    return 0;
  }
  if ((code = SettingsRefusal(src)) != platform::kOk) {
    ReportSystemError("@SetFromFolderIni", code);
    return 0;
  }
  if ((code = SettingsRefusal(dst)) != platform::kOk) {
    ReportSystemError("@SetToFolderIni", code);
    return 0;
  }

  std::vector<uint32_t> moving = EntriesNaming(*src, diskName);
  std::string lines;
  for (uint32_t n : moving) {
    std::string_view record = EntryText(*src, n);
    if (!HoldsRecord(*dst, record)) lines.append(record);  // never listed twice
  }
  bool rewrite = false;
  std::string append, whole;
  if (!lines.empty()) PlanAppend(*dst, lines, LineEndOf(src->text, "\r\n"), &rewrite, &append, &whole);
  bool dstExisted = dst->exists;
  uint64_t sizeBefore = dst->text.size();
  uint64_t sizeAfter = lines.empty() ? sizeBefore : rewrite ? whole.size() : sizeBefore + append.size();
  std::string oldText;
  if (rewrite && dstExisted) oldText = dst->text;

  MoveSteps steps;
  code = JournalMove(MoveIntent{diskName, src->absoluteFolder, dst->absoluteFolder, sizeBefore, sizeAfter});
  if (code != platform::kOk) {
    ReportSystemError("@journal", code);
    return 0;
  }
  code = platform::CopyNoReplace(sourcePath, destinationPath);
  if (code != platform::kOk) {
    ReportSystemError("@DosCopy", code);
    return 0;
  }
  if (!lines.empty()) {
    code = WriteAppend(*dst, rewrite, append, whole);
    if (code != platform::kOk) {
      ReportSystemError("@bagswap", code);
      ForgetIndex(dst);
      platform::DeleteFile(destinationPath);
      return 0;
    }
  }
  code = platform::DeleteFile(sourcePath);
  if (code != platform::kOk) {
    // Not done by halves: the destination is put back as it was.
    ReportSystemError("@DosDelete", code);
    if (!lines.empty()) UndoAppend(dst, dstExisted, rewrite, sizeBefore, oldText);
    platform::DeleteFile(destinationPath);
    return 0;
  }
  TakeOut(*src, moving, diskName, platform::MonotonicNanoseconds());

  code = MarkFolders(from, src->markedCount > 0);
  if (code != platform::kOk) ReportSystemError("@SetFromFolderIni", code);
  code = MarkFolders(to, dst->markedCount > 0);
  if (code != platform::kOk) ReportSystemError("@SetToFolderIni", code);
  return 1;
}

uint32_t SwapIndexRecords(const char* src, const char* dst, const char* name) {
  uint32_t code = platform::kOk;
  FolderIndex* from = IndexFor(src, &code);
  if (from == nullptr || !from->exists) return platform::kOpenFailed;
  if (platform::SameFileObject(src, dst)) return platform::kOk;  // records onto themselves
  FolderIndex* to = IndexFor(dst, &code);
  if (to == nullptr) return platform::kOpenFailed;
  if (to->Pending() && (code = FlushIndex(*to)) != platform::kOk) return code;
  std::vector<uint32_t> moving = EntriesNaming(*from, name);
  if (moving.empty()) return platform::kOk;
  std::string lines;
  for (uint32_t n : moving) lines.append(EntryText(*from, n));
  bool rewrite = false;
  std::string append, whole;
  PlanAppend(*to, lines, LineEndOf(from->text, "\r\n"), &rewrite, &append, &whole);
  if ((code = WriteAppend(*to, rewrite, append, whole)) != platform::kOk) return code;
  TakeOut(*from, moving, name, platform::MonotonicNanoseconds());
  return FlushIndex(*from);
}

bool RecordNamesMessage(std::string_view line, const char* name) {
  return RecordFieldEquals(line, name);
}

void ForgetSettingsFiles() {
  gSettings.clear();
  gRootAnswers.clear();
}

uint32_t UpdateFolderMarks(const char* folder) {
  uint32_t code = platform::kOk;
  FolderIndex* index = IndexFor(folder, &code);
  return MarkFolders(folder, index != nullptr && index->markedCount > 0);
}

// The line end is not part of the line here: a settings line that is only a line end
// counts as empty, so the end is never overwritten. The folder's name (the bytes before
// the first separator) is never changed: a line without a separator, or with one only,
// has no mark to set.
void SetMarkChar(std::string& line, char ch) {
  size_t length = LineBody(line).size();
  if (length == 0) return;
  std::string_view body(line.data(), length);
  size_t last = body.rfind(kFieldSeparator);
  if (last == std::string_view::npos || last == 0 || body.find(kFieldSeparator) == last) return;
  line[last - 1] = ch;
}
