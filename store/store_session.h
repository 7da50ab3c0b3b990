// The run's hold on the store: one writer per root (a lock on the root directory), the
// intent journal that lets the next run mend a move a kill interrupted, the cache of the
// folders' indexes, the folder marks, and when the deferred rewrites of source indexes are
// made. No file of the program's own stays in the store after any ordinary end.
//
// The session's states (one session per process, on one root at a time):
//
//   Closed --OpenStoreSession(root)--> Open --first change (BeginStoreChange), or a
//   journal found before the run--> Locked
//   Locked: the root's journal, if one was found, is read and checked (move_journal.h):
//     refused, or a move left unmended  --> Blocked (lock kept, journal left, nothing
//                                           done; the run stops before its first statement)
//     mended (or none)                  --> Changing
//   Changing --a move: JournalMove, the move's steps, its source index pending-->
//   Changing --every pending index written (when its rewrite is due: a second after its
//   first change, longer for a large index unless much was taken out of it; before a
//   command reads an index, before "system")--> journal emptied
//   Changing --a move of a message the journal's lines name already--> every pending
//   index written, journal emptied, then the move (no two lines name one message)
//   Changing --"system" runs a command (BeforeChild)--> Open (pending writes finished,
//   journal removed, lock released; taken again by the next change, which mends whatever
//   the command's own runs left)
//   Blocked --"system" runs a command--> Open (lock released, journal kept: the next
//   change reads it again)
//   Changing --a pending write failed, or a memory fault--> Distrusted: nothing more is
//   taken from memory; the journal is never emptied
//   Changing/Distrusted/Blocked --FinishStore (every way out)--> Open, lock released:
//     Changing: pending indexes written, journal removed;
//     Distrusted (or ended inside a move's steps): the memory dropped, the run's own
//     journal mended from the disk as the next run would, and removed when all is mended;
//     Blocked: the journal stays.
//
// THE DURABILITY CONTRACT
//
// A power cut may fall between any two system calls. The file systems this is written for
// (ext4 with data=ordered, XFS) put the changes of names (create, link, rename, unlink) on
// disk in the order they were made, and each file's bytes as some prefix of its writes;
// between a file's bytes and the names there is no order unless a sync makes one (XFS,
// and ext4 without auto_da_alloc, do not even put a renamed file's bytes before its
// rename). After any cut no message file and no record is lost, and the next run, or
// "--check-store --repair", leaves each message in exactly one folder with its record
// there. A move's steps keep their order: the journal line, the link into the destination,
// the append of the records to the destination's index, the source's unlink; later the
// source index written anew (a temporary file renamed over it); at the end the journal
// emptied or removed. What holds each invariant:
//
//   (1) A message file always has a name in some folder. The link comes before the unlink
//       and names reach the disk in order: no sync is needed. Where the file system
//       refuses hard links the destination is a new copy, whose bytes are synced before
//       its name is put in place (platform CopyNoReplace).
//   (2) A file written whole (an index written anew, a settings file given a new mark)
//       holds its old bytes or its new ones, never an empty or partial file: the new file
//       is synced before it is renamed over the old one (platform ReplaceFile).
//   (3) A record leaves its source's index only when it is on disk in the destination's:
//       before source indexes are written anew, every file appended to since its last
//       sync (the destinations' indexes, and the journal) is synced: SyncWrittenFiles, in
//       SyncBeforeRewrites at each flush and before a move writes a pending destination.
//   (4) The journal lets its moves go only when all they changed is on disk: before it is
//       emptied or removed, the files written and the directories whose names changed are
//       synced: SyncBeforeJournalEnds (SyncWrittenFiles, SyncChangedDirectories).
//   (5) The recovery mends from a journal that is on disk and takes records out of a
//       source only when the destination's copies are: it syncs the journal before its
//       first mend and the destination's index before the source's rewrite (SyncFile),
//       and everything it changed before it removes the journal (SyncChangedFiles).
//   (6) Journal lines are not synced one by one: a cut may lose the lines of the moves
//       made since the last flush (about a second's worth) while their steps reached the
//       disk. Each such move is left as a state the store check names and "--repair"
//       mends without loss: one file linked into both folders (its record in one or
//       both), a record beside the other folder's only file, or a record in a folder
//       whose file is elsewhere.
//   (7) The run's end syncs whatever is left (SyncChangedFiles) before the exit status
//       says what was done.
//
// Number of syncs: a flush (at most once a second while a change is pending, before
// "system", at the end) costs one fdatasync for the journal and for each index appended
// to, one for each index written anew, and one fsync for each directory whose names
// changed; a recovery costs one for the
// journal and two for each move it mends. The count grows with the index rewrites and the
// runs, never with the moves (but for the copies where links are refused).
#pragma once
#include <cstdint>
#include <string>

