// The run's hold on the store: one writer per root (a lock on the root directory), the
// intent journal that lets the next run mend a move a kill interrupted, and when the
// deferred rewrites of source indexes are made. No file of the program's own stays in the
// store after any ordinary end.
#pragma once
#include <cstdint>
#include <string>

// What the journal records before a move's first step. The folders are absolute paths.
struct MoveIntent {
  std::string name;  // the message file's name as on disk
  std::string from;
  std::string to;
  uint64_t toSizeBefore;  // the destination index's size before the records join it ...
  uint64_t toSizeAfter;   // ... and after (equal when nothing is appended)
};

// Opens the session on the store at root (as given: absolute, or relative to the current
// directory): the root a move's walk up the folder marks stops at, and the one whose lock
// and journal the first change takes. Called before each run with the run's root, and by
// a recovery or a store check. A session that holds another root's lock is finished first.
void OpenStoreSession(const char* root);
// The root the session was opened on ("" before any).
const char* StoreRoot();

// Takes the root's lock (once per run; while another run holds it, says so once and
// waits), mends what an interrupted run left, and opens the journal. kOk or the code.
uint32_t BeginStoreChange();
// Before a change the journal has no line for (a folder being made): the journal exists
// from now to the run's end, so that after a kill the next run's start mends the store.
uint32_t MarkStoreChange();
// Writes the intent of a move before its first step.
uint32_t JournalMove(const MoveIntent& intent);

// Around a move's steps: an end of the run between the two (a memory fault, running out
// of memory) finishes or undoes that move from the journal, as the next run would.
void MoveStepsBegin();
void MoveStepsEnd();

// Writes the pending indexes whose oldest change is older than a second.
void FlushDueIndexes();
// Writes every pending index (before "system" runs a command, at the end of the run).
void FlushPendingIndexes();
// Before a command reads path as a file: a pending index at path is written first.
void FlushIndexAt(const char* path);

// The end of the run on every way out: pending indexes written, the journal removed, the
// lock released. Registered with the platform as the store's finisher.
void FinishStore();

// Before the script's first statement: opens the session on root; when the root holds a
// journal, takes the lock and mends the interrupted moves (with a one-line notice on
// standard error).
void RecoverBeforeRun(const char* root);
// "--recover": only that; the exit code (0, or the failure's code).
int RecoverOnly(const char* root);

// The journal's path for a root directory (absolute or as given).
std::string JournalPathOf(const std::string& root);
