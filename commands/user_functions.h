// Calling a user function declared at the top level.
#pragma once
#include "engine/script_value.h"

#include "engine/command_record.h"

// call is the calling statement's record, whose arguments are the parameters' values; link,
// when given, is where the calling record keeps the declaration's header record.
void CallUserFunction(CommandRecord* call, ScriptValue* slot, const char* declaration,
                      CommandRecord** link = nullptr);
