// Calling a user function declared at the top level.
#pragma once
#include "engine/script_value.h"

#include "engine/command_record.h"
#include "engine/run_state.h"

// call is the calling statement's record, whose arguments are the parameters' values; link,
// when given, is where the calling record keeps the declaration's header record.
void CallUserFunction(CommandRecord* call, ScriptValue* slot, const char* declaration,
                      CommandRecord** link = nullptr);

// Whether a call's cached record may take CompiledCall to the declaration whose
// cached header record has run once: every parameter a name, an argument for each.
bool CallsCompiledForm(const CommandRecord* call, const CommandRecord* header);
// The compiled form of a call whose record CallsCompiledForm accepted (its header kept
// in calleeHeader), run with tracing off: the call DispatchUserFunction makes, with the
// header's parameters and body taken from its record.
bool CompiledCall(CommandRecord* call, ScriptValue* slot, ScanMode mode);
