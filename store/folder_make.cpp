// Making a new, empty folder from a template folder of the same account, built under a
// temporary name and renamed into place; and the removal of what a kill left of one.
#include "store/folder_make.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "platform/dir_entries.h"
#include "platform/dir_make.h"
#include "platform/dir_search.h"
#include "platform/dry_run_overlay.h"
#include "platform/errors.h"
#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/path_resolve.h"
#include "platform/paths.h"
#include "platform/signals.h"
#include "store/account_lookup.h"
#include "store/store_session.h"

namespace {

constexpr char kSeparator = '\xDE';
constexpr char kNoMarkedRecords = '0';
constexpr size_t kMaxName = 254;
constexpr size_t kMaxPath = kPathCapacity - 1;
// What MakeFolder writes into its new directory, and all that a leftover may hold.
constexpr char kSettingsName[] = "FOLDER.INI";
constexpr char kIndexName[] = "folder.bag";

bool NameAllowed(const char* name) {
  size_t n = std::strlen(name);
  if (n == 0 || n > kMaxName) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || name[i] == kSeparator) return false;
  }
  return true;
}

std::string LastName(const std::string& path) {
  std::string dir, name;
  platform::SplitPath(path, &dir, &name);
  return name;
}

std::string ParentOf(const std::string& path) {
  std::string dir, name;
  platform::SplitPath(path, &dir, &name);
  return dir;
}

bool Matches(const char* pattern, const std::string& name) {
  return !name.empty() && name[0] != '.' && platform::WildcardMatch(pattern, name.c_str());
}

// The new settings file from the template's bytes, or "" when the template cannot serve:
// its first line must hold the name field and a mark before its last separator.
std::string SettingsFrom(const std::string& tmpl, const char* name) {
  size_t lineEnd = tmpl.find('\n');
  if (lineEnd == std::string::npos) lineEnd = tmpl.size();
  size_t first = tmpl.find(kSeparator);
  size_t last = tmpl.rfind(kSeparator, lineEnd == 0 ? 0 : lineEnd - 1);
  if (first == std::string::npos || first >= lineEnd || last == first || tmpl[last - 1] == kSeparator) {
    return std::string();
  }
  std::string out = name;
  size_t shift = out.size();
  out.append(tmpl, first, std::string::npos);
  out[shift + (last - 1 - first)] = kNoMarkedRecords;
  return out;
}

bool ReadTemplate(const std::string& dir, std::string* text) {
  text->clear();
  if (platform::ReadWholeFile(platform::JoinPath(dir, kSettingsName).c_str(), *text) != platform::kOk) return false;
  return !SettingsFrom(*text, "x").empty();
}

// The template: the parent itself when it is a folder, else the account's first folder (in
// byte order of the directory names) whose settings file can serve.
bool FindTemplate(const std::string& parent, bool parentIsFolder, std::string* text) {
  if (parentIsFolder) return ReadTemplate(parent, text);
  std::vector<platform::DirEntry> entries;
  if (platform::ListDirectoryEntries(parent, &entries) != platform::kOk) return false;
  for (const platform::DirEntry& e : entries) {
    if (e.kind != platform::EntryKind::Directory || !Matches("*.fld", e.name)) continue;
    if (ReadTemplate(platform::JoinPath(parent, e.name), text)) return true;
  }
  return false;
}

// A directory name free in parent, the same for the same stored name.
std::string FreeDirectoryName(const std::string& parent, const char* name) {
  uint32_t hash = 2166136261u;
  for (const char* c = name; *c; ++c) hash = (hash ^ static_cast<unsigned char>(*c)) * 16777619u;
  for (;; ++hash) {
    char dirName[16];
    std::snprintf(dirName, sizeof dirName, "%08x.fld", hash);
    if (!platform::StampOf(platform::JoinPath(parent, dirName).c_str()).exists) return dirName;
  }
}

MakeFolderResult Failed(uint32_t got, uint32_t* code) {
  *code = got;
  return MakeFolderResult::kFailed;
}

}  // namespace

