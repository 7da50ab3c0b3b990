// Making a directory under a temporary name and renaming it into place (see dir_make.h).
#include "platform/dir_make.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/dry_run_overlay.h"
#include "platform/errors.h"
#include "platform/fault_seam.h"
#include "platform/path_resolve.h"

namespace platform {
namespace {

// Builds a directory out of sight and makes it appear under its final name in one step. A caller
// makes the temporary directory, writes its files, syncs it, and then places it, which also syncs
// the parent; RemoveBuiltDirectory takes a built directory away again. Changes to a parent's
// entries are bracketed by BeginDirectoryChange and EndDirectoryChange, with an empty name when
// the change failed. FaultFor can end a step with an error code before its system call, and in a
// dry run making, writing and placing are refused while removal goes to the overlay.
uint32_t SyncPath(const std::string& path, int flags) {
  int fd = open(path.empty() ? "." : path.c_str(), flags | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return MapErrno(errno);
  int rc = fsync(fd);
  // Kept before close, which may change errno.
  int err = errno;
  close(fd);
  return rc == 0 ? kOk : MapErrno(err);
}

uint32_t WriteAllTo(int fd, std::string_view content) {
  size_t done = 0;
  // The body runs once even for empty content, so the fault check is still asked before the loop
  // breaks without a write.
  do {
    if (uint32_t fault = FaultFor(FaultOp::Write)) return fault;
    if (done == content.size()) break;
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      // In a do-while, continue goes to the condition, which still holds here, so the same
      // remainder is tried again.
      if (errno == EINTR) continue;
      return (errno == ENOSPC || errno == EDQUOT) ? kDiskFull : kWriteFault;
    }
    done += static_cast<size_t>(n);
  } while (done < content.size());
  return kOk;
}

}  // namespace

uint32_t MakeTemporaryDirectory(const char* parent, std::string* path) {
  if (uint32_t fault = FaultFor(FaultOp::Open)) return fault;
  if (Sandboxed() || overlay::gOn) return kAccessDenied;  // a dry run makes its folders in the overlay
  std::string dir = ResolvePath(parent);
  std::string pattern = JoinPath(dir, ".mailsift-XXXXXX");
  // mkdtemp replaces the six X's in place, so it needs a writable, zero-terminated copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  BeginDirectoryChange(dir);
  if (mkdtemp(buf.data()) == nullptr) {
    int err = errno;
    EndDirectoryChange(dir, std::string(), 0, std::string());
    return err == ENOENT ? kPathNotFound : MapErrno(err);
  }
  *path = buf.data();
  std::string d, name;
  SplitPath(*path, &d, &name);
  EndDirectoryChange(dir, name, DT_DIR, std::string());
  return kOk;
}

uint32_t WriteNewFileSynced(const std::string& dir, const char* name, std::string_view content) {
  if (uint32_t fault = FaultFor(FaultOp::Open)) return fault;
  if (overlay::gOn) return kAccessDenied;
  std::string path = JoinPath(dir, name);
  BeginDirectoryChange(dir);
  // O_EXCL makes an existing name an error, so a file already there is never overwritten.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    int err = errno;
    EndDirectoryChange(dir, std::string(), 0, std::string());
    return err == EEXIST ? kFileExists : MapErrno(err);
  }
  // Reported before the content is written, because the name exists from here on even if the write
  // fails; a failed file is left in place.
  EndDirectoryChange(dir, name, DT_REG, std::string());
  uint32_t code = WriteAllTo(fd, content);
  // This makes the content durable; the file's entry in dir needs SyncDirectory as well.
  if (code == kOk && fsync(fd) != 0) code = kWriteFault;
  close(fd);
  return code;
}

uint32_t SyncDirectory(const std::string& dir) { return SyncPath(dir, O_DIRECTORY); }

uint32_t PlaceDirectory(const std::string& temp, const std::string& target) {
  if (uint32_t fault = FaultFor(FaultOp::Rename)) return fault;
  if (overlay::gOn) return kAccessDenied;
  std::string dir, name, tempDir, tempName;
  SplitPath(target, &dir, &name);
  SplitPath(temp, &tempDir, &tempName);
  BeginDirectoryChange(dir);
  // Plain rename would silently replace an empty directory at target; this flag makes that EEXIST.
  int rc = renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  int err = errno;
  if (rc != 0 && (err == EINVAL || err == ENOSYS || err == ENOTSUP)) {
    // No atomic way on this file system; the lock makes the program the store's only
    // writer, and rename never replaces a directory that holds anything.
    struct stat st;
    // lstat also finds a dangling symlink at target, which counts as taken.
    if (lstat(target.c_str(), &st) == 0) {
      rc = -1;
      err = EEXIST;
    } else {
      rc = rename(temp.c_str(), target.c_str());
      err = errno;
    }
  }
  if (rc != 0) {
    EndDirectoryChange(dir, std::string(), 0, std::string());
    return (err == EEXIST || err == ENOTEMPTY) ? kFileExists : MapErrno(err);
  }
  // tempName is reported as gone from dir, so temp and target must have the same parent.
  EndDirectoryChange(dir, name, DT_DIR, tempName);
  // An error from here means the rename was done but may not survive a crash; the directory
  // already stands at target.
  return SyncDirectory(dir);
}

// Works in two passes: the listing is checked in full before anything is deleted, so a refusal
// leaves the directory untouched. With files "a" and "b", a directory holding "a" and "c" is
// refused and keeps both. Listed files that are absent are no error, so a removal that stopped
// halfway can be called again.
uint32_t RemoveBuiltDirectory(const std::string& dir, const std::vector<std::string>& files) {
  struct stat self;
  if (ViewLstat(dir.c_str(), &self) != 0) return MapErrno(errno);
  if (!S_ISDIR(self.st_mode)) return kAccessDenied;  // a symlink's files lie elsewhere
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return MapErrno(errno);
  bool foreign = false;
  std::vector<std::string> present;
  while (struct dirent* e = readdir(listing)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool known = false;
    for (const std::string& f : files) known = known || f == name;
    struct stat st;
    if (!known || lstat(JoinPath(dir, name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      foreign = true;
    } else {
      present.push_back(name);
    }
  }
  closedir(listing);
  if (foreign) return kAccessDenied;
  if (overlay::gOn) {
    // A dry run removes it from the simulated store only.
    for (const std::string& name : present) {
      if (uint32_t code = overlay::DeleteFile(JoinPath(dir, name).c_str())) return code;
    }
    return overlay::RemoveDirectory(dir.c_str());
  }
  for (const std::string& name : present) {
    if (uint32_t fault = FaultFor(FaultOp::Unlink)) return fault;
    // A file that vanished since the listing is already in the wanted state.
    if (unlink(JoinPath(dir, name).c_str()) != 0 && errno != ENOENT) return MapErrno(errno);
  }
  std::string parent, name;
  SplitPath(dir, &parent, &name);
  if (uint32_t fault = FaultFor(FaultOp::Unlink)) return fault;
  BeginDirectoryChange(parent);
  // rmdir fails on a directory that is not empty, so a file that arrived after the listing is
  // kept.
  if (rmdir(dir.c_str()) != 0) {
    int err = errno;
    EndDirectoryChange(parent, std::string(), 0, std::string());
    return MapErrno(err);
  }
  EndDirectoryChange(parent, std::string(), 0, name);
  return SyncDirectory(parent);
}

}  // namespace platform
