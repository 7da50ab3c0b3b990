// The digits of mail's transfer encodings: base64's alphabet, and the hexadecimal digits
// of quoted-printable and of "%XX" escapes, in either letter case.
#pragma once
#include <cstdint>
#include <string>

// 0 to 63, or -1 for a byte outside the alphabet (the "=" of padding included).
inline int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// 0 to 15, or -1.
inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Joins base64 digits into bytes: each digit adds six bits, and each whole byte they make
// is appended to out. Reset drops the bits of a group cut short.
struct Base64Bits {
  uint32_t bits = 0;
  int count = 0;
  void Add(int digit, std::string* out) {
    bits = (bits << 6) | static_cast<uint32_t>(digit);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out->push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  void Reset() { bits = 0, count = 0; }
};
