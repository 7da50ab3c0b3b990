// Resolution of a path written by a script or found in the store to the name on disk.
// Both "/" and "\" separate components. Each component is matched exactly first and,
// when there is no exact match, without regard to ASCII letter case. A component that
// matches nothing is kept as written (so a file about to be created gets the written name).
// Directory listings used for the fallback are cached while the directory is unchanged
// and shared with the directory search.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/dir_listing.h"

namespace platform {

// The on-disk spelling of path (every "\" turned into "/").
std::string ResolvePath(const char* path);
// path as written, every "\" turned into "/": what ResolvePath gives when it exists.
std::string WrittenPath(const char* path);
// The absolute, symbolic-link-free name of ResolvePath(path) ("." for an empty path); the
// resolved path itself when it does not exist.
std::string AbsolutePath(const std::string& path);

// Forget cached listings (after the program changed a directory, the cache is updated
// by the platform itself; tests that change directories behind its back call this). A
// run begins and ends with it, so no run sees listings an earlier run in the process read.
void ForgetDirectoryCache();

// ---- Inside the platform layer: opening a file to read ----

// Opens path for reading without blocking (so a FIFO or a device never holds the program),
// trying the name as written first (an exact match is what the resolution would find too)
// and the resolved name after it; the descriptor, or -1 with errno set. *listedType, when
// given, is the d_type the kept listing of the directory gives the file (DT_UNKNOWN when
// none is kept), a look at the file that costs no call.
int OpenResolvedForReading(const char* path, unsigned char* listedType = nullptr);

// ---- Inside the platform layer: the shared directory listings ----

// One directory's names (dir_listing.h), kept while its change times and inode stay as
// they were.
// The listing of dir ("" means "."); nullptr and *code on failure (kPathNotFound when
// dir is missing or not a directory). Reads the directory only when it changed.
std::shared_ptr<const DirListing> ListDirectory(const std::string& dir, uint32_t* code);
// True when listing is still the cached listing of dir, at version, and dir's times are
// the ones it was read or last changed with. One stat of dir.
// With version 0 any version will do: the listing is the cached one and still matches
// the directory on disk.
bool ListingStillCurrent(const std::string& dir, const DirListing* listing, uint64_t version);

// The program's own changes keep a cached listing current. Call Begin before changing
// dir (it drops a listing that went stale behind the program's back) and End after,
// naming what was added and removed ("" for nothing).
void BeginDirectoryChange(const std::string& dir);
void EndDirectoryChange(const std::string& dir, const std::string& added, unsigned char addedType,
                        const std::string& removed);

// What the kept listing of dir says of name, with no call beyond the round's look at dir
// (folder_handles.h): Yes (*actual the name on disk, the exact spelling first, then one
// without regard to case, *type its d_type), No, or Unknown (no current listing is kept).
enum class Listed { Yes, No, Unknown };
Listed LookUpListed(const std::string& dir, const std::string& name, std::string* actual, unsigned char* type);

// Splits a resolved path into its directory ("" for the current one) and last name.
void SplitPath(const std::string& path, std::string* dir, std::string* name);
// The reverse: dir ("" for the current one) and name joined by one "/".
std::string JoinPath(const std::string& dir, const std::string& name);

// Number of times a directory was read from disk (tests check the cache with it).
uint64_t DirectoryReadCount();

}  // namespace platform
