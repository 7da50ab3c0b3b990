// The lexical scanner over the raw script text. Each routine takes a position and returns
// the length of the construct there; running into the end of the text is a script error.
// "Advance" below means: step one character unless the current one is at the end.
// Each routine polls for interruption once as it starts rather than at every character:
// the poll is a flag test either way, and the loops stay free of volatile reads.
#include "engine/scanner.h"

#include <cstring>

#include "engine/script_error.h"
#include "platform/terminal.h"

volatile int gPollRequested = 0;

namespace {

inline unsigned char At(const char* p, uint32_t n) { return static_cast<unsigned char>(p[n]); }

// AtScriptEnd without the poll.
inline bool AtEnd(const char* p) { return p >= gRun.lastPosition; }

inline void Poll() {
  if (__builtin_expect(gPollRequested, 0)) PollInterrupt();
}

inline void Advance(const char* p, uint32_t& n) {
  if (!AtEnd(p + n)) ++n;
}

// Byte classes for the hottest loops, the same sets as char_classes.h.
// gap: white, "/", quote; bracket: "(" and ")"
enum : uint8_t { kWordClass = 1, kLetterClass = 2, kGapClass = 4, kBracketClass = 8 };

struct ClassTable {
  uint8_t bits[256];
};

constexpr ClassTable MakeClassTable() {
  ClassTable t{};
  for (int c = 0; c < 256; ++c) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    bool white = c == ' ' || (c >= '\t' && c <= '\r');
    if (letter || digit) t.bits[c] |= kWordClass;
    if (letter) t.bits[c] |= kLetterClass;
    if (white || c == '/' || c == '"') t.bits[c] |= kGapClass;
    if (c == '(' || c == ')') t.bits[c] |= kBracketClass;
  }
  return t;
}

constexpr ClassTable kClasses = MakeClassTable();

inline bool Has(unsigned char c, uint8_t mask) { return (kClasses.bits[c] & mask) != 0; }

// The run of characters of one class at p; ScanWord and ScanLetters differ only in it.
// Words are the most scanned construct, so the run polls once and then steps without it.
template <uint8_t kMask>
uint32_t ScanRun(const char* p) {
  if (!Has(At(p, 0), kMask)) return 0;
  Poll();
  const char* last = gRun.lastPosition;
  uint32_t n = p < last ? 1 : 0;
  while (p + n < last && Has(At(p, n), kMask)) ++n;
  if (p + n >= last) RaiseScriptError(ErrTextAtEof, p, n);
  return n;
}

// SkipBlank and SkipString where most positions hold neither: no call for those.
inline uint32_t BlankAt(const char* p) {
  if (IsBlankStart(At(p, 0))) return SkipBlank(p);
  gRun.lastBlankRun = 0;
  return 0;
}
inline uint32_t StringAt(const char* p) { return At(p, 0) == '"' ? SkipString(p) : 0; }

// Blanks, a quoted string, blanks: the step the balanced-group scanners take after each
// character, so that brackets inside quoted strings are not counted.
inline uint32_t SkipBlankStringBlank(const char* p) {
  if (!Has(At(p, 0), kGapClass)) {
    gRun.lastBlankRun = 0;
    return 0;
  }
  uint32_t n = BlankAt(p);
  n += StringAt(p + n);
  n += BlankAt(p + n);
  return n;
}

// Blanks, a call (or a bare word), blanks: how a block's text is passed over.
inline uint32_t SkipBlankCallBlank(const char* p) {
  uint32_t n = BlankAt(p);
  n += SkipCall(p + n);
  n += BlankAt(p + n);
  return n;
}

}  // namespace

void PollInterrupt() {
  if (gRun.stepBudget != 0) {
    gPollRequested = 1;  // every scanning step must come back here
    if (gRun.stepBudget > 1) --gRun.stepBudget;
    if (gRun.stepBudget == 1) {
      RaiseStatementError(ErrInterrupted);
      return;
    }
  } else {
    // Cleared before reading, so input that arrives meanwhile sets it again.
    gPollRequested = 0;
  }
  if (platform::TerminalEscPressed()) RaiseStatementError(ErrInterrupted);
}

namespace {

// SkipBlank from n on, where comments may come: the general loop.
__attribute__((noinline)) uint32_t SkipBlankAndComments(const char* p, uint32_t n) {
  const char* last = gRun.lastPosition;
  const bool comments = gRun.scanMode != 2;  // SkipComment leaves the mode alone
  unsigned char c;
  do {
    if (comments && At(p, n) == '/') n += SkipComment(p + n);
    while (IsWhite(At(p, n)) && p + n < last) ++n;
    c = At(p, n);
  } while ((IsWhite(c) || (comments && c == '/')) && p + n < last);
  gRun.lastBlankRun = n;
  return n;
}

}  // namespace

