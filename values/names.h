// Registers, built-in names, number literals and variables: reading and assigning a name.
#pragma once

#include "engine/char_classes.h"
#include "engine/run_state.h"
#include "values/script_value.h"
#include "values/variables.h"

void ResolveName(ScriptValue* v);
void AssignTarget(const ScriptValue* target, const ScriptValue* v);

// First letters of the built-in names, a bit per letter, by name length (3 to 8). A name
// outside these can only be a register or a variable. names.cpp checks every built-in
// name against this table at compile time.
inline constexpr uint32_t kBuiltinFirstLetters[9] = {
    0,
    0,
    0,
    1u << ('d' - 'a'),
    (1u << ('t' - 'a')) | (1u << ('z' - 'a')) | (1u << ('y' - 'a')) | (1u << ('h' - 'a')),
    (1u << ('f' - 'a')) | (1u << ('k' - 'a')) | (1u << ('m' - 'a')) | (1u << ('t' - 'a')),
    (1u << ('c' - 'a')) | (1u << ('m' - 'a')) | (1u << ('s' - 'a')),
    (1u << ('s' - 'a')) | (1u << ('w' - 'a')),
    (1u << ('m' - 'a')) | (1u << ('t' - 'a')),
};

// True when a name of at least two bytes has a register's prefix ("hp", "vp", "scr").
constexpr bool IsRegisterName(const char* t, uint32_t n) {
  return (t[1] == 'p' && (t[0] == 'h' || t[0] == 'v')) || (n >= 3 && t[0] == 's' && t[1] == 'c' && t[2] == 'r');
}

// True when a name of at least two bytes may be a register or a built-in name; false means
// it can only be a variable.
constexpr bool MayBeFixedName(const char* t, uint32_t n) {
  if (IsRegisterName(t, n)) return true;
  unsigned char first = static_cast<unsigned char>(t[0]);
  return n < 9 && first >= 'a' && first <= 'z' && (kBuiltinFirstLetters[n] >> (first - 'a') & 1u) != 0;
}

// A decimal literal: digits up to the first non-digit, modulo 2^32.
inline uint32_t DecimalValue(const char* t, uint32_t n) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < n && IsDigit(static_cast<unsigned char>(t[i])); ++i) {
    value = value * 10u + static_cast<uint32_t>(t[i] - '0');
  }
  return value;
}

// ResolveName with its usual answers inline, tracing off: a decimal literal, or a plain
// variable that can be nothing else. Every other name, and a name not found, goes to
// ResolveName, which tries the same things in the same order.
inline void ResolveNameInline(ScriptValue* v) {
  const char* t = TextOf(*v);
  uint32_t n = v->length;
  if (__builtin_expect(gRun.traceFlag != 0, 0) || n == 0) {
    ResolveName(v);
    return;
  }
  if (IsDigit(static_cast<unsigned char>(t[0]))) {
    v->type = Number;
    v->value = DecimalValue(t, n);
    return;
  }
  if ((n >= 2 && MayBeFixedName(t, n)) || HasWrittenIndex(t, n)) {
    ResolveName(v);
    return;
  }
  const VariableEntry* e = FindPlainVariable(t, n);
  if (e == nullptr) {
    ResolveName(v);  // the error
    return;
  }
  v->value = e->value;
  v->length = e->length;
  v->type = e->type;
}

// AssignTarget inline for its usual case, a written name that is no register: the
// variable's assignment. Everything else goes to AssignTarget.
inline void AssignTargetInline(const ScriptValue* target, const ScriptValue* v) {
  if (target->type == Name) {
    const char* t = TextOf(*target);
    uint32_t n = target->length;
    if (n < 2 || !IsRegisterName(t, n)) {
      AssignVariableInline(v, t, n);
      return;
    }
  }
  AssignTarget(target, v);
}
