// Character classes of the scanner, on bytes, as in the "C" locale (bytes 128 to 255 are
// in no class). One 256-entry table holds them all: the scanner tests a class for nearly
// every character it steps over, so each test is one load and one bit test.
#pragma once
#include <cstdint>

#include "engine/run_state.h"

enum CharClass : uint8_t {
  kWhiteClass = 1,      // space, tab, line feed, vertical tab, form feed, carriage return
  kLetterClass = 2,     // A to Z, a to z, underscore (IsLetterChar)
  kDigitClass = 4,      // 0 to 9
  kWordClass = 8,       // letters, digits, underscore (IsWordChar)
  kSlashClass = 16,     // "/": a comment's start outside argument lists
  kQuoteClass = 32,     // the double quote
  kParenClass = 64,     // "(" and ")"
  kOperatorClass = 128  // the first byte of an operator (IsOperatorStartByte)
};

// Bytes, so that a class test is one load and one bit test; the bytes that may follow a
// command used as an argument, tested once a statement, have a table of their own.
struct CharClassTable {
  uint8_t bits[256];
  bool follower[256];
};

constexpr CharClassTable MakeCharClassTable() {
  CharClassTable t{};
  for (int c = 0; c < 256; ++c) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool digit = c >= '0' && c <= '9';
    uint8_t b = 0;
    if (c == ' ' || (c >= '\t' && c <= '\r')) b |= kWhiteClass;
    if (letter || c == '_') b |= kLetterClass;
    if (digit) b |= kDigitClass;
    if (letter || digit || c == '_') b |= kWordClass;
    if (c == '/') b |= kSlashClass;
    if (c == '"') b |= kQuoteClass;
    if (c == '(' || c == ')') b |= kParenClass;
    t.bits[c] = b;
  }
  for (const char* s = "!#%&*+-/<=>|~"; *s != '\0'; ++s) t.bits[static_cast<unsigned char>(*s)] |= kOperatorClass;
  for (const char* s = "!%&)*+,-/<=>|"; *s != '\0'; ++s) t.follower[static_cast<unsigned char>(*s)] = true;
  // The broken vertical bar of code page 850 stands wherever "|" does.
  t.bits[0xDD] |= kOperatorClass;
  t.follower[0xDD] = true;
  return t;
}

inline constexpr CharClassTable kCharClasses = MakeCharClassTable();

inline bool HasClass(unsigned char c, uint8_t mask) { return (kCharClasses.bits[c] & mask) != 0; }

inline bool IsWhite(unsigned char c) { return HasClass(c, kWhiteClass); }
inline bool IsDigit(unsigned char c) { return static_cast<unsigned char>(c - '0') <= 9; }
inline bool IsWordChar(unsigned char c) { return HasClass(c, kWordClass); }
inline bool IsLetterChar(unsigned char c) { return HasClass(c, kLetterClass); }
// White space, and "/" outside argument lists.
inline bool IsBlankStart(unsigned char c) {
  return HasClass(c, kWhiteClass) || (c == '/' && !InArgumentList());
}
inline bool IsOperatorStartByte(unsigned char c) { return HasClass(c, kOperatorClass); }
inline bool IsArgumentFollowerByte(unsigned char c) { return kCharClasses.follower[c]; }
