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

// Big enough for the fault handler's report and the jump out of it.
alignas(16) char gAltStack[64 * 1024];
bool gAltStackInstalled = false;

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

void (*gCleanup)() = nullptr;
void (*gStoreFinisher)() = nullptr;
void (*gBeforeChild)() = nullptr;
void (*gAfterChild)() = nullptr;
volatile sig_atomic_t gFinishing = 0;
volatile sig_atomic_t gCriticalDepth = 0;
volatile sig_atomic_t gHeldSignal = 0;
volatile sig_atomic_t gWaiting = 0;
volatile int* volatile gPollFlag = nullptr;

void (*volatile gExitRoutine)() = nullptr;
void (*gFaultHandler)(int) = nullptr;
volatile sig_atomic_t gFaultSeen = 0;

void OnFault(int sig) {
  gFaultSeen = 1;
  gFaultHandler(sig);
}
bool gExitRegistered = false;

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
  gHeldSignal = 0;  // the cleanup may reach SetTerminationPoll(nullptr)
  FinishStoreChanges();
  if (gCleanup != nullptr) gCleanup();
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
  volatile int* poll = gPollFlag;
  if (gCriticalDepth > 0 || !gWaiting) {
    if (gHeldSignal == 0) gHeldSignal = sig;
    if (poll != nullptr) *poll = 1;
    return;
  }
  Terminate(sig);
}

void ActOnHeldSignal() {
  int sig = gHeldSignal;
  if (gCriticalDepth == 0 && sig != 0) Terminate(sig);
}

void RunExitRoutine() {
  void (*routine)() = gExitRoutine;
  if (routine != nullptr) routine();
}

}  // namespace

void InstallRunHandlers(void (*onFault)(int)) {
  if (!gAltStackInstalled) {
    stack_t ss = {};
    ss.ss_sp = gAltStack;
    ss.ss_size = sizeof gAltStack;
    gAltStackInstalled = sigaltstack(&ss, nullptr) == 0;
  }
  // The handler leaves with siglongjmp to a point saved with sigsetjmp(..., 1), which puts
  // the signal mask back; the fault signals stay blocked inside their handler, so a fault
  // there ends the process instead of recursing.
  gFaultHandler = onFault;
  gFaultSeen = 0;  // a new run
  SetHandler(SIGSEGV, onFault != nullptr ? OnFault : nullptr, SA_ONSTACK);
  SetHandler(SIGBUS, onFault != nullptr ? OnFault : nullptr, SA_ONSTACK);
}

void RemoveRunHandlers() {
  SetHandler(SIGSEGV, nullptr, 0);
  SetHandler(SIGBUS, nullptr, 0);
}

void InstallTerminationHandlers(void (*cleanup)()) {
  gCleanup = cleanup;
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

void SetStoreFinisher(void (*finisher)()) { gStoreFinisher = finisher; }

void FinishStoreChanges() {
  void (*finisher)() = gStoreFinisher;
  if (finisher == nullptr || gFinishing) return;
  gFinishing = 1;
  gCriticalDepth = gCriticalDepth + 1;  // no signal acts while the pending changes are written
  finisher();
  gCriticalDepth = gCriticalDepth - 1;
  gFinishing = 0;
}

void SetChildHooks(void (*before)(), void (*after)()) {
  gBeforeChild = before;
  gAfterChild = after;
}

void BeforeChild() {
  if (gBeforeChild != nullptr) gBeforeChild();
}

void AfterChild() {
  if (gAfterChild != nullptr) gAfterChild();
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
  if (gCleanup != nullptr) gCleanup();
  TextFlush(gConsole);
  SyncChangedFiles();
  std::_Exit(8);
}

}  // namespace

void InstallOutOfMemoryHandler() { std::set_new_handler(OutOfMemory); }

void ResetCriticalSections() { gCriticalDepth = 0; }

int HeldTerminationSignal() { return gHeldSignal; }

bool MemoryFaultSeen() { return gFaultSeen != 0; }

void BeginCriticalSection() { gCriticalDepth = gCriticalDepth + 1; }

void EndCriticalSection() {
  if (gCriticalDepth > 0) gCriticalDepth = gCriticalDepth - 1;
  ActOnHeldSignal();
}

void SetTerminationPoll(volatile int* pollFlag) {
  gPollFlag = pollFlag;
  if (pollFlag == nullptr) ActOnHeldSignal();
  if (pollFlag != nullptr && gHeldSignal != 0) *pollFlag = 1;  // held before the run began
}

void TerminationSafePoint() { ActOnHeldSignal(); }

void BeginBlockingWait() {
  gWaiting = 1;
  ActOnHeldSignal();
}

void EndBlockingWait() { gWaiting = 0; }

void SetExitRoutine(void (*routine)()) {
  gExitRoutine = routine;
  if (routine != nullptr && !gExitRegistered) gExitRegistered = atexit(RunExitRoutine) == 0;
}

}  // namespace platform
