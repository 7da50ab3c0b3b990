// Turning a statement's scanned arguments into values: the one evaluator of a scanned
// argument by its kind, and the one way to run a command used as a value.
#pragma once
#include <cstdint>

#include "values/name_info.h"
#include "values/script_value.h"

// A command at text run as a value: its result, or an undefined value (which reads as 0
// and never as a text) when it sets none.
void RunCommandAsValue(const char* text, ScriptValue* out);
// A scanned argument by its kind (QuotedArg, CommandArg, ExpressionArg or NameArg) in an
// argument list: a quoted string or a Name as written, a command's result, an expression's
// value. A Name comes back unresolved.
void EvaluateScanned(int32_t kind, const char* text, uint32_t length, ScriptValue* out);

// Argument n of the current statement; a Name comes back unresolved. Traced as an argument.
void EvaluateArgument(uint32_t n, ScriptValue* out);
// The same with a Name resolved (as the statement's record knows it, when it is the cache's).
void EvaluateResolved(uint32_t n, ScriptValue* out);
// What argument n, a NameArg of a cached record, is (classified now if need be); nullptr
// for another argument or record.
NameInfo* KeptArgumentName(uint32_t n);
// Argument n evaluated (unresolved) as the target of an assignment of v.
void AssignArgument(uint32_t n, const ScriptValue* v);
// Resolves a Name in place, then the number or truth of the value.
int32_t EvalArg(ScriptValue* v);
// Argument n as a PlainText in a new span (length returned); numbers stay as they are
// for n > 0; error 16 for a non-text argument 0.
uint32_t ArgumentAsText(uint32_t n, ScriptValue* v);
