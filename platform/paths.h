// The path toolkit: composing, cutting and testing paths. "/" and "\" both separate;
// where a separator is inserted, "/" is written. Every buffer holds kPathCapacity bytes.
#pragma once
#include <cstdint>

constexpr uint32_t kPathCapacity = 260;  // 259 characters and a zero byte

enum PathKind { Empty = 0, Drive = 1, Relative = 2, Bare = 3 };

// Both "/" and "\" separate path components.
inline bool IsSeparator(char c) { return c == '/' || c == '\\'; }

PathKind ClassifyPath(const char* name);
// out receives the composed path, or "" for an Empty name or a result over 259 characters.
char* ComposePath(const char* base, const char* name, char* out);
// out receives name in the directory of path, or "" for a path or result over 259
// characters.
char* SiblingPath(const char* path, const char* name, char* out);
char* CutLastComponent(char* path);
char* FolderIniPath(const char* dir, char* out);
char* FolderBagPath(const char* dir, char* out);
bool FileExists(const char* path);
uint32_t FileSize(const char* path);
