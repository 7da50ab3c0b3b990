// Signal plumbing. The engine's handlers are plain functions; installing them is done here.
#pragma once

namespace platform {

// SIGSEGV and SIGBUS go to onFault, on an alternate stack; nullptr restores default
// handling. The handler may leave with siglongjmp.
void InstallRunHandlers(void (*onFault)(int));
void RemoveRunHandlers();

// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE: finish the store's pending changes, run
// cleanup (close the trace log, restore the terminal), flush standard output, sync, then
// end the process with the signal's default action. Installed once at program start.
// The cleanup is ordinary code (it may flush and free), so it never runs inside the
// handler over other ordinary code, in a run or outside one: the signal is held, the run's
// poll flag is raised, and the process ends at the next safe point (the run's next poll,
// TerminalEscPressed; a long read's next block; the end of a critical section; the end of
// the run, or of the program's own finish), or at once while it only waits (for a child,
// for another run's lock). One that arrives after the program's own finish, as the
// process exits, is not acted on: the process ends with its own status.
void InstallTerminationHandlers(void (*cleanup)());
// The store's finisher (write every pending change, remove the program's own files from
// the store), run on every way out: termination signals, out of memory, and the program's
// own end through FinishStoreChanges. Runs at most once at a time, with signals held.
void SetStoreFinisher(void (*finisher)());
void FinishStoreChanges();
// Called before "system" starts a command and after it ended.
void SetChildHooks(void (*before)(), void (*after)());
void BeforeChild();
void AfterChild();
// Running out of memory (operator new failing) reports code 8 on standard error, finishes
// the store, runs the cleanup, flushes, syncs and ends the process with exit status 8.
void InstallOutOfMemoryHandler();
// The termination signal held by a critical section, 0 when none: long work inside one
// (a recovery) stops early when it is set, and the signal acts when the section ends.
int HeldTerminationSignal();
// True once a memory fault (SIGSEGV, SIGBUS) reached the run's handler since the run's
// handlers were installed: what the program holds in memory may be damaged.
bool MemoryFaultSeen();
// A jump out of a fault leaves no critical section open.
void ResetCriticalSections();

// Between Begin and End a termination signal is held and takes effect at End.
void BeginCriticalSection();
void EndCriticalSection();
// A critical section as an object: from its start to its end.
class CriticalSection {
 public:
  CriticalSection() { BeginCriticalSection(); }
  ~CriticalSection() { EndCriticalSection(); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
};

// ---- Inside the platform layer ----
// The run's poll flag while a run goes (nullptr outside runs). Setting it raises it when a
// signal is already held; clearing it acts on a held signal.
void SetTerminationPoll(volatile int* pollFlag);
// A point in ordinary code where a held termination signal takes effect.
void TerminationSafePoint();
// Between Begin and End the program only waits (for a child): the handler may end the
// process itself.
void BeginBlockingWait();
void EndBlockingWait();

// Process exit routine (atexit-like, may be withdrawn): at most one is registered.
void SetExitRoutine(void (*routine)());

}  // namespace platform
