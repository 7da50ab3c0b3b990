// FinalLinkTarget: the last component's links read with lstat and readlink, a bounded
// number of times, as the system's own resolution is bounded.
#include "platform/link_target.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/path_resolve.h"

namespace platform {

std::string FinalLinkTarget(const char* path) {
  std::string at = ResolvePath(path);
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char target[4096];
    ssize_t n = readlink(at.c_str(), target, sizeof target - 1);
    if (n <= 0) break;
    std::string next(target, static_cast<size_t>(n));
    if (next[0] != '/') {
      size_t slash = at.rfind('/');
      if (slash != std::string::npos) next = at.substr(0, slash + 1) + next;
    }
    at = next;
  }
  return at;
}

}  // namespace platform
