// Loading the script into the script region and the top-level run loop.
#pragma once
#include <cstdint>

// 0 after a run whatever happened in it; 2 when the file cannot be opened or is not a
// regular file (a directory, a FIFO, a device); 8 when it is larger than the script
// region can hold. The path is the run's script path.
uint32_t LoadScript(const char* path);
// LoadScript without the run: the text placed in the script region, with the same codes.
uint32_t ReadScriptText(const char* path);
// For a text of length bytes just placed at the script region's start, with its zero
// byte committed: gives back the commit beyond that byte, zeroes what stays committed
// after the text, and makes it the text of the next run (used by LoadScript and fuzzing).
void SettleScriptText(uint32_t length);
// Runs the text already in the script region (gRun.script, gRun.scriptLength) on the
// store at gRun.rootPath.
void RunScript();
// The command layer's state beside the run state: the store's session and the commands'
// own buffers and listings. RunScript calls BeginCommandRun before the first statement
// (the session opened on the run's root, the commands' state emptied) and EndCommandRun
// after the last (the commands' state emptied; the store's session stays for the
// program's end to finish). The command layer (commands/) defines both: the engine calls
// up into it by these declarations alone.
void BeginCommandRun();
void EndCommandRun();
// Puts the run state back to its start values (used by RunScript, tests and fuzzing).
void ResetRunState();
// For SIGINT, SIGTERM and SIGHUP, and process exit: closes an open trace log and restores
// the terminal. Safe from a signal handler's point of view of the run (no allocation).
void CleanupForTermination();