MakeFolderResult MakeFolder(const char* parent, const char* name, std::string* made, uint32_t* code) {
  made->clear();
  *code = platform::kOk;
  if (!NameAllowed(name)) return MakeFolderResult::kBadName;
  std::string dir = platform::ResolvePath(parent);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::string absolute = platform::AbsolutePath(dir);
  std::string root = platform::AbsolutePath(platform::ResolvePath(StoreRoot()));
  if (root.size() > 1 && root.back() == '/') root.pop_back();
  platform::FileStamp stamp = platform::StampOf(dir.c_str());
  std::string last = LastName(absolute);
  bool isFolder = Matches("*.fld", last);
  bool inside = absolute.size() > root.size() + 1 && absolute.compare(0, root.size(), root) == 0 &&
                absolute[root.size()] == '/';
  if (!stamp.exists || !stamp.directory || !inside || !(isFolder || Matches("*.act", last))) {
    return MakeFolderResult::kNotStoreDir;
  }
  // The account directly under the root must hold the parent.
  std::string account = absolute;
  while (ParentOf(account) != root) account = ParentOf(account);
  if (!Matches("*.act", LastName(account))) return MakeFolderResult::kNotStoreDir;

  char probe[kPathCapacity];
  if (std::strlen(parent) >= sizeof probe) return MakeFolderResult::kTooLong;
  std::memcpy(probe, parent, std::strlen(parent) + 1);
  if (FindFolder(probe, sizeof probe, name)) return MakeFolderResult::kExists;
  std::string tmpl;
  if (!FindTemplate(dir, isFolder, &tmpl)) return MakeFolderResult::kNoTemplate;
  std::string settings = SettingsFrom(tmpl, name);

  std::string dirName = FreeDirectoryName(dir, name);
  std::string shown = std::string(parent);
  while (!shown.empty() && (shown.back() == '/' || shown.back() == '\\')) shown.pop_back();
  shown += "/" + dirName;
  // The lookup reaches the new folder's files only within the path limit; so does the
  // temporary name (".mailsift-" and six characters, one byte shorter than the folder's).
  if (shown.size() + 1 + sizeof kSettingsName - 1 > kMaxPath) return MakeFolderResult::kTooLong;
  if (platform::DryRunActive()) {
    // Simulated: the folder and its files exist for the rest of the run only.
    std::string target = platform::JoinPath(dir, dirName);
    uint32_t got = platform::overlay::MakeDirectory(target.c_str());
    if (got == platform::kOk) got = platform::ReplaceFile(platform::JoinPath(target, kSettingsName).c_str(), settings);
    if (got == platform::kOk) got = platform::ReplaceFile(platform::JoinPath(target, kIndexName).c_str(), "");
    if (got != platform::kOk) return Failed(got, code);
    *made = shown;
    return MakeFolderResult::kMade;
  }

  if (uint32_t got = BeginStoreChange()) return Failed(got, code);
  if (uint32_t got = MarkStoreChange()) return Failed(got, code);
  // The lock may have waited for another run: what it made counts.
  std::memcpy(probe, parent, std::strlen(parent) + 1);
  if (FindFolder(probe, sizeof probe, name)) return MakeFolderResult::kExists;
  dirName = FreeDirectoryName(dir, name);
  shown = shown.substr(0, shown.size() - dirName.size()) + dirName;

  std::string temp;
  if (uint32_t got = platform::MakeTemporaryDirectory(dir.c_str(), &temp)) return Failed(got, code);
  uint32_t got = platform::WriteNewFileSynced(temp, kSettingsName, settings);
  if (got == platform::kOk) got = platform::WriteNewFileSynced(temp, kIndexName, std::string_view());
  if (got == platform::kOk) got = platform::SyncDirectory(temp);
  if (got == platform::kOk) got = platform::PlaceDirectory(temp, platform::JoinPath(dir, dirName));
  if (got != platform::kOk) {
    RemoveFolderBuild(temp);
    return Failed(got, code);
  }
  *made = shown;
  return MakeFolderResult::kMade;
}

