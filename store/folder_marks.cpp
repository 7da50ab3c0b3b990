// The folder marks of the settings files, rewritten byte for byte but for the mark.
#include "store/folder_marks.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/path_confine.h"
#include "platform/path_resolve.h"
#include "platform/paths.h"
#include "store/store_lines.h"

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
  // Found missing (or no plain file) by a walk: remembered until the copies are
  // forgotten (a command run by "system", the session's end); a settings file another
  // program makes there meanwhile is the same to the run as one made after it.
  bool absent = false;
};
std::unordered_map<std::string, SettingsCopy> gSettings;
// Directories found to be (or not to be) the session's root; forgotten when a session opens.
std::unordered_map<std::string, bool> gRootAnswers;

}  // namespace

platform::FileStamp SettingsFileStamp(const char* iniPath) {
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

bool SettingsMarkIs(const char* iniPath, char mark) {
  auto it = gSettings.find(iniPath);
  if (it == gSettings.end() || !it->second.stamp.exists || it->second.text.empty()) return false;
  std::string line(LineAt(it->second.text, 0));
  std::string marked = line;
  SetMarkChar(marked, mark);
  return marked == line;
}

namespace {

// Rewrites the mark in the first line of one settings file, keeping every other byte.
// 110 when the file cannot be read or is empty; 29, or the write's own fault, when it
// cannot be replaced. now is the file's stamp, taken by the caller. A settings file that
// is a symlink is not rewritten (the link would be replaced, or followed out of the store).
uint32_t RewriteMark(const char* iniPath, char mark, const platform::FileStamp& now) {
  if (iniPath[0] == '\0' || !now.exists) return platform::kOpenFailed;
  auto it = gSettings.find(iniPath);
  if (it == gSettings.end()) it = gSettings.emplace(iniPath, SettingsCopy{platform::ResolvePath(iniPath), {}, {}}).first;
  if (!platform::SameStamp(it->second.stamp, now)) {
    it->second.stamp = platform::FileStamp();
    if (platform::IsSymlink(it->second.resolved.c_str())) return platform::kOpenFailed;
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
  return RewriteMark(iniPath, mark, SettingsFileStamp(iniPath));
}

// The length of path without its trailing separators (a lone "/" is kept).
size_t TrimmedLength(const char* path) {
  size_t n = std::strlen(path);
  while (n > 1 && IsSeparator(path[n - 1])) --n;
  return n;
}

}  // namespace

// The directory itself is compared, not its spelling:
// a root given as "/r/m/store/" makes lookups write "/r/m/store//a.act", a relative root
// "store" seen through ipath(".", ...) is "./store", and a folder path composed with "..\"
// steps passes through "store/a.act/..". The walk must stop at each of these rather than
// rewrite the root's own file and go on above the store. Answers are kept for the run.
bool IsRootPath(const char* rootPath, const char* dir) {
  auto it = gRootAnswers.find(dir);
  if (it != gRootAnswers.end()) return it->second;
  bool root = platform::SameFileObject(dir, rootPath);
  gRootAnswers.emplace(dir, root);
  return root;
}

uint32_t MarkFolders(const char* root, const char* folder, bool marked) {
  char iniPath[kPathCapacity];
  FolderIniPath(folder, iniPath);
  char own = marked ? '2' : '0';
  uint32_t result = SettingsMarkIs(iniPath, own) ? platform::kOk : RewriteMark(iniPath, own);
  char above = marked ? '3' : '0';

  char dir[kPathCapacity];
  std::strncpy(dir, folder, sizeof dir - 1);
  dir[sizeof dir - 1] = '\0';
  dir[TrimmedLength(dir)] = '\0';  // else the first step up would land on the folder itself
  for (;;) {
    if (CutLastComponent(dir)[0] == '\0') break;
    if (IsRootPath(root, dir)) break;
    FolderIniPath(dir, iniPath);
    if (SettingsMarkIs(iniPath, above)) continue;
    auto known = gSettings.find(iniPath);
    if (known != gSettings.end() && known->second.absent) break;
    platform::FileStamp ini = SettingsFileStamp(iniPath);
    // A plain file, as the directory search would find it (hidden names never are).
    if (!ini.exists || !ini.regular) {
      gSettings[iniPath].absent = true;
      break;
    }
    RewriteMark(iniPath, above, ini);  // failures up here are skipped silently
  }
  return result;
}


void ForgetSettingsFiles() {
  gSettings.clear();
  gRootAnswers.clear();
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
