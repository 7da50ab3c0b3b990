// body(): does the text of a message file match a pattern?
#pragma once
#include <cstddef>

struct HeaderPattern;

// Only the first kLongestBodyRead bytes of a message file are read and searched.
constexpr size_t kLongestBodyRead = 2 * 1024 * 1024;

// 1 when the text of the message file at path (see AppendMessageText) matches pattern,
// else 0. A file that cannot be opened prints "<path> - not found" and an empty line, and
// gives 0.
int SearchBody(const char* path, const HeaderPattern* pattern);
