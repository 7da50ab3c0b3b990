// Bodies of block statements.
#pragma once
#include "values/script_value.h"

// Runs the body after the current record's header with its own result slot.
void RunBlock(ScriptValue* slot);
