// Script errors: one line on standard output, then the run ends: the raise throws a
// ScriptAbort, which RunScript catches (and the tests and the fuzz harness, which call
// the interpreter's parts directly).
#pragma once
#include <cstdint>

enum ScriptError : uint32_t {
  ErrStrfFormat = 16,
  ErrMustBeArgument = 17,
  ErrCannotBeArgument = 18,
  ErrArgumentCount = 19,
  ErrTooFewArguments = 20,
  ErrMustBeString = 21,
  ErrCannotBeString = 22,
  ErrDivideByZero = 23,
  ErrArgumentsMustMatch = 24,
  ErrCommandNotFound = 25,
  ErrRegisterNumber = 26,
  ErrVariableNotFound = 27,
  ErrMustBeVariable = 28,
  ErrCommandStack = 29,
  ErrReturnStack = 30,
  ErrNoParameters = 31,
  ErrCommandAtEof = 32,
  ErrArgumentAtEof = 33,
  ErrTextAtEof = 34,
  ErrTerminatorMissing = 36,
  ErrBlockAtEof = 37,
  ErrCommentAtEof = 38,
  ErrQuotesAtEof = 39,
  ErrInterrupted = 40,
  ErrBlockMissing = 41,
  ErrLoopUnderrun = 42,
  ErrSyntax = 43,
  ErrAssignment = 44,
  ErrExpressionAtEof = 45,
  ErrExpectedValue = 46,
  ErrTwoPart = 47,
  ErrMissingExpression = 48,
  ErrUnaryValue = 49,
  ErrExpressionSyntax = 50,
  ErrAllocate = 53,
  ErrArrayDefined = 58,
};

// What a raise throws once its line is printed: the code of the error.
struct ScriptAbort {
  uint32_t code;
};

const char* ErrorMessageText(uint32_t code);
// Prints "<message> - <text>" (text cut at 511), then throws ScriptAbort.
[[noreturn]] void RaiseScriptError(uint32_t code, const char* text, uint32_t length);
// The same with a message of its own (" argument %d not found").
[[noreturn]] void ReportArgumentMissing(const char* message, const char* text, uint32_t length);
// The current statement as the shown text.
[[noreturn]] void RaiseStatementError(uint32_t code);
