// The dry run's simulated store. Once it is started, the file services never change a file:
// every creation, replacement, link and deletion is recorded here instead, and every stat,
// open for reading, whole-file read and directory listing sees the disk with those changes
// applied, so the program above runs unchanged and sees what a real run would see. Shell
// commands are not run. The program's own logs (trace log, move log) are written for real.
// Changes the disk cannot tell in advance (a full disk) are assumed to succeed.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_identity.h"
#include "platform/path_resolve.h"

namespace platform {

// From now on, to the end of the process, nothing is changed on disk.
void StartDryRun();
bool DryRunActive();
// Ends the dry run and forgets every simulated change (for tests). A store session the dry
// run used is finished before (FinishStore): finished after, it would write what it holds
// of the simulated changes for real.
void StopDryRun();

namespace overlay {

// On from StartDryRun to StopDryRun, with the simulated changes it stands for; read inline
// by the view calls below.
extern bool gOn;

// stat, lstat and open for reading as the simulated store answers them (-1 and errno
// too). A file the run made opens as an anonymous memory file holding its bytes.
int Stat(const char* path, struct stat* st);
int Lstat(const char* path, struct stat* st);
int OpenForReading(const char* path, int flags);
// The bytes of a file the overlay made (resolved path); false when the disk has them.
bool ReadMadeFile(const std::string& target, std::string& out);

// The file services of files.h, simulated; same arguments, same codes.
uint32_t ReplaceFile(const char* path, std::string_view content);
uint32_t CopyNoReplace(const char* from, const char* to);
uint32_t DeleteFile(const char* path);
uint32_t ReplaceFileParts(const char* path, const std::vector<std::string_view>& parts);
uint32_t AppendToFile(const char* path, std::string_view content, bool create);
// AppendHandle in a dry run: Open finds (or makes) the file and keeps its path in *target,
// with *fd a descriptor of /dev/null that stands for the open file; appends then go to
// the overlay, and *after gets the stamp the file has once they are made.
uint32_t OpenForAppending(const char* path, bool create, std::string* target, uint64_t* inode, int* fd);
uint32_t AppendOpened(const std::string& target, std::string_view data, FileStamp* after);
uint32_t TruncateFile(const char* path, uint64_t size);
// Whether the user may write the existing file st names at target (a file the run wrote is
// the user's own), by the rule the real file services apply.
bool UserMayWrite(const std::string& target, const struct stat& st);
// Deletes every name in dir that isTemporary accepts; the number deleted.
unsigned DeleteMatching(const char* dir, bool (*isTemporary)(const char* name));

// Records a new, empty directory at path (kFileExists when something is there); files
// are then made in it as anywhere else.
uint32_t MakeDirectory(const char* path);
// Records the removal of the directory at path (a directory the caller found to hold
// nothing the removal would leave); the files in it are deleted first, as on disk.
uint32_t RemoveDirectory(const char* path);
// The names the overlay changed in the directory (dev, ino): each with DT_REG or DT_DIR
// for what is there now, 0 for a name deleted.
std::vector<std::pair<std::string, unsigned char>> ChangesIn(dev_t device, ino_t inode);
// True when dir (resolved) is a directory the run made; its identity in *device, *inode.
bool MadeDirectory(const std::string& dir, dev_t* device, ino_t* inode);

// A listing just read from the directory (dev, ino) gets the overlay's changes.
void AdjustListing(dev_t device, ino_t inode, DirListing& listing);

// A shell command is shown on standard error, not run; its status is taken as 0.
int ShellCommand(const char* command);

}  // namespace overlay

// The calls through which the platform looks at files: the disk's answer, or the overlay's.
inline int ViewStat(const char* path, struct stat* st) {
  return overlay::gOn ? overlay::Stat(path, st) : stat(path, st);
}
inline int ViewLstat(const char* path, struct stat* st) {
  return overlay::gOn ? overlay::Lstat(path, st) : lstat(path, st);
}
// flags: O_RDONLY and flags that only change how the file is opened (O_CLOEXEC, ...).
inline int ViewOpenForReading(const char* path, int flags = O_RDONLY | O_CLOEXEC) {
  return overlay::gOn ? overlay::OpenForReading(path, flags) : open(path, flags);
}

}  // namespace platform
