// Finding account and folder directories by the names stored in their settings files.
#pragma once
#include <cstddef>

// path holds the start directory (capacity bytes) and becomes the matched directory.
int ResolveStorePath(char* path, size_t capacity, const char* spec);
int FindAccount(char* path, size_t capacity, const char* name);
int FindFolder(char* path, size_t capacity, const char* name);
const char* ReadAccountName(const char* dir);
const char* ReadFolderName(const char* dir);
