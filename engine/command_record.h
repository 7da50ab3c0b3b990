// The record of the statement being executed, filled by ScanStatementHeader.
#pragma once
#include <cstdint>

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
};

constexpr int kMaxArguments = 7;

struct CommandRecord {
  const char* text;     // first character of the statement's name
  uint32_t nameLength;
  ArgumentSlot args[kMaxArguments];
  uint32_t argCount;
  uint32_t length;      // name through the closing ")"; error and trace lines show it
};