uint32_t SkipBlank(const char* p) {
  unsigned char c = At(p, 0);
  if (!IsBlankStart(c)) {
    gRun.lastBlankRun = 0;
    return 0;
  }
  Poll();
  uint32_t n = 0;
  if (c != '/') {
    // Nearly always white space alone, with no comment after it.
    const char* last = gRun.lastPosition;
    while (IsWhite(At(p, n)) && p + n < last) ++n;
    if (At(p, n) != '/' || gRun.scanMode == 2 || p + n >= last) {
      gRun.lastBlankRun = n;
      return n;
    }
  }
  return SkipBlankAndComments(p, n);
}

uint32_t SkipComment(const char* p) {
  if (At(p, 0) != '/') return 0;
  Poll();
  uint32_t n;
  if (!AtEnd(p + 1) && At(p, 1) == '*') {
    // "/**/" closes; in "/*/" the slash belongs to the opening.
    n = 2;
    do {
      Advance(p, n);
    } while (!(At(p, n - 1) == '*' && At(p, n) == '/') && !AtEnd(p + n));
  } else {
    // Any text up to the next slash; "//" is an empty comment.
    n = 0;
    do {
      Advance(p, n);
    } while (At(p, n) != '/' && !AtEnd(p + n));
  }
  if (AtEnd(p + n)) RaiseScriptError(ErrCommentAtEof, p, n);
  return n + 1;
}

uint32_t SkipString(const char* p) {
  if (At(p, 0) != '"') return 0;
  Poll();
  uint32_t n = 0;
  do {
    if (At(p, n) == '\\') {
      // The escaped character is always taken, so an escaped quote never ends the string.
      // This step may reach one past the last position: the text is followed by a zero.
      ++n;
      if (IsBlankStart(At(p, n))) n += SkipBlank(p + n);
    }
    Advance(p, n);
  } while (At(p, n) != '"' && !AtEnd(p + n));
  if (AtEnd(p + n)) RaiseScriptError(ErrQuotesAtEof, p, n);
  return n + 1;
}

uint32_t ScanWord(const char* p) { return ScanRun<kWordClass>(p); }

uint32_t ScanLetters(const char* p) { return ScanRun<kLetterClass>(p); }

uint32_t SkipCall(const char* p) {
  uint32_t n = ScanWord(p);
  if (At(p, n) != '(') return n;
  Poll();
  int32_t savedMode = gRun.scanMode;
  gRun.scanMode = 2;
  const char* last = gRun.lastPosition;
  int32_t depth = 1;
  unsigned char c;
  bool blanksLast = false;  // whether the latest step ended with a SkipBlank of its own
  do {
    if (p + n < last) ++n;
    // Characters that are neither blanks, quotes nor brackets only need stepping over.
    while (p + n < last && !Has(At(p, n), kGapClass | kBracketClass)) ++n;
    c = At(p, n);
    blanksLast = Has(c, kGapClass);
    if (blanksLast) {
      n += SkipBlankStringBlank(p + n);
      c = At(p, n);
    }
    if (c == '(') ++depth;
    else if (c == ')') --depth;
  } while (!(c == ')' && depth == 0) && p + n < last);
  if (!blanksLast) gRun.lastBlankRun = 0;
  gRun.scanMode = savedMode;
  if (p + n >= last) RaiseScriptError(ErrCommandAtEof, p, n);
  return n + 1;
}

uint32_t SkipBrackets(const char* p) {
  Poll();
  int32_t depth = 0;
  uint32_t n = 0;
  do {
    if (At(p, n) == '[') ++depth;
    else if (At(p, n) == ']') --depth;
    Advance(p, n);
  } while (depth != 0 && !AtEnd(p + n));
  return n;
}

uint32_t SkipExpression(const char* p) {
  Poll();
  int32_t depth = 0;
  uint32_t n = 0;
  unsigned char c;
  do {
    if (At(p, n) == '(') ++depth;
    else if (At(p, n) == ')') --depth;
    Advance(p, n);
    n += SkipBlankStringBlank(p + n);
    c = At(p, n);
  } while (!(depth == 0 && (c == ',' || c == ')' || c == ']')) && !AtEnd(p + n));
  if (AtEnd(p + n)) RaiseStatementError(ErrExpressionAtEof);
  return n;
}

