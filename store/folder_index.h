// The folders' indexes ("folder.bag") as the run keeps them in memory: each read once,
// checked against its file before each use, and found by message name without a scan.
// Records added to a destination are written at once (appended); records taken out of a
// source stay in its file until the source is written anew, which is deferred and done
// once for many moves (see store_session.h). Such a source is "pending": its file holds
// every record the memory holds, plus the records of the messages moved out of it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_identity.h"
#include "platform/files.h"

// One line of an index: where it lies in the text, and its message-name field (12 bytes,
// so that an index of 1,000,000 records costs little beside its text). The entries cover
// the text in its order, line after line: a line ends where the next one begins.
struct IndexEntry {
  uint32_t offset;
  uint32_t nameOffset;  // from offset; the field between the last two separators
  uint32_t nameLength : 29;
  uint32_t live : 1;    // 0: taken out (the file may still hold it: pending)
  uint32_t marked : 1;  // first character '0'
  uint32_t blank : 1;   // nothing before the line end
};
static_assert(sizeof(IndexEntry) == 12);
constexpr uint32_t kNoName = (1u << 29) - 1;  // nameLength of a record that names no message
// The largest index file the run keeps (offsets are 32 bits).
constexpr uint64_t kMaxIndexSize = 0xFFFFFFF0u;

struct FolderIndex {
  std::string folder;   // the folder directory, as first given
  std::string bagPath;  // its "folder.bag"
  std::string realFolder;  // the folder with every symlink resolved ("" when it cannot be)
  platform::FileStamp folderStamp;
  bool exists = false;  // the file exists (text then holds its bytes)
  std::string text;     // the file's bytes
  platform::FileStamp stamp;  // the file's stamp when it last held text
  platform::AppendHandle appender;  // the file, open for appending, while it is the same file
  std::vector<IndexEntry> entries;
  // Open addressing over the entries by folded name: entry number + 1, 0 for a free slot,
  // kSlotGone for an entry dropped by a rewrite (a lookup probes past it).
  std::vector<uint32_t> slots;
  uint64_t namedCount = 0;  // entries that name a message
  uint64_t goneSlots = 0;   // slots holding kSlotGone
  uint64_t liveCount = 0;
  uint64_t recordCount = 0;  // live lines with any byte before their line end
  uint64_t markedCount = 0;  // live marked records
  // What the moves found out about the folder, kept with what it depended on.
  bool refusalKnown = false;
  const char* refusal = nullptr;  // why the folder cannot take part in a move
  platform::FileStamp bagCheckedAt;   // the index as CheckReplaceable last saw it ...
  uint32_t bagVerdict = 0;            // ... and its answer
  platform::FileStamp iniCheckedAt;   // the same for the settings file
  uint32_t iniVerdict = 0;
  // The records taken out since the file was written stay in text and entries (not
  // live) until it is written anew: how many they are and their bytes (line ends aside).
  uint64_t pendingCount = 0;
  uint64_t pendingBytes = 0;
  // Records taken out that a failed reading of the file could not take out again yet,
  // each followed by '\n' (a record holds none).
  std::string unapplied;
  int64_t pendingSince = 0;  // monotonic nanoseconds of the oldest, 0: none
  bool replaced = false;  // its folder's path was found leading elsewhere (LeadsToIndexDirectory)
  bool Pending() const { return pendingCount != 0; }
};
constexpr uint32_t kSlotGone = 0xFFFFFFFFu;

// The index of a folder, read or checked against its file (reloaded, with the pending
// removals applied again, when another program changed it). nullptr and *code (110) when
// the folder path is unusable or its index exists but cannot be read; a missing index is
// an empty one (exists false).
FolderIndex* IndexFor(const char* folder, uint32_t* code);

// The live entries whose whole name field equals name, without regard to ASCII case.
std::vector<uint32_t> EntriesNaming(const FolderIndex& index, std::string_view name);
std::string_view EntryText(const FolderIndex& index, uint32_t entry);
// True when a live record with the same bytes (line end aside) is in the index.
bool HoldsRecord(const FolderIndex& index, std::string_view record);

// Plans how lines join the end of the index: *append is what is written at the end, or,
// when *rewrite, *whole is the file's new content (the file is missing or its last line
// has no line end, which gets the end the file's lines use, else fallbackEnd).
void PlanAppend(const FolderIndex& index, std::string_view lines, std::string_view fallbackEnd,
                bool* rewrite, std::string* append, std::string* whole);
// Writes a plan made by PlanAppend and takes its lines into memory.
uint32_t WriteAppend(FolderIndex& index, bool rewrite, const std::string& append,
                     std::string& whole);

// Whether folder (a spelling of the index's folder) still leads to the directory the
// index was read from, the same way (see FolderIdentity): false when it leads to another
// directory, to it through a link put in its place, or nowhere, and from then on (a look
// says so only once). *known is false when the path could not be looked at as a directory
// handle (nothing else is then said).
bool LeadsToIndexDirectory(FolderIndex& index, const char* folder, bool* known);

// FlushIndex's answer for an index whose folder's path no longer leads to the directory
// it was read from: nothing is written (the records taken out belong to that directory,
// wherever it is now, and are never taken out of another one's index).
constexpr uint32_t kFolderReplaced = 0xFFFFFFFEu;

// Takes entries out in memory; the file keeps them until FlushIndex (the index is then
// pending, noting the records' bytes and now).
void TakeOut(FolderIndex& index, const std::vector<uint32_t>& entries, int64_t now);
// Writes the index anew from its live records (one replacement, the runs of kept lines
// written by writev straight from memory); it is then not pending. Then the kept lines are
// moved together in memory and the entries keep their order: their offsets and slots are
// patched, nothing is parsed or hashed again. A failed write changes nothing in memory.
// kFolderReplaced, and nothing written, when the folder was replaced (LeadsToIndexDirectory).
uint32_t FlushIndex(FolderIndex& index);

// The number of pending indexes, and the time of the oldest pending change (0: none).
size_t PendingIndexCount();
int64_t OldestPendingChange();

// Every cached index, for the session's flushes.
std::vector<FolderIndex*> CachedIndexes();
// Forgets one index (it is read anew when next used) or all of them.
void ForgetIndex(FolderIndex* index);
void ForgetIndexes();

// Whole-field name comparison of one record line with a name, without regard to case.
bool RecordFieldEquals(std::string_view line, std::string_view name);
