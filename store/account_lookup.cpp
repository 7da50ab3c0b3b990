// Account and folder lookup: a path of stored names ("Work\Inbox") becomes the directory
// path of the matching account or folder directory. Directory names are never compared;
// each candidate directory's settings file says its name.
#include "store/account_lookup.h"

#include <cstring>

#include "platform/dir_search.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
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

// Reads up to size bytes of the open file; fewer only at its end or on failure.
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
    // A backslash in a directory's name would be taken as a separator wherever the path
    // is used: the path would lead somewhere else, perhaps outside the store.
    if (std::memchr(entry.name, '\\', entryLength) != nullptr) continue;
    std::memcpy(candidate + base + 1, entry.name, entryLength);
    candidate[length] = '\0';
    if (std::strcmp(readName(candidate), name) == 0) {
      std::memcpy(path, candidate, length + 1);
      return 1;
    }
  }
  return 0;
}

// Reads a stored name into the zero-filled buffer name (kNameCapacity bytes): at most 254
// bytes of dir's file iniName from byte offset on, cut at the first stop byte, which stays
// in the name when keepStop. Empty when the file cannot be read or is shorter than offset.
const char* ReadStoredName(const char* dir, const char* iniName, uint64_t offset, char stop,
                           bool keepStop, char* name) {
  std::memset(name, 0, kNameCapacity);
  char iniPath[kPathCapacity];
  ComposePath(dir, iniName, iniPath);
  platform::InputFile file;
  if (iniPath[0] == '\0' || file.Open(iniPath) != platform::kOk) return name;
  if (offset != 0 && file.Seek(offset) != platform::kOk) return name;
  size_t got = ReadUpTo(file, name, kNameCapacity - 1);
  if (const void* at = std::memchr(name, stop, got)) {
    size_t keep = static_cast<size_t>(static_cast<const char*>(at) - name) + (keepStop ? 1 : 0);
    std::memset(name + keep, 0, kNameCapacity - keep);
  }
  return name;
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

// The text at byte offset 512 of ACCT.INI: one line (its line feed kept, as a line read
// keeps it), up to the first NUL.
const char* ReadAccountName(const char* dir) {
  return ReadStoredName(dir, "ACCT.INI", 512, '\n', true, gAccountName);
}

// The bytes of FOLDER.INI before its first 0xDE. A file without a 0xDE in its first 254
// bytes gives those bytes; an unreadable one the empty name.
const char* ReadFolderName(const char* dir) {
  return ReadStoredName(dir, "FOLDER.INI", 0, kFieldSeparator, false, gFolderName);
}
