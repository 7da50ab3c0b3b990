// Trying a computation in a child process under a processor-time bound: the child's
// interval timers end it with their default signal action.
#include "platform/timed_probe.h"

#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace platform {

namespace {

constexpr unsigned kWallSeconds = 5;  // the bound on a child that waits instead of running

void ArmTimer(int which, unsigned milliseconds) {
  itimerval t{};
  t.it_value.tv_sec = static_cast<time_t>(milliseconds / 1000);
  t.it_value.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
  setitimer(which, &t, nullptr);
}

}  // namespace

ProbeOutcome RunTimedProbe(void (*probe)(const void* arg), const void* arg, unsigned cpuMilliseconds) {
  pid_t pid = fork();
  if (pid < 0) return ProbeOutcome::NotRun;
  if (pid == 0) {
    // The program's handlers would finish the store or the terminal from this copy.
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGSEGV, SIGBUS, SIGVTALRM, SIGALRM}) {
      signal(sig, SIG_DFL);
    }
    signal(SIGIO, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ArmTimer(ITIMER_VIRTUAL, cpuMilliseconds);
    ArmTimer(ITIMER_REAL, kWallSeconds * 1000);
    probe(arg);
    _exit(0);
  }
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != pid) return ProbeOutcome::NotRun;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ProbeOutcome::Finished : ProbeOutcome::OverTime;
}

}  // namespace platform
