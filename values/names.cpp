// Reading a name (registers, built-in names, decimal literals, variables) and assigning a
// value to a target name.
#include "values/names.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/char_classes.h"
#include "engine/run_state.h"
#include "engine/script_error.h"
#include "engine/trace_log.h"
#include "values/variables.h"

namespace {

// msgtitle and cattxt: buffers that nothing in this program fills.
const char kEmptyText[1] = {0};

// The register bank a name of at least two bytes starts with, and the prefix length.
int32_t* RegisterBank(const char* t, uint32_t n, uint32_t* prefix) {
  if (n < 2) return nullptr;
  if (t[1] == 'p') {
    *prefix = 2;
    if (t[0] == 'h') return gRun.hp;
    if (t[0] == 'v') return gRun.vp;
    return nullptr;
  }
  if (n >= 3 && t[0] == 's' && t[1] == 'c' && t[2] == 'r') {
    *prefix = 3;
    return gRun.scr;
  }
  return nullptr;
}

// The decimal digits after the prefix (none gives 0); anything above 9 comes back as 10,
// however many digits there are, so a long number never wraps into the range.
uint32_t RegisterNumber(const char* t, uint32_t n) {
  uint32_t number = 0;
  for (uint32_t i = 0; i < n && IsDigit(static_cast<unsigned char>(t[i])); ++i) {
    number = number * 10 + static_cast<uint32_t>(t[i] - '0');
    if (number > 9) return 10;
  }
  return number;
}

int32_t* RegisterOf(const char* t, uint32_t n) {
  uint32_t prefix = 0;
  int32_t* bank = RegisterBank(t, n, &prefix);
  if (bank == nullptr) return nullptr;
  uint32_t number = RegisterNumber(t + prefix, n - prefix);
  if (number > 9) RaiseScriptError(ErrRegisterNumber, t, n);
  return bank + number;
}

inline bool Is(const char* t, const char* word, uint32_t n) { return std::memcmp(t, word, n) == 0; }

inline void SetPlain(ScriptValue* v, const char* text, uint32_t length) { SetText(v, PlainText, text, length); }
inline void SetNum(ScriptValue* v, int32_t type, int32_t n) {
  v->value = static_cast<uint32_t>(n);
  v->type = type;
}

// The built-in names, dispatched on length and first byte; false when t is none of them.
bool ReadBuiltin(const char* t, uint32_t n, ScriptValue* v) {
  const platform::DateTimeBuffer& dt = gRun.dateTime;
  switch (n) {
    case 3:
      if (Is(t, "day", 3)) return SetNum(v, Number, dt.day), true;
      return false;
    case 4:
      switch (t[0]) {
        case 't': if (Is(t, "true", 4)) return SetNum(v, Truth, 1), true; return false;
        case 'z': if (Is(t, "zero", 4)) return SetNum(v, Number, 0), true; return false;
        case 'y': if (Is(t, "year", 4)) return SetNum(v, Number, dt.year), true; return false;
        case 'h': if (Is(t, "hour", 4)) return SetNum(v, Number, dt.hours), true; return false;
        default: return false;
      }
    case 5:
      switch (t[0]) {
        case 'f': if (Is(t, "false", 5)) return SetNum(v, Truth, 0), true; return false;
        case 'k':
          if (!Is(t, "kbhit", 5)) return false;
          SetNum(v, Truth, gRun.kbhitFlag);
          gRun.kbhitFlag = 0;
          return true;
        case 'm': if (Is(t, "month", 5)) return SetNum(v, Number, dt.month), true; return false;
        case 't': if (Is(t, "trace", 5)) return SetNum(v, Number, gRun.traceFlag), true; return false;
        default: return false;
      }
    case 6:
      switch (t[0]) {
        case 'c': if (Is(t, "cattxt", 6)) return SetPlain(v, kEmptyText, 0), true; return false;
        case 'm': if (Is(t, "minute", 6)) return SetNum(v, Number, dt.minutes), true; return false;
        case 's': if (Is(t, "second", 6)) return SetNum(v, Number, dt.seconds), true; return false;
        default: return false;
      }
    case 7:
      if (Is(t, "strftxt", 7)) {
        SetPlain(v, gRun.strfBuffer, static_cast<uint32_t>(strnlen(gRun.strfBuffer, kStrfCapacity)));
        return true;
      }
      if (Is(t, "weekday", 7)) return SetNum(v, Number, dt.weekday), true;
      return false;
    case 8:
      if (Is(t, "msgtitle", 8)) return SetPlain(v, kEmptyText, 0), true;
      if (Is(t, "timezone", 8)) return SetNum(v, Number, dt.timezone), true;
      return false;
    default:
      return false;
  }
}

// Every built-in name of ReadBuiltin: MayBeFixedName must let each of them through.
constexpr const char* kBuiltinNames[] = {"day", "true", "zero", "year", "hour", "false", "kbhit", "month",
                                         "trace", "cattxt", "minute", "second", "strftxt", "weekday",
                                         "msgtitle", "timezone"};
constexpr bool BuiltinsPassTheFilter() {
  for (const char* name : kBuiltinNames) {
    uint32_t n = static_cast<uint32_t>(std::char_traits<char>::length(name));
    if (!MayBeFixedName(name, n)) return false;
  }
  return true;
}
static_assert(BuiltinsPassTheFilter(), "kBuiltinFirstLetters misses a built-in name");

void TraceResolved(const ScriptValue* v) {
  if (IsNumeric(v->type)) {
    TraceLine("arg get number:- %d\n", NumberOf(*v));
  } else if (IsText(v->type)) {
    TraceLine("arg get string:- %.*s\n", static_cast<int>(v->length), TextOf(*v));
  } else {
    TraceLine("arg default:- result undefined\n");
  }
}

[[noreturn]] void RaiseTypeMismatch(int32_t stored, int32_t given) {
  char detail[64];
  int n = std::snprintf(detail, sizeof detail, "set variable = %d, and arg = %d", stored, given);
  RaiseScriptError(ErrArgumentsMustMatch, detail, static_cast<uint32_t>(n));
}

// A register or a built-in name of at least two bytes into v; false when t is neither.
bool ReadFixedName(const char* t, uint32_t n, ScriptValue* v) {
  if (int32_t* reg = RegisterOf(t, n)) {
    v->value = static_cast<uint32_t>(*reg);
    return true;
  }
  return ReadBuiltin(t, n, v);
}

// v still holds the name: a failed lookup leaves it alone.
[[noreturn]] __attribute__((noinline)) void RaiseVariableNotFound(const ScriptValue* v) {
  RaiseScriptError(ErrVariableNotFound, TextOf(*v), v->length);
}

}  // namespace

