// Text spans: zero-terminated copies of texts in the function buffer, released newest first
// with FreeFunctionBuffer; and the one keyword comparison of the system.
#pragma once
#include <cstdint>

#include "engine/script_value.h"

struct TextSpan {
  char* text;
  uint32_t length;
};

// Source form of a quoted string (quotes and escapes) to final text in a new span.
uint32_t CopyScriptText(TextSpan* span, const char* source, uint32_t length, int keepCrLf);
// Plain text to a new span; keepCrLf 0 turns CR LF into LF.
uint32_t CopyPlainText(TextSpan* span, const char* source, uint32_t length, int keepCrLf);
// A text value (ScriptText or PlainText) as final text in a new span; false, and no span,
// for any other type. The conversion every command that takes a text applies.
bool CopyValueText(const ScriptValue& v, TextSpan* span, int keepCrLf);
// Equal length and equal bytes.
int KeywordMatch(const char* text, uint32_t textLength, const char* keyword, uint32_t keywordLength);
