// Resolution of a path written by a script or found in the store to the name on disk.
// Both "/" and "\" separate components. Each component is matched exactly first and,
// when there is no exact match, without regard to ASCII letter case. A component that
// matches nothing is kept as written (so a file about to be created gets the written name).
// Directory listings used for the fallback are cached while the directory is unchanged
// and shared with the directory search.
#pragma once
#include <string>

namespace platform {

// The on-disk spelling of path (every "\" turned into "/").
std::string ResolvePath(const char* path);

// Forget cached listings (after the program changed a directory, the cache is updated
// by the platform itself; tests that change directories behind its back call this).
void ForgetDirectoryCache();

}  // namespace platform
