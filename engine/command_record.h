// The record of a statement: its header as ScanStatementHeader found it and, on a record the
// statement cache keeps, what was measured of it since.
#pragma once
#include <cstdint>

#include "engine/name_info.h"

struct CommandEntry;          // the command table's entry (commands/dispatcher.h)
struct ExpressionSequence;    // an expression's scanned operands and operators (values/expression.cpp)
struct CommandRecord;
struct CompiledBody;          // a block's compiled body (commands/control_flow.cpp)
struct ScriptValue;
enum class ScanMode : uint8_t;

// A statement's compiled form: runs the statement, once it has run through its command,
// with what that run found bound in (the command, its operands' slots and entries), doing
// all that DispatchCommand would do for it with block flag 0; false when it cannot this
// time, with nothing done, and the statement then runs as usual.
using CompiledRun = bool (*)(CommandRecord* record, ScriptValue* slot, ScanMode mode);

enum ArgumentKind : int32_t {
  NoArg = -1,
  QuotedArg = 0,
  CommandArg = 1,
  NameArg = 2,
  ExpressionArg = 3,
};

struct ArgumentSlot {
  const char* text;
  uint32_t length;  // trailing white space excluded
  int32_t kind;
  // Kept on a cached record once found: what a NameArg is, an ExpressionArg's sequence.
  NameInfo name;
  ExpressionSequence* expression;
  CommandRecord* command;  // CommandArg: link to the command's cached record
};

constexpr int kMaxArguments = 7;

// What follows a header, as ExecuteStatement measured it on a cached record.
enum class TailKind : uint8_t { Unmeasured, Semicolon, Block, Argument };
// The form of a block statement's body, as RunBody measured it on a cached record.
enum class BodyForm : uint8_t { Unmeasured, Single, Braced };

struct CommandRecord {
  const char* text;     // first character of the statement's name
  uint32_t nameLength;
  ArgumentSlot args[kMaxArguments];
  uint32_t argCount;
  uint32_t length;      // name through the closing ")"; error and trace lines show it

  // Measurements; on a record that is not the cache's they are found again every time.
  bool cached;
  TailKind tail;
  uint32_t tailLength;          // the characters from the header's end to the statement's end
  // The blanks and comments after the statement in a body, as RunBody skipped them in the
  // scan mode gapMode names (ScanMode + 1; 0: not measured).
  uint32_t gapLength;
  uint8_t gapMode;
  bool checked;                 // the command's use and count checks passed (cached records)
  uint32_t bodyStart;           // a block statement's body, from text; 0: not measured
  BodyForm bodyForm;            // with bodyStart: one statement, or a braced list
  uint32_t firstStatement;      // Braced: the first statement (or the "}"), from text
  // Links to cached records, good when the record they name starts where the body's next
  // statement does: the body's first statement, and the statement after this one.
  CommandRecord* firstRecord;
  CommandRecord* nextRecord;
  const CommandEntry* command;  // the command table's entry; nullptr: not looked up, or none
  bool userFunction;            // looked up, and no command of the table
  // A name of no table command: its extension command once looked up, the table entry of
  // its function's declaration found as a variable's is, the declaration's header record.
  bool extensionLooked;
  const CommandEntry* extension;
  // Whether the script declared a function of the name, as found after declaredAt - 1
  // declarations of the run (declaredAt 0: not looked for).
  bool declared;
  uint32_t declaredAt;
  NameInfo callee;
  CommandRecord* calleeHeader;
  // The compiled form (nullptr: none), given once at most (compileTried).
  CompiledRun compiled;
  bool compileTried;
  // A block statement's braced body of statements that all have compiled forms, once
  // found (bodyTries counts the passes that looked for it).
  CompiledBody* compiledBody;
  uint8_t bodyTries;
};
