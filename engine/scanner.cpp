// The lexical scanner over the raw script text. Each routine takes a position and returns
// the length of the construct there; running into the end of the text is a script error.
// "Advance" below means: step one character unless the current one is at the end.
// Each routine polls for interruption once as it starts rather than at every character:
// the poll is a flag test either way, and the loops stay free of volatile reads.
#include "engine/scanner.h"

#include <cstring>

#include "engine/script_error.h"
#include "platform/terminal.h"

namespace {

inline unsigned char At(const char* p, uint32_t n) { return static_cast<unsigned char>(p[n]); }

// AtScriptEnd without the poll.
inline bool AtEnd(const char* p) { return p >= gRun.lastPosition; }

inline void Advance(const char* p, uint32_t& n) {
  if (!AtEnd(p + n)) ++n;
}

// The run of characters of one class at p; ScanWord and ScanLetters differ only in it.
// Words are the most scanned construct, so the run polls once and then steps without it.
// kPoll false: for routines that have polled as they started.
template <uint8_t kMask, bool kPoll = true>
inline uint32_t ScanRun(const char* p) {
  if (!HasClass(At(p, 0), kMask)) return 0;
  if (kPoll) PollIfRequested();
  const char* last = gRun.lastPosition;
  const char* q = p;
  if (q < last) ++q;
  while (q < last && HasClass(static_cast<unsigned char>(*q), kMask)) ++q;
  uint32_t n = static_cast<uint32_t>(q - p);
  if (q >= last) RaiseScriptError(ErrTextAtEof, p, n);
  return n;
}

// The first position from q on that holds a character of the class mask, or last. Four
// characters a step while they are all before last: one bound test for four tests of class.
template <uint8_t kMask>
inline const char* FindClass(const char* q, const char* last) {
  auto hit = [](const char* r) { return (kCharClasses.bits[static_cast<unsigned char>(*r)] & kMask) != 0; };
  while (last - q >= 4) {
    if (hit(q)) return q;
    if (hit(q + 1)) return q + 1;
    if (hit(q + 2)) return q + 2;
    if (hit(q + 3)) return q + 3;
    q += 4;
  }
  for (; q < last; ++q) {
    if (hit(q)) break;
  }
  return q;
}

// ScanWord at p once the run of letters has found `letters` characters there: a word goes on
// where its letters stop, so the letters need not be read again.
inline uint32_t ContinueWord(const char* p, uint32_t letters) {
  const char* last = gRun.lastPosition;
  uint32_t n = letters;
  while (p + n < last && IsWordChar(At(p, n))) ++n;
  if (p + n >= last) RaiseScriptError(ErrTextAtEof, p, n);
  return n;
}

// White space from q on, up to the last position: SkipBlank inside an argument list,
// where a slash is no comment, after the caller has polled.
inline const char* WhiteRun(const char* q, const char* last) {
  while (IsWhite(static_cast<unsigned char>(*q)) && q < last) ++q;
  return q;
}

// Blanks, a quoted string, blanks: the step the balanced-group scanners take after each
// character, so that brackets inside quoted strings are not counted.
inline uint32_t SkipBlankStringBlank(const char* p) {
  if (!HasClass(At(p, 0), kWhiteClass | kSlashClass | kQuoteClass)) return 0;
  uint32_t n = SkipBlankInline(p);
  if (At(p, n) == '"') n += SkipString(p + n);
  n += SkipBlankInline(p + n);
  return n;
}

// Blanks, a call (or a bare word), blanks: how a block's text is passed over.
inline uint32_t SkipBlankCallBlank(const char* p) {
  uint32_t n = SkipBlankInline(p);
  n += SkipCall(p + n);
  n += SkipBlankInline(p + n);
  return n;
}

}  // namespace

void PollInterrupt() {
  // Cleared before reading, so input that arrives meanwhile sets it again.
  gRun.pollRequested = 0;
  if (platform::TerminalEscPressed()) RaiseStatementError(ErrInterrupted);
}

void SpendStep() {
  if (gRun.stepBudget > 1) --gRun.stepBudget;
  if (gRun.stepBudget == 1) RaiseStatementError(ErrInterrupted);
}

