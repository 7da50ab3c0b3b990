// The pattern cache of header(): compiled patterns by their text. A script names a few
// patterns and tests them many times, so the search is a scan from the one used last; a
// script that makes endless distinct patterns (built with strf) is held to kKeptPatterns,
// the oldest giving way.
#include "store/header_pattern.h"

#include <regex.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

struct HeaderPattern {
  std::string text;
  regex_t compiled;
  bool ready = false;  // compiled holds a pattern to free
  HeaderPattern() = default;
  HeaderPattern(const HeaderPattern&) = delete;
  HeaderPattern& operator=(const HeaderPattern&) = delete;
  ~HeaderPattern() {
    if (ready) regfree(&compiled);
  }
};

namespace {

constexpr size_t kKeptPatterns = 256;

struct PatternCache {
  std::vector<std::unique_ptr<HeaderPattern>> entries;
  size_t last = 0;        // the entry found or made most recently
  size_t nextVictim = 0;  // the entry a new pattern replaces once the cache is full
};

PatternCache gPatterns;
char gError[256];

const HeaderPattern* Compile(std::string_view text) {
  auto pattern = std::make_unique<HeaderPattern>();
  pattern->text.assign(text);
  int rc = regcomp(&pattern->compiled, pattern->text.c_str(), REG_EXTENDED | REG_ICASE | REG_NOSUB);
  if (rc != 0) {
    regerror(rc, &pattern->compiled, gError, sizeof gError);
    return nullptr;  // a failed regcomp leaves nothing to free
  }
  pattern->ready = true;
  PatternCache& c = gPatterns;
  if (c.entries.size() < kKeptPatterns) {
    c.entries.push_back(std::move(pattern));
    c.last = c.entries.size() - 1;
  } else {
    c.entries[c.nextVictim] = std::move(pattern);
    c.last = c.nextVictim;
    c.nextVictim = (c.nextVictim + 1) % kKeptPatterns;
  }
  return c.entries[c.last].get();
}

}  // namespace

const HeaderPattern* FindHeaderPattern(std::string_view pattern) {
  if (const void* nul = std::memchr(pattern.data(), '\0', pattern.size())) {
    pattern = pattern.substr(0, static_cast<size_t>(static_cast<const char*>(nul) - pattern.data()));
  }
  PatternCache& c = gPatterns;
  size_t n = c.entries.size();
  for (size_t k = 0; k < n; ++k) {
    size_t i = (c.last + k) % n;
    if (c.entries[i]->text == pattern) {
      c.last = i;
      return c.entries[i].get();
    }
  }
  return Compile(pattern);
}

const char* PatternError() { return gError; }

bool PatternMatches(const HeaderPattern* pattern, std::string_view text) {
#ifdef REG_STARTEND
  // The value's length bounds the match, so a zero byte in a decoded value ends nothing.
  regmatch_t range[1];
  range[0].rm_so = 0;
  range[0].rm_eo = static_cast<regoff_t>(text.size());
  return regexec(&pattern->compiled, text.data(), 1, range, REG_STARTEND) == 0;
#else
  std::string copy(text);
  return regexec(&pattern->compiled, copy.c_str(), 0, nullptr, 0) == 0;
#endif
}

void ReleaseHeaderPatterns() {
  gPatterns.entries.clear();
  gPatterns.last = 0;
  gPatterns.nextVictim = 0;
}
