// Reading a name (registers, built-in names, decimal literals, variables) and assigning a
// value to a target name.
#include "values/names.h"

#include <cstdio>
#include <cstring>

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

// Register or BadRegister when t names one; Unclassified otherwise.
NameInfo ClassifyRegister(const char* t, uint32_t n) {
  NameInfo info{NameKind::Unclassified, BuiltinName::Day, 0, nullptr, 0, 0, false, nullptr, nullptr, 0};
  uint32_t prefix = 0;
  int32_t* bank = RegisterBank(t, n, &prefix);
  if (bank == nullptr) return info;
  uint32_t number = RegisterNumber(t + prefix, n - prefix);
  if (number > 9) {
    info.kind = NameKind::BadRegister;
  } else {
    info.kind = NameKind::Register;
    info.reg = bank + number;
  }
  return info;
}

inline bool Is(const char* t, const char* word, uint32_t n) { return std::memcmp(t, word, n) == 0; }

// The built-in name t is, dispatched on length and first byte; false when it is none.
bool FindBuiltin(const char* t, uint32_t n, BuiltinName* b) {
  auto found = [b](BuiltinName name) {
    *b = name;
    return true;
  };
  switch (n) {
    case 3:
      return Is(t, "day", 3) && found(BuiltinName::Day);
    case 4:
      switch (t[0]) {
        case 't': return Is(t, "true", 4) && found(BuiltinName::True);
        case 'z': return Is(t, "zero", 4) && found(BuiltinName::Zero);
        case 'y': return Is(t, "year", 4) && found(BuiltinName::Year);
        case 'h': return Is(t, "hour", 4) && found(BuiltinName::Hour);
        default: return false;
      }
    case 5:
      switch (t[0]) {
        case 'f': return Is(t, "false", 5) && found(BuiltinName::False);
        case 'k': return Is(t, "kbhit", 5) && found(BuiltinName::Kbhit);
        case 'm': return Is(t, "month", 5) && found(BuiltinName::Month);
        case 't': return Is(t, "trace", 5) && found(BuiltinName::Trace);
        default: return false;
      }
    case 6:
      switch (t[0]) {
        case 'c': return Is(t, "cattxt", 6) && found(BuiltinName::Cattxt);
        case 'm': return Is(t, "minute", 6) && found(BuiltinName::Minute);
        case 's': return Is(t, "second", 6) && found(BuiltinName::Second);
        default: return false;
      }
    case 7:
      if (Is(t, "strftxt", 7)) return found(BuiltinName::Strftxt);
      return Is(t, "weekday", 7) && found(BuiltinName::Weekday);
    case 8:
      if (Is(t, "msgtitle", 8)) return found(BuiltinName::Msgtitle);
      return Is(t, "timezone", 8) && found(BuiltinName::Timezone);
    default:
      return false;
  }
}

inline void SetPlain(ScriptValue* v, const char* text, uint32_t length) { SetText(v, PlainText, text, length); }
inline void SetNum(ScriptValue* v, int32_t type, int32_t n) {
  v->value = static_cast<uint32_t>(n);
  v->type = type;
}

void ReadBuiltin(BuiltinName b, ScriptValue* v) {
  const platform::DateTimeBuffer& dt = gRun.dateTime;
  switch (b) {
    case BuiltinName::Day: return SetNum(v, Number, dt.day);
    case BuiltinName::True: return SetNum(v, Truth, 1);
    case BuiltinName::Zero: return SetNum(v, Number, 0);
    case BuiltinName::Year: return SetNum(v, Number, dt.year);
    case BuiltinName::Hour: return SetNum(v, Number, dt.hours);
    case BuiltinName::False: return SetNum(v, Truth, 0);
    case BuiltinName::Kbhit:
      SetNum(v, Truth, gRun.kbhitFlag);
      gRun.kbhitFlag = 0;
      return;
    case BuiltinName::Month: return SetNum(v, Number, dt.month);
    case BuiltinName::Trace: return SetNum(v, Number, gRun.traceFlag);
    case BuiltinName::Cattxt: return SetPlain(v, kEmptyText, 0);
    case BuiltinName::Minute: return SetNum(v, Number, dt.minutes);
    case BuiltinName::Second: return SetNum(v, Number, dt.seconds);
    case BuiltinName::Strftxt:
      return SetPlain(v, gRun.strfBuffer, static_cast<uint32_t>(strnlen(gRun.strfBuffer, kStrfCapacity)));
    case BuiltinName::Weekday: return SetNum(v, Number, dt.weekday);
    case BuiltinName::Msgtitle: return SetPlain(v, kEmptyText, 0);
    case BuiltinName::Timezone: return SetNum(v, Number, dt.timezone);
  }
}

}  // namespace