namespace {

// SkipBlank from n on, where comments may come: the general loop.
__attribute__((noinline)) uint32_t SkipBlankAndComments(const char* p, uint32_t n) {
  const char* last = gRun.lastPosition;
  const bool comments = !InArgumentList();  // SkipComment leaves the mode alone
  unsigned char c;
  do {
    if (comments && At(p, n) == '/') n += SkipComment(p + n);
    while (IsWhite(At(p, n)) && p + n < last) ++n;
    c = At(p, n);
  } while ((IsWhite(c) || (comments && c == '/')) && p + n < last);
  return n;
}

}  // namespace

uint32_t SkipBlank(const char* p) { return SkipBlankInline(p); }

uint32_t SkipBlankRest(const char* p) {
  unsigned char c = At(p, 0);
  if (!IsBlankStart(c)) return 0;  // a slash in an argument list
  PollIfRequested();
  if (c == '/') return SkipBlankAndComments(p, 0);
  // Nearly always white space alone, with no comment after it.
  const char* last = gRun.lastPosition;
  const char* q = WhiteRun(p, last);
  uint32_t n = static_cast<uint32_t>(q - p);
  if (__builtin_expect(*q == '/', 0) && !InArgumentList() && q < last) return SkipBlankAndComments(p, n);
  return n;
}

