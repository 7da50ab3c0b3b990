// Calling a user function declared at the top level.
#pragma once
#include "engine/script_value.h"

#include "engine/command_record.h"

// call is the calling statement's record, whose arguments are the parameters' values; link,
// when given, is where the calling record keeps the declaration's header record.
void CallUserFunction(CommandRecord* call, ScriptValue* slot, const char* declaration,
                      CommandRecord** link = nullptr);

// Whether a call's cached record may take CallCompiledFunction to the declaration whose
// cached header record has run once: every parameter a name, an argument for each.
bool CallsCompiledForm(const CommandRecord* call, const CommandRecord* header);
// CallUserFunction of the declaration whose header it is, tracing off at the start, the
// header's parameters and body known from its record.
void CallCompiledFunction(CommandRecord* call, ScriptValue* slot, CommandRecord* header);
