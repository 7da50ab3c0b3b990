// Mending the moves a killed run left unfinished, from the journal it wrote: each move is
// completed or rolled back from what the files show, so that every message file is in one
// folder with its records in that folder's index. Reads and writes the files directly
// (each index read once, written once at the end); the run's cached indexes are not used
// (and must be forgotten afterwards). The journal is read by move_journal.h's reader: a
// journal it refuses is not acted on at all.
#pragma once
#include <cstdint>
#include <string>

#include "store/move_journal.h"

struct RecoveryResult {
  bool refused = false;      // the journal was refused (or unreadable): nothing was touched
  bool interrupted = false;  // a termination signal stopped the recovery
  unsigned moves = 0;        // journaled moves looked at
  unsigned mended = 0;       // moves completed or rolled back
  unsigned temporaries = 0;  // stale temporary files removed
  unsigned conflicts = 0;    // states left alone and reported
  unsigned torn = 0;         // damaged lines skipped (reported; they name no move)
  // Every move the journal names is mended: the journal may go.
  bool Complete() const { return !refused && !interrupted && conflicts == 0; }
};

// Mends every move of the root's journal (rootReal: the root, every symlink resolved),
// removes the stale temporary files in the folders involved and above them, recomputes
// their marks, and deletes the journal when every move it names is mended (else keeps it).
// The caller holds the root's lock, inside a critical section: a termination signal
// already held stops the recovery between two moves, the journal kept.
RecoveryResult RecoverJournal(const std::string& rootReal);