const char* MakeFolderRefusal(MakeFolderResult result) {
  switch (result) {
    case MakeFolderResult::kMade:
      return "";
    case MakeFolderResult::kBadName:
      return "the folder name is empty, too long, or holds a separator, a backslash, 0xDE or a control character";
    case MakeFolderResult::kNotStoreDir:
      return "the parent is no account or folder directory of the store";
    case MakeFolderResult::kExists:
      return "a folder of that name is there already";
    case MakeFolderResult::kNoTemplate:
      return "the account holds no folder whose FOLDER.INI can serve as template";
    case MakeFolderResult::kTooLong:
      return "the new folder's path would pass 259 characters";
    case MakeFolderResult::kFailed:
      return "the folder could not be made";
  }
  return "";
}

bool IsFolderBuildLeft(const std::string& dir) {
  if (!platform::IsTemporaryName(LastName(dir).c_str())) return false;
  // A symlink is never one: its files lie wherever it leads.
  platform::FileStamp self = platform::StampOfExactPath(dir.c_str());
  if (!self.exists || !self.directory || self.link) return false;
  std::vector<platform::DirEntry> entries;
  if (platform::ListDirectoryEntries(dir, &entries) != platform::kOk) return false;
  for (const platform::DirEntry& e : entries) {
    if (e.kind != platform::EntryKind::File || (e.name != kSettingsName && e.name != kIndexName)) return false;
  }
  return true;
}

uint32_t RemoveFolderBuild(const std::string& dir) {
  if (!IsFolderBuildLeft(dir)) return platform::kAccessDenied;
  return platform::RemoveBuiltDirectory(dir, {kSettingsName, kIndexName});
}

namespace {

// The walk of the accounts and folders: symlinked directories are not followed (one in the
// root leads to a directory the walk reaches by its own name, or to one no run makes a
// folder in; one leading out is not the store's), each directory is gone into once (a
// bind mount cannot loop it), to a bounded depth. Before each directory, where nothing is
// under way, a termination signal ends the process, or, inside a critical section, ends
// the walk (*stopped): what is left is found by the next walk.
struct BuildSweep {
  std::set<std::pair<uint64_t, uint64_t>> seen;
  unsigned removed = 0;
  bool stopped = false;
};

// The root is depth 0, the accounts 1: folders to 64 levels, as deep as the store check reads.
constexpr int kMaxSweepDepth = 1 + 64;

void RemoveIn(const std::string& dir, int depth, BuildSweep* sweep) {
  platform::TerminationSafePoint();
  if (platform::HeldTerminationSignal() != 0) sweep->stopped = true;
  if (sweep->stopped || depth > kMaxSweepDepth) return;
  platform::FileStamp self = platform::StampOfExactPath(dir.c_str());
  if (!self.exists || !self.directory || (self.link && depth > 0) || !sweep->seen.emplace(self.device, self.inode).second) {
    return;
  }
  std::vector<platform::DirEntry> entries;
  if (platform::ListDirectoryEntries(dir, &entries) != platform::kOk) return;
  bool folders = depth > 0;
  for (const platform::DirEntry& e : entries) {
    if (e.kind != platform::EntryKind::Directory) continue;
    std::string path = platform::JoinPath(dir, e.name);
    if (folders && IsFolderBuildLeft(path)) {
      if (RemoveFolderBuild(path) == platform::kOk) ++sweep->removed;
    } else if (Matches(folders ? "*.fld" : "*.act", e.name)) {
      RemoveIn(path, depth + 1, sweep);
      if (sweep->stopped) return;
    }
  }
}

}  // namespace

unsigned RemoveStaleFolderBuilds(const std::string& root, bool* stopped) {
  if (stopped != nullptr) *stopped = false;
  if (platform::DryRunActive()) return 0;
  BuildSweep sweep;
  RemoveIn(platform::ResolvePath(root.c_str()), 0, &sweep);
  if (stopped != nullptr) *stopped = sweep.stopped;
  return sweep.removed;
}
