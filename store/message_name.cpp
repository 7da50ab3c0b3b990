// The plain-name rule for message file names.
#include "store/message_name.h"

#include <cstring>

#include "platform/dir_search.h"
#include "platform/files.h"

// Tells which names a message file may not have; the refusal first rules out anything but a plain
// file name, then the reserved names.
bool IsStoreFileName(const char* name) {
  static const char* const kOwn[] = {"folder.bag", "folder.ini", "acct.ini", ".mailsift.journal"};
  for (const char* own : kOwn) {
    // Equal lengths are required too, so a match cannot come from a longer or shorter name.
    if (platform::WildcardMatch(own, name) && std::strlen(own) == std::strlen(name)) return true;
  }
  return platform::IsTemporaryName(name);
}

const char* MessageNameRefusal(const char* name) {
  if (name[0] == '\0') return "empty message name\n";
  if (std::strpbrk(name, "/\\") || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
    return "not a message file name\n";
  }
  if (IsStoreFileName(name)) return "a file of the store, not a message\n";
  return nullptr;
}