void ResolveName(ScriptValue* v) {
  const char* t = TextOf(*v);
  uint32_t n = v->length;
  v->type = Number;
  // Registers and built-in names begin with a letter, so a digit means a literal at once;
  // other names of one character can only be variables.
  unsigned char first = n > 0 ? static_cast<unsigned char>(t[0]) : 0;
  if (IsDigit(first)) {
    v->value = DecimalValue(t, n);
  } else if ((n < 2 || !ReadFixedName(t, n, v)) && !ReadVariable(v, t, n)) {
    RaiseVariableNotFound(v);
  }
  if (__builtin_expect(gRun.traceFlag, 0)) TraceResolved(v);
}

void AssignTarget(const ScriptValue* target, const ScriptValue* v) {
  if (target->type == Name || IsText(target->type)) {
    const char* t = TextOf(*target);
    uint32_t n = target->length;
    if (int32_t* reg = RegisterOf(t, n)) {
      if (!IsNumeric(v->type)) RaiseTypeMismatch(Number, v->type);
      *reg = NumberOf(*v);
      return;
    }
    if (target->type == Name) {
      AssignVariable(v, t, n);
      return;
    }
    RaiseScriptError(ErrMustBeVariable, t, n);
  }
  // A number or an undefined value has no text of its own: show the target as written.
  const CommandRecord* r = gRun.current;
  if (r != nullptr && r->argCount > 0 && r->args[0].text != nullptr) {
    RaiseScriptError(ErrMustBeVariable, r->args[0].text, r->args[0].length);
  } else {
    RaiseStatementError(ErrMustBeVariable);
  }
}
