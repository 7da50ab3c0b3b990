// File services: reading, all-or-nothing replacement, copying without replacing, deleting,
// text-mode opens and the syncs (of one file, of what was written, of the directories
// changed, and the final one). Every path goes through ResolvePath, every operation
// asks the fault seam first, and every change keeps the cached directory listings current.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <set>
#include <vector>

#include "platform/clock.h"
#include "platform/dry_run_overlay.h"
#include "platform/errors.h"
#include "platform/fault_seam.h"
#include "platform/folder_handles.h"
#include "platform/path_resolve.h"
#include "platform/signals.h"

namespace platform {
namespace {

constexpr size_t kCopyBlock = 64 * 1024;

// What the program changed and no sync has reached yet: the files whose bytes it wrote
// and the directories whose entries it changed. Each sync forgets what it synced, and
// SyncChangedFiles, before the program exits, everything; a change is kept past a run's
// end until then, since unsynced is unsynced whoever made it. Past kMaxSyncTargets of
// them, whole file systems are synced instead.
constexpr size_t kMaxSyncTargets = 512;
struct UnsyncedChanges {
  std::set<std::string> files;
  std::set<std::string> directories;
};
UnsyncedChanges gUnsynced;

void RememberChange(const std::string& dir, const std::string& file) {
  gUnsynced.directories.insert(dir.empty() ? std::string(".") : dir);
  if (!file.empty()) gUnsynced.files.insert(file);
}

void Note(FileEventKind kind, const std::string& path, const std::string& from = std::string(),
          std::string_view data = {}, uint64_t size = 0) {
  RecordFileEvent(kind, path, from, data, size);
}

// A missing directory is a missing path, not a missing file.
uint32_t MapCreateErrno(int err) { return err == ENOENT ? kPathNotFound : MapErrno(err); }

uint32_t MapWriteErrno(int err) {
  return (err == ENOSPC || err == EDQUOT) ? kDiskFull : kWriteFault;
}

// A file named by its directory's handle and its name there: what the file services act
// on, so that the directory's path is not resolved again for each call.
struct InFolder {
  std::string dir, name;
  FolderLook look;
};

// Splits a resolved path and finds its directory's handle; false (errno set) in a dry run,
// for a path that names no file in a directory, or when the directory is missing.
bool Locate(const std::string& path, InFolder* at) {
  if (overlay::gOn || path.empty() || path.back() == '/') return false;
  SplitPath(path, &at->dir, &at->name);
  if (at->name.empty() || at->name == "." || at->name == "..") return false;
  return LookAtFolder(at->dir, &at->look);
}

// A path as the *at calls take it: its directory's handle and its name there, or, where
// there is no handle (a dry run, a missing directory), the current directory and the path.
struct AtPath {
  int fd = AT_FDCWD;
  std::string name;
  const char* c_str() const { return name.c_str(); }
};

AtPath At(const std::string& path) {
  InFolder in;
  if (Locate(path, &in)) return AtPath{in.look.fd, in.name};
  return AtPath{AT_FDCWD, path};
}

// A stat (following a symbolic link) of what at names; in a dry run, of the overlay's view.
int StatAt(const AtPath& at, struct stat* st) {
  return overlay::gOn ? overlay::Stat(at.c_str(), st) : fstatat(at.fd, at.c_str(), st, 0);
}

// The fuzz target's sandbox: nothing may change on disk.
bool ChangesRefused() { return Sandboxed(); }

mode_t NewFileMode() {
  static const mode_t mode = [] {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
  }();
  return mode;
}

// Writes everything; the fault seam is asked once per block (at least once). *written,
// when given, is the number of bytes written, on failure too.
uint32_t WriteAll(int fd, const char* data, size_t length, size_t* written = nullptr) {
  size_t done = 0;
  uint32_t rc = kOk;
  do {
    if ((rc = FaultFor(FaultOp::Write)) != kOk) break;
    size_t block = std::min(length - done, kCopyBlock);
    if (block == 0) break;
    ssize_t n = write(fd, data + done, block);
    if (n < 0) {
      if (errno == EINTR) continue;
      rc = MapWriteErrno(errno);
      break;
    }
    done += static_cast<size_t>(n);
  } while (done < length);
  if (written != nullptr) *written = done;
  return rc;
}

// The parts one after another: each call a writev of the next 64 KiB, whatever the parts.
uint32_t WriteParts(int fd, const std::vector<std::string_view>& parts) {
  std::vector<struct iovec> pieces;
  size_t part = 0, at = 0;  // the next byte to write: parts[part][at]
  for (;;) {
    while (part < parts.size() && at == parts[part].size()) {
      ++part;
      at = 0;
    }
    if (part == parts.size()) return kOk;
    if (uint32_t fault = FaultFor(FaultOp::Write)) return fault;
    pieces.clear();
    size_t bytes = 0;
    for (size_t p = part, from = at; p < parts.size() && pieces.size() < IOV_MAX && bytes < kCopyBlock; ++p, from = 0) {
      size_t n = std::min(parts[p].size() - from, kCopyBlock - bytes);
      if (n != 0) pieces.push_back({const_cast<char*>(parts[p].data() + from), n});
      bytes += n;
    }
    ssize_t n = writev(fd, pieces.data(), static_cast<int>(pieces.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return MapWriteErrno(n < 0 ? errno : ENOSPC);
    for (size_t left = static_cast<size_t>(n); left > 0;) {
      size_t rest = parts[part].size() - at;
      if (left < rest) {
        at += left;
        break;
      }
      left -= rest;
      ++part;
      at = 0;
    }
  }
}

// The old file's owner and group for its replacement, where the process may give them.
void KeepOwner(int fd, const struct stat& old) {
  struct stat now;
  if (fstat(fd, &now) != 0 || (now.st_uid == old.st_uid && now.st_gid == old.st_gid)) return;
  if (fchown(fd, old.st_uid, old.st_gid) == 0) return;
  // A user who may not give the file away may still give it a group of their own; when
  // that fails too, the file keeps the run's owner and group.
  if (fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) return;
}

// Whether the user may write the existing file st at path. The superuser may write every
// file, but a file without any write bit is one its owner chose to keep as it is.
bool UserMayWrite(const std::string& path, const struct stat& st) {
  if (overlay::gOn) return overlay::UserMayWrite(path, st);
  static const bool superuser = geteuid() == 0;
  if (superuser) return (st.st_mode & 0222) != 0;
  AtPath at = At(path);
  return faccessat(at.fd, at.c_str(), W_OK, AT_EACCESS) == 0;
}

constexpr char kTemporaryPrefix[] = ".mailsift-";

uint32_t MakeTemporary(const std::string& dir, std::string* path, int* fd) {
  FolderLook look;
  if (!overlay::gOn && LookAtFolder(dir, &look)) {
    // Made through the directory's handle, with a name of mkostemp's form.
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // The clock's nanoseconds pick the name; O_EXCL refuses one that is taken, and the
    // next attempt picks another.
    uint64_t seed = static_cast<uint64_t>(UnixNanoseconds());
    for (int attempt = 0; attempt < 100; ++attempt) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      std::string name(kTemporaryPrefix);
      for (int i = 0; i < 6; ++i) name += kDigits[(seed >> (10 + 6 * i)) % (sizeof kDigits - 1)];
      *fd = openat(look.fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (*fd >= 0) {
        *path = JoinPath(dir, name);
        return kOk;
      }
      if (errno != EEXIST) return MapCreateErrno(errno);
    }
    return MapCreateErrno(EEXIST);
  }
  std::string pattern = JoinPath(dir, std::string(kTemporaryPrefix) + "XXXXXX");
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
  AtPath from = At(temp), to = At(target);
  if (linkat(from.fd, from.c_str(), to.fd, to.c_str(), 0) == 0) return kOk;
  int err = errno;
  if (err == EEXIST) return kFileExists;
  if (!LinksRefused(err)) return MapErrno(err);
  if (renameat2(from.fd, from.c_str(), to.fd, to.c_str(), RENAME_NOREPLACE) == 0) {
    return kOk;
  }
  err = errno;
  if (err == EEXIST) return kFileExists;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return MapErrno(err);
  // No atomic way on this file system; the program is the store's only writer.
  struct stat st;
  if (fstatat(to.fd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return kFileExists;
  if (renameat(from.fd, from.c_str(), to.fd, to.c_str()) != 0) return MapErrno(errno);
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
  AtPath from = At(source);
  int in = openat(from.fd, from.c_str(), O_RDONLY | O_CLOEXEC);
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
  KeepOwner(out, sourceStat);
  (void)fchmod(out, sourceStat.st_mode & 07777);
  struct timespec times[2] = {sourceStat.st_atim, sourceStat.st_mtim};
  (void)futimens(out, times);
  // A copy is a new file: its bytes are on disk before its name can outlive the source's.
  if (rc == kOk && fdatasync(out) != 0) rc = MapWriteErrno(errno);
  if (close(out) != 0 && rc == kOk) rc = MapWriteErrno(errno);
  if (rc == kOk) rc = PlaceWithoutReplacing(temp, target);
  AtPath made = At(temp);
  unlinkat(made.fd, made.c_str(), 0);  // after a link; already gone after a rename
  EndDirectoryChange(dir, rc == kOk ? name : std::string(), DT_REG, std::string());
  if (rc == kOk) RememberChange(dir, std::string());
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
  // Only regular files are read (the open does not block, which changes nothing for them).
  int fd = OpenResolvedForReading(path);
  if (fd < 0) return MapErrno(errno);
  FileStamp stamp = StampOfOpenFile(fd);
  if (!stamp.exists || !stamp.regular) {
    close(fd);
    return kAccessDenied;
  }
  fd_ = fd;
  size_ = stamp.size;
  stamp_ = stamp;
  return kOk;
}

uint64_t InputFile::Size() const { return fd_ >= 0 ? size_ : 0; }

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
  uint64_t size = file.Size();
  // Read in place, one block at a time; a termination signal takes effect between blocks
  // (unless a change to the store is under way).
  // The size the file had is read into a string of exactly that size; a file that grew
  // meanwhile is read on in blocks.
  out.resize(static_cast<size_t>(size));
  size_t got = 0;
  for (;;) {
    uint32_t code = kOk;
    size_t n;
    if (got < out.size()) {
      n = file.Read(out.data() + got, std::min(out.size() - got, static_cast<size_t>(1) << 20), &code);
    } else {
      char more[4096];
      n = file.Read(more, sizeof more, &code);
      if (n > 0) out.append(more, n);
    }
    if (code != kOk) {
      out.clear();
      return code;
    }
    if (n == 0) break;
    got += n;
    TerminationSafePoint();
  }
  out.resize(got);
  return kOk;
}

uint32_t ReplaceFile(const char* path, std::string_view content) {
  std::vector<std::string_view> parts{content};
  return ReplaceFileParts(path, parts);
}

uint32_t ReplaceFileParts(const char* path, const std::vector<std::string_view>& parts) {
  if (ChangesRefused()) return kAccessDenied;
  if (overlay::gOn) return overlay::ReplaceFileParts(path, parts);
  if (uint32_t fault = FaultFor(FaultOp::Open)) return fault;
  std::string target = ResolvePath(path);
  std::string dir, name;
  SplitPath(target, &dir, &name);
  AtPath at = At(target);
  mode_t mode;
  struct stat old;
  bool hadOld = false;
  if (fstatat(at.fd, at.c_str(), &old, 0) == 0) {
    if (!S_ISREG(old.st_mode) || !UserMayWrite(target, old)) return kAccessDenied;
    mode = old.st_mode & 07777;
    hadOld = true;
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
  Note(FileEventKind::Create, temp);
  if (hadOld) KeepOwner(fd, old);
  (void)fchmod(fd, mode);  // some file systems keep no modes; after fchown, which clears set-id bits
  rc = WriteParts(fd, parts);
  if (rc == kOk) {
    for (std::string_view part : parts) Note(FileEventKind::Write, temp, std::string(), part);
  }
  // The new bytes are on disk before the name is: a file system that does not order a
  // file's data before its rename would otherwise leave an empty file under the old name.
  if (rc == kOk && fdatasync(fd) != 0) rc = MapWriteErrno(errno);
  if (rc == kOk) Note(FileEventKind::SyncData, temp);
  if (close(fd) != 0 && rc == kOk) rc = MapWriteErrno(errno);
  if (rc == kOk) rc = FaultFor(FaultOp::Rename);
  AtPath made = At(temp);
  if (rc == kOk && renameat(made.fd, made.c_str(), at.fd, at.c_str()) != 0) rc = MapErrno(errno);
  if (rc != kOk) {
    unlinkat(made.fd, made.c_str(), 0);
    Note(FileEventKind::Unlink, temp);
    EndDirectoryChange(dir, std::string(), 0, std::string());
    return rc;
  }
  Note(FileEventKind::Rename, target, temp);
  EndDirectoryChange(dir, name, DT_REG, std::string());
  RememberChange(dir, std::string());  // the file itself is synced; its directory entry is not
  return kOk;
}

namespace {

// CopyNoReplace through the two directories' handles, or, where either has none (a
// missing directory), through the paths: a message file the listing knows as a regular
// file is linked at once (the link refuses an existing target, and does not follow a
// symbolic link put in its place meanwhile); anything else is looked at first.
uint32_t LinkNoReplace(const std::string& source, const std::string& target, bool targetRespelled) {
  InFolder src, dst;
  bool handled = Locate(source, &src) && Locate(target, &dst);
  AtPath from = handled ? AtPath{src.look.fd, src.name} : AtPath{AT_FDCWD, source};
  AtPath to = handled ? AtPath{dst.look.fd, dst.name} : AtPath{AT_FDCWD, target};
  std::string dir, name;
  SplitPath(target, &dir, &name);
  struct stat st;
  // A target resolved to its own spelling was just found missing (the link refuses one
  // that appears meanwhile); another spelling may be an existing file.
  if (targetRespelled && fstatat(to.fd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return kFileExists;
  std::string actual;
  unsigned char type = DT_UNKNOWN;
  bool knownFile = handled && LookUpListed(src.dir, src.name, &actual, &type) == Listed::Yes && type == DT_REG;
  struct stat sourceStat {};
  auto lookAtSource = [&] { return fstatat(from.fd, from.c_str(), &sourceStat, 0) == 0; };
  if (!knownFile) {
    if (!lookAtSource()) return MapErrno(errno);
    if (!S_ISREG(sourceStat.st_mode)) return kAccessDenied;
  }
  uint32_t fault = FaultFor(FaultOp::Link);
  if (fault == kFaultLinksRefused) {
    if (knownFile && !lookAtSource()) return MapErrno(errno);
    return CopyIntoPlace(source, sourceStat, target);
  }
  if (fault != kOk) return fault;
  BeginDirectoryChange(dir);
  // A source that is a symbolic link (looked at above) is linked through to its file: a
  // copy of the link itself would point elsewhere, or nowhere, from the target's directory.
  int flags = knownFile ? 0 : AT_SYMLINK_FOLLOW;
  if (linkat(from.fd, from.c_str(), to.fd, to.c_str(), flags) == 0) {
    Note(FileEventKind::Link, target, source);
    EndDirectoryChange(dir, name, DT_REG, std::string());
    RememberChange(dir, std::string());
    return kOk;
  }
  int err = errno;
  EndDirectoryChange(dir, std::string(), 0, std::string());
  if (err == EEXIST) return kFileExists;
  if (err == ENOENT) {
    // The source is gone (a missing file), or the target's directory (a missing path).
    bool sourceGone = handled && fstatat(from.fd, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    return sourceGone ? MapErrno(ENOENT) : MapCreateErrno(err);
  }
  if (!LinksRefused(err)) return MapErrno(err);
  if (knownFile && !lookAtSource()) return MapErrno(errno);
  if (!S_ISREG(sourceStat.st_mode)) return kAccessDenied;
  return CopyIntoPlace(source, sourceStat, target);
}

}  // namespace

uint32_t CopyNoReplace(const char* from, const char* to) {
  if (ChangesRefused()) return kAccessDenied;
  if (overlay::gOn) return overlay::CopyNoReplace(from, to);
  std::string source = ResolvePath(from);
  std::string target = ResolvePath(to);  // finds a target spelled in another case too
  return LinkNoReplace(source, target, target != WrittenPath(to));
}

uint32_t DeleteFile(const char* path) {
  if (ChangesRefused()) return kAccessDenied;
  if (overlay::gOn) return overlay::DeleteFile(path);
  if (uint32_t fault = FaultFor(FaultOp::Unlink)) return fault;
  std::string target = ResolvePath(path);
  std::string dir, name;
  SplitPath(target, &dir, &name);
  AtPath at = At(target);
  BeginDirectoryChange(dir);
  if (unlinkat(at.fd, at.c_str(), 0) != 0) {
    int err = errno;
    EndDirectoryChange(dir, std::string(), 0, std::string());
    return MapErrno(err);
  }
  Note(FileEventKind::Unlink, target);
  EndDirectoryChange(dir, std::string(), 0, name);
  RememberChange(dir, std::string());
  return kOk;
}

uint32_t AppendToFile(const char* path, std::string_view content, bool create) {
  if (ChangesRefused()) return kAccessDenied;
  if (overlay::gOn) return overlay::AppendToFile(path, content, create);
  if (uint32_t fault = FaultFor(FaultOp::Open)) return fault;
  std::string target = WrittenPath(path);
  struct stat st;
  bool existed = stat(target.c_str(), &st) == 0;
  if (!existed && (errno == ENOENT || errno == ENOTDIR)) {
    target = ResolvePath(path);
    existed = stat(target.c_str(), &st) == 0;
  }
  std::string dir, name;
  SplitPath(target, &dir, &name);
  if (existed && (!S_ISREG(st.st_mode) || !UserMayWrite(target, st))) return kAccessDenied;
  if (!existed && (errno != ENOENT || !create)) return MapErrno(errno);
  if (!existed) BeginDirectoryChange(dir);
  int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (create ? O_CREAT : 0);
  int fd = open(target.c_str(), flags, NewFileMode());
  if (fd < 0) return existed ? MapErrno(errno) : MapCreateErrno(errno);
  if (!existed) EndDirectoryChange(dir, name, DT_REG, std::string());
  if (!existed) Note(FileEventKind::Create, target);
  uint32_t rc = kOk;
  if (!existed && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) rc = kAccessDenied;
  if (rc == kOk) rc = WriteAll(fd, content.data(), content.size());
  if (rc == kOk) Note(FileEventKind::Write, target, std::string(), content);
  if (close(fd) != 0 && rc == kOk) rc = MapWriteErrno(errno);
  RememberChange(dir, target);
  return rc;
}

AppendHandle::~AppendHandle() { Close(); }

void AppendHandle::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  inode_ = 0;
  opened_ = FileStamp();
  last_ = Span{};
  target_.clear();
  path_.clear();
}

uint32_t AppendHandle::Open(const char* path, bool create) {
  Close();
  if (ChangesRefused()) return kAccessDenied;
  if (overlay::gOn) return overlay::OpenForAppending(path, create, &target_, &inode_, &fd_);
  if (uint32_t fault = FaultFor(FaultOp::Open)) return fault;
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  // Through the directory's handle where it has one.
  auto openAt = [](const std::string& file, int flags, mode_t mode) {
    AtPath at = At(file);
    return openat(at.fd, at.c_str(), flags, mode);
  };
  std::string target = WrittenPath(path);
  int fd = openAt(target, kFlags, 0);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    std::string resolved = ResolvePath(path);
    if (resolved != target) {
      target = resolved;
      fd = openAt(target, kFlags, 0);
    }
    if (fd < 0 && errno == ENOENT && create) {
      std::string dir, name;
      SplitPath(target, &dir, &name);
      BeginDirectoryChange(dir);
      fd = openAt(target, kFlags | O_CREAT | O_EXCL, NewFileMode());
      int err = errno;
      EndDirectoryChange(dir, fd >= 0 ? name : std::string(), DT_REG, std::string());
      if (fd >= 0) Note(FileEventKind::Create, target);
      if (fd < 0) return MapCreateErrno(err);
    }
  }
  if (fd < 0) return MapErrno(errno);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !UserMayWrite(target, st)) {
    close(fd);
    return kAccessDenied;
  }
  fd_ = fd;
  inode_ = st.st_ino;
  opened_ = StampOfOpenedFile(st);
  path_ = target;
  std::string name;
  SplitPath(target, &dir_, &name);
  RememberChange(dir_, target);
  return kOk;
}

uint32_t AppendHandle::Append(std::string_view data, FileStamp* after) {
  if (fd_ < 0) return kInvalidParameter;
  if (!target_.empty()) {
    FileStamp stamp;
    uint32_t rc = overlay::AppendOpened(target_, data, &stamp);
    last_ = rc == kOk && stamp.size >= data.size() ? Span{stamp.size - data.size(), stamp.size} : Span{};
    if (rc == kOk && after != nullptr) *after = stamp;
    return rc;
  }
  int64_t before = CoarseUnixNanoseconds();
  size_t written = 0;
  uint32_t rc = WriteAll(fd_, data.data(), data.size(), &written);
  if (rc != kOk) {
    CutBackPart(written);
    return rc;
  }
  Note(FileEventKind::Write, path_, std::string(), data);
  gUnsynced.files.insert(path_);  // written again since a sync
  last_ = Span{};
  if (after != nullptr) {
    // In a run, the file's stamp without a look at it: its identity and permissions as
    // opened (a change to them changes its times), its size where the write left the
    // offset (the bytes went to its end, after whatever another program added), and the
    // times of this write. Elsewhere the file is looked at.
    off_t end = opened_.exists && FolderLooksTrusted() ? lseek(fd_, 0, SEEK_CUR) : -1;
    if (end >= 0) {
      *after = opened_;
      after->size = static_cast<uint64_t>(end);
      after->ownFrom = before;
      after->ownTo = UnixNanoseconds();
    } else {
      *after = StampOfOpenFile(fd_);
    }
    // The bytes went to the end: they are the file's last ones.
    if (after->exists && after->size >= data.size()) last_ = Span{after->size - data.size(), after->size};
  }
  return kOk;
}

// With O_APPEND each write goes to the file's end and leaves the offset where it ended:
// the part written began that many bytes before the offset. It is cut out only while the
// file still ends there; a record another program appended after it is never cut (the
// part then stays, and the file is read again before it is used).
void AppendHandle::CutBackPart(size_t written) {
  last_ = Span{};
  if (written == 0) return;
  off_t end = lseek(fd_, 0, SEEK_CUR);
  struct stat st;
  if (end < static_cast<off_t>(written) || fstat(fd_, &st) != 0 || st.st_size != end) return;
  uint64_t from = static_cast<uint64_t>(end) - written;
  if (ftruncate(fd_, static_cast<off_t>(from)) != 0) return;
  Note(FileEventKind::Truncate, path_, std::string(), {}, from);
  gUnsynced.files.insert(path_);
}

uint32_t AppendHandle::TakeBackLast() {
  if (fd_ < 0 || last_.to == 0) return kInvalidParameter;
  if (!target_.empty()) return overlay::TruncateFile(target_.c_str(), last_.from);
  if (uint32_t fault = FaultFor(FaultOp::Write)) return fault;
  struct stat st;
  if (fstat(fd_, &st) != 0) return MapErrno(errno);
  if (static_cast<uint64_t>(st.st_size) != last_.to) return kWriteFault;  // appended to since
  if (ftruncate(fd_, static_cast<off_t>(last_.from)) != 0) return MapWriteErrno(errno);
  Note(FileEventKind::Truncate, path_, std::string(), {}, last_.from);
  gUnsynced.files.insert(path_);
  last_ = Span{};
  return kOk;
}

uint32_t AppendHandle::Truncate(uint64_t size) {
  if (fd_ < 0) return kInvalidParameter;
  if (!target_.empty()) return overlay::TruncateFile(target_.c_str(), size);
  if (uint32_t fault = FaultFor(FaultOp::Write)) return fault;
  if (ftruncate(fd_, static_cast<off_t>(size)) != 0) return MapWriteErrno(errno);
  Note(FileEventKind::Truncate, path_, std::string(), {}, size);
  gUnsynced.files.insert(path_);
  return kOk;
}


uint32_t TruncateFile(const char* path, uint64_t size) {
  if (ChangesRefused()) return kAccessDenied;
  if (overlay::gOn) return overlay::TruncateFile(path, size);
  if (uint32_t fault = FaultFor(FaultOp::Write)) return fault;
  std::string target = ResolvePath(path);
  AtPath at = At(target);
  int fd = openat(at.fd, at.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return MapErrno(errno);
  struct stat st;
  uint32_t rc = kOk;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) rc = kAccessDenied;
  if (rc == kOk && ftruncate(fd, static_cast<off_t>(size)) != 0) rc = MapWriteErrno(errno);
  if (rc == kOk) Note(FileEventKind::Truncate, target, std::string(), {}, size);
  close(fd);
  std::string dir, name;
  SplitPath(target, &dir, &name);
  RememberChange(dir, target);
  return rc;
}

uint32_t CheckReplaceable(const char* path) {
  std::string target = ResolvePath(path);
  struct stat st;
  if (StatAt(At(target), &st) != 0) return errno == ENOENT ? kOk : MapErrno(errno);
  if (!S_ISREG(st.st_mode) || !UserMayWrite(target, st)) return kAccessDenied;
  return kOk;
}

bool IsTemporaryName(const char* name) {
  size_t prefix = sizeof kTemporaryPrefix - 1;
  return std::strncmp(name, kTemporaryPrefix, prefix) == 0 && std::strlen(name) == prefix + 6;
}

unsigned RemoveStaleTemporaries(const char* dir) {
  if (overlay::gOn) return overlay::DeleteMatching(dir, IsTemporaryName);
  std::string d = ResolvePath(dir);
  DIR* listing = opendir(d.empty() ? "." : d.c_str());
  if (listing == nullptr) return 0;
  std::vector<std::string> stale;
  while (struct dirent* e = readdir(listing)) {
    if (IsTemporaryName(e->d_name)) stale.emplace_back(e->d_name);
  }
  closedir(listing);
  unsigned removed = 0;
  for (const std::string& name : stale) {
    if (FaultFor(FaultOp::Unlink) != kOk) continue;
    std::string path = JoinPath(d, name);
    if (unlink(path.c_str()) != 0) continue;
    Note(FileEventKind::Unlink, path);
    ++removed;
  }
  if (removed > 0) RememberChange(d, std::string());
  return removed;
}

namespace {

// One fsync-type call on path (a directory when directory is set). A file or directory that
// is gone has nothing left to sync.
uint32_t SyncOne(const std::string& path, bool directory) {
  int flags = directory ? O_RDONLY | O_DIRECTORY | O_CLOEXEC : O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  // A directory through its handle (a duplicate, closed below); a file through its
  // directory's handle.
  FolderLook look;
  int fd;
  if (directory && !overlay::gOn && LookAtFolder(path == "." ? std::string() : path, &look)) {
    fd = fcntl(look.fd, F_DUPFD_CLOEXEC, 0);
  } else {
    AtPath at = directory ? AtPath{AT_FDCWD, path} : At(path);
    fd = openat(at.fd, at.c_str(), flags);
  }
  if (fd < 0) return errno == ENOENT ? kOk : MapErrno(errno);
  uint32_t rc = kOk;
  struct stat st;
  if (directory) {
    if (fsync(fd) != 0) rc = MapWriteErrno(errno);
    if (rc == kOk) Note(FileEventKind::SyncDirectory, path);
  } else if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (fdatasync(fd) != 0) rc = MapWriteErrno(errno);
    if (rc == kOk) Note(FileEventKind::SyncData, path);
  }
  close(fd);
  return rc;
}

// Past kMaxSyncTargets names, one syncfs for each file system the directories lie on:
// true then, with *code 0 or the first failure. What waits is forgotten only when every
// syncfs succeeded; after a failure it waits for the next sync. A directory that is gone
// has nothing left to sync.
bool SyncFileSystems(uint32_t* code) {
  *code = kOk;
  if (gUnsynced.files.size() + gUnsynced.directories.size() <= kMaxSyncTargets) return false;
  std::set<dev_t> done;
  for (const std::string& dir : gUnsynced.directories) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) {
      if (errno != ENOENT && *code == kOk) *code = MapErrno(errno);
      continue;
    }
    if (!done.insert(st.st_dev).second) continue;
    uint32_t rc = FaultFor(FaultOp::Sync);
    int fd = rc == kOk ? open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (rc == kOk && fd < 0 && errno != ENOENT) rc = MapErrno(errno);
    if (fd >= 0) {
      if (syncfs(fd) == 0) {
        Note(FileEventKind::SyncAll, dir);
      } else {
        rc = MapWriteErrno(errno);
      }
      close(fd);
    }
    if (rc != kOk && *code == kOk) *code = rc;
  }
  if (*code == kOk) {
    gUnsynced.files.clear();
    gUnsynced.directories.clear();
  }
  return true;
}

// Syncs every path of changed (directories when directory), dropping each one synced; a
// path that fails stays for the next call. 0, or the first failure's code.
uint32_t SyncEach(std::set<std::string>& changed, bool directory) {
  uint32_t first = kOk;
  for (auto it = changed.begin(); it != changed.end();) {
    uint32_t rc = SyncOne(*it, directory);
    if (rc == kOk) {
      it = changed.erase(it);
    } else {
      if (first == kOk) first = rc;
      ++it;
    }
  }
  return first;
}

}  // namespace

uint32_t SyncFile(const char* path) {
  if (overlay::gOn) return kOk;
  std::string target = ResolvePath(path);
  uint32_t rc = SyncOne(target, false);
  if (rc == kOk) gUnsynced.files.erase(target);
  return rc;
}

uint32_t SyncWrittenFiles() {
  uint32_t code = kOk;
  if (overlay::gOn || SyncFileSystems(&code)) return code;
  return SyncEach(gUnsynced.files, false);
}

uint32_t SyncChangedDirectories() {
  uint32_t code = kOk;
  if (overlay::gOn || SyncFileSystems(&code)) return code;
  return SyncEach(gUnsynced.directories, true);
}

void SyncChangedFiles() {
  uint32_t code = kOk;
  if (SyncFileSystems(&code) && code == kOk) return;  // else each one, as far as it goes
  for (const std::string& file : gUnsynced.files) (void)SyncOne(file, false);
  for (const std::string& dir : gUnsynced.directories) (void)SyncOne(dir, true);
  gUnsynced.files.clear();
  gUnsynced.directories.clear();
}

FILE* OpenTextFile(const char* path, const char* mode, uint32_t* code, uint64_t* size) {
  *code = kOk;
  if (size != nullptr) *size = 0;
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
    // Opened without blocking, so a FIFO or a device never holds the program; only a
    // regular file is read (O_NONBLOCK changes nothing for it), the one opened.
    fd = ViewOpenForReading(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
      close(fd);
      *code = kAccessDenied;
      return nullptr;
    }
    if (fd >= 0 && size != nullptr) *size = static_cast<uint64_t>(st.st_size);
  } else {
    std::string dir, name;
    SplitPath(target, &dir, &name);
    // Never truncated at the open: only a regular file with one name is cut, once it is
    // known to be one. Without blocking, so a FIFO never holds the program.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (mode[0] == 'a' ? O_APPEND : 0);
    if (mode[1] == 'n') flags |= O_NOFOLLOW;
    BeginDirectoryChange(dir);
    fd = open(target.c_str(), flags, 0666);
    if (fd >= 0) {
      struct stat st;
      bool plain = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
      if (!plain || fcntl(fd, F_SETFL, flags & O_APPEND) != 0 || (mode[0] == 'w' && ftruncate(fd, 0) != 0)) {
        close(fd);
        *code = plain ? MapWriteErrno(errno) : kAccessDenied;
        return nullptr;
      }
      EndDirectoryChange(dir, name, DT_REG, std::string());
      RememberChange(dir, target);
    } else if (errno == ELOOP && (flags & O_NOFOLLOW) != 0) {
      *code = kAccessDenied;
      return nullptr;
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
