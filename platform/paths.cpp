// The path toolkit: classifying and composing paths ("/" and "\" both separate, "/" is
// what gets inserted), the path beside a file, cutting the last component, the folder
// files' paths, and the two file queries built on the directory search.
#include "platform/paths.h"

#include <cstring>

#include "platform/dir_search.h"
#include "platform/errors.h"

namespace {

constexpr size_t kMaxPathLength = kPathCapacity - 1;

bool StartsWithStep(const char* name, const char* dots) {
  size_t n = std::strlen(dots);
  return std::strncmp(name, dots, n) == 0 && IsSeparator(name[n]);
}

// out := head[0, headLength) "/" tail, or "" when that exceeds the path capacity.
void Join(const char* head, size_t headLength, const char* tail, char* out) {
  size_t tailLength = std::strlen(tail);
  if (headLength + 1 + tailLength > kMaxPathLength) {
    out[0] = '\0';
    return;
  }
  char joined[kPathCapacity];  // out may be the buffer that holds head
  std::memcpy(joined, head, headLength);
  joined[headLength] = '/';
  std::memcpy(joined + headLength + 1, tail, tailLength + 1);
  std::memcpy(out, joined, headLength + tailLength + 2);
}

// dir, "/", file; dir is copied first, so out may be the buffer that holds it.
char* FolderFilePath(const char* dir, const char* file, char* out) {
  char copy[kPathCapacity] = {};
  std::strncpy(copy, dir, kMaxPathLength);
  return ComposePath(copy, file, out);
}

uint32_t FindFirstFile(const char* path, platform::FindRecord* record, uint32_t attributes = platform::kAttrFiles) {
  std::memset(record, 0, sizeof *record);
  platform::DirSearch* search = nullptr;
  uint32_t rc = platform::FindFirst(path, attributes, &search, record);
  platform::FindClose(search);
  return rc;
}

}  // namespace

PathKind ClassifyPath(const char* name) {
  size_t length = std::strlen(name);
  if (length == 0 || (length == 2 && name[1] == ':')) return Empty;
  if (length > 2 && name[1] == ':') return Drive;
  if (name[0] == '.') return length <= 2 ? Empty : Relative;
  if (IsSeparator(name[length - 1])) return Empty;
  for (size_t i = 0; i + 1 < length; ++i) {
    if (IsSeparator(name[i])) return Relative;
  }
  return Bare;
}

char* ComposePath(const char* base, const char* name, char* out) {
  switch (ClassifyPath(name)) {
    case Empty:
      out[0] = '\0';
      return out;
    case Drive:
      if (std::strlen(name) > kMaxPathLength) {
        out[0] = '\0';
      } else {
        std::memmove(out, name, std::strlen(name) + 1);
      }
      return out;
    case Bare:
      Join(base, std::strlen(base), name, out);
      return out;
    case Relative:
      break;
  }
  if (IsSeparator(name[0])) {
    // Rooted: only a drive survives from the base.
    size_t kept = (std::strlen(base) >= 2 && base[1] == ':') ? 2 : 0;
    Join(base, kept, name + 1, out);
    return out;
  }
  while (StartsWithStep(name, ".")) name += 2;
  size_t kept = std::strlen(base);
  for (; StartsWithStep(name, ".."); name += 3) {
    if (kept == 0) continue;  // never above the start of the base
    --kept;
    while (kept > 0 && !IsSeparator(base[kept])) --kept;
  }
  Join(base, kept, name, out);
  return out;
}

char* SiblingPath(const char* path, const char* name, char* out) {
  if (std::strlen(path) > kMaxPathLength) {
    // Cut short, the path would end in another directory.
    out[0] = '\0';
    return out;
  }
  char dir[kPathCapacity] = {};
  std::strncpy(dir, path, kMaxPathLength);
  char* cut = nullptr;
  for (char* p = dir; *p; ++p) {
    if (IsSeparator(*p)) cut = p;
  }
  if (cut != nullptr) {
    *cut = '\0';
  } else {
    std::strcpy(dir, ".");  // a bare file name lies in the current directory
  }
  return ComposePath(dir, name, out);
}

char* CutLastComponent(char* path) {
  size_t length = std::strlen(path);
  for (size_t i = length; i > 0; --i) {
    if (IsSeparator(path[i - 1])) {
      path[i - 1] = '\0';
      return path;
    }
  }
  return path + length;  // the empty string at the path's end; the path is unchanged
}

char* FolderIniPath(const char* dir, char* out) { return FolderFilePath(dir, "folder.ini", out); }

char* FolderBagPath(const char* dir, char* out) { return FolderFilePath(dir, "folder.bag", out); }

bool FileExists(const char* path) {
  platform::FindRecord record;
  uint32_t rc = FindFirstFile(path, &record, platform::kAttrFiles | platform::kAttrNameOnly);  // no size needed
  return (rc == platform::kOk || rc == platform::kNoMoreFiles) && record.name[0] != '\0';
}

uint32_t FileSize(const char* path) {
  platform::FindRecord record;
  uint32_t rc = FindFirstFile(path, &record);
  return (rc == platform::kOk || rc == platform::kNoMoreFiles) ? record.fileSize : 0;
}
