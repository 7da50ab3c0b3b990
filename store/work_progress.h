// The counts of long work (a run, a recovery, a store check) and the progress line that
// shows them on a terminal: messages scanned, moved, folders checked, time gone.
#pragma once
#include <cstdint>

struct WorkCounts {
  uint64_t scanned;  // message files read (header searches, a check's message files)
  uint64_t moved;    // messages moved, or moves a recovery finished or undid
  uint64_t folders;  // folders checked by a store check
};

// The counts of this process's work, from zero.
extern WorkCounts gWorkCounts;

// From now on, when standard error is a terminal: once the work has gone on for a second
// (firstAfter nanoseconds), one line there shows the counts, redrawn as they change (at
// most a few times a second).
void StartProgressLine(int64_t firstAfter = 1'000'000'000);
// Erases the line, if shown, and shows it no more.
void EndProgressLine();
// A count changed: the line is redrawn when it is due. Nothing without StartProgressLine.
void NoteWork();

inline void CountScanned() {
  ++gWorkCounts.scanned;
  NoteWork();
}
inline void CountMoved() {
  ++gWorkCounts.moved;
  NoteWork();
}
inline void CountFolder() {
  ++gWorkCounts.folders;
  NoteWork();
}
