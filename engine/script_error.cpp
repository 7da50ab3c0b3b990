// Script errors: the message table and the one way a script error leaves the run.
// The line is printed here; the exception then carries control to the run's end.
#include "engine/script_error.h"

#include "platform/system_error.h"
#include "engine/error_location.h"
#include "engine/run_state.h"
#include "platform/console.h"

namespace {

// The table's index is the code minus this, so a text's place in the table fixes its code:
// ErrDivideByZero is 23, 23 - 16 = 7, and entry 7 is "divide by zero". Inserting or removing a
// text in the middle would shift every later message.
constexpr uint32_t kFirstCode = 16;
constexpr uint32_t kShownCapacity = 512;  // 511 characters and a zero byte

// Indexed by code - 16. Some codes are never raised by this program; their texts stay.
const char* const kMessages[] = {
    "strf format data is not a string",  // 16
    "command must be an argument",  // 17
    "command cannot be an argument",  // 18
    "incorrect argument count",  // 19
    "insufficient number of arguments",  // 20
    "argument must be a string",  // 21
    "argument cannot be a string",  // 22
    "divide by zero",  // 23
    "arguments must match",  // 24
    "command not found",  // 25
    "can use variable number 0 to 9 only",  // 26
    "variable not found",  // 27
    "argument must be a variable",  // 28
    "out of command stack space",  // 29
    "out of return stack space",  // 30
    "cannot find any parameters",  // 31
    "command at eof",  // 32
    "argument at eof",  // 33
    "text string at eof",  // 34
    "invalid command block",  // 35
    "command terminator missing",  // 36
    "command block at eof",  // 37
    "comment at eof",  // 38
    "quotes at eof",  // 39
    "script interrupted by user",  // 40
    "command block missing",  // 41
    "loop underrun error",  // 42
    "command syntax error",  // 43
    "assignment not allowed, try ==?",  // 44
    "mathematical expression at eof",  // 45
    "expected value or unary expression",  // 46
    "expected two part expression",  // 47
    "missing expression",  // 48
    "expected a value to follow unary",  // 49
    "expression syntax error",  // 50
    "command must be within dlgbox command block",  // 51
    "command not supported by this control",  // 52
    "command failed to allocate text buffer",  // 53
    "cannot use exit() here, use dlgexit()",  // 54
    "exec() from dlgbox() is not allowed",  // 55
    "command cannot be within dlgbox command block",  // 56
    "user function already defined",  // 57
    "array already defined",  // 58
    "array index is bigger than array",  // 59
    "insufficient memory to output (text * qantity)",  // 60
    "dictionary format error",  // 61
    "insufficient memory to complete request",  // 62
    "cannot save clipboard data",  // 63
};
// 48 entries, so the last code with a text is 16 + 47 = 63.
constexpr uint32_t kCodeCount = sizeof(kMessages) / sizeof(kMessages[0]);

// Shows at most 511 characters, and nothing after a zero byte in the text.
[[noreturn]] void ReportAndEnd(uint32_t code, const char* message, const char* text, uint32_t length) {
  char shown[kShownCapacity] = {};
  uint32_t n = length < kShownCapacity - 1 ? length : kShownCapacity - 1;
  if (text == nullptr) n = 0;
  for (uint32_t i = 0; i < n && text[i] != '\0'; ++i) shown[i] = text[i];
  // On a terminal that shows standard error too, the located line alone: it holds the
  // message line.
  if (!gRun.checkOnly && !(gRun.script != nullptr && platform::OutputsShareTerminal())) PrintPair(message, shown);
  ReportErrorLocation(code, message, shown, text);
  throw ScriptAbort{code};
}

}  // namespace

const char* ErrorMessageText(uint32_t code) {
  // Codes 15 and 64 both get the fallback text, so the index below stays within 0 to 47.
  if (code < kFirstCode || code - kFirstCode >= kCodeCount) return "failed to evaluate error id";
  return kMessages[code - kFirstCode];
}

void RaiseScriptError(uint32_t code, const char* text, uint32_t length) {
  ReportAndEnd(code, ErrorMessageText(code), text, length);
}

// The code is 19 whatever the message says, and the table's own text for 19 is not used.
void ReportArgumentMissing(const char* message, const char* text, uint32_t length) {
  ReportAndEnd(ErrArgumentCount, message, text, length);
}

// The text shown depends on how far ScanStatementHeader got: the name alone while arguments are
// being scanned, the whole header through its ")" afterwards.
void RaiseStatementError(uint32_t code) {
  const CommandRecord* record = gRun.current;
  // Does not return, so the null record is never read below.
  if (record == nullptr) RaiseScriptError(code, nullptr, 0);
  RaiseScriptError(code, record->text, record->length);
}
