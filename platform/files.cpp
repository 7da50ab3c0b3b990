// File services: reading, all-or-nothing replacement, copying without replacing, deleting,
// text-mode opens and the final sync. Every path goes through ResolvePath, every operation
// asks the fault seam first, and every change keeps the cached directory listings current.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <vector>

#include "platform/dry_run_overlay.h"
#include "platform/errors.h"
#include "platform/fault_seam.h"
#include "platform/path_resolve.h"

namespace platform {
namespace {

constexpr size_t kCopyBlock = 64 * 1024;

struct SyncTarget {
  dev_t device;
  int fd;  // a directory on that file system, kept open for syncfs
};
std::vector<SyncTarget> gSyncTargets;

void RememberFileSystem(const std::string& dir) {
  const char* d = dir.empty() ? "." : dir.c_str();
  struct stat st;
  if (stat(d, &st) != 0) return;
  for (const SyncTarget& t : gSyncTargets) {
    if (t.device == st.st_dev) return;
  }
  int fd = open(d, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) gSyncTargets.push_back(SyncTarget{st.st_dev, fd});
}

// A missing directory is a missing path, not a missing file.
uint32_t MapCreateErrno(int err) { return err == ENOENT ? kPathNotFound : MapErrno(err); }

uint32_t MapWriteErrno(int err) {
  return (err == ENOSPC || err == EDQUOT) ? kDiskFull : kWriteFault;
}

// The fuzz target's sandbox: nothing may change on disk.
bool ChangesRefused() { return Sandboxed(); }

mode_t NewFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Writes everything; the fault seam is asked once per block (at least once).
uint32_t WriteAll(int fd, const char* data, size_t length) {
  size_t done = 0;
  do {
    if (uint32_t fault = FaultFor(FaultOp::Write)) return fault;
    size_t block = std::min(length - done, kCopyBlock);
    if (block == 0) break;
    ssize_t n = write(fd, data + done, block);
    if (n < 0) {
      if (errno == EINTR) continue;
      return MapWriteErrno(errno);
    }
    done += static_cast<size_t>(n);
  } while (done < length);
  return kOk;
}

uint32_t MakeTemporary(const std::string& dir, std::string* path, int* fd) {
  std::string pattern = JoinPath(dir, ".mailsift-XXXXXX");
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  *fd = mkostemp(buf.data(), O_CLOEXEC);
  if (*fd < 0) return MapCreateErrno(errno);
  *path = buf.data();
  return kOk;
}

bool LinksRefused(int err) {
  return err == EXDEV || err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EMLINK ||
         err == ENOSYS;
}

// Puts temp at target without replacing anything that is there.
uint32_t PlaceWithoutReplacing(const std::string& temp, const std::string& target) {
  if (link(temp.c_str(), target.c_str()) == 0) return kOk;
  int err = errno;
  if (err == EEXIST) return kFileExists;
  if (!LinksRefused(err)) return MapErrno(err);
  if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return kOk;
  }
  err = errno;
  if (err == EEXIST) return kFileExists;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return MapErrno(err);
  // No atomic way on this file system; the program is the store's only writer.
  struct stat st;
  if (lstat(target.c_str(), &st) == 0) return kFileExists;
  if (rename(temp.c_str(), target.c_str()) != 0) return MapErrno(errno);
  return kOk;
}

uint32_t CopyContents(int in, int out) {
  std::vector<char> buf(kCopyBlock);
  for (;;) {
    ssize_t n = read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return MapErrno(errno);
    }
    if (n == 0) return kOk;
    if (uint32_t rc = WriteAll(out, buf.data(), static_cast<size_t>(n))) return rc;
  }
}

// The copying path of CopyNoReplace: a temporary in the target's directory, given the
// source's mode and times, then put in place.
uint32_t CopyIntoPlace(const std::string& source, const struct stat& sourceStat,
                       const std::string& target) {
  if (uint32_t fault = FaultFor(FaultOp::Copy)) return fault;
  std::string dir, name;
  SplitPath(target, &dir, &name);
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return MapErrno(errno);
  BeginDirectoryChange(dir);
  std::string temp;
  int out = -1;
  uint32_t rc = MakeTemporary(dir, &temp, &out);
  if (rc != kOk) {
    close(in);
    return rc;
  }
  rc = CopyContents(in, out);
  close(in);
  // Mode and times are kept where the file system can hold them.
  (void)fchmod(out, sourceStat.st_mode & 07777);
  struct timespec times[2] = {sourceStat.st_atim, sourceStat.st_mtim};
  (void)futimens(out, times);
  if (close(out) != 0 && rc == kOk) rc = MapWriteErrno(errno);
  if (rc == kOk) rc = PlaceWithoutReplacing(temp, target);
  unlink(temp.c_str());  // after a link; already gone after a rename
  EndDirectoryChange(dir, rc == kOk ? name : std::string(), DT_REG, std::string());
  if (rc == kOk) RememberFileSystem(dir);
  return rc;
}

