// The run's directory handles, looked at once per round and opened anew when their path
// leads elsewhere.
#include "platform/folder_handles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>

#include "platform/folder_watch.h"
#include "platform/least_recently_used.h"
#include "platform/path_resolve.h"

namespace platform {

DirHandle& DirHandle::operator=(DirHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

DirHandle::~DirHandle() {
  if (fd_ >= 0) close(fd_);
}

namespace {

struct FolderEntry {
  DirHandle handle;
  struct stat st {};
  bool link = false;     // the path's last name is a symbolic link
  bool moved = false;    // a look found the path leading elsewhere (kept until asked)
  bool asked = false;    // FolderIdentity was asked for it
  uint64_t round = 0;    // the round of the last look
  uint64_t lastUse = 0;
};

// The handles' record: emptied at each run's start and end (ForgetFolderHandles); the
// round and look counters only grow.
struct FolderHandles {
  std::unordered_map<std::string, FolderEntry> byPath;
  uint64_t round = 1;
  uint64_t useClock = 0;
  uint64_t looks = 0;
  bool trusted = false;  // a look holds for the round
};

FolderHandles gFolders;
constexpr size_t kMaxHandles = 64;

bool SameDirectory(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool Look(const std::string& dir, bool now, FolderLook* look) {
  auto it = gFolders.byPath.find(dir);
  if (it != gFolders.byPath.end() && !now && gFolders.trusted && it->second.round == gFolders.round) {
    it->second.lastUse = ++gFolders.useClock;
    look->fd = it->second.handle.Fd();
    look->st = it->second.st;
    look->link = it->second.link;
    look->reopened = false;
    look->lookedNow = false;
    return true;
  }
  look->lookedNow = true;
  const char* path = dir.empty() ? "." : dir.c_str();
  ++gFolders.looks;
  struct stat st;
  // The path's last name is looked at itself first: a directory there is the common case
  // and costs one call; a symbolic link is followed (a folder may be one) with a second.
  int rc = lstat(path, &st);
  bool link = rc == 0 && S_ISLNK(st.st_mode);
  if (link) rc = stat(path, &st);
  if (rc != 0 || !S_ISDIR(st.st_mode)) {
    int err = rc != 0 ? errno : ENOTDIR;
    if (it != gFolders.byPath.end()) gFolders.byPath.erase(it);
    errno = err;
    return false;
  }
  // The same directory reached the same way (a directory put away and a link to it put
  // in its place is another path to it).
  if (it != gFolders.byPath.end() && SameDirectory(it->second.st, st) && it->second.link == link) {
    it->second.st = st;
    it->second.round = gFolders.round;
    it->second.lastUse = ++gFolders.useClock;
    look->fd = it->second.handle.Fd();
    look->st = st;
    look->link = link;
    look->reopened = false;
    return true;
  }
  // New, or the path leads to another directory now: opened anew, and kept only when the
  // directory opened is the one just looked at (nothing was swapped in between).
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat opened;
  if (fd < 0 || fstat(fd, &opened) != 0 || !SameDirectory(opened, st)) {
    int err = fd < 0 ? errno : ENOENT;
    if (fd >= 0) close(fd);
    if (it != gFolders.byPath.end()) gFolders.byPath.erase(it);
    errno = err;
    return false;
  }
  bool moved = it != gFolders.byPath.end();
  FolderEntry& entry = gFolders.byPath[dir];
  entry.moved = entry.moved || moved;
  entry.handle = DirHandle(fd);
  entry.st = st;
  entry.link = link;
  entry.round = gFolders.round;
  entry.lastUse = ++gFolders.useClock;
  look->fd = fd;
  look->st = st;
  look->link = link;
  look->reopened = true;
  EvictLeastRecentlyUsed(gFolders.byPath, kMaxHandles);
  // The eviction may not drop the entry just made: it is the newest.
  return true;
}

}  // namespace

bool LookAtFolder(const std::string& dir, FolderLook* look) { return Look(dir, false, look); }

bool LookAtFolderNow(const std::string& dir, FolderLook* look) { return Look(dir, true, look); }

bool LookedAtFolder(const std::string& dir) {
  auto it = gFolders.byPath.find(dir);
  return it != gFolders.byPath.end() && gFolders.trusted && it->second.round == gFolders.round;
}

void NewFolderRound() { ++gFolders.round; }

bool FolderLooksTrusted() { return gFolders.trusted; }

void TrustFolderLooks(bool on) {
  gFolders.trusted = on;
  ++gFolders.round;
}

void ForgetFolderHandles() {
  EndDirectoryWatch();
  gFolders.byPath.clear();
  gFolders.useClock = 0;
  ++gFolders.round;
}

bool FolderIdentity(const char* dir, uint64_t* device, uint64_t* inode, bool* moved, bool* fresh) {
  std::string written(dir);
  for (char& c : written) {
    if (c == '\\') c = '/';
  }
  while (written.size() > 1 && written.back() == '/') written.pop_back();
  // The directories above are watched before the path is looked at: a change after the
  // look shows at the next one.
  if (gFolders.trusted) WatchDirectoriesAbove(written);
  FolderLook look;
  if (!LookAtFolder(written, &look)) {
    if (errno != ENOENT) return false;
    std::string resolved = ResolvePath(written.c_str());
    if (resolved == written) return false;
    if (gFolders.trusted) WatchDirectoriesAbove(resolved);
    if (!LookAtFolder(resolved, &look)) return false;
    written = resolved;
  }
  *device = look.st.st_dev;
  *inode = look.st.st_ino;
  // A directory on the way to the folders was put away or replaced (a link left in its
  // place, say): no earlier look at any folder's path says any more where it leads.
  if (gFolders.trusted && DirectoriesAboveChanged()) {
    for (auto& [path, entry] : gFolders.byPath) entry.asked = false;
  }
  FolderEntry& entry = gFolders.byPath[written];
  *moved = entry.moved;
  *fresh = !entry.asked;
  entry.moved = false;
  entry.asked = true;
  return true;
}

uint64_t FolderLookCount() { return gFolders.looks; }

}  // namespace platform
