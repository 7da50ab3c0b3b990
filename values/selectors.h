// Selector words of "cmp", "find" and "alarm", and the verdict of a comparison.
#pragma once
#include <cstdint>

#include "engine/script_value.h"

void DecodeCompareSelector(ScriptValue* v);
void DecodeFindSelector(ScriptValue* v);
void DecodeAlarmKind(ScriptValue* v);
int CompareVerdict(int32_t difference, uint32_t selector);