// Text files: a carriage return directly followed by a line feed becomes a line feed,
// on reading and on writing, also across two calls.
struct TextCookie {
  int fd;
  bool pendingCr;
};

// Appends b to out[*used], holding a carriage return back until the next byte shows
// whether a line feed follows it.
void FoldByte(TextCookie* c, char b, char* out, size_t* used) {
  if (c->pendingCr) {
    c->pendingCr = false;
    if (b != '\n') out[(*used)++] = '\r';
  }
  if (b == '\r') {
    c->pendingCr = true;
  } else {
    out[(*used)++] = b;
  }
}

ssize_t TextCookieRead(void* cookie, char* buf, size_t size) {
  auto* c = static_cast<TextCookie*>(cookie);
  if (size < 2) return 0;
  for (;;) {
    ssize_t n = read(c->fd, buf, size - 1);  // room for a held-back carriage return
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) {
      if (!c->pendingCr) return 0;
      c->pendingCr = false;
      buf[0] = '\r';
      return 1;
    }
    // Compact in place; the held-back CR may need one byte more than was read, so the
    // bytes are first moved up by one.
    std::memmove(buf + 1, buf, static_cast<size_t>(n));
    size_t out = 0;
    for (ssize_t i = 1; i <= n; ++i) FoldByte(c, buf[i], buf, &out);
    if (out > 0) return static_cast<ssize_t>(out);
  }
}

bool WriteRaw(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

ssize_t TextCookieWrite(void* cookie, const char* buf, size_t size) {
  auto* c = static_cast<TextCookie*>(cookie);
  char out[4096];
  size_t used = 0;
  for (size_t i = 0; i < size; ++i) {
    if (used + 2 > sizeof out) {
      if (!WriteRaw(c->fd, out, used)) return -1;
      used = 0;
    }
    FoldByte(c, buf[i], out, &used);
  }
  if (used > 0 && !WriteRaw(c->fd, out, used)) return -1;
  return static_cast<ssize_t>(size);
}

int TextCookieClose(void* cookie) {
  auto* c = static_cast<TextCookie*>(cookie);
  bool ok = !c->pendingCr || WriteRaw(c->fd, "\r", 1);
  int rc = close(c->fd);
  delete c;
  return (ok && rc == 0) ? 0 : -1;
}

}  // namespace

uint32_t StatPath(const char* path, FileInfo* info) {
  *info = FileInfo{false, false, false, 0};
  struct stat st;
  if (ViewStat(ResolvePath(path).c_str(), &st) != 0) return MapErrno(errno);
  info->exists = true;
  info->isDirectory = S_ISDIR(st.st_mode);
  info->isRegular = S_ISREG(st.st_mode);
  info->size = static_cast<uint64_t>(st.st_size);
  return kOk;
}

InputFile::~InputFile() { Close(); }

uint32_t InputFile::Open(const char* path) {
  Close();
  if (uint32_t fault = FaultFor(FaultOp::Open)) return fault;
  int fd = ViewOpenForReading(ResolvePath(path).c_str());
  if (fd < 0) return MapErrno(errno);
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return kAccessDenied;
  }
  fd_ = fd;
  return kOk;
}

