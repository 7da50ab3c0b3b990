// The regular expressions of header() and body(): POSIX extended syntax from the C
// library, compiled and matched in a UTF-8 locale, so that they match characters of a
// decoded (UTF-8) text, letter case ignored; back-references are refused.
// Each distinct pattern is compiled once and kept until the process ends (the program
// runs one script a process); ReleaseHeaderPatterns frees them sooner.
#pragma once
#include <cstdint>
#include <string_view>

struct HeaderPattern;

// The compiled pattern (the text up to its first zero byte), or nullptr when it does not
// compile; PatternError then gives the library's message.
const HeaderPattern* FindHeaderPattern(std::string_view pattern);
// The same for body(): "^" and "$" also match at line ends, and "." and "[^...]" never
// match a line end.
const HeaderPattern* FindBodyPattern(std::string_view pattern);
const char* PatternError();

// A text over 16 KiB is first matched in a child process under a second of processor
// time; a match that takes longer says so on standard error and counts as no match, so
// that no test holds a run up for long, and a termination signal takes effect soon.
bool PatternMatches(const HeaderPattern* pattern, std::string_view text);

// Frees every compiled pattern; later calls compile afresh.
void ReleaseHeaderPatterns();
// How many times kept patterns were freed (one giving way to a new one, or all of them): a
// pattern found earlier is still good while this count stays the same.
uint64_t PatternsFreed();
