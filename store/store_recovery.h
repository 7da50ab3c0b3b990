// Mending the moves a killed run left unfinished, from the journal it wrote: each move is
// completed or rolled back from what the files show, so that every message file is in one
// folder with its records in that folder's index. Reads and writes the files directly;
// the run's cached indexes are not used (and must be forgotten afterwards).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "store/store_session.h"

// The journal's lines, in order; a torn last line is left out.
std::vector<MoveIntent> ParseJournal(const std::string& text);
std::string JournalLine(const MoveIntent& intent);

struct RecoveryResult {
  unsigned moves = 0;       // journaled moves looked at
  unsigned mended = 0;      // moves completed or rolled back
  unsigned temporaries = 0;  // stale temporary files removed
  unsigned conflicts = 0;   // states left alone and reported
};

// Mends every move of the journal at journalPath (the store's root is root), removes the
// stale temporary files in the folders involved and above them, recomputes their marks,
// and deletes the journal. The caller holds the root's lock.
RecoveryResult RecoverJournal(const std::string& journalPath, const std::string& root);
