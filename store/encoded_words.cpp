// RFC 2047 decoding: finding encoded words in a header value, their B and Q encodings,
// and the conversion of their character sets to UTF-8 (the common ones by table here,
// every other through platform::ConvertToUtf8).
#include "store/encoded_words.h"

#include <cstdint>

#include "platform/ascii_case.h"
#include "platform/charset_convert.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

using platform::EqualFolded;

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (EqualFolded(name, n)) return true;
  }
  return false;
}

void AppendCodePoint(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Windows-1252's bytes 0x80 to 0x9F; the five it leaves undefined keep their C1 code.
constexpr uint16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

uint32_t Latin9CodePoint(unsigned char b) {
  switch (b) {
    case 0xA4: return 0x20AC;
    case 0xA6: return 0x0160;
    case 0xA8: return 0x0161;
    case 0xB4: return 0x017D;
    case 0xB8: return 0x017E;
    case 0xBC: return 0x0152;
    case 0xBD: return 0x0153;
    case 0xBE: return 0x0178;
    default: return b;
  }
}

enum class Table { Latin1, Latin9, Windows1252 };

void AppendByTable(Table table, std::string_view bytes, std::string* out) {
  for (char c : bytes) {
    unsigned char b = static_cast<unsigned char>(c);
    uint32_t cp = b;
    if (table == Table::Latin9) cp = Latin9CodePoint(b);
    if (table == Table::Windows1252 && b >= 0x80 && b < 0xA0) cp = kWindows1252High[b - 0x80];
    AppendCodePoint(cp, out);
  }
}

int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Base64 with its padding optional; false for any other byte or an impossible length.
bool DecodeB(std::string_view text, std::string* out) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  if (text.size() % 4 == 1) return false;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int d = Base64Digit(c);
    if (d < 0) return false;
    bits = (bits << 6) | static_cast<uint32_t>(d);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out->push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = platform::FoldCase(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "_" is a space, "=XX" the byte XX; an "=" without two hex digits stays as it is.
void DecodeQ(std::string_view text, std::string* out) {
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_') {
      out->push_back(' ');
    } else if (c == '=' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out->push_back(static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
      i += 2;
    } else {
      out->push_back(c);
    }
  }
}

// One encoded word as found in a value.
struct EncodedWord {
  size_t begin, end;         // its place in the value, "=?" to "?=" inclusive
  std::string_view charset;  // language suffix removed
  char encoding;             // 'b' or 'q'
  std::string_view text;
};

// Bytes allowed in a charset name or an encoded text: printable ASCII but blank and "?".
bool IsWordByte(char c) { return c > ' ' && c < 127 && c != '?'; }

// The encoded word that starts at value[at] ("=?"), if one does.
bool ParseWord(std::string_view value, size_t at, EncodedWord* word) {
  size_t p = at + 2;
  size_t charsetBegin = p;
  while (p < value.size() && IsWordByte(value[p])) ++p;
  if (p == charsetBegin || p + 3 > value.size() || value[p] != '?') return false;
  std::string_view charset = value.substr(charsetBegin, p - charsetBegin);
  char encoding = platform::FoldCase(value[p + 1]);
  if ((encoding != 'b' && encoding != 'q') || value[p + 2] != '?') return false;
  p += 3;
  size_t textBegin = p;
  while (p < value.size() && IsWordByte(value[p])) ++p;
  if (p + 1 >= value.size() || value[p] != '?' || value[p + 1] != '=') return false;
  if (size_t star = charset.find('*'); star != std::string_view::npos) charset = charset.substr(0, star);
  if (charset.empty()) return false;
  *word = EncodedWord{at, p + 2, charset, encoding, value.substr(textBegin, p - textBegin)};
  return true;
}

bool DecodeWordBytes(const EncodedWord& word, std::string* out) {
  if (word.encoding == 'b') return DecodeB(word.text, out);
  DecodeQ(word.text, out);
  return true;
}

// A run of encoded words of one character set, separated by blanks only: its bytes are
// converted together, and written as they stand when they cannot be.
struct WordRun {
  size_t begin = 0, end = 0;
  std::string_view charset;
  std::string bytes;
  bool open = false;
};

// False when the run had to be written as it stands.
bool FlushRun(std::string_view value, WordRun* run, std::string* out) {
  if (!run->open) return true;
  bool converted = CharsetToUtf8(run->charset, run->bytes, out);
  if (!converted) out->append(value.substr(run->begin, run->end - run->begin));
  run->open = false;
  run->bytes.clear();
  return converted;
}

bool AllBlank(std::string_view s) {
  for (char c : s) {
    if (!IsBlank(c)) return false;
  }
  return true;
}

}  // namespace

bool CharsetToUtf8(std::string_view charset, std::string_view bytes, std::string* out) {
  if (size_t star = charset.find('*'); star != std::string_view::npos) charset = charset.substr(0, star);
  if (IsOneOf(charset, {"utf-8", "utf8", "us-ascii", "ascii"})) {
    out->append(bytes);
    return true;
  }
  if (IsOneOf(charset, {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "latin-1"})) {
    AppendByTable(Table::Latin1, bytes, out);
    return true;
  }
  if (IsOneOf(charset, {"iso-8859-15", "iso8859-15", "iso_8859-15", "latin9", "latin-9"})) {
    AppendByTable(Table::Latin9, bytes, out);
    return true;
  }
  if (IsOneOf(charset, {"windows-1252", "cp1252"})) {
    AppendByTable(Table::Windows1252, bytes, out);
    return true;
  }
  return platform::ConvertToUtf8(charset, bytes, out);
}

void DecodeEncodedWords(std::string_view value, std::string* out) {
  WordRun run;
  size_t pos = 0;         // the first byte of value not yet written or held in run
  bool afterWord = false;  // value[pos] follows an encoded word directly or after blanks
  for (size_t at = value.find("=?"); at != std::string_view::npos; at = value.find("=?", at + 1)) {
    EncodedWord word;
    if (!ParseWord(value, at, &word)) continue;
    std::string decoded;
    if (!DecodeWordBytes(word, &decoded)) continue;  // malformed: stays as written
    std::string_view between = value.substr(pos, at - pos);
    bool joins = afterWord && AllBlank(between);
    if (run.open && joins && EqualFolded(run.charset, word.charset)) {
      run.bytes += decoded;
    } else {
      // The blanks after a word left as written stay, as they do around any text.
      if (!FlushRun(value, &run, out) || !joins) out->append(between);
      run.open = true;
      run.begin = at;
      run.charset = word.charset;
      run.bytes = std::move(decoded);
    }
    run.end = word.end;
    pos = word.end;
    at = word.end - 1;
    afterWord = true;
  }
  FlushRun(value, &run, out);
  out->append(value.substr(pos));
}
