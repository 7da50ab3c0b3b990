// Registers, built-in names, number literals and variables: reading and assigning a name.
#pragma once
#include <cstdint>

#include "values/name_info.h"
#include "values/script_value.h"

// What the name t[0, n) is. Found from the text alone; nothing is raised here.
NameInfo ClassifyName(const char* t, uint32_t n);
// A Name value (still holding its text) read as what info says it is: its value, type and,
// for a variable, length. Error 26 for a bad register, 27 for a variable not found. A
// variable's entry is kept in info.
void ResolveNameAs(ScriptValue* v, NameInfo* info);
// ResolveNameAs with the name classified now.
void ResolveName(ScriptValue* v);
// Assigns v to target: a register, or a variable when the target is a Name. info, when
// given, is what the target Name is (its variable's entry is kept there).
void AssignTarget(const ScriptValue* target, const ScriptValue* v, NameInfo* info = nullptr);

// A decimal literal: digits up to the first non-digit, modulo 2^32.
uint32_t DecimalValue(const char* t, uint32_t n);