uint32_t ScanArgument(const char* p, int32_t* kind) {
  *kind = NoArg;
  unsigned char c = At(p, 0);
  if (c == ',' || c == ')') return 0;
  uint32_t n;
  if (c == '"') {
    *kind = QuotedArg;
    n = SkipString(p);
    n += SkipBlank(p + n);
  } else if (IsLetterChar(c) && At(p, ScanLetters(p)) == '(') {
    // Only a name of letters and underscores is a call here.
    *kind = CommandArg;
    n = SkipCall(p);
    n += SkipBlank(p + n);
  } else if (IsWordChar(c)) {
    *kind = NameArg;
    n = ScanWord(p);
    if (At(p, n) == '[') n += SkipBrackets(p + n);
    n += SkipBlank(p + n);
  } else if (c == '(' || IsOperatorStart(c)) {
    *kind = ExpressionArg;
    n = SkipExpression(p);
    n += SkipBlank(p + n);
    return n;
  } else {
    RaiseScriptError(ErrSyntax, p, 1);
    return 0;
  }
  if (IsOperatorStart(At(p, n))) {
    *kind = ExpressionArg;
    n += SkipExpression(p + n);
    n += SkipBlank(p + n);
  }
  return n;
}

uint32_t ScanOperand(const char* p, int32_t* kind) {
  Poll();
  unsigned char c = At(p, 0);
  if (c == ',' || c == ')') return 0;
  uint32_t n;
  if (c == '"') {
    *kind = QuotedArg;
    n = SkipString(p);
    n += SkipBlank(p + n);
  } else if (uint32_t word = ScanWord(p); At(p, word) == '(') {
    // Unlike ScanArgument: names with digits, and a bare "(", are calls here.
    *kind = CommandArg;
    n = SkipCall(p);
    n += SkipBlank(p + n);
  } else if (IsWordChar(c)) {
    *kind = NameArg;
    n = word;
    if (At(p, n) == '[') n += SkipBrackets(p + n);
    n += SkipBlank(p + n);
  } else {
    RaiseScriptError(ErrSyntax, p, 1);
    return 0;
  }
  if (AtEnd(p + n)) RaiseScriptError(ErrArgumentAtEof, gRun.current->text, n);
  return n;
}

uint32_t ScanStatementHeader(const char* p) {
  Poll();
  int32_t savedMode = gRun.scanMode;
  CommandRecord* record = gRun.current;
  uint32_t n = ScanWord(p);
  record->text = p;
  record->nameLength = n;
  record->length = n;  // what an error shows until the header is complete
  if (At(p, n) != '(') RaiseStatementError(ErrNoParameters);
  gRun.scanMode = 2;
  uint32_t i = 0;
  do {
    Advance(p, n);  // over "(" or the separator, which may be any character
    n += SkipBlank(p + n);
    ArgumentSlot* slot = &record->args[i];
    slot->text = p + n;
    uint32_t r = ScanArgument(p + n, &slot->kind);
    n += r;
    // An empty argument has no trailing blanks of its own: the run belongs to the separator.
    slot->length = r > gRun.lastBlankRun ? r - gRun.lastBlankRun : 0;
    if (slot->kind != NoArg) ++i;  // an empty argument's slot is reused
  } while (At(p, n) != ')' && i < kMaxArguments && !AtEnd(p + n));
  gRun.scanMode = savedMode;
  record->argCount = i;
  if (AtEnd(p + n)) RaiseScriptError(ErrCommandAtEof, p, n);
  record->length = n + 1;
  return n + 1;
}

uint32_t SkipBlock(const char* p) {
  Poll();
  uint32_t n = 0;
  int32_t depth = 1;
  if (At(p, 0) != '{' && At(p, 0) != ';' && !AtEnd(p)) {
    // Words and calls may stand between a statement and its block.
    do {
      if (AtEnd(p + n)) RaiseStatementError(ErrBlockMissing);
      else ++n;
      n += SkipBlankCallBlank(p + n);
    } while (At(p, n) != '{' && At(p, n) != ';' && !AtEnd(p + n));
  }
  if (At(p, n) == ';') return n + 1;
  unsigned char c;
  do {
    Advance(p, n);
    n += SkipBlankCallBlank(p + n);
    c = At(p, n);
    if (c == '{') ++depth;
    else if (c == '}') --depth;
  } while (!(c == '}' && depth == 0) && !AtEnd(p + n));
  if (AtEnd(p + n)) RaiseStatementError(ErrBlockAtEof);
  return n + 1;
}

uint32_t FindChar(const char* text, uint32_t length, char c) {
  const void* found = std::memchr(text, c, length);
  return found ? static_cast<uint32_t>(static_cast<const char*>(found) - text) : length;
}
