// Where opening a path lands when its last component is a symbolic link.
#pragma once
#include <string>

namespace platform {

// The path that opening path (resolved as every path is, see path_resolve.h) reaches:
// while its last component is a symbolic link, the link's target, a relative target taken
// from the link's directory, whether or not the target exists; the resolved path itself
// when it is no link. Links in the directories on the way are left as they are.
std::string FinalLinkTarget(const char* path);

}  // namespace platform
