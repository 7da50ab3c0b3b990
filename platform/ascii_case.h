// Letter case without regard to locale: the program folds only the ASCII letters, so bytes
// 128 to 255 of store names and message headers always compare as they are.
#pragma once

namespace platform {

inline char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace platform
