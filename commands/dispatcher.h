// The command table and DispatchCommand.
#pragma once
#include <cstdint>

#include "engine/command_record.h"
#include "values/script_value.h"

// A command's handler: the statement's record, its result slot, whether it is an argument.
// Returns the block flag.
using CommandHandler = uint32_t (*)(CommandRecord* record, ScriptValue* slot, bool asArgument);

uint32_t DispatchCommand(CommandRecord* record, ScriptValue* slot, int mode);
