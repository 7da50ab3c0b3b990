// Turning a statement's scanned arguments into values.
#pragma once
#include <cstdint>

#include "engine/run_state.h"
#include "values/expression.h"
#include "values/names.h"
#include "values/script_value.h"

// Argument n of the current statement; a Name comes back unresolved.
void EvaluateArgument(uint32_t n, ScriptValue* out);
// Resolves a Name in place, then the number or truth of the value.
int32_t EvalArg(ScriptValue* v);
// Argument n as a PlainText in a new span (length returned); numbers stay as they are
// for n > 0; error 16 for a non-text argument 0.
uint32_t ArgumentAsText(uint32_t n, ScriptValue* v);

// EvalArg's work after the resolution: the number or truth of a value as it stands.
int32_t EvalResolvedArg(const ScriptValue* v);

// EvalArg inline for tracing off: a number stays, a text gives its first byte, a Name is
// resolved first (inline where it can be). Tracing, even switched on by the resolution,
// takes the traced path.
inline int32_t EvalArgInline(ScriptValue* v) {
  if (__builtin_expect(gRun.traceFlag != 0, 0)) return EvalArg(v);
  if (v->type == Name) {
    ResolveNameInline(v);
    if (__builtin_expect(gRun.traceFlag != 0, 0)) return EvalResolvedArg(v);
  }
  switch (v->type) {
    case Truth:
    case Number:
      return NumberOf(*v);
    case ScriptText:
    case PlainText:
      return v->length == 0 ? 0 : static_cast<unsigned char>(TextOf(*v)[0]);
    default:
      return 0;
  }
}

// EvaluateArgument's every case: tracing, a missing argument, a cleared slot, a call.
void EvaluateArgumentInFull(uint32_t n, ScriptValue* out);

// EvaluateArgument inline for an argument that is there, tracing off, and no call: a
// quoted string or a Name as written, an expression evaluated (in mode 2, which
// EvaluateExpression sets itself). Every other case goes to EvaluateArgumentInFull.
inline void EvaluateArgumentInline(uint32_t n, ScriptValue* out) {
  const CommandRecord* record = gRun.current;
  if (__builtin_expect(gRun.traceFlag != 0 || n >= record->argCount || n >= kMaxArguments, 0) ||
      record->args[n].text == nullptr || record->args[n].kind == CommandArg) {
    EvaluateArgumentInFull(n, out);
    return;
  }
  const ArgumentSlot& arg = record->args[n];
  if (arg.kind == QuotedArg) {
    SetText(out, ScriptText, arg.text, arg.length);
  } else if (arg.kind == ExpressionArg) {
    EvaluateExpression(arg.text, arg.length, out);
  } else {
    SetText(out, Name, arg.text, arg.length);
  }
}
