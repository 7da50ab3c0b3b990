// Directory entries for the store check: one readdir pass, a stat only where the entry's
// type is unknown or a link, so a folder of 100,000 messages costs no stat per message. A
// dry run lists the directory as its simulated store has it.
#include "platform/dir_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/dry_run_overlay.h"
#include "platform/errors.h"
#include "platform/path_resolve.h"

namespace platform {
namespace {

EntryKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  return EntryKind::Other;
}

void SortByName(std::vector<DirEntry>* entries) {
  std::sort(entries->begin(), entries->end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
}

uint32_t ListFromDisk(const std::string& dir, std::vector<DirEntry>* out) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) {
    return (errno == ENOENT || errno == ENOTDIR) ? kPathNotFound : MapErrno(errno);
  }
  errno = 0;
  while (struct dirent* e = readdir(d)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    EntryKind kind = EntryKind::Other;
    if (e->d_type == DT_REG) {
      kind = EntryKind::File;
    } else if (e->d_type == DT_DIR) {
      kind = EntryKind::Directory;
    } else if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dirfd(d), n, &st, 0) == 0) kind = KindOfMode(st.st_mode);
    }
    out->push_back(DirEntry{std::string(n), kind});
  }
  int err = errno;
  closedir(d);
  return err != 0 ? MapErrno(err) : kOk;
}

// The disk's listing with the dry run's changes: a directory the run removed is not there,
// one it made holds only what the run put in it.
uint32_t ListThroughOverlay(const std::string& dir, std::vector<DirEntry>* out) {
  const char* d = dir.empty() ? "." : dir.c_str();
  struct stat st;
  if (overlay::Stat(d, &st) != 0) return (errno == ENOENT || errno == ENOTDIR) ? kPathNotFound : MapErrno(errno);
  if (!S_ISDIR(st.st_mode)) return kPathNotFound;
  dev_t device = st.st_dev;
  ino_t inode = st.st_ino;
  if (!overlay::MadeDirectory(ResolvePath(d), &device, &inode)) {
    if (uint32_t code = ListFromDisk(dir, out)) return code;
  }
  for (const auto& change : overlay::ChangesIn(device, inode)) {
    const std::string& name = change.first;
    unsigned char type = change.second;
    auto at = std::find_if(out->begin(), out->end(), [&](const DirEntry& e) { return e.name == name; });
    if (type == 0) {
      if (at != out->end()) out->erase(at);
    } else if (at != out->end()) {
      at->kind = type == DT_DIR ? EntryKind::Directory : EntryKind::File;
    } else {
      out->push_back(DirEntry{name, type == DT_DIR ? EntryKind::Directory : EntryKind::File});
    }
  }
  return kOk;
}

}  // namespace

uint32_t ListDirectoryEntries(const std::string& dir, std::vector<DirEntry>* out) {
  out->clear();
  uint32_t code = overlay::gOn ? ListThroughOverlay(dir, out) : ListFromDisk(dir, out);
  if (code == kOk) SortByName(out);
  return code;
}

}  // namespace platform
