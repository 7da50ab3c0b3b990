// Where a path really leads: its fully resolved form (every symlink followed) and whether
// that lies inside a directory, and whether a name is itself a symlink. The store's code
// asks these before it trusts a path that a file in the store gave it.
#pragma once
#include <string>

namespace platform {

// The absolute path with every symlink, "." and ".." resolved; "" when some component
// does not exist or cannot be examined.
std::string RealPathOf(const char* path);
// True when real (a RealPathOf result) is inside the directory rootReal (another one), or
// is it when orSame is set.
bool RealPathInside(const std::string& real, const std::string& rootReal, bool orSame = false);
// True when path (resolved like every path, see path_resolve.h) is a symlink itself.
bool IsSymlink(const char* path);
// The same as its directory's kept listing tells it (no call; one look at the name where
// no current listing is kept).
bool IsListedSymlink(const char* path);

}  // namespace platform
