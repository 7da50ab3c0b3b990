// The expression evaluator: strictly left to right, no precedence, 32-bit words.
#pragma once
#include <cstdint>

#include "engine/script_value.h"

struct ExpressionSequence;

// The value of the expression text[0, length) into out, a Number. kept, when given, is
// where the statement's cached record keeps the expression's scanned sequence.
void EvaluateExpression(const char* text, uint32_t length, ScriptValue* out,
                        ExpressionSequence** kept = nullptr);