#include "store/move_journal.h"

// Opens the session on the store at root (as given: absolute, or relative to the current
// directory): the root a move's walk up the folder marks stops at, and the one whose lock
// and journal the first change takes. Called before each run with the run's root, and by
// a recovery or a store check. A session that holds another root's lock, or that a run
// which has ended used, is finished first.
void OpenStoreSession(const char* root);
// The run that used the session has ended (called at every run's end): what it left is
// finished by the next OpenStoreSession, as between two processes, or by the process's end.
void EndRunOnStore();
// The root the session was opened on, as given ("" before any), and resolved (every
// symlink followed; "" when it cannot be).
const char* StoreRoot();
const std::string& StoreRootReal();

// How long a run waits for another run's lock (platform::kWaitForever by default).
void SetStoreLockWait(double seconds);

// Takes the root's lock (once; while another run holds it, says so once, naming it, and
// waits), mends what an interrupted run left, and gets the journal ready. kOk or the code
// (kInvalidData: a journal that was refused or left a move unmended).
uint32_t BeginStoreChange();
// Before a change the journal has no line for (a folder being made): the journal exists
// from now to the run's end, so that after a kill the next run's start mends the store.
uint32_t MarkStoreChange();
// Writes the intent of a move before its first step.
uint32_t JournalMove(const MoveIntent& intent);
// Before a move of the message name between the folders fromReal and toReal (every symlink
// resolved, inside the root) is planned: when the journal's lines name it in either folder
// already, the pending indexes are written and the journal emptied. kOk, or the code of a
// move that must not go on (the journal could not be emptied).
uint32_t MakeJournalRoomFor(const std::string& name, const std::string& fromReal, const std::string& toReal);

// Around a move's steps: an end of the run between the two (a memory fault, running out
// of memory) finishes or undoes that move from the journal, as the next run would.
void MoveStepsBegin();
void MoveStepsEnd();
// A write the session depended on failed: from now on only the disk and the journal are
// trusted (the end of the run mends from them).
void DistrustMemory();

// Writes the pending indexes whose rewrite is due: the oldest change is a second old (a
// second more for every 4 MiB of the index past the first 4 MiB), or the records taken
// out reach a quarter of the index and 1 MiB. While a change is pending, the journal and
// the appended indexes are synced at least once a second.
void FlushDueIndexes();
// Writes every pending index (at the end of the run).
void FlushPendingIndexes();
// Before a command reads path as a file: a pending index at path is written first.
void FlushIndexAt(const char* path);

// The end of the run on every way out: see the states above. Registered with the
// platform as the store's finisher.
void FinishStore();

// The notice on standard error while a run (or a store check) waits for another run's lock
// on dir: "mailsift: waiting for another run on DIR (process N)", without the number when
// the system does not tell it. The console's text is flushed first.
void SayWaiting(const char* dir, long holder);

// Before the script's first statement: opens the session on root; when the root holds a
// journal, takes the lock and mends the interrupted moves (with a one-line notice on
// standard error). 0, or the exit code of a run that must not start (kInvalidData: the
// journal was refused or left a move unmended; kLockTimeout: "--wait" ran out).
int RecoverBeforeRun(const char* root);
// "--recover": only that; the exit code (0, or the failure's code).
int RecoverOnly(const char* root);
