// Listing accounts and folders with the directory search and the stored-name readers of
// account lookup, so a listed name is one that lookup finds (the first of equal names).
#include "store/store_listing.h"

#include <cstring>

#include "platform/dir_search.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "store/account_lookup.h"

namespace {

// Calls visit(directory path) for each directory matching pattern ("*.act", "*.fld") in dir.
template <class Visit>
void ForEachStoreDirectory(const char* dir, const char* pattern, Visit visit) {
  size_t base = std::strlen(dir);
  char path[kPathCapacity];
  if (base + 1 + std::strlen(pattern) >= kPathCapacity) return;
  std::memcpy(path, dir, base);
  path[base] = '/';
  std::strcpy(path + base + 1, pattern);

  platform::DirSearch* handle = nullptr;
  platform::FindRecord entry{};
  uint32_t code = platform::FindFirst(path, platform::kAttrDirectories | platform::kAttrNameOnly, &handle, &entry);
  // The whole listing is taken before anything is visited: visiting searches too.
  std::vector<std::string> names;
  for (; code == platform::kOk; code = platform::FindNext(handle, &entry)) names.emplace_back(entry.name);
  platform::FindClose(handle);
  for (const std::string& name : names) {
    if (base + 1 + name.size() >= kPathCapacity) continue;
    std::memcpy(path + base + 1, name.c_str(), name.size() + 1);
    visit(static_cast<const char*>(path));
  }
}

void ListFoldersBelow(const char* dir, const std::string& prefix, std::vector<std::string>* paths) {
  ForEachStoreDirectory(dir, "*.fld", [&](const char* folder) {
    std::string path = prefix + ReadFolderName(folder);
    paths->push_back(path);
    ListFoldersBelow(folder, path + "\\", paths);
  });
}

}  // namespace

void ListAccountNames(const char* root, std::vector<std::string>* names) {
  ForEachStoreDirectory(root, "*.act", [&](const char* account) { names->emplace_back(ReadAccountName(account)); });
}

void ListFolderPaths(const char* dir, std::vector<std::string>* paths) { ListFoldersBelow(dir, "", paths); }
