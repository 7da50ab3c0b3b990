// Character classes of the scanner, on bytes, as in the "C" locale (bytes 128 to 255 are
// in no class).
#pragma once
#include "engine/run_state.h"

inline bool IsWhite(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool IsLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool IsWordChar(unsigned char c) { return IsLetter(c) || IsDigit(c) || c == '_'; }
inline bool IsLetterChar(unsigned char c) { return IsLetter(c) || c == '_'; }
// White space, and "/" outside argument lists.
inline bool IsBlankStart(unsigned char c) { return IsWhite(c) || (c == '/' && gRun.scanMode != 2); }
bool IsOperatorStart(unsigned char c);
bool IsArgumentFollower(unsigned char c);
