// The lexical scanner: every routine takes a position in the raw script text and returns
// how many characters the construct there occupies. What it finds is kept by the
// statement cache (engine/statement_cache.h), not here.
#pragma once
#include <cstdint>

#include "engine/char_classes.h"
#include "engine/run_state.h"

// The slow half of AtScriptEnd: Esc on the terminal (and a held termination signal).
// Raises error 40.
void PollInterrupt();
// The step budget's count: error 40 once it runs out.
void SpendStep();

// One step of the run: a statement, or a pass of a body. The step budget counts these, the
// same with the statement cache on or off, so a runaway script ends at the same place.
inline void CountStep() {
  if (__builtin_expect(gRun.stepBudget != 0, 0)) SpendStep();
}

// The poll of every end-of-text test: no system call unless input is waiting.
inline void PollIfRequested() {
  if (__builtin_expect(gRun.pollRequested, 0)) PollInterrupt();
}

// True at or beyond the script's last character; polls for interruption.
inline bool AtScriptEnd(const char* p) {
  PollIfRequested();
  return p >= gRun.lastPosition;
}

uint32_t SkipBlank(const char* p);
uint32_t SkipComment(const char* p);
uint32_t SkipString(const char* p);
uint32_t ScanWord(const char* p);
uint32_t SkipCall(const char* p);
uint32_t SkipBrackets(const char* p);
uint32_t SkipExpression(const char* p);

// What ScanArgument and ScanOperand measured: the kind, and the length with and without
// the blanks after it. kind NoArg and length 0 for a "," or ")" where the argument
// would begin.
struct ScannedArgument {
  int32_t kind;
  uint32_t length;  // the blanks after it included
  uint32_t blanks;  // the blanks after it
};
ScannedArgument ScanArgument(const char* p);
ScannedArgument ScanOperand(const char* p);
uint32_t ScanStatementHeader(const char* p);
uint32_t SkipBlock(const char* p);
uint32_t FindChar(const char* text, uint32_t length, char c);

// SkipBlank past its usual answers: p at a white character or a slash.
uint32_t SkipBlankRest(const char* p);
// SkipBlank with its usual answers inline: most positions hold no blank at all, and most
// blanks are one white character before a character that starts neither a blank nor a
// comment. Everything else goes to SkipBlankRest; SkipBlank is this, out of line.
inline uint32_t SkipBlankInline(const char* p) {
  unsigned char c = static_cast<unsigned char>(*p);
  if (!HasClass(c, kWhiteClass | kSlashClass)) return 0;
  if (HasClass(c, kWhiteClass) && !HasClass(static_cast<unsigned char>(p[1]), kWhiteClass | kSlashClass) &&
      p < gRun.lastPosition) {
    PollIfRequested();
    return 1;
  }
  return SkipBlankRest(p);
}