void TraceResolved(const ScriptValue* v) {
  if (IsNumeric(v->type)) {
    TraceLine("arg get number:- %d\n", NumberOf(*v));
  } else if (IsText(v->type)) {
    TraceLine("arg get string:- %.*s\n", static_cast<int>(v->length), TextOf(*v));
  } else {
    TraceLine("arg default:- result undefined\n");
  }
}

void RaiseVariableNotFound(const ScriptValue* v) { RaiseScriptError(ErrVariableNotFound, TextOf(*v), v->length); }

namespace {

[[noreturn]] void RaiseTypeMismatch(int32_t stored, int32_t given) {
  char detail[64];
  int n = std::snprintf(detail, sizeof detail, "set variable = %d, and arg = %d", stored, given);
  RaiseScriptError(ErrArgumentsMustMatch, detail, static_cast<uint32_t>(n));
}

}  // namespace

uint32_t DecimalValue(const char* t, uint32_t n) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < n && IsDigit(static_cast<unsigned char>(t[i])); ++i) {
    value = value * 10u + static_cast<uint32_t>(t[i] - '0');
  }
  return value;
}

NameInfo ClassifyName(const char* t, uint32_t n) {
  // Registers and built-in names begin with a letter, so a digit means a literal at once;
  // other names of one character can only be variables.
  if (n > 0 && IsDigit(static_cast<unsigned char>(t[0]))) {
    return NameInfo{NameKind::Literal, BuiltinName::Day, DecimalValue(t, n), nullptr, 0, 0, false, nullptr, nullptr, 0};
  }
  if (n >= 2) {
    NameInfo info = ClassifyRegister(t, n);
    if (info.kind != NameKind::Unclassified) return info;
    if (FindBuiltin(t, n, &info.builtin)) {
      info.kind = NameKind::Builtin;
      return info;
    }
  }
  return NameInfo{NameKind::Variable, BuiltinName::Day, 0, nullptr, 0, 0, false, nullptr, nullptr, 0};
}

void ResolveRareName(ScriptValue* v, const NameInfo* info) {
  if (info->kind == NameKind::BadRegister) RaiseScriptError(ErrRegisterNumber, TextOf(*v), v->length);
  ReadBuiltin(info->builtin, v);
}

void ResolveName(ScriptValue* v) {
  NameInfo info = ClassifyName(TextOf(*v), v->length);
  ResolveNameAs(v, &info);
}

void AssignOtherTarget(const ScriptValue* target, const ScriptValue* v, NameInfo* info) {
  if (target->type == Name || IsText(target->type)) {
    const char* t = TextOf(*target);
    uint32_t n = target->length;
    // A Name's register, as its info knows it (the same test of the text), or found now.
    NameInfo found;
    const NameInfo* reg = info;
    if (info == nullptr || target->type != Name) {
      found = ClassifyRegister(t, n);
      reg = &found;
    }
    if (reg->kind == NameKind::BadRegister) RaiseScriptError(ErrRegisterNumber, t, n);
    if (reg->kind == NameKind::Register) {
      if (!IsNumeric(v->type)) RaiseTypeMismatch(Number, v->type);
      *reg->reg = NumberOf(*v);
      return;
    }
    if (target->type == Name) {
      AssignVariable(v, t, n, info);
      return;
    }
    RaiseScriptError(ErrMustBeVariable, t, n);
  }
  // A number or an undefined value has no text of its own: show the target as written.
  const CommandRecord* r = gRun.current;
  if (r != nullptr && r->argCount > 0 && r->args[0].text != nullptr) {
    RaiseScriptError(ErrMustBeVariable, r->args[0].text, r->args[0].length);
  }
  RaiseStatementError(ErrMustBeVariable);
}
