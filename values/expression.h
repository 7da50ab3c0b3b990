// The expression evaluator: strictly left to right, no precedence, 32-bit words.
#pragma once
#include <cstdint>

#include "values/script_value.h"

void EvaluateExpression(const char* text, uint32_t length, ScriptValue* out);

// The token at p: its operator code (0 for the start of an operand), decided from its first
// two bytes. A single "=" is script error 44.
int32_t OperatorCode(const char* p);
// 1 unary, 6 infix, 7 unary and infix, 8 parenthesis, 0 operand.
int32_t OperatorClass(int32_t code);
uint32_t OperatorLength(int32_t code);
// One operation on 32-bit words; a zero divisor is script error 23.
uint32_t ApplyOperator(uint32_t left, uint32_t right, int32_t code);
