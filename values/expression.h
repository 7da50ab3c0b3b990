// The expression evaluator: strictly left to right, no precedence, 32-bit words.
#pragma once
#include <cstdint>

#include "values/script_value.h"

void EvaluateExpression(const char* text, uint32_t length, ScriptValue* out);

