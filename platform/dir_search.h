// Directory search: first, next, close over one directory, entries in byte order of their names.
// The pattern's last component may hold "*" and "?", matched without regard to ASCII case;
// "*.*" matches every name. "." and ".." never come; a name beginning with "." is hidden.
// The directory part of the pattern is resolved without regard to case (path_resolve.h).
#pragma once
#include <cstdint>

namespace platform {

enum : uint32_t {
  kAttrFiles = 0x20,          // regular files (a link to one counts), not hidden
  kAttrDirectories = 0x1010,  // directories, not hidden
  // Added to either selection by a caller that reads only the name: fileSize is then 0,
  // and an entry whose type the listing knows costs no call to the file system.
  kAttrNameOnly = 0x80000000u,
};

struct FindRecord {
  uint32_t fileSize;   // size in bytes, cut to 32 bits
  char name[256];      // entry name without directory, zero-terminated
};

struct DirSearch;  // opaque; made by FindFirst, released by FindClose

// 0 and the first match in *out; kNoMoreFiles when nothing matches; another code on failure
// (kPathNotFound for a missing directory). *handle is set on 0 and may be set otherwise;
// FindClose(nullptr) is harmless.
uint32_t FindFirst(const char* pattern, uint32_t attributes, DirSearch** handle, FindRecord* out);
uint32_t FindNext(DirSearch* handle, FindRecord* out);
void FindClose(DirSearch* handle);
// True when a FindFirst with the handle's pattern and attributes made now would walk the
// same entries as the handle does: nothing in its directory changed since that search
// began, neither by the program nor on disk. Lets "ls" go on from its last entry.
// Costs one stat of the directory (one more when its path was found without regard to
// case). A search that passed a symbolic link, or that found its one entry without a
// listing, is never current: what it saw may change without the directory changing.
bool FindStillCurrent(DirSearch* handle);

// Like FindStillCurrent, but also true when the directory changed by the program's own
// changes alone: *rank, the number of the entry the handle delivered last (counted from
// 1 among the matches), becomes that entry's number in the listing as it is now (less
// one when the entry itself is gone), and the next FindNext delivers the entry after it.
bool FindCatchUp(DirSearch* handle, uint32_t* rank, bool* lastGone);

// Case-insensitive wildcard match of one name against one pattern component.
bool WildcardMatch(const char* pattern, const char* name);

}  // namespace platform
