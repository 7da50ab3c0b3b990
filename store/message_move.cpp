// The message move: index records from one "folder.bag" to another, the message file
// copied and its source deleted, and the folder marks recomputed up to the store's root.
// Every rewrite of a store file replaces it whole (platform::ReplaceFile), so each file is
// always either as it was or as it should be; the steps are ordered so that a failure at
// any point leaves every record and every message file in at least one folder.
#include "store/message_move.h"

#include <cstring>

#include "platform/system_error.h"
#include "platform/ascii_case.h"
#include "platform/errors.h"
#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "platform/paths.h"
#include "store/store_lines.h"

namespace {

// Termination signals wait while a move changes the store.
struct CriticalSection {
  CriticalSection() { platform::BeginCriticalSection(); }
  ~CriticalSection() { platform::EndCriticalSection(); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
};

struct SwapOutcome {
  uint32_t code = platform::kOk;
  bool moved = false;       // some record changed folders
  std::string movedLines;   // the records that moved, as they stood in the source
  bool dstExisted = false;  // the destination had an index before the swap ...
  size_t dstOldSize = 0;    // ... of this many bytes, which the swap only appended to
  bool undoFailed = false;  // records left in both folders' indexes
  bool stranded = false;    // records left in the destination's index, their file not
  bool srcMarked = false;   // the indexes hold marked records once the swap is done
  bool dstMarked = false;
};

// Reads an index file; a missing one is empty. False when it exists but cannot be read.
bool ReadIndex(const char* path, std::string& text, bool* existed) {
  uint32_t code = platform::ReadWholeFile(path, text);
  *existed = code == platform::kOk;
  if (code == platform::kFileNotFound || code == platform::kPathNotFound) text.clear();
  return *existed || code == platform::kFileNotFound || code == platform::kPathNotFound;
}

// The two folders' index files; "" for a path that would be too long.
struct IndexPaths {
  IndexPaths(const char* from, const char* to) {
    FolderBagPath(from, src);
    FolderBagPath(to, dst);
  }
  char src[kPathCapacity];
  char dst[kPathCapacity];
};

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

// Moves the source's records of the message to the end of the destination's index, the
// two folders being different ones. Both files are read once; the destination is written
// first (with the records added), then the source (without them), so that an interruption
// between the two leaves the records in both indexes, never in neither. When the source
// cannot be written, the destination is put back as it was.
SwapOutcome SwapRecords(const IndexPaths& bags, const char* name) {
  SwapOutcome out;
  const char* srcBag = bags.src;
  const char* dstBag = bags.dst;
  std::string srcText;
  if (srcBag[0] == '\0' || dstBag[0] == '\0' ||
      platform::ReadWholeFile(srcBag, srcText) != platform::kOk) {
    out.code = platform::kOpenFailed;
    return out;
  }
  std::string dstText;
  bool dstExisted = false;
  if (!ReadIndex(dstBag, dstText, &dstExisted)) {
    out.code = platform::kOpenFailed;
    return out;
  }

  // Kept records are packed towards the front of srcText in place; moved ones are copied.
  std::string_view srcEnd = LineEndOf(srcText, "\r\n");
  std::string moved;
  size_t kept = 0;
  ForEachLine(srcText, [&](std::string_view line) {
    if (RecordNamesMessage(line, name)) {
      moved.append(line);
      return;
    }
    char* at = srcText.data() + kept;
    if (at != line.data()) std::memmove(at, line.data(), line.size());
    kept += line.size();
  });
  if (moved.empty()) {
    out.srcMarked = HoldsMarkedRecord(srcText);
    out.dstMarked = HoldsMarkedRecord(dstText);
    return out;
  }
  srcText.resize(kept);
  size_t oldDstSize = dstText.size();
  AppendLines(dstText, moved, srcEnd);

  out.code = ReplaceStoreFile(dstBag, dstText, platform::kOpenFailed);
  if (out.code != platform::kOk) return out;
  out.code = ReplaceStoreFile(srcBag, srcText, platform::kOpenFailed);
  if (out.code != platform::kOk) {
    uint32_t undo = dstExisted
                        ? platform::ReplaceFile(dstBag, std::string_view(dstText.data(), oldDstSize))
                        : platform::DeleteFile(dstBag);
    out.undoFailed = undo != platform::kOk;
    return out;
  }
  out.moved = true;
  out.srcMarked = HoldsMarkedRecord(srcText);
  out.dstMarked = HoldsMarkedRecord(dstText);
  out.movedLines = std::move(moved);
  out.dstExisted = dstExisted;
  out.dstOldSize = oldDstSize;
  return out;
}

// Undoes a swap whose message file could not follow its records: the records go back to
// the end of the source's index, then the destination's index is cut back to what it was,
// so records the destination held before (even ones whose names begin with the message's)
// never leave it. Between the two writes the records are in both indexes, never in neither.
SwapOutcome TakeBack(const IndexPaths& bags, const SwapOutcome& swap) {
  SwapOutcome out;
  const char* srcBag = bags.src;
  const char* dstBag = bags.dst;
  std::string srcText;
  std::string dstText;
  if (platform::ReadWholeFile(srcBag, srcText) != platform::kOk ||
      platform::ReadWholeFile(dstBag, dstText) != platform::kOk || dstText.size() < swap.dstOldSize) {
    out.code = platform::kOpenFailed;
    out.stranded = true;
    return out;
  }
  // A source left without any ended line takes the end its records came with.
  AppendLines(srcText, swap.movedLines, LineEndOf(swap.movedLines, "\r\n"));
  out.code = ReplaceStoreFile(srcBag, srcText, platform::kOpenFailed);
  if (out.code != platform::kOk) {
    out.stranded = true;
    return out;
  }
  std::string_view oldDst(dstText.data(), swap.dstOldSize);
  uint32_t restore = swap.dstExisted ? ReplaceStoreFile(dstBag, oldDst, platform::kOpenFailed)
                                     : platform::DeleteFile(dstBag);
  if (restore != platform::kOk) {
    out.code = restore;
    out.undoFailed = true;
  }
  return out;
}

void ReportSwapFailure(const SwapOutcome& swap, const char* name) {
  ReportSystemError("@bagswap", swap.code);
  if (swap.undoFailed) PrintPair(name, "index records left in both folders\n");
  if (swap.stranded) PrintPair(name, "index records left in the destination folder\n");
}

// Rewrites the mark in the first line of one settings file, keeping every other byte.
// 110 when the file cannot be read or is empty; 29, or the write's own fault, when it
// cannot be replaced.
uint32_t RewriteMark(const char* iniPath, char mark) {
  std::string text;
  if (iniPath[0] == '\0' || platform::ReadWholeFile(iniPath, text) != platform::kOk || text.empty()) {
    return platform::kOpenFailed;
  }
  std::string_view first = LineAt(text, 0);
  std::string line(first);
  SetMarkChar(line, mark);
  if (line == first) return platform::kOk;  // already right: no write needed
  text.replace(0, line.size(), line);
  return ReplaceStoreFile(iniPath, text, platform::kWriteFault);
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
// rewrite the root's own file and go on above the store.
bool IsRootPath(const char* dir) { return platform::SameFileObject(dir, RootPath); }

// The folder's own mark, then the marks of the directories above it up to RootPath,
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
    if (!FileExists(iniPath)) break;
    RewriteMark(iniPath, marked ? '3' : '0');  // failures up here are skipped silently
  }
  return result;
}

// Why a message name cannot be moved, or nullptr. A name must be a plain file name:
// one with a separator, "." or ".." would reach files outside the folder.
const char* RefusalOf(const char* name) {
  if (name[0] == '\0') return "empty message name\n";
  if (std::strpbrk(name, "/\\") || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
    return "not a message file name\n";
  }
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

}  // namespace

int MoveMessage(const char* name, const char* from, const char* to) {
  CriticalSection hold;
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
  if (platform::SameFileObject(from, to)) {
    PrintPair(name, "source and destination are the same folder\n");
    return 0;
  }

  IndexPaths bags(from, to);
  SwapOutcome swap = SwapRecords(bags, name);
  if (swap.code != platform::kOk) {
    ReportSwapFailure(swap, name);
    return 0;
  }
  uint32_t code = platform::CopyNoReplace(sourcePath, destinationPath);
  if (code != platform::kOk) {
    ReportSystemError("@DosCopy", code);
    if (swap.moved) {  // a failure to take them back must not go unnoticed
      SwapOutcome back = TakeBack(bags, swap);
      if (back.code != platform::kOk) ReportSwapFailure(back, name);
    }
    return 0;
  }
  code = platform::DeleteFile(sourcePath);
  if (code != platform::kOk) ReportSystemError("@DosDelete", code);
  code = MarkFolders(from, swap.srcMarked);
  if (code != platform::kOk) ReportSystemError("@SetFromFolderIni", code);
  code = MarkFolders(to, swap.dstMarked);
  if (code != platform::kOk) ReportSystemError("@SetToFolderIni", code);
  return 1;
}

uint32_t SwapIndexRecords(const char* src, const char* dst, const char* name) {
  IndexPaths bags(src, dst);
  if (platform::SameFileObject(src, dst)) {  // records moving onto themselves: nothing changes
    std::string text;
    bool readable = bags.src[0] != '\0' && platform::ReadWholeFile(bags.src, text) == platform::kOk;
    return readable ? platform::kOk : platform::kOpenFailed;
  }
  SwapOutcome swap = SwapRecords(bags, name);
  if (swap.undoFailed) PrintPair(name, "index records left in both folders\n");
  return swap.code;
}

bool RecordNamesMessage(std::string_view line, const char* name) {
  size_t last = line.rfind(kFieldSeparator);
  if (last == std::string_view::npos || last == 0) return false;
  size_t previous = line.rfind(kFieldSeparator, last - 1);
  if (previous == std::string_view::npos) return false;
  std::string_view field = line.substr(previous + 1, last - previous - 1);
  size_t length = std::strlen(name);
  if (length > field.size()) return false;
  for (size_t i = 0; i < length; ++i) {
    if (platform::FoldCase(field[i]) != platform::FoldCase(name[i])) return false;
  }
  return true;
}

uint32_t UpdateFolderMarks(const char* folder) {
  char bagPath[kPathCapacity];
  FolderBagPath(folder, bagPath);
  std::string bag;
  bool marked = bagPath[0] != '\0' && platform::ReadWholeFile(bagPath, bag) == platform::kOk &&
                HoldsMarkedRecord(bag);
  return MarkFolders(folder, marked);
}

// The line end is not part of the line here: a settings line that is only a line end
// counts as empty, so the end is never overwritten.
void SetMarkChar(std::string& line, char ch) {
  size_t length = LineBody(line).size();
  if (length == 0) return;
  size_t last = std::string_view(line.data(), length).rfind(kFieldSeparator);
  if (last == std::string_view::npos) {
    line[0] = ch;
  } else if (last > 0) {
    line[last - 1] = ch;
  }
}
