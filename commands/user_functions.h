// Calling a user function declared at the top level.
#pragma once
#include "values/script_value.h"

void CallUserFunction(ScriptValue* slot, const char* declaration);
