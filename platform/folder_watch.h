// The directories between the store's root and the run's folders (the root itself, its
// accounts, the folders that hold folders), watched so that a round of looks learns,
// without a call of its own, that a name on the way to a folder leads elsewhere: an
// account directory put away with a symbolic link left in its place leaves each folder's
// path leading to the same directory, now reached through the link. The kernel's notice
// (dnotify, on a handle of each directory: a name there renamed, removed or made) comes
// as a real-time signal, whose handler only records it; the names on the way are looked
// at again only then.
#pragma once
#include <string>

namespace platform {

// The highest directory watched, as paths spell it ("": nothing is watched).
void SetWatchedTop(const std::string& top);
// Watches each directory above dir, up to the top, that is not watched yet.
void WatchDirectoriesAbove(const std::string& dir);
// True when a name on the way to a folder leads to another file than when it was watched
// (or when the watch could not be kept: then always); a notice from a directory costs a
// look at each such name in it. The watches are then let go, and set again as folders are
// looked at.
bool DirectoriesAboveChanged();
// Lets every watch go (a run's start and end, and around a command run by "system").
void EndDirectoryWatch();

}  // namespace platform
