// The "body" fuzz target: an input is a message file, read as body() reads it. Findings:
// a text longer than its bound, a text that is not UTF-8 though every byte that begins no
// character should have become U+FFFD.
#include <string>

#include "fuzz/fuzz_harness.h"
#include "store/header_pattern.h"
#include "store/mime_body.h"

namespace {

bool IsUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

std::string RunBodyInput(const uint8_t* data, size_t size) {
  std::string text;
  AppendMessageText(std::string_view(reinterpret_cast<const char*>(data), size), &text);
  if (text.size() > kLongestBodyText) return "the text is longer than its bound";
  // The text is cut at its bound, which may fall inside a character.
  std::string whole = text.size() == kLongestBodyText ? text.substr(0, text.size() - 3) : text;
  if (!IsUtf8(whole)) return "the text is not UTF-8";
  static const HeaderPattern* pattern = FindBodyPattern("^(re|fwd): .*[äöü]$");
  if (pattern != nullptr) PatternMatches(pattern, text);
  return std::string();
}

}  // namespace

MAILSIFT_FUZZ_TARGET(body, RunBodyInput);
