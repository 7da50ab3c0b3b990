// The commands that change variables and registers, "set" (also "s"), "inc", "dec" and
// "array", and "version".
#include "commands/handlers.h"
#include "engine/run_state.h"
#include "engine/script_error.h"
#include "values/arguments.h"
#include "values/names.h"
#include "values/variables.h"

namespace {

// The step of "inc" and "dec": 1, or the second argument, which must not be a text.
uint32_t StepArgument(CommandRecord* record) {
  if (record->argCount < 2) return 1;
  ScriptValue step;
  EvaluateResolved(record, 1, &step);
  if (IsText(step.type)) RaiseScriptError(ErrCannotBeString, record->text, record->length);
  return static_cast<uint32_t>(step.value);
}

// The target's text is evaluated a second time, unresolved, to be assigned.
void AssignToTarget(CommandRecord* record, uint32_t newValue) {
  ScriptValue v;
  SetNumber(&v, Number, static_cast<int32_t>(newValue));
  AssignArgument(record, 0, &v);
}

// A numeric variable's new value, stored as an assignment of a Number stores it.
void StoreNumber(VariableEntry* e, uint32_t value) {
  e->value = value;
  e->length = 0;
  e->type = Number;
}

}  // namespace

MAILSIFT_HANDLER(CmdSet) {
  ScriptValue target;
  EvaluateArgument(record, 0, &target);
  ScriptValue v;
  EvaluateResolved(record, 1, &v);
  AssignTarget(&target, &v, target.type == Name ? KeptArgumentName(record, 0) : nullptr);
  return 0;
}

MAILSIFT_HANDLER(CmdInc) {
  uint32_t step = StepArgument(record);
  // A numeric variable is read and written where it is: its entry found once.
  if (VariableEntry* e = KeptVariableEntry(record, 0); e != nullptr && IsNumeric(e->type)) {
    StoreNumber(e, static_cast<uint32_t>(e->value) + step);
    return 0;
  }
  ScriptValue current;
  EvaluateResolved(record, 0, &current);
  AssignToTarget(record, static_cast<uint32_t>(current.value) + step);
  return 0;
}

MAILSIFT_HANDLER(CmdDec) {
  uint32_t step = StepArgument(record);
  if (VariableEntry* e = KeptVariableEntry(record, 0); e != nullptr && IsNumeric(e->type)) {
    uint32_t v = static_cast<uint32_t>(e->value);
    StoreNumber(e, step <= v ? v - step : 0);
    return 0;
  }
  ScriptValue current;
  EvaluateResolved(record, 0, &current);
  uint32_t v = static_cast<uint32_t>(current.value);
  // Never wraps below zero: a step larger than the value (both unsigned) gives 0.
  AssignToTarget(record, step <= v ? v - step : 0);
  return 0;
}

MAILSIFT_HANDLER(CmdArray) {
  ScriptValue name;
  EvaluateArgument(record, 0, &name);
  ScriptValue size;
  EvaluateResolved(record, 1, &size);
  if (size.type != Number) RaiseScriptError(ErrCannotBeString, record->text, record->length);
  // Only a written name can name an array; any other value has no name text to record.
  if (name.type != Name) RaiseScriptError(ErrMustBeVariable, record->text, record->length);
  if (!DeclareArray(TextOf(name), name.length, static_cast<uint32_t>(size.value)))
    RaiseScriptError(ErrArrayDefined, record->text, record->length);
  return 0;
}

namespace {

// The program's version "major.minor" as the number major * 100 + minor ("1.0" is 100,
// shown as "1.00"), and the length of that shown text.
struct VersionNumber {
  int32_t value;
  uint32_t length;
};

constexpr VersionNumber ParseVersion(const char* v) {
  int32_t major = 0, minor = 0;
  uint32_t digits = 0;
  for (; *v >= '0' && *v <= '9'; ++v, ++digits) major = major * 10 + (*v - '0');
  if (*v == '.') ++v;
  for (; *v >= '0' && *v <= '9'; ++v) minor = minor * 10 + (*v - '0');
  return {major * 100 + minor, digits + 3};
}

constexpr VersionNumber kVersion = ParseVersion(MAILSIFT_VERSION);

}  // namespace

MAILSIFT_HANDLER(CmdVersion) {
  SetNumber(slot, Number, kVersion.value, kVersion.length);
  return 0;
}
