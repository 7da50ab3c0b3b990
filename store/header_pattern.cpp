// The pattern cache of header(): compiled patterns by their text. A script names a few
// patterns and tests them many times, so the search is a scan from the one used last; a
// script that makes endless distinct patterns (built with strf) is held to kKeptPatterns,
// the oldest giving way.
#include "store/header_pattern.h"

#include <regex.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/timed_probe.h"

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

// The C library's compiler copies a repeated part once for each repetition it stands
// for ("a+" as "aa*", "a{1,9}" nine times), so nested repetitions grow its tree
// exponentially: "x" and fifty "+" take more memory than the machine has. A pattern is
// sized the same way first and refused above kMostPatternNodes.
constexpr size_t kMostPatternNodes = 20000;

struct PatternSizer {
  std::string_view text;
  size_t at = 0;

  static size_t Cap(size_t n) { return n > kMostPatternNodes ? kMostPatternNodes + 1 : n; }
  bool More() const { return at < text.size(); }

  // A bracket expression from its "[" to its "]" (or the end of the text).
  void SkipBracket() {
    ++at;
    if (More() && text[at] == '^') ++at;
    if (More() && text[at] == ']') ++at;
    while (More() && text[at] != ']') {
      if (text[at] == '[' && at + 1 < text.size() && std::strchr(":.=", text[at + 1]) != nullptr) {
        char close = text[at + 1];
        at += 2;
        while (More() && !(text[at] == close && at + 1 < text.size() && text[at + 1] == ']')) ++at;
        at = std::min(text.size(), at + 2);
      } else {
        ++at;
      }
    }
    if (More()) ++at;
  }

  // An interval "{n}", "{n,}" or "{n,m}" at the position: the most repetitions it asks for.
  bool Interval(size_t* most) {
    size_t i = at + 1, first = 0, last = 0;
    bool digits = false, comma = false, lastDigits = false;
    for (; i < text.size() && text[i] != '}'; ++i) {
      char c = text[i];
      if (c >= '0' && c <= '9') {
        size_t& n = comma ? last : first;
        n = std::min<size_t>(n * 10 + static_cast<size_t>(c - '0'), kMostPatternNodes + 1);
        (comma ? lastDigits : digits) = true;
      } else if (c == ',' && !comma) {
        comma = true;
      } else {
        return false;
      }
    }
    if (i >= text.size() || !digits) return false;
    at = i + 1;
    *most = (comma && lastDigits) ? std::max(first, last) : first;
    return true;
  }

  // Alternatives up to a ")" at this depth or the end.
  size_t Alternatives(int depth) {
    size_t total = 0;
    while (More()) {
      char c = text[at];
      if (c == ')' && depth > 0) break;
      if (c == '|') {
        ++at;
        ++total;
        continue;
      }
      size_t atom = 1;
      if (c == '(') {
        ++at;
        atom = Cap(1 + Alternatives(depth + 1));
        if (More()) ++at;  // the ")"
      } else if (c == '[') {
        SkipBracket();
      } else if (c == '\\') {
        at = std::min(text.size(), at + 2);
      } else {
        ++at;
      }
      while (More()) {
        size_t most = 0;
        if (text[at] == '*' || text[at] == '?') {
          ++at;
          atom = Cap(atom + 1);
        } else if (text[at] == '+') {
          ++at;
          atom = Cap(atom * 2 + 1);
        } else if (text[at] == '{' && Interval(&most)) {
          atom = Cap(atom * (most + 1) + 1);
        } else {
          break;
        }
      }
      total = Cap(total + atom);
    }
    return total;
  }
};

bool TooComplex(std::string_view text) {
  PatternSizer sizer{text};
  return sizer.Alternatives(0) > kMostPatternNodes;
}

// A pattern of that size may still take the compiler seconds or minutes: for every node
// it finds the nodes reachable without reading a character, and loops around parts that
// may match nothing, word-boundary anchors among them and long runs of optional parts make
// that work grow steeply ("(\\b(a?)*\\b){7}", thirty-odd characters, takes a second). No
// bound on the text tells all such patterns apart, so the compile is first tried in a
// child process given kCompileMilliseconds of processor time; patterns written to match
// header fields compile in microseconds.
constexpr unsigned kCompileMilliseconds = 250;

constexpr int kCompileFlags = REG_EXTENDED | REG_ICASE | REG_NOSUB;

void CompileProbe(const void* text) {
  regex_t compiled;
  if (regcomp(&compiled, static_cast<const char*>(text), kCompileFlags) == 0) regfree(&compiled);
}

const HeaderPattern* Compile(std::string_view text) {
  if (TooComplex(text)) {
    std::snprintf(gError, sizeof gError, "repetitions nested too deeply");
    return nullptr;
  }
  auto pattern = std::make_unique<HeaderPattern>();
  pattern->text.assign(text);
  // Where no child can be made, the compile goes ahead as it would without the trial.
  if (platform::RunTimedProbe(CompileProbe, pattern->text.c_str(), kCompileMilliseconds) ==
      platform::ProbeOutcome::OverTime) {
    std::snprintf(gError, sizeof gError, "pattern too costly to compile");
    return nullptr;
  }
  int rc = regcomp(&pattern->compiled, pattern->text.c_str(), kCompileFlags);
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
