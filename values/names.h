// Registers, built-in names, number literals and variables: reading and assigning a name.
#pragma once

#include "values/script_value.h"

void ResolveName(ScriptValue* v);
void AssignTarget(const ScriptValue* target, const ScriptValue* v);
