// The dry run's overlay: per directory (by device and inode, so every spelling of a path
// finds it), the names the run made, replaced or deleted. A made file holds its bytes in
// memory, or, when it was linked from a file on disk, the path of that file. A directory
// the run made has an identity of its own; one it removed keeps its identity on disk (its
// name is deleted in its parent, its files in it).
#include "platform/dry_run_overlay.h"

#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/errors.h"
#include "platform/fault_seam.h"

namespace platform {
namespace overlay {

bool gOn = false;

namespace {

constexpr size_t kWriteBlock = 64 * 1024;  // the file services ask the fault seam per block

// A file the run wrote. Two names that share one are one file under two names.
struct Content {
  std::string bytes;
  mode_t mode = 0;            // permission bits
  struct timespec time = {};  // when it was last written
  dev_t device = 0;           // its identity: the disk file it replaced in place, or the
  ino_t inode = 0;            // directory's device and an inode number no disk file has
};

struct Entry {
  enum class Kind { Deleted, Bytes, Linked, Directory } kind = Kind::Deleted;
  std::shared_ptr<Content> file;  // Bytes
  std::string source;             // Linked: a file on disk with the same bytes
  std::pair<dev_t, ino_t> self;   // Directory: the identity the run gave it
  struct timespec made = {};      // Directory: when it was made
};

using DirKey = std::pair<dev_t, ino_t>;

// The simulated changes, begun empty by StartDryRun and ended by StopDryRun (a program's
// dry run lasts to the process's end).
struct DryRunChanges {
  std::map<DirKey, std::map<std::string, Entry>> dirs;
  std::unordered_map<std::string, DirKey> dirKeys;  // directory as spelled -> identity
  ino_t nextInode = static_cast<ino_t>(-2);         // counted down, far from real inodes
  // Per file (device, inode): the links the run added less those it removed, so a stat
  // counts a file's names as the real run would leave them.
  std::map<DirKey, long> linkDelta;
  // The directories the run made (a new folder): they exist in the overlay only.
  std::map<DirKey, bool> madeDirs;
};

DryRunChanges gDry;

void AdjustLinks(struct stat* st) {
  if (gDry.linkDelta.empty()) return;
  auto it = gDry.linkDelta.find(DirKey{st->st_dev, st->st_ino});
  if (it != gDry.linkDelta.end()) st->st_nlink = static_cast<nlink_t>(static_cast<long>(st->st_nlink) + it->second);
}

bool DirKeyOf(const std::string& dir, DirKey* key) {
  auto known = gDry.dirKeys.find(dir);
  if (known != gDry.dirKeys.end()) {
    *key = known->second;
    return true;
  }
  struct stat st;
  if (stat(dir.empty() ? "." : dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  *key = DirKey{st.st_dev, st.st_ino};
  gDry.dirKeys.emplace(dir, *key);
  return true;
}

// The directory and name of a path that may name a file; false for "dir/", "." and "..".
bool SplitFilePath(const std::string& path, std::string* dir, std::string* name) {
  SplitPath(path, dir, name);
  return !name->empty() && *name != "." && *name != "..";
}

// The entry the overlay holds for path, or nullptr when the disk answers for it.
const Entry* Find(const std::string& path) {
  if (gDry.dirs.empty()) return nullptr;
  std::string dir, name;
  DirKey key;
  if (!SplitFilePath(path, &dir, &name) || !DirKeyOf(dir, &key)) return nullptr;
  auto d = gDry.dirs.find(key);
  if (d == gDry.dirs.end()) return nullptr;
  auto e = d->second.find(name);
  return e == d->second.end() ? nullptr : &e->second;
}

int Absent() {
  errno = ENOENT;
  return -1;
}

int StatEntry(const Entry& e, struct stat* st) {
  if (e.kind == Entry::Kind::Deleted) return Absent();
  if (e.kind == Entry::Kind::Directory) {
    *st = {};
    st->st_dev = e.self.first;
    st->st_ino = e.self.second;
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    st->st_uid = geteuid();
    st->st_gid = getegid();
    st->st_blksize = 4096;
    st->st_atim = st->st_mtim = st->st_ctim = e.made;
    return 0;
  }
  if (e.kind == Entry::Kind::Linked) {
    if (stat(e.source.c_str(), st) != 0) return -1;
    AdjustLinks(st);
    return 0;
  }
  const Content& c = *e.file;
  *st = {};
  st->st_dev = c.device;
  st->st_ino = c.inode;
  st->st_mode = S_IFREG | c.mode;
  st->st_nlink = 0;
  AdjustLinks(st);
  st->st_uid = geteuid();
  st->st_gid = getegid();
  st->st_size = static_cast<off_t>(c.bytes.size());
  st->st_blksize = 4096;
  st->st_blocks = static_cast<blkcnt_t>((c.bytes.size() + 511) / 512);
  st->st_atim = st->st_mtim = st->st_ctim = c.time;
  return 0;
}

// A file descriptor that reads the bytes: an anonymous memory file.
int OpenBytes(const std::string& bytes) {
  int fd = memfd_create("mailsift-dry-run", MFD_CLOEXEC);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      errno = err;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  lseek(fd, 0, SEEK_SET);
  return fd;
}

uint32_t CreateErrno(int err) { return err == ENOENT ? kPathNotFound : MapErrno(err); }

// What the directory's own permissions would say to a new name in it or a removed one.
uint32_t CheckDirectory(const std::string& dir) {
  auto made = gDry.dirKeys.find(dir);
  if (made != gDry.dirKeys.end() && gDry.madeDirs.count(made->second)) return kOk;
  const char* d = dir.empty() ? "." : dir.c_str();
  struct stat st;
  if (stat(d, &st) != 0) return CreateErrno(errno);
  if (!S_ISDIR(st.st_mode)) return kPathNotFound;
  if (access(d, W_OK | X_OK) != 0) return MapErrno(errno);
  return kOk;
}

// The fault seam's answer for writing size bytes, asked once per block (at least once).
uint32_t WriteFaults(size_t size) {
  size_t blocks = std::max<size_t>(1, (size + kWriteBlock - 1) / kWriteBlock);
  for (size_t i = 0; i < blocks; ++i) {
    if (uint32_t fault = FaultFor(FaultOp::Write)) return fault;
  }
  return kOk;
}

mode_t NewFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// The file a path names now, seen through the overlay; false when it names none.
bool FileAt(const std::string& path, DirKey* id) {
  struct stat st;
  if (Lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *id = DirKey{st.st_dev, st.st_ino};
  return true;
}

void Record(const std::string& dir, const std::string& name, Entry entry) {
  DirKey key;
  if (!DirKeyOf(dir, &key)) return;  // checked by the caller; the directory is there
  BeginDirectoryChange(dir);
  std::string path = JoinPath(dir, name);
  DirKey file;
  if (FileAt(path, &file)) --gDry.linkDelta[file];
  bool removed = entry.kind == Entry::Kind::Deleted;
  gDry.dirs[key][name] = std::move(entry);
  if (!removed && FileAt(path, &file)) ++gDry.linkDelta[file];
  EndDirectoryChange(dir, removed ? std::string() : name, DT_REG, removed ? name : std::string());
}

}  // namespace

int Stat(const char* path, struct stat* st) {
  if (const Entry* e = Find(path)) return StatEntry(*e, st);
  if (stat(path, st) != 0) return -1;
  AdjustLinks(st);
  return 0;
}

int Lstat(const char* path, struct stat* st) {
  if (const Entry* e = Find(path)) return StatEntry(*e, st);
  if (lstat(path, st) != 0) return -1;
  AdjustLinks(st);
  return 0;
}

int OpenForReading(const char* path, int flags) {
  const Entry* e = Find(path);
  if (e == nullptr) return open(path, flags);
  if (e->kind == Entry::Kind::Deleted) return Absent();
  if (e->kind == Entry::Kind::Linked) return open(e->source.c_str(), flags);
  return OpenBytes(e->file->bytes);
}

bool ReadMadeFile(const std::string& target, std::string& out) {
  const Entry* e = Find(target);
  if (e == nullptr || e->kind != Entry::Kind::Bytes) return false;
  out = e->file->bytes;
  return true;
}

uint32_t ReplaceFile(const char* path, std::string_view content) {
  if (uint32_t fault = FaultFor(FaultOp::Open)) return fault;
  std::string target = ResolvePath(path);
  std::string dir, name;
  if (!SplitFilePath(target, &dir, &name)) return kAccessDenied;
  auto file = std::make_shared<Content>();
  struct stat old;
  if (Stat(target.c_str(), &old) == 0) {
    if (!S_ISREG(old.st_mode) || !UserMayWrite(target, old)) return kAccessDenied;
    file->mode = old.st_mode & 07777;
  } else if (errno == ENOENT) {
    file->mode = NewFileMode();
  } else {
    return MapErrno(errno);
  }
  if (uint32_t rc = CheckDirectory(dir)) return rc;
  if (uint32_t rc = WriteFaults(content.size())) return rc;
  if (uint32_t rc = FaultFor(FaultOp::Rename)) return rc;
  file->bytes.assign(content);
  clock_gettime(CLOCK_REALTIME, &file->time);
  DirKey key;
  if (DirKeyOf(dir, &key)) file->device = key.first;
  file->inode = gDry.nextInode--;
  Entry entry;
  entry.kind = Entry::Kind::Bytes;
  entry.file = std::move(file);
  Record(dir, name, std::move(entry));
  return kOk;
}

uint32_t CopyNoReplace(const char* from, const char* to) {
  std::string source = ResolvePath(from);
  std::string target = ResolvePath(to);
  struct stat st;
  if (Lstat(target.c_str(), &st) == 0) return kFileExists;
  if (Stat(source.c_str(), &st) != 0) return MapErrno(errno);
  if (!S_ISREG(st.st_mode)) return kAccessDenied;
  uint32_t fault = FaultFor(FaultOp::Link);
  if (fault == kFaultLinksRefused) {  // the copying path: one copy fault, then the writes
    fault = FaultFor(FaultOp::Copy);
    if (fault == kOk) fault = WriteFaults(static_cast<size_t>(st.st_size));
  }
  if (fault != kOk) return fault;
  std::string dir, name;
  if (!SplitFilePath(target, &dir, &name)) return kAccessDenied;
  if (uint32_t rc = CheckDirectory(dir)) return rc;
  const Entry* made = Find(source);
  Entry entry;
  if (made != nullptr) {
    entry = *made;  // a link to a file the run wrote shares it
  } else {
    entry.kind = Entry::Kind::Linked;
    entry.source = source;
  }
  Record(dir, name, std::move(entry));
  return kOk;
}

uint32_t DeleteFile(const char* path) {
  if (uint32_t fault = FaultFor(FaultOp::Unlink)) return fault;
  std::string target = ResolvePath(path);
  std::string dir, name;
  struct stat st;
  if (Lstat(target.c_str(), &st) != 0) return MapErrno(errno);
  if (S_ISDIR(st.st_mode)) return MapErrno(EISDIR);
  if (!SplitFilePath(target, &dir, &name)) return kAccessDenied;
  if (uint32_t rc = CheckDirectory(dir)) return rc;
  Record(dir, name, Entry{});
  return kOk;
}

namespace {

// The bytes target holds now, seen through the overlay.
uint32_t CurrentBytes(const std::string& target, std::string* out) {
  if (ReadMadeFile(target, *out)) return kOk;
  int fd = OpenForReading(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return MapErrno(errno);
  out->clear();
  char buf[kWriteBlock];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      close(fd);
      return n == 0 ? kOk : MapErrno(err);
    }
    out->append(buf, static_cast<size_t>(n));
  }
}

// target's file, about to be changed in place: a file the run wrote is changed itself;
// one on disk gets a written copy that keeps its identity and mode.
uint32_t ChangedInPlace(const std::string& target, const struct stat& st, std::shared_ptr<Content>* file) {
  const Entry* e = Find(target);
  if (e != nullptr && e->kind == Entry::Kind::Bytes) {
    *file = e->file;
  } else {
    *file = std::make_shared<Content>();
    if (uint32_t rc = CurrentBytes(target, &(*file)->bytes)) return rc;
    (*file)->mode = st.st_mode & 07777;
    (*file)->device = st.st_dev;
    (*file)->inode = st.st_ino;
  }
  clock_gettime(CLOCK_REALTIME, &(*file)->time);
  return kOk;
}

void RecordWritten(const std::string& target, std::shared_ptr<Content> file) {
  std::string dir, name;
  SplitPath(target, &dir, &name);
  Entry entry;
  entry.kind = Entry::Kind::Bytes;
  entry.file = std::move(file);
  Record(dir, name, std::move(entry));
}

}  // namespace

bool UserMayWrite(const std::string& target, const struct stat& st) {
  if (geteuid() == 0) return (st.st_mode & 0222) != 0;
  const Entry* e = Find(target);
  if (e != nullptr && e->kind == Entry::Kind::Bytes) return (st.st_mode & 0200) != 0;
  const std::string& real = (e != nullptr && e->kind == Entry::Kind::Linked) ? e->source : target;
  return faccessat(AT_FDCWD, real.c_str(), W_OK, AT_EACCESS) == 0;
}

uint32_t AppendToFile(const char* path, std::string_view content, bool create) {
  if (uint32_t fault = FaultFor(FaultOp::Open)) return fault;
  std::string target = ResolvePath(path);
  std::string dir, name;
  if (!SplitFilePath(target, &dir, &name)) return kAccessDenied;
  struct stat st;
  bool existed = Stat(target.c_str(), &st) == 0;
  if (existed && (!S_ISREG(st.st_mode) || !UserMayWrite(target, st))) return kAccessDenied;
  if (!existed && (errno != ENOENT || !create)) return MapErrno(errno);
  if (!existed) {
    if (uint32_t rc = CheckDirectory(dir)) return rc;
  }
  // A write that fails leaves an existing file as it was, a new one made but empty.
  uint32_t fault = WriteFaults(content.size());
  if (existed && fault != kOk) return fault;
  std::shared_ptr<Content> file;
  if (existed) {
    if (uint32_t rc = ChangedInPlace(target, st, &file)) return rc;
  } else {
    file = std::make_shared<Content>();
    file->mode = NewFileMode();
    DirKey key;
    if (DirKeyOf(dir, &key)) file->device = key.first;
    file->inode = gDry.nextInode--;
    clock_gettime(CLOCK_REALTIME, &file->time);
  }
  if (fault == kOk) file->bytes.append(content);
  RecordWritten(target, std::move(file));
  return fault;
}

uint32_t ReplaceFileParts(const char* path, const std::vector<std::string_view>& parts) {
  std::string content;
  for (std::string_view part : parts) content.append(part);
  return ReplaceFile(path, content);
}

uint32_t OpenForAppending(const char* path, bool create, std::string* target, uint64_t* inode, int* fd) {
  if (uint32_t fault = FaultFor(FaultOp::Open)) return fault;
  std::string resolved = ResolvePath(path);
  std::string dir, name;
  if (!SplitFilePath(resolved, &dir, &name)) return kAccessDenied;
  struct stat st;
  if (Stat(resolved.c_str(), &st) != 0) {
    if (errno != ENOENT || !create) return MapErrno(errno);
    if (uint32_t rc = CheckDirectory(dir)) return rc;
    auto file = std::make_shared<Content>();
    file->mode = NewFileMode();
    DirKey key;
    if (DirKeyOf(dir, &key)) file->device = key.first;
    file->inode = gDry.nextInode--;
    clock_gettime(CLOCK_REALTIME, &file->time);
    RecordWritten(resolved, std::move(file));
    if (Stat(resolved.c_str(), &st) != 0) return MapErrno(errno);
  }
  if (!S_ISREG(st.st_mode) || !UserMayWrite(resolved, st)) return kAccessDenied;
  *fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (*fd < 0) return MapErrno(errno);
  *target = resolved;
  *inode = st.st_ino;
  return kOk;
}

uint32_t AppendOpened(const std::string& target, std::string_view data, FileStamp* after) {
  if (uint32_t fault = WriteFaults(data.size())) return fault;
  struct stat st;
  if (Stat(target.c_str(), &st) != 0) return MapErrno(errno);
  std::shared_ptr<Content> file;
  if (uint32_t rc = ChangedInPlace(target, st, &file)) return rc;
  file->bytes.append(data);
  RecordWritten(target, std::move(file));
  if (after != nullptr) *after = StampOf(target.c_str());
  return kOk;
}

uint32_t TruncateFile(const char* path, uint64_t size) {
  if (uint32_t fault = FaultFor(FaultOp::Write)) return fault;
  std::string target = ResolvePath(path);
  struct stat st;
  if (Stat(target.c_str(), &st) != 0) return MapErrno(errno);
  if (!S_ISREG(st.st_mode)) return kAccessDenied;
  std::shared_ptr<Content> file;
  if (uint32_t rc = ChangedInPlace(target, st, &file)) return rc;
  file->bytes.resize(static_cast<size_t>(size), '\0');
  RecordWritten(target, std::move(file));
  return kOk;
}

unsigned DeleteMatching(const char* dir, bool (*isTemporary)(const char* name)) {
  std::string d = ResolvePath(dir);
  uint32_t code = kOk;
  std::shared_ptr<const DirListing> listing = ListDirectory(d, &code);
  if (!listing) return 0;
  std::vector<std::string> names;
  listing->ForEach([&](std::string_view name, unsigned char) {
    std::string n(name);
    if (isTemporary(n.c_str())) names.push_back(std::move(n));
  });
  unsigned removed = 0;
  for (const std::string& name : names) {
    if (FaultFor(FaultOp::Unlink) != kOk) continue;
    Record(d, name, Entry{});
    ++removed;
  }
  return removed;
}

void AdjustListing(dev_t device, ino_t inode, DirListing& listing) {
  auto d = gDry.dirs.find(DirKey{device, inode});
  if (d == gDry.dirs.end()) return;
  for (const auto& [name, entry] : d->second) {
    if (entry.kind == Entry::Kind::Deleted) {
      listing.Remove(name);
    } else {
      listing.Put(name, entry.kind == Entry::Kind::Directory ? DT_DIR : DT_REG);
    }
  }
}

uint32_t MakeDirectory(const char* path) {
  if (uint32_t fault = FaultFor(FaultOp::Open)) return fault;
  std::string target = ResolvePath(path);
  std::string dir, name;
  if (!SplitFilePath(target, &dir, &name)) return kAccessDenied;
  struct stat st;
  if (Lstat(target.c_str(), &st) == 0) return kFileExists;
  if (uint32_t rc = CheckDirectory(dir)) return rc;
  DirKey parent;
  if (!DirKeyOf(dir, &parent)) return kPathNotFound;
  Entry entry;
  entry.kind = Entry::Kind::Directory;
  entry.self = DirKey{parent.first, gDry.nextInode--};
  clock_gettime(CLOCK_REALTIME, &entry.made);
  gDry.madeDirs[entry.self] = true;
  gDry.dirs[entry.self];
  gDry.dirKeys[target] = entry.self;
  BeginDirectoryChange(dir);
  gDry.dirs[parent][name] = entry;
  EndDirectoryChange(dir, name, DT_DIR, std::string());
  return kOk;
}

uint32_t RemoveDirectory(const char* path) {
  if (uint32_t fault = FaultFor(FaultOp::Unlink)) return fault;
  std::string target = ResolvePath(path);
  std::string dir, name;
  if (!SplitFilePath(target, &dir, &name)) return kAccessDenied;
  struct stat st;
  if (Lstat(target.c_str(), &st) != 0) return MapErrno(errno);
  if (!S_ISDIR(st.st_mode)) return MapErrno(ENOTDIR);
  if (uint32_t rc = CheckDirectory(dir)) return rc;
  Record(dir, name, Entry{});
  return kOk;
}

std::vector<std::pair<std::string, unsigned char>> ChangesIn(dev_t device, ino_t inode) {
  std::vector<std::pair<std::string, unsigned char>> out;
  auto d = gDry.dirs.find(DirKey{device, inode});
  if (d == gDry.dirs.end()) return out;
  for (const auto& [name, entry] : d->second) {
    unsigned char type = entry.kind == Entry::Kind::Deleted ? 0 : entry.kind == Entry::Kind::Directory ? DT_DIR : DT_REG;
    out.emplace_back(name, type);
  }
  return out;
}

bool MadeDirectory(const std::string& dir, dev_t* device, ino_t* inode) {
  if (gDry.madeDirs.empty()) return false;
  auto known = gDry.dirKeys.find(dir);
  if (known == gDry.dirKeys.end() || !gDry.madeDirs.count(known->second)) return false;
  *device = known->second.first;
  *inode = known->second.second;
  return true;
}

int ShellCommand(const char* command) {
  TextFlush(gConsole);
  TextPrintf(gErrorConsole, "would run %s\n", command);
  TextFlush(gErrorConsole);
  return 0;
}

}  // namespace overlay

void StartDryRun() {
  overlay::gDry = overlay::DryRunChanges{};
  overlay::gOn = true;
}

bool DryRunActive() { return overlay::gOn; }

void StopDryRun() {
  overlay::gOn = false;
  overlay::gDry = overlay::DryRunChanges{};
  ForgetDirectoryCache();
}

}  // namespace platform
