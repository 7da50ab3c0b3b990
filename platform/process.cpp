// The process's surroundings: the current directory, and shell commands run the way the
// C library's system() runs them, with output flushed and the terminal restored around,
// and the directory listings forgotten after them.
#include "platform/process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <cstdio>

#include "platform/console.h"
#include "platform/dry_run_overlay.h"
#include "platform/errors.h"
#include "platform/path_resolve.h"
#include "platform/signals.h"
#include "platform/status_line.h"
#include "platform/terminal.h"

extern char** environ;

namespace platform {

uint32_t CurrentDirectory(char* buf, size_t cap) {
  if (cap == 0) return kInvalidParameter;
  if (getcwd(buf, cap) == nullptr) {
    buf[0] = '\0';
    return errno == ERANGE ? kInvalidParameter : MapErrno(errno);
  }
  return kOk;
}

int RunShellCommand(const char* command) {
  if (overlay::gOn) return overlay::ShellCommand(command);
  BeforeChild();  // the command sees the store as the script left it
  TextFlush(gConsole);
  fflush(stdout);
  EraseStatusLine();  // the command's output starts on a clean line
  TerminalSuspend();

  // Like system(): the parent ignores the keyboard's signals while it waits, the child
  // starts with default handling and nothing blocked.
  struct sigaction ignore = {}, oldInt, oldQuit;
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGSEGV, SIGBUS, SIGIO, SIGPIPE}) {
    sigaddset(&defaults, sig);
  }
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  char shell[] = "/bin/sh";
  char dashC[] = "-c";
  char* argv[] = {shell, dashC, const_cast<char*>(command), nullptr};
  pid_t pid;
  int result = -1;
  if (posix_spawn(&pid, shell, nullptr, &attr, argv, environ) == 0) {
    int status = 0;
    pid_t waited;
    BeginBlockingWait();  // a termination signal need not wait for the command to end
    do {
      waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    EndBlockingWait();
    if (waited == pid) {
      if (WIFEXITED(status)) {
        result = WEXITSTATUS(status);
      } else if (WIFSIGNALED(status)) {
        result = 128 + WTERMSIG(status);
      }
    }
  }
  posix_spawnattr_destroy(&attr);
  // The command may have changed the store within one time-stamp tick of the program's
  // own last change, which the directory times would not show.
  ForgetDirectoryCache();
  AfterChild();

  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  TerminalResume();
  return result;
}

}  // namespace platform
