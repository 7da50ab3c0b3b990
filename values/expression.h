// The expression evaluator: strictly left to right, no precedence, 32-bit words.
#pragma once
#include <cstdint>

#include "engine/script_value.h"

struct ExpressionSequence;

// What a kept expression's head tells the inline paths of argument evaluation (a kept
// ExpressionSequence starts with it).
struct ExpressionHead {
  uint32_t length;    // of the text it was kept for
  uint32_t count;     // of its tokens
  bool operandChain;  // operand (infix operand)* End: no unary operator, no group
  // An operand chain of names that run no command (no "(" in them) given its compiled
  // form: nothing in it can switch tracing on or run a statement.
  bool compiledChain;
  // A compiled chain's evaluator, chosen for its shape (two operands: their operator
  // bound in).
  uint32_t (*chainValue)(ExpressionSequence* seq);
};

// Whether seq, kept for an expression at the text, is a compiled chain of length
// characters, as EvaluateExpression would take it.
inline bool IsCompiledChain(const ExpressionSequence* seq, uint32_t length) {
  const auto* head = reinterpret_cast<const ExpressionHead*>(seq);
  return seq != nullptr && head->compiledChain && head->length == length;
}
// The value of a compiled chain, as EvaluateExpression gives it while tracing is off and
// no check runs.
inline uint32_t CompiledChainValue(ExpressionSequence* seq) {
  return reinterpret_cast<const ExpressionHead*>(seq)->chainValue(seq);
}

// The value of the expression text[0, length) into out, a Number. kept, when given, is
// where the statement's cached record keeps the expression's scanned sequence.
void EvaluateExpression(const char* text, uint32_t length, ScriptValue* out,
                        ExpressionSequence** kept = nullptr);
