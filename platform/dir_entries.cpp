// Directory entries for the store check: one readdir pass, a stat only where the entry's
// type is unknown or a link, so a folder of 100,000 messages costs no stat per message.
#include "platform/dir_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/errors.h"

namespace platform {
namespace {

EntryKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  return EntryKind::Other;
}

}  // namespace

uint32_t ListDirectoryEntries(const std::string& dir, std::vector<DirEntry>* out) {
  out->clear();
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
  if (err != 0) return MapErrno(err);
  std::sort(out->begin(), out->end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return kOk;
}

}  // namespace platform
