// The one name comparison of the program: equal length, then equal bytes, case-sensitive.
#include <cstring>

#include "values/text_span.h"

int KeywordMatch(const char* text, uint32_t textLength, const char* keyword, uint32_t keywordLength) {
  return textLength == keywordLength && (textLength == 0 || std::memcmp(text, keyword, textLength) == 0);
}
