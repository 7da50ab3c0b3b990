// Encoded words of mail headers ("=?charset?B?...?=" and "=?charset?Q?...?="), decoded
// to UTF-8 as mail readers show them.
#pragma once
#include <string>
#include <string_view>

// Appends value to out with every well-formed encoded word decoded: the B (base64) and Q
// (quoted) encodings, in UTF-8, US-ASCII, ISO-8859-1, ISO-8859-15 and Windows-1252 by the
// program's own tables and in any other character set the C library's iconv knows.
// Each word is converted on its own; only a character whose bytes are split between a
// word and the next word of the same character set is joined. Blanks between two decoded
// words are dropped. A word that is malformed (an empty text, a "=" without two hex
// digits, bad base64), or whose character set or bytes cannot be converted (bytes that
// are not UTF-8 in a "utf-8" word, 8-bit bytes in "us-ascii"), stays as written.
void DecodeEncodedWords(std::string_view value, std::string* out);

// Appends the UTF-8 form of bytes written in charset ("utf-8", "ISO-8859-1", ...; an
// RFC 2231 language suffix "*en" is ignored; "ks_c_5601-1987" is read as CP949,
// "iso-8859-8-i" as ISO-8859-8, "gb2312" as GBK). False, and out unchanged, when the
// character set is unknown or the bytes are not valid in it.
bool CharsetToUtf8(std::string_view charset, std::string_view bytes, std::string* out);

// The same for a text that must come out whole (a message body): bytes not valid in the
// character set come out as U+FFFD, and "utf-8" and "us-ascii" texts keep their valid
// UTF-8 characters. False only for a character set nothing here knows.
bool TextToUtf8(std::string_view charset, std::string_view bytes, std::string* out);

// bytes as UTF-8, every byte that begins no valid character as U+FFFD.
void AppendUtf8Replacing(std::string_view bytes, std::string* out);

// The character set name iconv knows for a label mail uses that it does not; the label
// itself otherwise.
std::string_view CharsetAlias(std::string_view charset);
