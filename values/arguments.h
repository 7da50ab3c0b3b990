// Turning a statement's scanned arguments into values.
#pragma once
#include <cstdint>

#include "values/script_value.h"

// Argument n of the current statement; a Name comes back unresolved.
void EvaluateArgument(uint32_t n, ScriptValue* out);
// Resolves a Name in place, then the number or truth of the value.
int32_t EvalArg(ScriptValue* v);
// Argument n as a PlainText in a new span (length returned); numbers stay as they are
// for n > 0; error 16 for a non-text argument 0.
uint32_t ArgumentAsText(uint32_t n, ScriptValue* v);
