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

// What the C library's compiler does with a pattern, sized before it runs, so that a
// pattern that would take the machine's memory or seconds of time is refused instead:
// - It copies a repeated part once for each repetition it stands for ("a+" as "aa*",
//   "a{1,9}" nine times), so nested repetitions grow its tree exponentially: "x" and
//   fifty "+" take more memory than the machine has. The tree is held to
//   kMostPatternNodes nodes.
// - For every node it finds the nodes reachable without reading a character. Along a
//   stretch of parts that may match nothing ("a?" a thousand times, or "x{0,9000}", whose
//   copies nest) that takes time quadratic in the stretch's length: the pairs of such
//   parts are held to kMostStretchWork.
// - A loop around a part that may match nothing ("(x?)*", "x?+") makes every node inside
//   reach every other, and loops of that kind inside each other ("x?++++++++++") take
//   seconds: the nodes inside such loops are held to kMostEmptyLoopNodes, far above what
//   a pattern written to match a header needs.
// Each bound stands for a compile of some tens of milliseconds at most.
constexpr size_t kMostPatternNodes = 20000;
constexpr size_t kMostStretchWork = 2000000;
constexpr size_t kMostEmptyLoopNodes = 256;

// A part of a pattern as the compiler builds it.
struct PatternPart {
  size_t nodes = 0;
  bool empty = false;         // it may match nothing
  size_t stretch = 0;         // when empty: the parts in a row that may match nothing it ends with
  size_t stretchWork = 0;     // the pairs of parts along its stretches
  size_t emptyLoopNodes = 0;  // the nodes inside its loops around parts that may match nothing
};

struct PatternSizer {
  std::string_view text;
  size_t at = 0;

  static constexpr size_t kCap = kMostStretchWork + 1;
  static size_t Cap(size_t n) { return n > kCap ? kCap : n; }
  static size_t Product(size_t a, size_t b) { return a != 0 && b > kCap / a ? kCap : Cap(a * b); }
  // The pairs among n parts in a row, counted generously.
  static size_t Pairs(size_t n) { return Product(n, (n + 1) / 2); }
  static bool TooMuch(const PatternPart& p) {
    return p.nodes > kMostPatternNodes || p.stretchWork > kMostStretchWork || p.emptyLoopNodes > kMostEmptyLoopNodes;
  }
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

  // An interval "{n}", "{n,}" or "{n,m}" at the position: the least and the most
  // repetitions it asks for, and whether it has no most.
  bool Interval(size_t* least, size_t* most, bool* open) {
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
    *least = first;
    *open = comma && !lastDigits;
    *most = (comma && lastDigits) ? std::max(first, last) : first;
    return true;
  }

  // part repeated by the operator at the position, if there is one.
  bool Repeat(PatternPart* part) {
    PatternPart p = *part;
    size_t least = 0, most = 0;
    bool open = false;
    char c = text[at];
    if (c == '?' || c == '*') {
      ++at;
      p.nodes = Cap(p.nodes + 1);
      if (c == '*' && part->empty) p.emptyLoopNodes = Cap(p.emptyLoopNodes + part->nodes);
      if (!part->empty) p.stretch = 1;
      p.empty = true;
    } else if (c == '+') {
      // The part, then a loop around a copy of it.
      ++at;
      p.nodes = Cap(p.nodes * 2 + 1);
      p.stretchWork = Product(p.stretchWork, 2);
      p.emptyLoopNodes = Cap(Product(p.emptyLoopNodes, 2) + (part->empty ? part->nodes : 0));
    } else if (c == '{' && Interval(&least, &most, &open)) {
      // Copies in a row, a loop around the last one when the interval has no most; the
      // copies past the least nest, each one optional.
      size_t copies = std::max<size_t>(open ? least + 1 : most, 1);
      p.nodes = Cap(Product(p.nodes, copies + 1) + 1);
      p.emptyLoopNodes = Cap(Product(p.emptyLoopNodes, copies) + (open && part->empty ? part->nodes : 0));
      size_t row = part->empty ? Product(part->stretch, copies) : (open ? 1 : copies - std::min(least, copies));
      p.stretchWork = Cap(Product(p.stretchWork, copies) + Pairs(row));
      if (part->empty || least == 0) {
        p.empty = true;
        p.stretch = std::max<size_t>(row, 1);
      }
    } else {
      return false;
    }
    *part = p;
    return true;
  }

  // Alternatives up to a ")" at this depth or the end.
  PatternPart Alternatives(int depth) {
    PatternPart all, branch;
    branch.empty = true;
    auto addBranch = [&] {
      all.nodes = Cap(all.nodes + branch.nodes + 1);
      all.stretchWork = Cap(all.stretchWork + branch.stretchWork);
      all.emptyLoopNodes = Cap(all.emptyLoopNodes + branch.emptyLoopNodes);
      if (branch.empty) all.stretch = std::max(all.stretch, std::max<size_t>(branch.stretch, 1));
      all.empty = all.empty || branch.empty;
    };
    while (More() && !TooMuch(branch)) {
      char c = text[at];
      if (c == ')' && depth > 0) break;
      if (c == '|') {
        ++at;
        addBranch();
        branch = PatternPart{};
        branch.empty = true;
        continue;
      }
      PatternPart atom;
      atom.nodes = 1;
      if (c == '(') {
        ++at;
        atom = Alternatives(depth + 1);
        atom.nodes = Cap(atom.nodes + 1);
        if (More()) ++at;  // the ")"
      } else if (c == '[') {
        SkipBracket();
      } else if (c == '\\') {
        at = std::min(text.size(), at + 2);
      } else {
        ++at;
      }
      while (More() && Repeat(&atom)) {
      }
      // A part that may match nothing lengthens the stretch the branch ends with: every
      // part of the stretch reaches each one after it.
      if (atom.empty) {
        branch.stretchWork = Cap(branch.stretchWork + Product(branch.stretch, atom.stretch));
        branch.stretch = Cap(branch.stretch + atom.stretch);
      } else {
        branch.stretch = 0;
      }
      branch.nodes = Cap(branch.nodes + atom.nodes);
      branch.stretchWork = Cap(branch.stretchWork + atom.stretchWork);
      branch.emptyLoopNodes = Cap(branch.emptyLoopNodes + atom.emptyLoopNodes);
      branch.empty = branch.empty && atom.empty;
    }
    addBranch();
    return all;
  }
};

bool TooComplex(std::string_view text) {
  PatternSizer sizer{text};
  return PatternSizer::TooMuch(sizer.Alternatives(0));
}

const HeaderPattern* Compile(std::string_view text) {
  if (TooComplex(text)) {
    std::snprintf(gError, sizeof gError, "repetitions too many or nested too deeply");
    return nullptr;
  }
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
