// File identity by device and inode, for the store's "same folder" test.
#include "platform/file_identity.h"

#include <sys/stat.h>

#include <string>

#include "platform/path_resolve.h"

namespace platform {

bool SameFileObject(const char* a, const char* b) {
  std::string ra = ResolvePath(a);
  std::string rb = ResolvePath(b);
  struct stat sa {};
  struct stat sb {};
  if (stat(ra.c_str(), &sa) == 0 && stat(rb.c_str(), &sb) == 0) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  while (ra.size() > 1 && ra.back() == '/') ra.pop_back();
  while (rb.size() > 1 && rb.back() == '/') rb.pop_back();
  return ra == rb;
}

}  // namespace platform
