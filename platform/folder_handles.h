// The directories the program works in, each opened once as a directory handle: the file
// services reach the files inside a directory through its handle (openat, linkat,
// unlinkat, renameat, fstatat), so no path is resolved again for each operation, and what
// a handle names never changes, whatever is later put at its path.
//
// A directory's path is looked at again (one lstat, a stat more for a path that is a
// symbolic link) at each use, or, while a script runs (TrustFolderLooks), once per round
// of looks. A round begins with each move (NewFolderRound), when a walk through a listing
// reaches its end, and with each run and after each command run by "system"
// (ForgetFolderHandles, called by ForgetDirectoryCache). When the path no longer leads to
// the directory the handle names (it was renamed, removed, or replaced by a symbolic link
// or another directory), the handle is closed and the path opened anew.
//
// While a script runs, the directories between the store's root and the folders are
// watched too (folder_watch.h): when a name on the way to a folder leads elsewhere,
// FolderIdentity says every folder is fresh.
//
// Within a round another program's change to a directory's names shows when the program
// acts on a name (an open, a link or an unlink answers for itself), not in the listings:
// a change to a folder is the same to the run as one made just after the round's look.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace platform {

// An open directory (RAII): O_RDONLY | O_DIRECTORY, so that it also serves a listing's
// read and a directory sync.
class DirHandle {
 public:
  DirHandle() = default;
  explicit DirHandle(int fd) : fd_(fd) {}
  DirHandle(DirHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  DirHandle& operator=(DirHandle&& other) noexcept;
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  ~DirHandle();
  int Fd() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// What the round's look found at a directory's path.
struct FolderLook {
  int fd = -1;          // the handle, valid until the next look at the same path
  struct stat st {};    // the directory's stat as of the look
  bool link = false;      // the path's last name is a symbolic link (to the directory)
  bool reopened = false;  // the handle was opened at this look (first use, or a new directory)
  bool lookedNow = false; // the path was looked at by this call (not earlier in the round)
};

// The handle of dir ("" for the current directory), as written (no resolution without
// regard to case): false, errno set, when the path leads to no directory.
bool LookAtFolder(const std::string& dir, FolderLook* look);
// The same, looking at the path now even when this round already did.
bool LookAtFolderNow(const std::string& dir, FolderLook* look);
// True when this round looked at dir already and found a directory: no call.
bool LookedAtFolder(const std::string& dir);
// Begins a new round: every path is looked at again at its next use.
void NewFolderRound();
// While on, a path is looked at once per round; while off (the default), at every use.
void TrustFolderLooks(bool on);
bool FolderLooksTrusted();
// Closes every handle (a run's start and end, and after a command run by "system").
void ForgetFolderHandles();

// The identity of the directory dir leads to, as the round's look found it (one look at
// most, none when the round looked already), and whether a look found the path leading to
// another directory, or to it by another way (a link put in its place), since the last
// call for dir. *fresh is set when this is the first call for dir since its handle was
// opened at this path (its first use, another spelling of a folder, or a handle let go
// and opened again): no earlier look is there to compare with, so a caller that kept what
// it knew of the directory looks again where the path really leads. A dir spelled in
// another letter case than on disk is taken as the disk spells it.
bool FolderIdentity(const char* dir, uint64_t* device, uint64_t* inode, bool* moved, bool* fresh);

// Number of times a directory's path was looked at (tests count the looks with it).
uint64_t FolderLookCount();

}  // namespace platform
