// Every entry of one directory, hidden ones included: what the store check needs to walk
// a store.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class EntryKind { File, Directory, Other };

struct DirEntry {
  std::string name;
  EntryKind kind;  // links are followed: a link to a regular file is a File
};

// The entries of dir ("." and ".." left out), sorted by the bytes of their names.
// kPathNotFound when dir is missing or not a directory.
uint32_t ListDirectoryEntries(const std::string& dir, std::vector<DirEntry>* out);

}  // namespace platform
