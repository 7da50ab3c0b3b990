// The command table and DispatchCommand.
#pragma once
#include <cstdint>

#include "engine/command_record.h"
#include "engine/statement.h"
#include "engine/script_value.h"

// A command's handler: the statement's record and its result slot. Returns the block flag.
using CommandHandler = uint32_t (*)(CommandRecord* record, ScriptValue* slot);

// A statement whose name is no command: a user function's call, or at the top level its
// declaration; anywhere else error 25.
uint32_t DispatchUserFunction(CommandRecord* record, ScriptValue* slot, ScanMode mode);

// Where a command may stand: anywhere, only as a statement, or only as an argument.
enum class UseCheck : uint8_t { Any, Statement, Argument };
// How its argument count is checked against countValue.
enum class CountCheck : uint8_t { None, Exactly, AtMostOne, OneOrTwo, AtLeast };

struct CommandEntry {
  const char* name;
  uint8_t nameLength;
  UseCheck use;
  CountCheck count;
  uint8_t countValue;
  bool countFirst;  // "alarm", "version" and "exit" check the count before the use
  CommandHandler handler;
};

// The table entry of a command name (exact and case-sensitive), or nullptr.
const CommandEntry* LookupCommand(const char* name, uint32_t length);
// The same for the extension commands, which come after the script's own functions.
const CommandEntry* LookupExtensionCommand(const char* name, uint32_t length);
// Every entry of the command table, then of the extension table, by index; nullptr past them.
const CommandEntry* CommandTableEntry(uint32_t i);
// The entry's use and count checks (errors 17 to 20).
void CheckCommandUse(const CommandEntry& e, const CommandRecord* record, ScanMode mode);
// Makes the entry's use and count checks and runs it; gives its block flag.
uint32_t RunCommandEntry(const CommandEntry& e, CommandRecord* record, ScriptValue* slot, ScanMode mode);
