// Encoded words of mail headers ("=?charset?B?...?=" and "=?charset?Q?...?="), decoded
// to UTF-8 as mail readers show them.
#pragma once
#include <string>
#include <string_view>

// Appends value to out with every well-formed encoded word decoded: the B (base64) and Q
// (quoted) encodings, in UTF-8, US-ASCII, ISO-8859-1, ISO-8859-15 and Windows-1252 by the
// program's own tables and in any other character set the C library's iconv knows.
// Blanks between two encoded words are dropped; adjacent words of one character set are
// joined before conversion, so a character split across them comes out whole. A word that
// is malformed, or whose character set or bytes cannot be converted, stays as written.
void DecodeEncodedWords(std::string_view value, std::string* out);

// Appends the UTF-8 form of bytes written in charset ("utf-8", "ISO-8859-1", ...; an
// RFC 2231 language suffix "*en" is ignored). False, and out unchanged, when it cannot.
bool CharsetToUtf8(std::string_view charset, std::string_view bytes, std::string* out);
