// Script errors: one line on standard output, then the run ends at its restart point.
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

const char* ErrorMessageText(uint32_t code);
// Prints "<message> - <text>" (text cut at 511) and, while a run is going, ends it.
// Returns 0 only when no run is going.
int RaiseScriptError(uint32_t code, const char* text, uint32_t length);
// The same with a message of its own (" argument %d not found").
int ReportArgumentMissing(const char* message, const char* text, uint32_t length);
// The current statement as the shown text.
int RaiseStatementError(uint32_t code);
