// LiesInStore: the directory of the file is walked up by ".." until it is the root (by
// file identity, so links, bind mounts and letter case cannot hide it) or the top.
#include "store/lies_in_store.h"

#include <string>
#include <string_view>

#include "platform/file_identity.h"
#include "platform/link_target.h"
#include "store/message_name.h"

bool LiesInStore(const char* path, const char* root) {
  std::string file = platform::FinalLinkTarget(path);
  size_t slash = file.find_last_of("/\\");
  std::string dir = slash == std::string::npos ? "." : file.substr(0, slash + 1);
  std::string name = file.substr(slash == std::string::npos ? 0 : slash + 1);
  for (int depth = 0; depth < 64; ++depth) {
    if (platform::SameFileObject(dir.c_str(), root)) {
      return depth > 0 || std::string_view(name).rfind(".mailsift", 0) == 0 || IsStoreFileName(name.c_str());
    }
    std::string up = dir + "/..";
    if (platform::SameFileObject(dir.c_str(), up.c_str())) return false;  // the top
    dir = up;
  }
  return false;
}
