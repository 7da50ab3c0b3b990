// Paths as written by scripts and stores, resolved to the names on disk: exact first, then
// without regard to ASCII case. Holds the cache of directory listings that the fallback
// and the directory search share, so a miss in a large folder costs no directory read.
#include "platform/path_resolve.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/ascii_case.h"
#include "platform/clock.h"
#include "platform/dry_run_overlay.h"
#include "platform/errors.h"
#include "platform/folder_handles.h"
#include "platform/least_recently_used.h"

namespace platform {
namespace {

struct CacheSlot {
  std::shared_ptr<DirListing> listing;
  struct timespec mtime;
  struct timespec ctime;
  uint64_t lastUse;
  // The program changed the directory since its times were last seen: times that lie
  // between ownFrom and ownTo (real time, nanoseconds) are its own changes' times.
  bool own = false;
  int64_t ownFrom = 0;
  int64_t ownTo = 0;
};

using DirKey = std::pair<dev_t, ino_t>;

// Listings stay valid while the directory's inode, change time and modification time are
// the ones seen when it was read, or times the program's own changes explain: after the
// program changed a directory, the listing is changed in place and the directory is not
// looked at again; the next look (folder_handles.h) takes times that lie within the span
// of those changes as theirs. A change by another process inside one time-stamp tick of
// an earlier change can go unseen; the store is not expected to be changed by two
// programs at once.
// The cache's record: begun and ended with each run by ForgetDirectoryCache, which empties
// the listings and their use clock. The read count and the version clock go on for the
// process: a version stays unique for any listing still held, and the count is a test's
// measure of reads.
struct DirectoryCache {
  std::map<DirKey, CacheSlot> slots;
  uint64_t useClock = 0;
  uint64_t reads = 0;
  uint64_t versionClock = 0;  // source of DirListing::version, shared by all listings
};

DirectoryCache gDirectories;
constexpr size_t kMaxCachedDirectories = 64;

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SameTimes(const CacheSlot& slot, const struct stat& st) {
  return SameTime(slot.mtime, st.st_mtim) && SameTime(slot.ctime, st.st_ctim);
}

int64_t Nanoseconds(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

// True when the slot still describes the directory st: the same times, or times the
// program's own changes since explain (they become the slot's times).
bool SlotMatches(CacheSlot& slot, const struct stat& st) {
  if (SameTimes(slot, st)) return true;
  if (!slot.own) return false;
  int64_t m = Nanoseconds(st.st_mtim), c = Nanoseconds(st.st_ctim);
  if (m < slot.ownFrom || m > slot.ownTo || c < slot.ownFrom || c > slot.ownTo) return false;
  slot.mtime = st.st_mtim;
  slot.ctime = st.st_ctim;
  slot.own = false;
  return true;
}

// The directory's stat: the round's look at it (no call when this round looked already),
// or in a dry run the simulated store's answer. now: looked at now.
int DirectoryStat(const std::string& dir, struct stat* st, bool now = false, bool* lookedNow = nullptr) {
  if (lookedNow != nullptr) *lookedNow = true;
  if (overlay::gOn) return stat(dir.empty() ? "." : dir.c_str(), st);
  FolderLook look;
  if (!(now ? LookAtFolderNow(dir, &look) : LookAtFolder(dir, &look))) return -1;
  if (lookedNow != nullptr) *lookedNow = look.lookedNow;
  *st = look.st;
  return 0;
}

std::shared_ptr<DirListing> ReadListing(const std::string& path, uint32_t* code) {
  const char* dir = path.empty() ? "." : path.c_str();
  DIR* d = nullptr;
  FolderLook look;
  if (!overlay::gOn && LookAtFolder(path, &look)) {
    // Through the handle: the directory whose times were just taken.
    int fd = openat(look.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && (d = fdopendir(fd)) == nullptr) close(fd);
  } else {
    d = opendir(dir);
  }
  if (d == nullptr) {
    *code = (errno == ENOENT || errno == ENOTDIR) ? kPathNotFound : MapErrno(errno);
    return nullptr;
  }
  ++gDirectories.reads;
  auto listing = std::make_shared<DirListing>();
  while (struct dirent* e = readdir(d)) {
    std::string name(e->d_name);
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    struct stat st;
    // Searches trust the kept type; only links are followed each time.
    if (type == DT_UNKNOWN && fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      type = static_cast<unsigned char>(IFTODT(st.st_mode));
    }
    listing->AddRead(name, type);
  }
  closedir(d);
  listing->SortRead();
  listing->version = ++gDirectories.versionClock;
  return listing;
}

// The matching on-disk name of name inside dir, or name itself when nothing matches.
std::string MatchInDirectory(const std::string& dir, const std::string& name) {
  uint32_t code = 0;
  std::shared_ptr<const DirListing> listing = ListDirectory(dir, &code);
  if (!listing) return name;
  std::string actual = FindFoldedName(*listing, name);
  return actual.empty() ? name : actual;
}

std::string WalkComponents(const std::string& path) {
  std::string cur = path[0] == '/' ? "/" : "";
  bool parentExists = true;
  size_t at = 0;
  while (at < path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string comp = path.substr(at, end - at);
    at = end + 1;
    if (comp.empty()) continue;
    std::string candidate = JoinPath(cur, comp);
    struct stat st;
    if (!parentExists || comp == "." || comp == "..") {
      cur = candidate;
    } else if (ViewLstat(candidate.c_str(), &st) == 0) {
      cur = candidate;
    } else if (errno == ENOENT) {
      std::string actual = MatchInDirectory(cur, comp);
      if (actual == comp) parentExists = false;
      cur = JoinPath(cur, actual);
    } else {
      cur = candidate;
      parentExists = false;
    }
  }
  if (path.size() > 1 && path.back() == '/') cur += '/';
  return cur;
}

}  // namespace

std::shared_ptr<const DirListing> ListDirectory(const std::string& dir, uint32_t* code) {
  dev_t madeDevice;
  ino_t madeInode;
  if (overlay::gOn && overlay::MadeDirectory(dir, &madeDevice, &madeInode)) {
    // A directory the dry run made: its names are the overlay's alone.
    auto listing = std::make_shared<DirListing>();
    overlay::AdjustListing(madeDevice, madeInode, *listing);
    listing->version = ++gDirectories.versionClock;
    return listing;
  }
  struct stat st;
  bool lookedNow = false;
  if (DirectoryStat(dir, &st, false, &lookedNow) != 0) {
    *code = (errno == ENOENT || errno == ENOTDIR) ? kPathNotFound : MapErrno(errno);
    return nullptr;
  }
  if (!S_ISDIR(st.st_mode)) {
    *code = kPathNotFound;
    return nullptr;
  }
  DirKey key{st.st_dev, st.st_ino};
  auto it = gDirectories.slots.find(key);
  if (it != gDirectories.slots.end() && SlotMatches(it->second, st)) {
    it->second.lastUse = ++gDirectories.useClock;
    return it->second.listing;
  }
  // The times are taken (now) before reading: a change made while reading shows at the
  // next look.
  if (!lookedNow && (DirectoryStat(dir, &st, true) != 0 || !S_ISDIR(st.st_mode))) {
    *code = kPathNotFound;
    return nullptr;
  }
  key = DirKey{st.st_dev, st.st_ino};
  std::shared_ptr<DirListing> listing = ReadListing(dir, code);
  if (!listing) return nullptr;
  if (overlay::gOn) overlay::AdjustListing(st.st_dev, st.st_ino, *listing);
  gDirectories.slots[key] = CacheSlot{listing, st.st_mtim, st.st_ctim, ++gDirectories.useClock, false, 0, 0};
  EvictLeastRecentlyUsed(gDirectories.slots, kMaxCachedDirectories);
  return listing;
}

bool ListingStillCurrent(const std::string& dir, const DirListing* listing, uint64_t version) {
  struct stat st;
  if (listing == nullptr || DirectoryStat(dir, &st) != 0) return false;
  auto it = gDirectories.slots.find(DirKey{st.st_dev, st.st_ino});
  return it != gDirectories.slots.end() && it->second.listing.get() == listing &&
         (version == 0 || listing->version == version) && SlotMatches(it->second, st);
}

void BeginDirectoryChange(const std::string& dir) {
  struct stat st;
  if (DirectoryStat(dir, &st) != 0) return;
  auto it = gDirectories.slots.find(DirKey{st.st_dev, st.st_ino});
  if (it == gDirectories.slots.end()) return;
  if (!SlotMatches(it->second, st)) {
    gDirectories.slots.erase(it);
    return;
  }
  // The span of the program's own changes starts before the change's first call.
  if (!it->second.own) {
    it->second.own = true;
    it->second.ownFrom = CoarseUnixNanoseconds();
  }
}

void EndDirectoryChange(const std::string& dir, const std::string& added, unsigned char addedType,
                        const std::string& removed) {
  struct stat st;
  if (DirectoryStat(dir, &st) != 0) return;
  auto it = gDirectories.slots.find(DirKey{st.st_dev, st.st_ino});
  if (it == gDirectories.slots.end()) return;
  if (!it->second.own) {  // no BeginDirectoryChange: the listing cannot tell the change
    gDirectories.slots.erase(it);
    return;
  }
  it->second.ownTo = UnixNanoseconds();
  DirListing& listing = *it->second.listing;
  constexpr size_t kLoggedChanges = 4096;
  if (listing.changes.size() >= kLoggedChanges) {
    listing.changes.erase(listing.changes.begin(), listing.changes.begin() + kLoggedChanges / 2);
    listing.firstLogged = listing.changes.front().version - 1;
  }
  if (listing.changes.empty()) listing.firstLogged = listing.version;
  // Open searches hold this listing: each new number tells them it is not the one they
  // began, and the log tells them what changed.
  auto note = [&](const std::string& name, unsigned char type, bool add) {
    listing.version = ++gDirectories.versionClock;
    listing.changes.push_back(DirListing::Change{listing.version, name, type, add});
  };
  if (!removed.empty()) {
    unsigned char type = listing.Remove(removed);
    if (type != kGoneEntry) note(removed, type, false);
  }
  if (!added.empty()) {
    unsigned char before = listing.Put(added, addedType);
    if (before == kGoneEntry) {
      note(added, addedType, true);
    } else if (before != addedType) {
      note(added, before, false);  // a link replaced by a file
      note(added, addedType, true);
    }
  }
  // In a run the directory's times are not looked at: the next look takes them
  // (SlotMatches). Elsewhere the look above was made after the change, which leaves no
  // span in which another program's change could pass for the program's own.
  if (overlay::gOn || !FolderLooksTrusted()) {
    it->second.mtime = st.st_mtim;
    it->second.ctime = st.st_ctim;
    it->second.own = false;
  }
}

void SplitPath(const std::string& path, std::string* dir, std::string* name) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    dir->clear();
    *name = path;
  } else if (slash == 0) {
    dir->assign(1, '/');  // not = "/": g++ 12 -O3 warns falsely (-Wrestrict)
    *name = path.substr(1);
  } else {
    *dir = path.substr(0, slash);
    *name = path.substr(slash + 1);
  }
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

uint64_t DirectoryReadCount() { return gDirectories.reads; }

std::string WrittenPath(const char* path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

Listed LookUpListed(const std::string& dir, const std::string& name, std::string* actual, unsigned char* type) {
  struct stat st;
  if (name.empty() || DirectoryStat(dir, &st) != 0) return Listed::Unknown;
  auto it = gDirectories.slots.find(DirKey{st.st_dev, st.st_ino});
  if (it == gDirectories.slots.end() || !SlotMatches(it->second, st)) return Listed::Unknown;
  const DirListing& listing = *it->second.listing;
  unsigned char exact = listing.TypeOf(name);
  if (exact != kGoneEntry) {
    *actual = name;
    *type = exact;
    return Listed::Yes;
  }
  std::string folded = FindFoldedName(listing, name);
  if (folded.empty()) return Listed::No;
  *actual = folded;
  *type = listing.TypeOf(folded);
  return Listed::Yes;
}

std::string ResolvePath(const char* path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  if (p.empty()) return p;
  struct stat st;
  if (!overlay::gOn && LookedAtFolder(p)) return p;  // a folder the round found as written
  if (!overlay::gOn && p.back() != '/') {
    // The directory's handle and its kept listing answer without a call; with no listing
    // kept, one look at the name through the handle.
    std::string dir, name;
    SplitPath(p, &dir, &name);
    FolderLook look;
    if (!name.empty() && name != "." && name != ".." && LookAtFolder(dir, &look)) {
      std::string actual;
      unsigned char type = 0;
      Listed listed = LookUpListed(dir, name, &actual, &type);
      if (listed == Listed::Yes) return actual == name ? p : JoinPath(dir, actual);
      if (listed == Listed::No) return p;
      if (fstatat(look.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return p;
      if (errno != ENOENT) return p;
      uint32_t code = 0;
      std::shared_ptr<const DirListing> listing = ListDirectory(dir, &code);
      if (!listing) return p;
      actual = FindFoldedName(*listing, name);
      return JoinPath(dir, actual.empty() ? name : actual);
    }
  }
  if (ViewLstat(p.c_str(), &st) == 0) return p;
  if (errno != ENOENT && errno != ENOTDIR) return p;

  // The usual miss: the directory is spelled as on disk and only the last name differs
  // (or does not exist yet).
  std::string body = p;
  while (body.size() > 1 && body.back() == '/') body.pop_back();
  std::string dir, name;
  SplitPath(body, &dir, &name);
  if (!name.empty() && name != "." && name != "..") {
    uint32_t code = 0;
    std::shared_ptr<const DirListing> listing = ListDirectory(dir, &code);
    if (listing) {
      std::string actual = FindFoldedName(*listing, name);
      std::string resolved = JoinPath(dir, actual.empty() ? name : actual);
      if (body.size() != p.size()) resolved += '/';
      return resolved;
    }
  }
  return WalkComponents(p);
}

void ForgetDirectoryCache() {
  gDirectories.slots.clear();
  gDirectories.useClock = 0;
  ForgetFolderHandles();
}

int OpenResolvedForReading(const char* path, unsigned char* listedType) {
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  std::string written = WrittenPath(path);
  if (listedType != nullptr) *listedType = DT_UNKNOWN;
  if (!overlay::gOn && !written.empty() && written.back() != '/') {
    // Through the directory's handle; the kept listing gives the name on disk and its type.
    std::string dir, name;
    SplitPath(written, &dir, &name);
    FolderLook look;
    if (!name.empty() && name != "." && name != ".." && LookAtFolder(dir, &look)) {
      std::string actual;
      unsigned char type = DT_UNKNOWN;
      Listed listed = LookUpListed(dir, name, &actual, &type);
      if (listed == Listed::Yes && listedType != nullptr) *listedType = type;
      int fd = openat(look.fd, (listed == Listed::Yes ? actual : name).c_str(), kFlags);
      if (fd >= 0 || listed != Listed::Unknown || (errno != ENOENT && errno != ENOTDIR)) return fd;
      std::string resolved = ResolvePath(path);
      if (resolved == written) return fd;
      return ViewOpenForReading(resolved.c_str(), kFlags);
    }
  }
  int fd = ViewOpenForReading(written.c_str(), kFlags);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    std::string resolved = ResolvePath(path);
    if (resolved != written) fd = ViewOpenForReading(resolved.c_str(), kFlags);
  }
  return fd;
}

std::string AbsolutePath(const std::string& path) {
  std::string resolved = ResolvePath(path.c_str());
  char* real = realpath(resolved.empty() ? "." : resolved.c_str(), nullptr);
  if (real == nullptr) return resolved;
  std::string out(real);
  std::free(real);
  return out;
}

}  // namespace platform
