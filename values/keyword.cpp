// The one name comparison of the program: equal length, then equal bytes, case-sensitive.
#include <cstddef>

#include "values/text_span.h"

int KeywordMatch(const char* text, uint32_t textLength, const char* keyword, uint32_t keywordLength) {
  if (textLength != keywordLength) return 0;
  // Names and keywords are short: a byte loop is cheaper than a call to compare them.
  for (uint32_t i = 0; i < textLength; ++i) {
    if (text[i] != keyword[i]) return 0;
  }
  return 1;
}
