// Resolving paths to where they lead, for the checks that keep the program inside a store.
#include "platform/path_confine.h"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/dry_run_overlay.h"
#include "platform/path_resolve.h"

namespace platform {

std::string RealPathOf(const char* path) {
  std::string resolved = ResolvePath(path);
  char* real = realpath(resolved.empty() ? "." : resolved.c_str(), nullptr);
  if (real == nullptr) return std::string();
  std::string out(real);
  std::free(real);
  return out;
}

bool RealPathInside(const std::string& real, const std::string& rootReal, bool orSame) {
  if (real.empty() || rootReal.empty()) return false;
  if (real == rootReal) return orSame;
  if (rootReal == "/") return real.size() > 1 && real[0] == '/';
  return real.size() > rootReal.size() && real.compare(0, rootReal.size(), rootReal) == 0 &&
         real[rootReal.size()] == '/';
}

bool IsSymlink(const char* path) {
  std::string resolved = ResolvePath(path);
  struct stat st;
  if (ViewLstat(resolved.empty() ? "." : resolved.c_str(), &st) != 0) return false;
  return S_ISLNK(st.st_mode);
}

}  // namespace platform
