// Resolving paths to where they lead, for the checks that keep the program inside a store.
#include "platform/path_confine.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/dry_run_overlay.h"
#include "platform/path_resolve.h"

namespace platform {

namespace {

std::string Real(const std::string& path) {
  char* real = realpath(path.empty() ? "." : path.c_str(), nullptr);
  if (real == nullptr) return std::string();
  std::string out(real);
  std::free(real);
  return out;
}

}  // namespace

std::string RealPathOf(const char* path) {
  std::string resolved = ResolvePath(path);
  std::string out = Real(resolved);
  if (!out.empty() || !overlay::gOn) return out;
  // In a dry run a directory the run made exists only in the simulated store: its parent
  // on disk, resolved, and its plain name after it.
  struct stat st;
  if (ViewStat(resolved.c_str(), &st) != 0) return std::string();
  size_t slash = resolved.find_last_of('/');
  std::string name = slash == std::string::npos ? resolved : resolved.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::string();
  std::string parent = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : resolved.substr(0, slash);
  std::string up = RealPathOf(parent.c_str());
  if (up.empty()) return std::string();
  return up == "/" ? "/" + name : up + "/" + name;
}

bool RealPathInside(const std::string& real, const std::string& rootReal, bool orSame) {
  if (real.empty() || rootReal.empty()) return false;
  if (real == rootReal) return orSame;
  if (rootReal == "/") return real.size() > 1 && real[0] == '/';
  return real.size() > rootReal.size() && real.compare(0, rootReal.size(), rootReal) == 0 &&
         real[rootReal.size()] == '/';
}

bool IsListedSymlink(const char* path) {
  std::string written = WrittenPath(path);
  if (overlay::gOn || written.empty() || written.back() == '/') return IsSymlink(path);
  std::string dir, name, actual;
  SplitPath(written, &dir, &name);
  unsigned char type = DT_UNKNOWN;
  Listed listed = LookUpListed(dir, name, &actual, &type);
  if (listed == Listed::No) return false;
  if (listed == Listed::Yes && type != DT_UNKNOWN) return type == DT_LNK;
  return IsSymlink(path);
}

bool IsSymlink(const char* path) {
  std::string resolved = ResolvePath(path);
  struct stat st;
  if (ViewLstat(resolved.empty() ? "." : resolved.c_str(), &st) != 0) return false;
  return S_ISLNK(st.st_mode);
}

}  // namespace platform
