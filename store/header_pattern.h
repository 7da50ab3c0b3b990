// The regular expressions of header(): POSIX extended syntax from the C library, matched
// without regard to ASCII letter case, on the bytes of a decoded (UTF-8) header value.
// Each distinct pattern is compiled once and kept until the process ends (the program
// runs one script a process); ReleaseHeaderPatterns frees them sooner.
#pragma once
#include <string_view>

struct HeaderPattern;

// The compiled pattern (the text up to its first zero byte), or nullptr when it does not
// compile; PatternError then gives the library's message.
const HeaderPattern* FindHeaderPattern(std::string_view pattern);
const char* PatternError();

bool PatternMatches(const HeaderPattern* pattern, std::string_view text);

// Frees every compiled pattern; later calls compile afresh.
void ReleaseHeaderPatterns();