uint32_t InputFile::Seek(uint64_t offset) {
  if (fd_ < 0) return kInvalidParameter;
  if (lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return MapErrno(errno);
  return kOk;
}

size_t InputFile::Read(char* buffer, size_t size, uint32_t* code) {
  *code = kOk;
  if (fd_ < 0) {
    *code = kInvalidParameter;
    return 0;
  }
  if (uint32_t fault = FaultFor(FaultOp::Read)) {
    *code = fault;
    return 0;
  }
  for (;;) {
    ssize_t n = read(fd_, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) {
      *code = MapErrno(errno);
      return 0;
    }
  }
}

void InputFile::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

uint32_t ReadWholeFile(const char* path, std::string& out) {
  out.clear();
  if (overlay::gOn && overlay::ReadMadeFile(ResolvePath(path), out)) return kOk;
  InputFile file;
  if (uint32_t rc = file.Open(path)) return rc;
  char buf[kCopyBlock];
  for (;;) {
    uint32_t code = kOk;
    size_t n = file.Read(buf, sizeof buf, &code);
    if (code != kOk) return code;
    if (n == 0) return kOk;
    out.append(buf, n);
  }
}

uint32_t ReplaceFile(const char* path, std::string_view content) {
  if (ChangesRefused()) return kAccessDenied;
  if (overlay::gOn) return overlay::ReplaceFile(path, content);
  if (uint32_t fault = FaultFor(FaultOp::Open)) return fault;
  std::string target = ResolvePath(path);
  std::string dir, name;
  SplitPath(target, &dir, &name);
  mode_t mode;
  struct stat old;
  if (stat(target.c_str(), &old) == 0) {
    if (!S_ISREG(old.st_mode)) return kAccessDenied;
    mode = old.st_mode & 07777;
  } else if (errno == ENOENT) {
    mode = NewFileMode();
  } else {
    return MapErrno(errno);
  }

  BeginDirectoryChange(dir);
  std::string temp;
  int fd = -1;
  uint32_t rc = MakeTemporary(dir, &temp, &fd);
  if (rc != kOk) return rc;
  (void)fchmod(fd, mode);  // some file systems keep no modes
  rc = WriteAll(fd, content.data(), content.size());
  if (close(fd) != 0 && rc == kOk) rc = MapWriteErrno(errno);
  if (rc == kOk) rc = FaultFor(FaultOp::Rename);
  if (rc == kOk && rename(temp.c_str(), target.c_str()) != 0) rc = MapErrno(errno);
  if (rc != kOk) {
    unlink(temp.c_str());
    EndDirectoryChange(dir, std::string(), 0, std::string());
    return rc;
  }
  EndDirectoryChange(dir, name, DT_REG, std::string());
  RememberFileSystem(dir);
  return kOk;
}

uint32_t CopyNoReplace(const char* from, const char* to) {
  if (ChangesRefused()) return kAccessDenied;
  if (overlay::gOn) return overlay::CopyNoReplace(from, to);
  std::string source = ResolvePath(from);
  std::string target = ResolvePath(to);  // finds a target spelled in another case too
  struct stat st;
  if (lstat(target.c_str(), &st) == 0) return kFileExists;
  struct stat sourceStat;
  if (stat(source.c_str(), &sourceStat) != 0) return MapErrno(errno);
  if (!S_ISREG(sourceStat.st_mode)) return kAccessDenied;

  uint32_t fault = FaultFor(FaultOp::Link);
  if (fault == kFaultLinksRefused) return CopyIntoPlace(source, sourceStat, target);
  if (fault != kOk) return fault;
  std::string dir, name;
  SplitPath(target, &dir, &name);
  BeginDirectoryChange(dir);
  // A source that is a symbolic link is linked through to its file: a copy of the link
  // itself would point elsewhere, or nowhere, from the target's directory.
  if (linkat(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    EndDirectoryChange(dir, name, DT_REG, std::string());
    RememberFileSystem(dir);
    return kOk;
  }
  int err = errno;
  if (err == EEXIST) return kFileExists;
  if (err == ENOENT) return MapCreateErrno(err);
  if (!LinksRefused(err)) return MapErrno(err);
  return CopyIntoPlace(source, sourceStat, target);
}

uint32_t DeleteFile(const char* path) {
  if (ChangesRefused()) return kAccessDenied;
  if (overlay::gOn) return overlay::DeleteFile(path);
  if (uint32_t fault = FaultFor(FaultOp::Unlink)) return fault;
  std::string target = ResolvePath(path);
  std::string dir, name;
  SplitPath(target, &dir, &name);
  BeginDirectoryChange(dir);
  if (unlink(target.c_str()) != 0) return MapErrno(errno);
  EndDirectoryChange(dir, std::string(), 0, name);
  RememberFileSystem(dir);
  return kOk;
}

void SyncChangedFiles() {
  for (const SyncTarget& t : gSyncTargets) {
    (void)syncfs(t.fd);
    close(t.fd);
  }
  gSyncTargets.clear();
}

FILE* OpenTextFile(const char* path, const char* mode, uint32_t* code) {
  *code = kOk;
  if (uint32_t fault = FaultFor(FaultOp::Open)) {
    *code = fault;
    return nullptr;
  }
  std::string target = ResolvePath(path);
  bool reading = mode[0] == 'r';
  if (!reading && ChangesRefused()) {
    *code = kAccessDenied;
    return nullptr;
  }
  int fd;
  if (reading) {
    fd = ViewOpenForReading(target.c_str());
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
      close(fd);
      *code = kAccessDenied;
      return nullptr;
    }
  } else {
    std::string dir, name;
    SplitPath(target, &dir, &name);
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode[0] == 'a' ? O_APPEND : O_TRUNC);
    BeginDirectoryChange(dir);
    fd = open(target.c_str(), flags, 0666);
    if (fd >= 0) {
      EndDirectoryChange(dir, name, DT_REG, std::string());
      RememberFileSystem(dir);
    }
  }
  if (fd < 0) {
    *code = MapErrno(errno);
    return nullptr;
  }
  auto* cookie = new TextCookie{fd, false};
  cookie_io_functions_t io = {TextCookieRead, TextCookieWrite, nullptr, TextCookieClose};
  FILE* f = fopencookie(cookie, reading ? "r" : "w", io);
  if (f == nullptr) {
    close(fd);
    delete cookie;
    *code = kNotEnoughMemory;
  }
  return f;
}

}  // namespace platform
