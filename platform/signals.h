// Signal plumbing. The engine's handlers are plain functions; installing them is done here.
#pragma once

namespace platform {

// SIGUSR1 (script errors) and SIGSEGV/SIGBUS (on an alternate stack) go to these handlers;
// nullptr restores default handling. The handlers may leave with siglongjmp.
void InstallRunHandlers(void (*onError)(int), void (*onFault)(int));
void RemoveRunHandlers();
// Raises SIGUSR1 synchronously.
void RaiseErrorSignal();

// SIGINT, SIGTERM, SIGHUP: run cleanup (close the trace log, restore the terminal), then
// end the process with the signal's default action. Installed once at program start.
void InstallTerminationHandlers(void (*cleanup)());
// Between Begin and End a termination signal is held and takes effect at End.
void BeginCriticalSection();
void EndCriticalSection();

// Process exit routine (atexit-like, may be withdrawn): at most one is registered.
void SetExitRoutine(void (*routine)());

}  // namespace platform
