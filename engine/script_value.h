// The value record every part of the interpreter passes around, and its type codes.
// A value never owns its text: it points into the script text or a producer's buffer.
#pragma once
#include <cstdint>

enum ValueType : int32_t {
  Truth = 0,
  ScriptText = 1,  // a quoted string in source form, quotes included
  Number = 2,
  PlainText = 3,   // final text, escapes decoded; not necessarily zero-terminated
  Name = 8,        // an identifier or number literal in the script, index included
  FunctionDecl = 9,
  Unset = -1,
};

struct ScriptValue {
  uintptr_t value;  // a 32-bit number, or the address of the text
  uint32_t length;
  int32_t type;
};

inline bool IsNumeric(int32_t type) { return type == Truth || type == Number; }
inline bool IsText(int32_t type) { return type == ScriptText || type == PlainText; }

inline int32_t NumberOf(const ScriptValue& v) { return static_cast<int32_t>(static_cast<uint32_t>(v.value)); }
inline const char* TextOf(const ScriptValue& v) { return reinterpret_cast<const char*>(v.value); }

inline void SetNumber(ScriptValue* v, int32_t type, int32_t n, uint32_t length = 0) {
  v->value = static_cast<uint32_t>(n);
  v->length = length;
  v->type = type;
}
inline void SetText(ScriptValue* v, int32_t type, const char* text, uint32_t length) {
  v->value = reinterpret_cast<uintptr_t>(text);
  v->length = length;
  v->type = type;
}
// A fresh result slot: Truth 1 with length 4.
inline void SetFreshSlot(ScriptValue* v) { SetNumber(v, Truth, 1, 4); }

// The byte that matches any byte in a "cmp" pattern (written as backslash, question mark).
constexpr unsigned char WildcardByte = 30;
