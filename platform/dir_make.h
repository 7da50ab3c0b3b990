// Making a directory in the store as one step: it is built under a temporary name inside
// its parent, its files written and synced, and then renamed into place, so that a kill
// leaves either nothing new or a temporary directory that the program's later runs remove.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Makes an empty directory named ".mailsift-" and six random characters inside parent;
// *path gets its resolved path.
uint32_t MakeTemporaryDirectory(const char* parent, std::string* path);
// Creates the file name inside dir with content and syncs it; never replaces a file.
uint32_t WriteNewFileSynced(const std::string& dir, const char* name, std::string_view content);
// Syncs the directory's own entries.
uint32_t SyncDirectory(const std::string& dir);
// Renames the directory temp to target (both in one parent) without replacing anything
// that is at target (kFileExists then), and syncs the parent.
uint32_t PlaceDirectory(const std::string& temp, const std::string& target);
// Removes the directory dir when it holds only regular files named in files: those files
// first, then the directory itself. kAccessDenied, and nothing removed, when it holds
// anything else or is a symlink. A dry run removes it from its simulated store only; the
// other calls here make real directories and refuse (kAccessDenied) in a dry run.
uint32_t RemoveBuiltDirectory(const std::string& dir, const std::vector<std::string>& files);

}  // namespace platform
