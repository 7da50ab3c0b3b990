// Letter case without regard to locale: the program folds only the ASCII letters, so bytes
// 128 to 255 of store names and message headers always compare as they are.
#pragma once
#include <string>
#include <string_view>

namespace platform {

inline char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A copy of name with its ASCII letters folded.
inline std::string FoldName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = FoldCase(c);
  return folded;
}

// The same bytes once the ASCII letters are folded.
inline bool EqualFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

}  // namespace platform
