// The watch on the directories above the folders: a handle of each with a dnotify request
// for renamed, removed and new names, whose notices come as a real-time signal of the
// watch's own naming the handle; a notice has the names on the way to the folders looked
// at again, one call each, and says "changed" only when one of them leads elsewhere now.
#include "platform/folder_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>
#include <vector>

namespace platform {
namespace {

// SIGIO serves the terminal's Esc: the notices come as a signal of their own.
int NoticeSignal() { return SIGRTMIN + 4; }

// What the handler records: the handles a notice named, and whether any came (or one that
// names no handle the record can hold: then every name is looked at again).
constexpr int kMaxFd = 4096;
volatile sig_atomic_t gFired[kMaxFd];
volatile sig_atomic_t gAny = 0;
volatile sig_atomic_t gUnknown = 0;

void OnNotice(int, siginfo_t* info, void*) {
  int fd = info != nullptr ? info->si_fd : -1;
  if (fd >= 0 && fd < kMaxFd) {
    gFired[fd] = 1;
  } else {
    gUnknown = 1;
  }
  gAny = 1;
}

// A store with more directories above its folders than this is not watched: every look
// then counts as one after a change.
constexpr size_t kMaxWatched = 256;

// A name in a watched directory on the way to a folder, as it was when the watch began.
struct Step {
  std::string name;
  dev_t device;
  ino_t inode;
};

struct Watched {
  int fd;
  std::vector<Step> steps;
};

struct DirectoryWatch {
  std::string top;
  std::unordered_map<std::string, Watched> byPath;
  bool broken = false;  // a watch could not be set: every call says "changed"
  bool handlerSet = false;
};

DirectoryWatch gWatch;

bool HandlerSet() {
  if (gWatch.handlerSet) return true;
  struct sigaction sa = {};
  sa.sa_sigaction = OnNotice;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART | SA_SIGINFO;
  if (sigaction(NoticeSignal(), &sa, nullptr) != 0) return false;
  // Were the signals' queue ever full, the kernel would send SIGIO instead: then every
  // name is looked at again (unless the terminal's handler holds SIGIO meanwhile).
  struct sigaction io = {};
  if (sigaction(SIGIO, nullptr, &io) == 0 && io.sa_handler == SIG_DFL) sigaction(SIGIO, &sa, nullptr);
  gWatch.handlerSet = true;
  return true;
}

// True when path is the top or lies below it.
bool WithinTop(const std::string& path) {
  const std::string& top = gWatch.top;
  if (path.compare(0, top.size(), top) != 0) return false;
  return path.size() == top.size() || path[top.size()] == '/' || top.back() == '/';
}

void LetGo() {
  for (auto& [path, w] : gWatch.byPath) {
    if (w.fd < kMaxFd) gFired[w.fd] = 0;
    close(w.fd);
  }
  gWatch.byPath.clear();
}

// Notes name as a step of w, as it is now; false when it cannot be looked at.
bool AddStep(Watched& w, const std::string& name) {
  for (const Step& s : w.steps) {
    if (s.name == name) return true;
  }
  struct stat st;
  if (fstatat(w.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  w.steps.push_back(Step{name, st.st_dev, st.st_ino});
  return true;
}

}  // namespace

void SetWatchedTop(const std::string& top) {
  std::string t = top;
  for (char& c : t) {
    if (c == '\\') c = '/';
  }
  while (t.size() > 1 && t.back() == '/') t.pop_back();
  if (t == gWatch.top) return;
  EndDirectoryWatch();
  gWatch.top = t;
}

void WatchDirectoriesAbove(const std::string& dir) {
  if (gWatch.top.empty() || gWatch.broken) return;
  std::string path = dir;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  for (;;) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return;
    std::string name = path.substr(slash + 1);
    path.resize(slash);
    if (!WithinTop(path)) return;
    auto it = gWatch.byPath.find(path);
    if (it != gWatch.byPath.end()) {
      // Watched, and so is everything above it.
      if (!AddStep(it->second, name) && errno != ENOENT) gWatch.broken = true;
      return;
    }
    if (gWatch.byPath.size() >= kMaxWatched || !HandlerSet()) {
      gWatch.broken = true;
      return;
    }
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A path that leads nowhere (a folder that is not there, or spelled in another letter
    // case than on disk) has nothing to watch; its spelling on disk is watched instead.
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) return;
    if (fd < 0 || fd >= kMaxFd || fcntl(fd, F_SETSIG, NoticeSignal()) != 0 ||
        fcntl(fd, F_NOTIFY, DN_RENAME | DN_DELETE | DN_CREATE | DN_MULTISHOT) != 0) {
      if (fd >= 0) close(fd);
      gWatch.broken = true;
      return;
    }
    Watched& w = gWatch.byPath.emplace(path, Watched{fd, {}}).first->second;
    if (!AddStep(w, name)) {
      if (errno != ENOENT) gWatch.broken = true;
      return;
    }
  }
}

bool DirectoriesAboveChanged() {
  if (gWatch.broken) return true;
  if (gAny == 0) return false;
  gAny = 0;
  bool changed = gUnknown != 0;
  gUnknown = 0;
  // The names on the way to the folders in each directory a notice named, looked at again.
  for (auto& [path, w] : gWatch.byPath) {
    if (gFired[w.fd] == 0) continue;
    gFired[w.fd] = 0;
    for (const Step& s : w.steps) {
      struct stat st;
      if (changed) break;
      changed = fstatat(w.fd, s.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != s.device ||
                st.st_ino != s.inode;
    }
  }
  if (changed) LetGo();  // a directory put away keeps its handle: the paths are watched anew
  return changed;
}

void EndDirectoryWatch() {
  LetGo();
  gWatch.broken = false;
  gAny = 0;
  gUnknown = 0;
}

}  // namespace platform
