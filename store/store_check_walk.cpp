// The store check's walk: every account directory under the root, every folder directory
// in it (folders nest), each folder's settings file, index and message files, and the
// program's leftover temporary files anywhere on the way. Store files are matched without
// regard to letter case, the exact spelling first, as every lookup of the program does.
#include <cstring>

#include "platform/ascii_case.h"
#include "platform/dir_entries.h"
#include "platform/dir_search.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/path_resolve.h"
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

class Walker {
 public:
  explicit Walker(Store* store) : store_(store) {}

  uint32_t Run(const std::string& root) {
    store_->root = platform::ResolvePath(root.c_str());
    std::vector<platform::DirEntry> entries;
    if (uint32_t code = platform::ListDirectoryEntries(store_->root, &entries)) return code;
    for (const platform::DirEntry& e : entries) {
      if (IsOwnFile(e)) AddTemporary(store_->root, "", e.name, -1, -1);
    }
    for (const platform::DirEntry& e : entries) {
      if (IsStoreDirectory(e, "*.act")) WalkAccount(e.name);
    }
    return platform::kOk;
  }

 private:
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
      if (!IsStoreDirectory(e, "*.fld")) continue;
      int folder = WalkFolder(dir, rel, e.name, store_->accounts[index].storedName, index, -1);
      store_->accounts[index].folders.push_back(folder);
    }
  }

  // Reads one folder, then the folders inside it; gives the folder's index.
  int WalkFolder(const std::string& parentDir, const std::string& parentRel, const std::string& dirName,
                 const std::string& parentNames, int account, int parent) {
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
      if (!IsStoreDirectory(e, "*.fld")) continue;
      int child = WalkFolder(dir, rel, e.name, names, account, index);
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
};

}  // namespace

uint32_t WalkStore(const std::string& root, Store* store) {
  *store = Store{};
  return Walker(store).Run(root);
}

}  // namespace store_check
