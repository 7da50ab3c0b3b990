// Compiled forms of statements: what a statement's command found on its first run, bound
// into a form its later runs take directly (see CompiledRun in engine/command_record.h).
#pragma once
#include "commands/dispatcher.h"
#include "engine/command_record.h"

// The compiled form of a cached statement ended by ";" whose command e has just run, or
// nullptr when its shape has none.
CompiledRun CompileStatement(const CommandEntry& e, const CommandRecord* record);
// The compiled form of a cached call of a user function (no extension command of its name)
// that has run once, its end measured, or nullptr when it has none.
CompiledRun CompileCall(const CommandRecord* record);
