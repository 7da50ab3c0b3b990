// The pattern cache of header(): compiled patterns by their text. A script names a few
// patterns and tests them many times, so the search is a scan from the one used last; a
// script that makes endless distinct patterns (built with strf) is held to kKeptPatterns,
// the oldest giving way.
#include "store/header_pattern.h"

#include <regex.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/system_error.h"
#include "platform/timed_probe.h"
#include "platform/utf8_locale.h"

struct HeaderPattern {
  std::string text;
  int flags = 0;
  regex_t compiled;
  bool ready = false;  // compiled holds a pattern to free
  // A pattern of ordinary ASCII characters only (escaped ones among them), maybe anchored
  // at either end, matches an ASCII text where that text, letter case ignored, stands:
  // literal holds it lower-cased; literal empty: the pattern is no such one.
  std::string literal;
  bool atStart = false, atEnd = false;
  HeaderPattern() = default;
  HeaderPattern(const HeaderPattern&) = delete;
  HeaderPattern& operator=(const HeaderPattern&) = delete;
  ~HeaderPattern() {
    if (ready) regfree(&compiled);
  }
};

namespace {

constexpr size_t kKeptPatterns = 256;

// The process's compiled patterns (a caller may hold one to the process's end), and the
// text of the last pattern that did not compile.
struct PatternCache {
  std::vector<std::unique_ptr<HeaderPattern>> entries;
  size_t last = 0;        // the entry found or made most recently
  size_t nextVictim = 0;  // the entry a new pattern replaces once the cache is full
  uint64_t freed = 0;     // how many times kept patterns were freed (PatternsFreed)
  char error[256];
};

PatternCache gPatterns;

// The C library's compiler copies a repeated part once for each repetition it stands
// for ("a+" as "aa*", "a{1,9}" nine times), so nested repetitions grow its tree
// exponentially: "x" and fifty "+" take more memory than the machine has. A pattern is
// sized the same way first and refused above kMostPatternNodes.
constexpr size_t kMostPatternNodes = 20000;
// Groups deeper than this are refused before they are sized (the sizer descends once per
// group, and so does the compiler).
constexpr int kMostGroupDepth = 200;  // named in the refusal

struct PatternSizer {
  std::string_view text;
  size_t at = 0;
  bool backReference = false;  // \1 to \9 outside a bracket expression
  bool tooDeep = false;        // a group inside more than kMostGroupDepth others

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
        if (depth >= kMostGroupDepth) {
          tooDeep = true;
          at = text.size();
          return total;
        }
        ++at;
        atom = Cap(1 + Alternatives(depth + 1));
        if (More()) ++at;  // the ")"
      } else if (c == '[') {
        SkipBracket();
      } else if (c == '\\') {
        if (at + 1 < text.size() && text[at + 1] >= '1' && text[at + 1] <= '9') backReference = true;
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

// Why a pattern is refused before it is compiled, or nullptr. Back-references are no part
// of POSIX extended expressions, and the C library's matching of them takes time
// exponential in the text ("(a*)*\1b" on two hundred letters takes seconds); without
// them a match takes time bounded by the text's length times the pattern's size.
const char* Refusal(std::string_view text) {
  PatternSizer sizer{text};
  size_t nodes = sizer.Alternatives(0);
  if (sizer.tooDeep) return "groups nested more than 200 deep";
  if (nodes > kMostPatternNodes) return "repetitions nested too deeply";
  if (sizer.backReference) return "back-references (\\1 to \\9) are not part of extended patterns";
  return nullptr;
}

// A pattern of that size may still take the compiler seconds or minutes: for every node
// it finds the nodes reachable without reading a character, and loops around parts that
// may match nothing, word-boundary anchors among them and long runs of optional parts make
// that work grow steeply ("(\\b(a?)*\\b){7}", thirty-odd characters, takes a second). No
// bound on the text tells all such patterns apart, so the compile is first tried in a
// child process given kCompileMilliseconds of processor time; patterns written to match
// header fields compile in microseconds.
constexpr unsigned kCompileMilliseconds = 250;

constexpr int kHeaderFlags = REG_EXTENDED | REG_ICASE | REG_NOSUB;
constexpr int kBodyFlags = kHeaderFlags | REG_NEWLINE;

// Patterns are compiled and matched in a UTF-8 locale, so that ".", bracket expressions
// and counts take whole characters and letter case is folded beyond a to z.
void CompileProbe(const void* pattern) {
  const HeaderPattern* p = static_cast<const HeaderPattern*>(pattern);
  platform::Utf8CharacterScope utf8;
  regex_t compiled;
  if (regcomp(&compiled, p->text.c_str(), p->flags) == 0) regfree(&compiled);
}

// The characters a pattern may hold for its literal form: everything printable in ASCII
// but the operators of extended expressions; after a backslash only an operator, which
// then stands for itself (other escapes are the library's own classes and anchors).
bool PlainCharacter(char c) {
  return c >= ' ' && c <= '~' && std::strchr(".[]\\()*+?{}|^$", c) == nullptr;
}

void FindLiteral(HeaderPattern* p) {
  if (p->flags != kHeaderFlags) return;
  std::string_view t = p->text;
  std::string literal;
  bool atStart = !t.empty() && t.front() == '^';
  size_t i = atStart ? 1 : 0;
  bool atEnd = false;
  while (i < t.size()) {
    char c = t[i];
    if (c == '\\' && i + 1 < t.size() && std::strchr(".[]\\()*+?|^$", t[i + 1]) != nullptr) {
      literal.push_back(t[i + 1]);
      i += 2;
    } else if (c == '$' && i + 1 == t.size()) {
      atEnd = true;
      ++i;
    } else if (PlainCharacter(c)) {
      literal.push_back(c);
      ++i;
    } else {
      return;
    }
  }
  for (char& c : literal) c = platform::FoldCase(c);
  p->literal = std::move(literal);
  p->atStart = atStart;
  p->atEnd = atEnd;
}

// A short pattern of plain characters and escaped operators, anchored or not, is a chain
// of single characters: its compile takes microseconds whatever it holds, and needs no
// trial in a child process.
constexpr size_t kLongestPlainPattern = 256;

bool PlainPattern(std::string_view t) {
  if (t.size() > kLongestPlainPattern) return false;
  size_t i = !t.empty() && t.front() == '^' ? 1 : 0;
  while (i < t.size()) {
    char c = t[i];
    if (c == '\\' && i + 1 < t.size() && std::strchr(".[]\\()*+?|^$", t[i + 1]) != nullptr) {
      i += 2;
    } else if ((c == '$' && i + 1 == t.size()) || PlainCharacter(c)) {
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

const HeaderPattern* Compile(std::string_view text, int flags) {
  if (const char* why = Refusal(text)) {
    std::snprintf(gPatterns.error, sizeof gPatterns.error, "%s", why);
    return nullptr;
  }
  auto pattern = std::make_unique<HeaderPattern>();
  pattern->text.assign(text);
  pattern->flags = flags;
  // Where no child can be made, the compile goes ahead as it would without the trial.
  if (!PlainPattern(text) && platform::RunTimedProbe(CompileProbe, pattern.get(), kCompileMilliseconds) ==
      platform::ProbeOutcome::OverTime) {
    std::snprintf(gPatterns.error, sizeof gPatterns.error, "pattern too costly to compile");
    return nullptr;
  }
  platform::Utf8CharacterScope utf8;
  int rc = regcomp(&pattern->compiled, pattern->text.c_str(), flags);
  if (rc != 0) {
    regerror(rc, &pattern->compiled, gPatterns.error, sizeof gPatterns.error);
    return nullptr;  // a failed regcomp leaves nothing to free
  }
  pattern->ready = true;
  FindLiteral(pattern.get());
  PatternCache& c = gPatterns;
  if (c.entries.size() < kKeptPatterns) {
    c.entries.push_back(std::move(pattern));
    c.last = c.entries.size() - 1;
  } else {
    ++gPatterns.freed;
    c.entries[c.nextVictim] = std::move(pattern);
    c.last = c.nextVictim;
    c.nextVictim = (c.nextVictim + 1) % kKeptPatterns;
  }
  return c.entries[c.last].get();
}

}  // namespace

namespace {

// The kept pattern of that text, from the one used last on; nullptr when there is none.
const HeaderPattern* KeptPattern(std::string_view pattern, int flags) {
  PatternCache& c = gPatterns;
  size_t n = c.entries.size();
  size_t i = c.last < n ? c.last : 0;
  for (size_t k = 0; k < n; ++k) {
    const HeaderPattern& p = *c.entries[i];
    if (p.flags == flags && p.text == pattern) {
      c.last = i;
      return &p;
    }
    if (++i == n) i = 0;
  }
  return nullptr;
}

const HeaderPattern* FindPattern(std::string_view pattern, int flags) {
  // A kept text holds no zero byte: one with a zero byte is looked up by its text up to it.
  if (const HeaderPattern* p = KeptPattern(pattern, flags)) return p;
  if (const void* nul = std::memchr(pattern.data(), '\0', pattern.size())) {
    pattern = pattern.substr(0, static_cast<size_t>(static_cast<const char*>(nul) - pattern.data()));
    if (const HeaderPattern* p = KeptPattern(pattern, flags)) return p;
  }
  return Compile(pattern, flags);
}

}  // namespace

const HeaderPattern* FindHeaderPattern(std::string_view pattern) { return FindPattern(pattern, kHeaderFlags); }

const HeaderPattern* FindBodyPattern(std::string_view pattern) { return FindPattern(pattern, kBodyFlags); }

const char* PatternError() { return gPatterns.error; }

namespace {

// A match over a text this long may take the library seconds or minutes (its search tries
// every start with a scan to the end, "(aaa)+x" on a megabyte) while a termination signal
// waits: it is tried first under a bound, like a costly compile.
constexpr size_t kLongestQuickMatch = 16 * 1024;
constexpr unsigned kMatchMilliseconds = 1000;

bool Match(const HeaderPattern* pattern, std::string_view text) {
  platform::Utf8CharacterScope utf8;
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

struct MatchTrial {
  const HeaderPattern* pattern;
  std::string_view text;
};

void MatchProbe(const void* trial) {
  const MatchTrial* t = static_cast<const MatchTrial*>(trial);
  Match(t->pattern, t->text);
}

}  // namespace

namespace {

bool Ascii(std::string_view text) {
  // Eight bytes at a time, then the rest.
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

constexpr uint64_t kOnes = 0x0101010101010101ull;

// Eight ASCII bytes with their capital letters made small.
uint64_t FoldedWord(uint64_t word) {
  uint64_t atLeastA = word + kOnes * (0x80 - 'A');     // the high bit set from 'A' on
  uint64_t pastZ = word + kOnes * (0x80 - 'Z' - 1);    // the high bit set from after 'Z' on
  uint64_t capitals = atLeastA & ~pastZ & (kOnes * 0x80);
  return word | (capitals >> 2);  // 0x20 in each capital letter
}

// The high bit of each byte of word that is zero, and of no other.
uint64_t ZeroBytes(uint64_t word) {
  const uint64_t low7 = kOnes * 0x7F;
  return ~(((word & low7) + low7) | word | low7);
}

// Whether the ASCII bytes at text, capital letters made small, are those of lower.
bool SameFolded(const char* text, std::string_view lower) {
  const size_t n = lower.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, text + i, 8);
    std::memcpy(&b, lower.data() + i, 8);
    if (FoldedWord(a) != b) return false;
  }
  if (i < n && n >= 8) {  // the last eight bytes, over some already compared
    uint64_t a, b;
    std::memcpy(&a, text + n - 8, 8);
    std::memcpy(&b, lower.data() + n - 8, 8);
    return FoldedWord(a) == b;
  }
  for (; i < n; ++i) {
    if (platform::FoldCase(text[i]) != lower[i]) return false;
  }
  return true;
}

// The match of a literal pattern over an ASCII text, as the library gives it: beyond ASCII
// its letter case folding makes other characters equal to ASCII letters, so such texts go
// to the library.
bool LiteralMatches(const HeaderPattern* p, std::string_view text) {
  std::string_view lower = p->literal;
  if (text.size() < lower.size()) return false;
  size_t last = text.size() - lower.size();
  if (p->atStart) return (!p->atEnd || last == 0) && SameFolded(text.data(), lower);
  if (p->atEnd) return SameFolded(text.data() + last, lower);
  // The places of the literal's first character, eight bytes at a time, each tried in turn.
  const uint64_t first = kOnes * static_cast<unsigned char>(lower[0]);
  size_t i = 0;
  for (; i + 8 <= last + 1; i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    for (uint64_t at = ZeroBytes(FoldedWord(word) ^ first); at != 0; at &= at - 1) {
      if (SameFolded(text.data() + i + static_cast<size_t>(__builtin_ctzll(at) / 8), lower)) return true;
    }
  }
  for (; i <= last; ++i) {
    if (platform::FoldCase(text[i]) == lower[0] && SameFolded(text.data() + i, lower)) return true;
  }
  return false;
}

}  // namespace

bool PatternMatches(const HeaderPattern* pattern, std::string_view text) {
  if (!pattern->literal.empty() && Ascii(text)) return LiteralMatches(pattern, text);
  if (text.size() > kLongestQuickMatch) {
    MatchTrial trial{pattern, text};
    if (platform::RunTimedProbe(MatchProbe, &trial, kMatchMilliseconds) == platform::ProbeOutcome::OverTime) {
      PrintDiagnostic("warning: the pattern '%.80s' takes too long on a text of %zu bytes: no match",
                      pattern->text.c_str(), text.size());
      return false;
    }
  }
  return Match(pattern, text);
}

uint64_t PatternsFreed() { return gPatterns.freed; }

void ReleaseHeaderPatterns() {
  ++gPatterns.freed;
  gPatterns.entries.clear();
  gPatterns.last = 0;
  gPatterns.nextVictim = 0;
}
