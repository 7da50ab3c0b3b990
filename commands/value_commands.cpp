// The commands that change variables and registers, "set" (also "s"), "inc", "dec" and
// "array", and "version".
#include "commands/handlers.h"
#include "engine/script_error.h"
#include "values/arguments.h"
#include "values/names.h"
#include "values/variables.h"

namespace {

void Resolved(uint32_t n, ScriptValue* v) {
  EvaluateArgument(n, v);
  if (v->type == Name) ResolveName(v);
}

// The step of "inc" and "dec": 1, or the second argument, which must not be a text.
uint32_t StepArgument(const CommandRecord* record) {
  if (record->argCount < 2) return 1;
  ScriptValue step;
  Resolved(1, &step);
  if (IsText(step.type)) RaiseScriptError(ErrCannotBeString, record->text, record->length);
  return static_cast<uint32_t>(step.value);
}

// The target's text is evaluated a second time, unresolved, to be assigned.
void AssignToTarget(uint32_t newValue) {
  ScriptValue target;
  EvaluateArgument(0, &target);
  ScriptValue v;
  SetNumber(&v, Number, static_cast<int32_t>(newValue));
  AssignTarget(&target, &v);
}

}  // namespace

MAILSIFT_HANDLER(CmdSet) {
  (void)record;
  (void)slot;
  (void)asArgument;
  ScriptValue target;
  EvaluateArgument(0, &target);
  ScriptValue v;
  Resolved(1, &v);
  AssignTarget(&target, &v);
  return 0;
}

MAILSIFT_HANDLER(CmdInc) {
  (void)slot;
  (void)asArgument;
  uint32_t step = StepArgument(record);
  ScriptValue current;
  Resolved(0, &current);
  AssignToTarget(static_cast<uint32_t>(current.value) + step);
  return 0;
}

MAILSIFT_HANDLER(CmdDec) {
  (void)slot;
  (void)asArgument;
  uint32_t step = StepArgument(record);
  ScriptValue current;
  Resolved(0, &current);
  uint32_t v = static_cast<uint32_t>(current.value);
  // Never wraps below zero: a step larger than the value (both unsigned) gives 0.
  AssignToTarget(step <= v ? v - step : 0);
  return 0;
}

MAILSIFT_HANDLER(CmdArray) {
  (void)slot;
  (void)asArgument;
  ScriptValue name;
  EvaluateArgument(0, &name);
  ScriptValue size;
  Resolved(1, &size);
  if (size.type != Number) RaiseScriptError(ErrCannotBeString, record->text, record->length);
  // Only a written name can name an array; any other value has no name text to record.
  if (name.type != Name) {
    RaiseScriptError(ErrMustBeVariable, record->text, record->length);
    return 0;
  }
  if (!DeclareArray(TextOf(name), name.length, static_cast<uint32_t>(size.value)))
    RaiseScriptError(ErrArrayDefined, record->text, record->length);
  return 0;
}

// The version text "1.00" as a number times 100.
MAILSIFT_HANDLER(CmdVersion) {
  (void)record;
  (void)asArgument;
  SetNumber(slot, Number, 100, 4);
  return 0;
}
