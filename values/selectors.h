// Selector words of "cmp", "find" and "alarm", and the verdict of a comparison.
#pragma once
#include <cstdint>

#include "engine/script_value.h"

// The number of a selector word of "cmp" ("lt", "eq_noca", ...) or "find" ("req_n", ...), or -1.
int32_t CompareSelector(const char* t, uint32_t n);
int32_t FindSelector(const char* t, uint32_t n);
void DecodeCompareSelector(ScriptValue* v);
void DecodeFindSelector(ScriptValue* v);
void DecodeAlarmKind(ScriptValue* v);
int CompareVerdict(int32_t difference, uint32_t selector);