uint32_t SkipComment(const char* p) {
  if (At(p, 0) != '/') return 0;
  PollIfRequested();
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
  PollIfRequested();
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

uint32_t SkipCall(const char* p) {
  uint32_t n = ScanWord(p);
  if (At(p, n) != '(') return n;
  PollIfRequested();
  ScanModeScope argumentList(ScanMode::Argument);  // no comments here: a blank is white space alone
  const char* last = gRun.lastPosition;
  const char* q = p + n;
  int32_t depth = 1;
  unsigned char c;
  do {
    if (q < last) ++q;
    // Characters that are neither blanks, quotes nor brackets only need stepping over.
    q = FindClass<kWhiteClass | kQuoteClass | kParenClass>(q, last);
    if (HasClass(static_cast<unsigned char>(*q), kWhiteClass | kQuoteClass)) {
      // Blanks, a quoted string, blanks; the bracket test is on the character after them.
      q = WhiteRun(q, last);
      if (*q == '"') q += SkipString(q);
      q = WhiteRun(q, last);
    }
    c = static_cast<unsigned char>(*q);
    if (c == '(') ++depth;
    else if (c == ')') --depth;
  } while (!(c == ')' && depth == 0) && q < last);
  n = static_cast<uint32_t>(q - p);
  if (q >= last) RaiseScriptError(ErrCommandAtEof, p, n);
  return n + 1;
}

uint32_t SkipBrackets(const char* p) {
  PollIfRequested();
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
  PollIfRequested();
  // Brackets count like parentheses: only a "]" at depth 0 (the one that closes the index
  // being scanned) ends the expression, not one that closes an operand's own index.
  int32_t depth = 0;
  uint32_t n = 0;
  unsigned char c;
  do {
    if (At(p, n) == '(' || At(p, n) == '[') ++depth;
    else if (At(p, n) == ')' || At(p, n) == ']') --depth;
    Advance(p, n);
    n += SkipBlankStringBlank(p + n);
    c = At(p, n);
  } while (!(depth == 0 && (c == ',' || c == ')' || c == ']')) && !AtEnd(p + n));
  if (AtEnd(p + n)) RaiseStatementError(ErrExpressionAtEof);
  return n;
}

namespace {

// ScanArgument's body, inline in the statement header's loop.
__attribute__((always_inline)) inline ScannedArgument ScanArgumentAt(const char* p) {
  unsigned char c = At(p, 0);
  if (c == ',' || c == ')') return {NoArg, 0, 0};
  ScannedArgument a{NoArg, 0, 0};
  if (IsLetterChar(c)) {
    // Only a name of letters and underscores is a call here.
    uint32_t letters = ScanRun<kLetterClass>(p);
    if (At(p, letters) == '(') {
      a.kind = CommandArg;
      a.length = SkipCall(p);
    } else {
      a.kind = NameArg;
      a.length = ContinueWord(p, letters);
      if (At(p, a.length) == '[') a.length += SkipBrackets(p + a.length);
    }
  } else if (c == '"') {
    a.kind = QuotedArg;
    a.length = SkipString(p);
  } else if (IsWordChar(c)) {
    a.kind = NameArg;
    a.length = ScanWord(p);
    if (At(p, a.length) == '[') a.length += SkipBrackets(p + a.length);
  } else if (c == '(' || IsOperatorStartByte(c)) {
    a.kind = ExpressionArg;
    a.length = SkipExpression(p);
    a.blanks = SkipBlankInline(p + a.length);
    a.length += a.blanks;
    return a;
  } else {
    RaiseScriptError(ErrSyntax, p, 1);
  }
  a.blanks = SkipBlankInline(p + a.length);
  a.length += a.blanks;
  if (IsOperatorStartByte(At(p, a.length))) {
    a.kind = ExpressionArg;
    a.length += SkipExpression(p + a.length);
    a.blanks = SkipBlankInline(p + a.length);
    a.length += a.blanks;
  }
  return a;
}

}  // namespace

ScannedArgument ScanArgument(const char* p) { return ScanArgumentAt(p); }

ScannedArgument ScanOperand(const char* p) {
  PollIfRequested();
  unsigned char c = At(p, 0);
  if (c == ',' || c == ')') return {NoArg, 0, 0};
  ScannedArgument a{NoArg, 0, 0};
  if (c == '"') {
    a.kind = QuotedArg;
    a.length = SkipString(p);
  } else if (uint32_t word = ScanRun<kWordClass, false>(p); At(p, word) == '(') {
    // Unlike ScanArgument: names with digits, and a bare "(", are calls here.
    a.kind = CommandArg;
    a.length = SkipCall(p);
  } else if (IsWordChar(c)) {
    a.kind = NameArg;
    a.length = word;
    if (At(p, a.length) == '[') a.length += SkipBrackets(p + a.length);
  } else {
    RaiseScriptError(ErrSyntax, p, 1);
  }
  a.blanks = SkipBlankInline(p + a.length);
  a.length += a.blanks;
  if (AtEnd(p + a.length)) RaiseScriptError(ErrArgumentAtEof, gRun.current->text, a.length);
  return a;
}

uint32_t ScanStatementHeader(const char* p) {
  PollIfRequested();
  CommandRecord* record = gRun.current;
  uint32_t n = ScanRun<kWordClass, false>(p);
  record->text = p;
  record->nameLength = n;
  record->length = n;  // what an error shows until the header is complete
  record->cached = false;
  record->tail = TailKind::Unmeasured;
  record->tailLength = 0;
  record->gapLength = 0;
  record->gapMode = 0;
  record->checked = false;
  record->bodyStart = 0;
  record->bodyForm = BodyForm::Unmeasured;
  record->firstStatement = 0;
  record->firstRecord = nullptr;
  record->nextRecord = nullptr;
  record->command = nullptr;
  record->userFunction = false;
  record->extensionLooked = false;
  record->extension = nullptr;
  record->declaredAt = 0;
  record->callee = NameInfo{};
  record->calleeHeader = nullptr;
  if (At(p, n) != '(') RaiseStatementError(ErrNoParameters);
  ScanModeScope argumentList(ScanMode::Argument);
  uint32_t i = 0;
  do {
    Advance(p, n);  // over "(" or the separator, which may be any character
    n += SkipBlankInline(p + n);
    ArgumentSlot* slot = &record->args[i];
    slot->text = p + n;
    ScannedArgument a = ScanArgumentAt(p + n);
    n += a.length;
    slot->kind = a.kind;
    slot->length = a.length - a.blanks;  // an empty argument is 0 long
    slot->name.kind = NameKind::Unclassified;
    slot->expression = nullptr;
    slot->command = nullptr;
    if (a.kind != NoArg) ++i;  // an empty argument's slot is reused
  } while (At(p, n) != ')' && i < kMaxArguments && !AtEnd(p + n));
  record->argCount = i;
  if (AtEnd(p + n)) RaiseScriptError(ErrCommandAtEof, p, n);
  record->length = n + 1;
  return n + 1;
}

uint32_t SkipBlock(const char* p) {
  PollIfRequested();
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
