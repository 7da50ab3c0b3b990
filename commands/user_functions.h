// Calling a user function declared at the top level.
#pragma once
#include "engine/script_value.h"

#include "engine/command_record.h"

// link, when given, is where the calling record keeps the declaration's header record.
void CallUserFunction(ScriptValue* slot, const char* declaration, CommandRecord** link = nullptr);
