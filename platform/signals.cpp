// Signal plumbing: the run's memory-fault handler on an alternate stack, the termination
// signals with their clean-up and critical sections,
// and the process exit routine.
#include "platform/signals.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <new>

#include "platform/console.h"
#include "platform/files.h"

namespace platform {
namespace {

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// The process's: set once, when the program starts (the exit routine when the trace log
// opens and closes), and kept to its end.
struct ProcessSignals {
  alignas(16) char altStack[64 * 1024];  // big enough for the fault handler's report and the jump out
  bool altStackInstalled;
  void (*volatile exitRoutine)();
  bool exitRegistered;
};

// What the termination handler works with, for the whole process: the hooks set once
// (the clean-up, the store's finisher and child hooks, taken again by each session that
// locks a store) and the signals' state now (the critical sections, a held signal, a
// wait, the poll flag of the run under way, which the terminal sets at the run's start
// and clears at its end).
struct TerminationState {
  void (*cleanup)();
  void (*storeFinisher)();
  void (*beforeChild)();
  void (*afterChild)();
  volatile sig_atomic_t finishing;
  volatile sig_atomic_t criticalDepth;
  volatile sig_atomic_t heldSignal;
  volatile sig_atomic_t waiting;
  volatile int* volatile pollFlag;
};

// The run's fault handler, begun by InstallRunHandlers and ended by RemoveRunHandlers.
// That a fault was seen stays past the run's end, for the store's finish after it, until
// the next run begins.
struct FaultState {
  void (*handler)(int);
  volatile sig_atomic_t seen;
};

ProcessSignals gProcess;
TerminationState gTermination;
FaultState gFault;

void OnFault(int sig) {
  gFault.seen = 1;
  gFault.handler(sig);
}

void SetHandler(int sig, void (*handler)(int), int flags) {
  struct sigaction sa = {};
  sa.sa_handler = handler != nullptr ? handler : SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = handler != nullptr ? flags : 0;
  sigaction(sig, &sa, nullptr);
}

// Runs in ordinary code, or in the handler only where the interrupted code holds no lock.
[[noreturn]] void Terminate(int sig) {
  // From ordinary code, a second signal must not start the clean-up again inside it.
  sigset_t termination;
  sigemptyset(&termination);
  for (int other : kTerminationSignals) sigaddset(&termination, other);
  sigprocmask(SIG_BLOCK, &termination, nullptr);
  gTermination.heldSignal = 0;  // the cleanup may reach SetTerminationPoll(nullptr)
  FinishStoreChanges();
  if (gTermination.cleanup != nullptr) gTermination.cleanup();
  // What the run printed is the record of what it moved: it is not thrown away.
  TextFlush(gConsole);
  SyncChangedFiles();
  SetHandler(sig, nullptr, 0);
  raise(sig);
  // The signal is blocked (by the handler or above); let the default action happen now.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  _exit(128 + sig);
}

// The clean-up and the store's finisher are ordinary code: they run inside the handler
// only where the interrupted code does nothing but wait. Anywhere else (in a run, and
// outside one: the program's finish after the run, a store check, its exit) the handler
// may have interrupted a change to something they use (a cache being emptied, a set of
// changed files, the heap), so the signal is held for the next safe point.
void OnTermination(int sig) {
  volatile int* poll = gTermination.pollFlag;
  if (gTermination.criticalDepth > 0 || !gTermination.waiting) {
    if (gTermination.heldSignal == 0) gTermination.heldSignal = sig;
    if (poll != nullptr) *poll = 1;
    return;
  }
  Terminate(sig);
}

void ActOnHeldSignal() {
  int sig = gTermination.heldSignal;
  if (gTermination.criticalDepth == 0 && sig != 0) Terminate(sig);
}

void RunExitRoutine() {
  void (*routine)() = gProcess.exitRoutine;
  if (routine != nullptr) routine();
}

}  // namespace

void InstallRunHandlers(void (*onFault)(int)) {
  if (!gProcess.altStackInstalled) {
    stack_t ss = {};
    ss.ss_sp = gProcess.altStack;
    ss.ss_size = sizeof gProcess.altStack;
    gProcess.altStackInstalled = sigaltstack(&ss, nullptr) == 0;
  }
  // The handler leaves with siglongjmp to a point saved with sigsetjmp(..., 1), which puts
  // the signal mask back; the fault signals stay blocked inside their handler, so a fault
  // there ends the process instead of recursing.
  gFault = FaultState{onFault, 0};  // a new run
  SetHandler(SIGSEGV, onFault != nullptr ? OnFault : nullptr, SA_ONSTACK);
  SetHandler(SIGBUS, onFault != nullptr ? OnFault : nullptr, SA_ONSTACK);
}

void RemoveRunHandlers() {
  SetHandler(SIGSEGV, nullptr, 0);
  SetHandler(SIGBUS, nullptr, 0);
  gFault.handler = nullptr;
}

void InstallTerminationHandlers(void (*cleanup)()) {
  gTermination.cleanup = cleanup;
  for (int sig : kTerminationSignals) {
    struct sigaction old;
    // A signal ignored by whoever started the program (nohup, a background job) stays so.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa = {};
    sa.sa_handler = OnTermination;
    sigemptyset(&sa.sa_mask);
    for (int other : kTerminationSignals) sigaddset(&sa.sa_mask, other);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
  }
}

void SetStoreFinisher(void (*finisher)()) { gTermination.storeFinisher = finisher; }

void FinishStoreChanges() {
  void (*finisher)() = gTermination.storeFinisher;
  if (finisher == nullptr || gTermination.finishing) return;
  gTermination.finishing = 1;
  // No signal acts while the pending changes are written.
  gTermination.criticalDepth = gTermination.criticalDepth + 1;
  finisher();
  gTermination.criticalDepth = gTermination.criticalDepth - 1;
  gTermination.finishing = 0;
}

void SetChildHooks(void (*before)(), void (*after)()) {
  gTermination.beforeChild = before;
  gTermination.afterChild = after;
}

void BeforeChild() {
  if (gTermination.beforeChild != nullptr) gTermination.beforeChild();
}

void AfterChild() {
  if (gTermination.afterChild != nullptr) gTermination.afterChild();
}

namespace {

[[noreturn]] void OutOfMemory() {
  std::set_new_handler(nullptr);
  static const char kLine[] = "@memory - rc = 8 not enough memory\n";
  TextFlush(gConsole);
  if (write(STDERR_FILENO, kLine, sizeof kLine - 1) < 0) {
    // nothing more can be said
  }
  FinishStoreChanges();
  if (gTermination.cleanup != nullptr) gTermination.cleanup();
  TextFlush(gConsole);
  SyncChangedFiles();
  std::_Exit(8);
}

}  // namespace

void InstallOutOfMemoryHandler() { std::set_new_handler(OutOfMemory); }

void ResetCriticalSections() { gTermination.criticalDepth = 0; }

int HeldTerminationSignal() { return gTermination.heldSignal; }

bool MemoryFaultSeen() { return gFault.seen != 0; }

void BeginCriticalSection() { gTermination.criticalDepth = gTermination.criticalDepth + 1; }

void EndCriticalSection() {
  if (gTermination.criticalDepth > 0) gTermination.criticalDepth = gTermination.criticalDepth - 1;
  ActOnHeldSignal();
}

void SetTerminationPoll(volatile int* pollFlag) {
  gTermination.pollFlag = pollFlag;
  if (pollFlag == nullptr) ActOnHeldSignal();
  if (pollFlag != nullptr && gTermination.heldSignal != 0) *pollFlag = 1;  // held before the run began
}

void TerminationSafePoint() { ActOnHeldSignal(); }

void BeginBlockingWait() {
  gTermination.waiting = 1;
  ActOnHeldSignal();
}

void EndBlockingWait() { gTermination.waiting = 0; }

void SetExitRoutine(void (*routine)()) {
  gProcess.exitRoutine = routine;
  if (routine != nullptr && !gProcess.exitRegistered) gProcess.exitRegistered = atexit(RunExitRoutine) == 0;
}

}  // namespace platform
