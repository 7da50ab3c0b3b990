// The commands that change variables and registers, "set" (also "s"), "inc", "dec" and
// "array", and "version".
#include "commands/handlers.h"
#include "engine/run_state.h"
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

// "inc" and "dec" of one plain word, tracing off: the word is resolved once and, as its
// second evaluation (unresolved) could have no effect, assigned straight back. False, with
// nothing done, for every other form; "change" gives the new value from the current one.
template <typename Change>
inline bool StepPlainName(Change change) {
  const CommandRecord* record = gRun.current;
  const ArgumentSlot& arg = record->args[0];
  if (gRun.traceFlag != 0 || record->argCount != 1 || arg.kind != NameArg || arg.text == nullptr) return false;
  const char* t = arg.text;
  uint32_t n = arg.length;
  if (n != 0 && !IsDigit(static_cast<unsigned char>(t[0])) && !(n >= 2 && MayBeFixedName(t, n)) &&
      !HasWrittenIndex(t, n) && SearchParameterList(t, n, nullptr) == nullptr) {
    // A variable of the table, and no parameter of that name: the entry the value is read
    // from is the one the assignment would find, so it is written in place.
    VariableEntry* e = SearchVariableTable(t, n, 0);
    if (e != nullptr && CompatibleTypes(e->type, Number)) {
      ScriptValue v;
      SetNumber(&v, Number, static_cast<int32_t>(change(static_cast<uint32_t>(e->value))));
      e->value = v.value;
      e->length = v.length;
      e->type = v.type;
      return true;
    }
  }
  ScriptValue current;
  SetText(&current, Name, t, n);
  ResolveNameInline(&current);
  uint32_t newValue = change(static_cast<uint32_t>(current.value));
  // An index's call may have switched tracing on: the second evaluation traces then.
  if (__builtin_expect(gRun.traceFlag != 0, 0)) {
    AssignToTarget(newValue);
    return true;
  }
  const ArgumentSlot& again = gRun.current->args[0];
  ScriptValue target;
  SetText(&target, Name, again.text, again.length);
  ScriptValue v;
  SetNumber(&v, Number, static_cast<int32_t>(newValue));
  AssignTargetInline(&target, &v);
  return true;
}

}  // namespace

MAILSIFT_HANDLER(CmdSet) {
  ScriptValue target;
  EvaluateArgument(0, &target);
  ScriptValue v;
  Resolved(1, &v);
  AssignTarget(&target, &v);
  return 0;
}

MAILSIFT_HANDLER(CmdInc) {
  if (StepPlainName([](uint32_t v) { return v + 1; })) return 0;
  uint32_t step = StepArgument(record);
  ScriptValue current;
  Resolved(0, &current);
  AssignToTarget(static_cast<uint32_t>(current.value) + step);
  return 0;
}

MAILSIFT_HANDLER(CmdDec) {
  if (StepPlainName([](uint32_t v) { return v != 0 ? v - 1 : 0; })) return 0;
  uint32_t step = StepArgument(record);
  ScriptValue current;
  Resolved(0, &current);
  uint32_t v = static_cast<uint32_t>(current.value);
  // Never wraps below zero: a step larger than the value (both unsigned) gives 0.
  AssignToTarget(step <= v ? v - step : 0);
  return 0;
}

MAILSIFT_HANDLER(CmdArray) {
  ScriptValue name;
  EvaluateArgument(0, &name);
  ScriptValue size;
  Resolved(1, &size);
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
