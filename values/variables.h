// Variables, arrays and user function declarations: one table after the script text,
// cut back at the end of every block and user function call.
#pragma once
#include <cstdint>

#include "values/script_value.h"

struct VariableEntry {
  const char* name;      // where the name was written in the script
  uint32_t nameLength;   // the base name, before any "["
  uintptr_t value;
  uint32_t length;
  int32_t type;          // Unset for an array element never assigned, FunctionDecl
  uint32_t element;
};

void ParseElementIndex(const char* name, uint32_t length, uint32_t* baseLength, uint32_t* element);
VariableEntry* LookupEntry(const char* name, uint32_t length);
int ReadVariable(ScriptValue* out, const char* name, uint32_t length);
void AssignVariable(const ScriptValue* v, const char* name, uint32_t length);
int DeclareArray(const char* name, uint32_t length, uint32_t count);
void DeclareFunction(const char* name, uint32_t length);
int FindEntryName(const char* name, uint32_t length, const char** foundName, uint32_t* foundLength);
void TruncateVariables(uint32_t savedTop);
