// Account and folder lookup: a path of stored names ("Work\Inbox") becomes the directory
// path of the matching account or folder directory. Directory names are never compared;
// each candidate directory's settings file says its name.
#include "store/account_lookup.h"

#include <cstring>

#include "platform/dir_search.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "store/paths.h"
#include "store/store_lines.h"

namespace {

constexpr size_t kNameCapacity = 255;  // stored names and spec components: 254 bytes and a NUL

char gAccountName[kNameCapacity];
char gFolderName[kNameCapacity];

using NameReader = const char* (*)(const char* dir);

// Closes the search on every way out of the lookup.
struct SearchHandle {
  platform::DirSearch* handle = nullptr;
  ~SearchHandle() { platform::FindClose(handle); }
};

// Reads up to size bytes from the start of the open file; fewer only at its end or on failure.
size_t ReadUpTo(platform::InputFile& file, char* buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    uint32_t code = platform::kOk;
    size_t n = file.Read(buffer + got, size - got, &code);
    if (n == 0 || code != platform::kOk) break;
    got += n;
  }
  return got;
}

// The one algorithm behind FindAccount and FindFolder. The search pattern and every
// candidate are held to kPathCapacity - 1 characters: a longer one is never searched or read.
int FindNamedDirectory(char* path, size_t capacity, const char* name, const char* pattern,
                       NameReader readName) {
  size_t base = std::strlen(path);
  if (std::strlen(name) >= kNameCapacity) return 0;  // no stored name is that long
  char candidate[kPathCapacity];
  if (base + 1 + std::strlen(pattern) >= kPathCapacity) return 0;
  std::memcpy(candidate, path, base);
  candidate[base] = '/';
  std::strcpy(candidate + base + 1, pattern);

  SearchHandle search;
  platform::FindRecord entry{};
  uint32_t code = platform::FindFirst(candidate, platform::kAttrDirectories, &search.handle, &entry);
  for (; code == platform::kOk; code = platform::FindNext(search.handle, &entry)) {
    size_t entryLength = strnlen(entry.name, sizeof entry.name);
    size_t length = base + 1 + entryLength;
    if (entryLength == sizeof entry.name || length >= kPathCapacity || length >= capacity) continue;
    std::memcpy(candidate + base + 1, entry.name, entryLength);
    candidate[length] = '\0';
    if (std::strcmp(readName(candidate), name) == 0) {
      std::memcpy(path, candidate, length + 1);
      return 1;
    }
  }
  return 0;
}

}  // namespace

int ResolveStorePath(char* path, size_t capacity, const char* spec) {
  char component[kNameCapacity + 1];
  bool first = true;
  do {
    if (*spec == '\\') ++spec;
    size_t length = std::strcspn(spec, "\\");
    // A component too long for any stored name still ends the walk with no match,
    // rather than being cut down to something that might match.
    if (length > kNameCapacity - 1) return 0;
    std::memcpy(component, spec, length);
    component[length] = '\0';
    spec += length;
    int found = first ? FindAccount(path, capacity, component) : FindFolder(path, capacity, component);
    if (!found) return 0;
    first = false;
  } while (*spec == '\\');
  return 1;
}

int FindAccount(char* path, size_t capacity, const char* name) {
  return FindNamedDirectory(path, capacity, name, "*.act", ReadAccountName);
}

int FindFolder(char* path, size_t capacity, const char* name) {
  return FindNamedDirectory(path, capacity, name, "*.fld", ReadFolderName);
}

// The text at byte offset 512 of ACCT.INI: one line of at most 254 bytes (its line feed
// kept, as a line read keeps it), up to the first NUL. Empty when the file is missing
// or shorter.
const char* ReadAccountName(const char* dir) {
  std::memset(gAccountName, 0, sizeof gAccountName);
  char iniPath[kPathCapacity];
  ComposePath(dir, "ACCT.INI", iniPath);
  platform::InputFile file;
  if (iniPath[0] == '\0' || file.Open(iniPath) != platform::kOk) return gAccountName;
  if (file.Seek(512) != platform::kOk) return gAccountName;
  size_t got = ReadUpTo(file, gAccountName, kNameCapacity - 1);
  const void* nl = std::memchr(gAccountName, '\n', got);
  if (nl) {
    size_t keep = static_cast<size_t>(static_cast<const char*>(nl) - gAccountName) + 1;
    std::memset(gAccountName + keep, 0, kNameCapacity - keep);
  }
  return gAccountName;
}

// The bytes of FOLDER.INI before its first 0xDE, at most 254 of them. A file without a
// 0xDE gives its whole content (cut at 254 bytes); an unreadable one the empty name.
const char* ReadFolderName(const char* dir) {
  std::memset(gFolderName, 0, sizeof gFolderName);
  char iniPath[kPathCapacity];
  ComposePath(dir, "FOLDER.INI", iniPath);
  platform::InputFile file;
  if (iniPath[0] == '\0' || file.Open(iniPath) != platform::kOk) return gFolderName;
  size_t got = ReadUpTo(file, gFolderName, kNameCapacity - 1);
  const void* sep = std::memchr(gFolderName, kFieldSeparator, got);
  if (sep) {
    size_t keep = static_cast<size_t>(static_cast<const char*>(sep) - gFolderName);
    std::memset(gFolderName + keep, 0, kNameCapacity - keep);
  }
  return gFolderName;
}
