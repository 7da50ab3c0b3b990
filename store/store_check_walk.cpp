// The store check's walk: every account directory under the root, every folder directory
// in it (folders nest), each folder's settings file, index and message files, and the
// program's leftover temporary files anywhere on the way. Store files are matched without
// regard to letter case, the exact spelling first, as every lookup of the program does.
//
// Each directory is read once, by its device and inode: a second path to one (a symlink to
// another folder, a bind mount, a link to a directory above) is reported and not read
// again, so no message is seen twice and no walk loops. A symlinked folder is read through
// the link as the run uses it, unless the link leads out of the root (the run refuses such
// a folder) or to a directory the walk reaches by its own name (that one is read there).
// Folders nested deeper than kMaxFolderDepth are reported, not read. A termination signal
// ends the walk before each directory: nothing is changed while it reads.
#include <cstring>
#include <map>
#include <utility>

#include "platform/ascii_case.h"
#include "platform/dir_entries.h"
#include "platform/dir_search.h"
#include "platform/errors.h"
#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/path_confine.h"
#include "platform/path_resolve.h"
#include "platform/signals.h"
#include "store/account_lookup.h"
#include "store/folder_make.h"
#include "store/store_check_model.h"
#include "store/work_progress.h"

namespace store_check {
namespace {

// The program's own files in a store all begin so: temporary files, and what a run
// keeps while it changes the store.
constexpr char kOwnPrefix[] = ".mailsift";

bool EqualsFolded(const std::string& name, const char* lower) {
  size_t n = std::strlen(lower);
  if (name.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (platform::FoldCase(name[i]) != lower[i]) return false;
  }
  return true;
}

bool IsOwnFile(const platform::DirEntry& e) {
  return e.kind == platform::EntryKind::File && e.name.rfind(kOwnPrefix, 0) == 0;
}

// A directory the program's directory search would find with the pattern.
bool IsStoreDirectory(const platform::DirEntry& e, const char* pattern) {
  return e.kind == platform::EntryKind::Directory && e.name[0] != '.' &&
         platform::WildcardMatch(pattern, e.name.c_str());
}

// The store file named (any case) in a listing: the exact spelling wins, else the first
// in byte order, as path resolution picks it.
std::string PickStoreFile(const std::vector<platform::DirEntry>& entries, const char* exact,
                          const char* lower) {
  std::string folded;
  for (const platform::DirEntry& e : entries) {
    if (e.kind != platform::EntryKind::File) continue;
    if (e.name == exact) return e.name;
    if (folded.empty() && EqualsFolded(e.name, lower)) folded = e.name;
  }
  return folded;
}

void ReadStoreFile(const std::string& dir, const std::string& name, StoreFile* file) {
  file->name = name;
  if (name.empty()) return;
  file->code = platform::ReadWholeFile(platform::JoinPath(dir, name).c_str(), file->text);
}

std::string WithoutLineEnd(std::string name) {
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  return name;
}

// Whether rel (a path below the root, "/"-separated) is one the walk reaches through real
// directories: an account directory, then folder directories, none of them hidden.
bool WalkedByItsName(const std::string& rel) {
  size_t start = 0;
  for (int level = 0; start <= rel.size(); ++level) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    std::string name = rel.substr(start, end - start);
    if (name.empty() || name[0] == '.' || !platform::WildcardMatch(level == 0 ? "*.act" : "*.fld", name.c_str())) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

class Walker {
 public:
  explicit Walker(Store* store) : store_(store) {}

  uint32_t Run(const std::string& root) {
    store_->root = platform::ResolvePath(root.c_str());
    rootReal_ = platform::RealPathOf(store_->root.c_str());
    platform::FileStamp self = platform::StampOfExactPath(store_->root.c_str());
    if (self.exists) seen_.emplace(std::make_pair(self.device, self.inode), std::string());
    std::vector<platform::DirEntry> entries;
    platform::TerminationSafePoint();
    if (uint32_t code = platform::ListDirectoryEntries(store_->root, &entries)) return code;
    for (const platform::DirEntry& e : entries) {
      if (IsOwnFile(e)) AddTemporary(store_->root, "", e.name, -1, -1);
    }
    for (const platform::DirEntry& e : entries) {
      if (IsStoreDirectory(e, "*.act") && Enter(store_->root, "", e.name, -1, -1, 0)) WalkAccount(e.name);
    }
    return platform::kOk;
  }

 private:
  // Whether to read the directory name in dir (whose place below the root is rel, in the
  // account and folder given), depth folders below its account; when not, says why.
  bool Enter(const std::string& dir, const std::string& rel, const std::string& name, int account, int folder,
             int depth) {
    std::string path = platform::JoinPath(dir, name);
    std::string mine = rel.empty() ? name : rel + "/" + name;
    platform::FileStamp s = platform::StampOfExactPath(path.c_str());
    if (!s.exists || !s.directory) return false;  // gone since it was listed
    std::string why;
    if (s.link) {
      std::string real = platform::RealPathOf(path.c_str());
      if (real.empty() || rootReal_.empty() || !platform::RealPathInside(real, rootReal_, true)) {
        why = "leads outside the store's root (through a symlink): not checked, left as it is";
      } else if (real.size() > rootReal_.size() && WalkedByItsName(real.substr(rootReal_.size() + 1))) {
        why = "another path to " + real.substr(rootReal_.size() + 1) + " (a symlink): checked there, left as it is";
      }
    }
    if (why.empty()) {
      auto first = seen_.find(std::make_pair(s.device, s.inode));
      if (first != seen_.end()) {
        why = "another path to " + (first->second.empty() ? std::string("the store root") : first->second) +
              " (a symlink or a mount): checked there, left as it is";
      } else if (depth > kMaxFolderDepth) {
        why = "folders nested more than " + std::to_string(kMaxFolderDepth) + " deep: not checked";
      }
    }
    if (!why.empty()) {
      store_->unwalked.push_back(Unwalked{account, folder, name, why});
      return false;
    }
    seen_.emplace(std::make_pair(s.device, s.inode), mine);
    return true;
  }

  void AddTemporary(const std::string& dir, const std::string& rel, const std::string& name,
                    int account, int folder, bool directory = false) {
    store_->temporaries.push_back(Temporary{dir, rel, name, account, folder, directory});
  }

  // The half-made folders among a directory's entries.
  void AddFolderBuilds(const std::string& dir, const std::string& rel, const std::vector<platform::DirEntry>& entries,
                       int account, int folder) {
    for (const platform::DirEntry& e : entries) {
      if (e.kind == platform::EntryKind::Directory && IsFolderBuildLeft(platform::JoinPath(dir, e.name))) {
        AddTemporary(dir, rel, e.name, account, folder, true);
      }
    }
  }

  bool List(const std::string& dir, const std::string& rel, std::vector<platform::DirEntry>* out) {
    platform::TerminationSafePoint();  // nothing is under way between two directories
    uint32_t code = platform::ListDirectoryEntries(dir, out);
    if (code == platform::kOk) return true;
    store_->unreadable.push_back(rel + ": directory cannot be read - rc = " + std::to_string(code));
    return false;
  }

  void WalkAccount(const std::string& dirName) {
    int index = static_cast<int>(store_->accounts.size());
    store_->accounts.emplace_back();
    Account& account = store_->accounts.back();
    account.dir = platform::JoinPath(store_->root, dirName);
    account.rel = dirName;
    account.storedName = WithoutLineEnd(ReadAccountName(account.dir.c_str()));
    std::vector<platform::DirEntry> entries;
    if (!List(account.dir, account.rel, &entries)) return;
    account.hasSettings = !PickStoreFile(entries, "ACCT.INI", "acct.ini").empty();
    ReadStoreFile(account.dir, PickStoreFile(entries, "folder.ini", "folder.ini"), &account.markFile);
    std::string dir = account.dir;
    std::string rel = account.rel;
    for (const platform::DirEntry& e : entries) {
      if (IsOwnFile(e)) AddTemporary(dir, rel, e.name, index, -1);
    }
    AddFolderBuilds(dir, rel, entries, index, -1);
    for (const platform::DirEntry& e : entries) {
      if (!IsStoreDirectory(e, "*.fld") || !Enter(dir, rel, e.name, index, -1, 1)) continue;
      int folder = WalkFolder(dir, rel, e.name, store_->accounts[index].storedName, index, -1, 1);
      store_->accounts[index].folders.push_back(folder);
    }
  }

  // Reads one folder, then the folders inside it; gives the folder's index.
  int WalkFolder(const std::string& parentDir, const std::string& parentRel, const std::string& dirName,
                 const std::string& parentNames, int account, int parent, int depth) {
    int index = static_cast<int>(store_->folders.size());
    store_->folders.emplace_back();
    Folder folder;
    folder.dir = platform::JoinPath(parentDir, dirName);
    folder.rel = parentRel + "/" + dirName;
    folder.account = account;
    folder.parent = parent;
    std::vector<platform::DirEntry> entries;
    bool listed = List(folder.dir, folder.rel, &entries);
    folder.storedName = ReadFolderName(folder.dir.c_str());
    folder.names = parentNames + "\\" + folder.storedName;
    if (listed) ReadFolder(entries, &folder, index);
    std::string dir = folder.dir;
    std::string rel = folder.rel;
    std::string names = folder.names;
    store_->messages += folder.messages.size();
    gWorkCounts.scanned += folder.messages.size();
    CountFolder();
    store_->folders[index] = std::move(folder);
    AddFolderBuilds(dir, rel, entries, account, index);
    for (const platform::DirEntry& e : entries) {
      if (!IsStoreDirectory(e, "*.fld") || !Enter(dir, rel, e.name, account, index, depth + 1)) continue;
      int child = WalkFolder(dir, rel, e.name, names, account, index, depth + 1);
      store_->folders[index].children.push_back(child);
    }
    return index;
  }

  void ReadFolder(const std::vector<platform::DirEntry>& entries, Folder* folder, int index) {
    ReadStoreFile(folder->dir, PickStoreFile(entries, "FOLDER.INI", "folder.ini"), &folder->nameFile);
    std::string markName = PickStoreFile(entries, "folder.ini", "folder.ini");
    if (markName == folder->nameFile.name) {
      folder->markFile = folder->nameFile;
    } else {
      ReadStoreFile(folder->dir, markName, &folder->markFile);
    }
    ReadStoreFile(folder->dir, PickStoreFile(entries, "folder.bag", "folder.bag"), &folder->bag);
    for (const platform::DirEntry& e : entries) {
      if (IsOwnFile(e)) {
        AddTemporary(folder->dir, folder->rel, e.name, folder->account, index);
      } else if (e.kind == platform::EntryKind::File && e.name[0] != '.' &&
                 !EqualsFolded(e.name, "folder.ini") && !EqualsFolded(e.name, "folder.bag")) {
        folder->messages.push_back(e.name);
      }
    }
  }

  Store* store_;
  std::string rootReal_;
  std::map<std::pair<uint64_t, uint64_t>, std::string> seen_;  // each directory read: its place
};

}  // namespace

uint32_t WalkStore(const std::string& root, Store* store) {
  *store = Store{};
  return Walker(store).Run(root);
}

}  // namespace store_check
