// What a name written in the script is: a decimal literal, a register, a built-in name or
// a variable. Found from the name's text alone, so a statement kept by the statement cache
// keeps it for its later runs.
#pragma once
#include <cstdint>

enum class NameKind : uint8_t {
  Unclassified,  // not looked at yet
  Literal,       // digits first: the number they spell
  Register,      // hp0..hp9, vp0..vp9, scr0..scr9
  BadRegister,   // a register prefix with a number above 9: error 26 when read or assigned
  Builtin,       // "true", "day", "strftxt", ...
  Variable,      // anything else, an element index included
};

// The built-in names, in the order their table lists them.
enum class BuiltinName : uint8_t {
  Day, True, Zero, Year, Hour, False, Kbhit, Month, Trace, Cattxt, Minute, Second, Strftxt,
  Weekday, Msgtitle, Timezone,
};

struct WrittenIndex;  // a name's index as scanned (values/variables.cpp)
struct VariableEntry;  // a variable table entry (values/variables.h)

struct NameInfo {
  NameKind kind;
  BuiltinName builtin;  // Builtin
  uint32_t literal;     // Literal: the value, modulo 2^32
  int32_t* reg;         // Register
  // Variable without an index: the table entry it was last found at (nullptr: none), good
  // while the table has lost no entry since (tableCuts is the same).
  VariableEntry* entry;
  uint32_t tableCuts;
  // Whether this record lasts as long as the statement cache (a cached statement's or
  // expression's), and then, for a name with an index, the index once scanned.
  bool kept;
  WrittenIndex* index;
  // Variable without an index: the parameter list it was last looked for in, named by the
  // declaration whose parameters they are (the same names each call), and its parameter
  // there (index + 1; 0: none of that name).
  const char* paramOwner;
  uint32_t paramSlot;
};
