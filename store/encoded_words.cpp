// RFC 2047 decoding: finding encoded words in a header value, their B and Q encodings,
// and the conversion of their character sets to UTF-8 (the common ones by table here,
// every other through platform::ConvertToUtf8).
#include "store/encoded_words.h"

#include <cstdint>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/charset_convert.h"
#include "store/transfer_digits.h"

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

// Base64 with its padding optional; false for any other byte or an impossible length.
bool DecodeB(std::string_view text, std::string* out) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  if (text.size() % 4 == 1) return false;
  Base64Bits group;
  for (char c : text) {
    int d = Base64Digit(c);
    if (d < 0) return false;
    group.Add(d, out);
  }
  return true;
}

// "_" is a space, "=XX" the byte XX; false for an "=" without two hex digits after it.
bool DecodeQ(std::string_view text, std::string* out) {
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_') {
      out->push_back(' ');
    } else if (c == '=') {
      if (i + 2 >= text.size() || HexDigit(text[i + 1]) < 0 || HexDigit(text[i + 2]) < 0) return false;
      out->push_back(static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
      i += 2;
    } else {
      out->push_back(c);
    }
  }
  return true;
}

// One encoded word as found in a value, with its decoded bytes and what they became.
struct EncodedWord {
  size_t begin, end;         // its place in the value, "=?" to "?=" inclusive
  std::string_view charset;  // language suffix removed
  char encoding;             // 'b' or 'q'
  std::string_view text;
  std::string bytes;         // the text's bytes, B or Q decoded
  bool converted = false;    // text holds the word's characters; otherwise it stays as written
  bool tookCarry = false;    // its first bytes end a character begun in the word before
  std::string utf8;
};

// Bytes allowed in a charset name or an encoded text: printable ASCII but blank and "?".
bool IsWordByte(char c) { return c > ' ' && c < 127 && c != '?'; }

// The encoded word that starts at value[at] ("=?"), if one does: an empty encoded text
// makes none.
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
  if (p == textBegin || p + 1 >= value.size() || value[p] != '?' || value[p + 1] != '=') return false;
  if (size_t star = charset.find('*'); star != std::string_view::npos) charset = charset.substr(0, star);
  if (charset.empty()) return false;
  word->begin = at;
  word->end = p + 2;
  word->charset = charset;
  word->encoding = encoding;
  word->text = value.substr(textBegin, p - textBegin);
  word->bytes.clear();
  return encoding == 'b' ? DecodeB(word->text, &word->bytes) : DecodeQ(word->text, &word->bytes);
}

bool AllBlank(std::string_view s) {
  for (char c : s) {
    if (!IsBlank(c)) return false;
  }
  return true;
}

// The length of the UTF-8 sequence that starts with lead, 0 for a byte no sequence starts
// with; second is the first continuation byte's allowed range (no overlong forms, no
// surrogates, nothing past U+10FFFF).
size_t Utf8Length(unsigned char lead, unsigned char* low, unsigned char* high) {
  *low = 0x80;
  *high = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (lead == 0xE0) *low = 0xA0;
    if (lead == 0xED) *high = 0x9F;
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (lead == 0xF0) *low = 0x90;
    if (lead == 0xF4) *high = 0x8F;
    return 4;
  }
  return 0;
}

// Whether bytes are UTF-8; *incomplete is the length of a character begun at their end.
bool CheckUtf8(std::string_view bytes, size_t* incomplete) {
  *incomplete = 0;
  size_t i = 0;
  while (i < bytes.size()) {
    unsigned char low, high;
    size_t n = Utf8Length(static_cast<unsigned char>(bytes[i]), &low, &high);
    if (n == 0) return false;
    size_t k = 1;
    for (; k < n && i + k < bytes.size(); ++k) {
      unsigned char b = static_cast<unsigned char>(bytes[i + k]);
      if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return false;
    }
    if (k < n) {
      *incomplete = bytes.size() - i;
      return true;
    }
    i += n;
  }
  return true;
}

// The name iconv knows for a label mail uses that it does not.
std::string_view KnownCharsetName(std::string_view charset) {
  if (EqualFolded(charset, "ks_c_5601-1987")) return "CP949";
  if (EqualFolded(charset, "iso-8859-8-i")) return "ISO-8859-8";
  if (IsOneOf(charset, {"gb2312", "gb_2312-80", "euc-cn"})) return "GBK";  // GBK holds GB 2312 whole
  return charset;
}

// bytes in charset appended to out as UTF-8, apart from a character begun at their end
// (*incomplete bytes). False, and out unchanged, when they are no text of that set.
bool ConvertPrefix(std::string_view charset, std::string_view bytes, std::string* out, size_t* incomplete) {
  *incomplete = 0;
  if (IsOneOf(charset, {"utf-8", "utf8"})) {
    if (!CheckUtf8(bytes, incomplete)) return false;
    out->append(bytes.substr(0, bytes.size() - *incomplete));
    return true;
  }
  if (IsOneOf(charset, {"us-ascii", "ascii"})) {
    for (char c : bytes) {
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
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
  // iconv's UTF-8 output may hold code points past U+10FFFF (its own range runs further):
  // such a text is no valid one of the character set.
  size_t start = out->size();
  if (!platform::ConvertToUtf8Prefix(KnownCharsetName(charset), bytes, out, incomplete)) return false;
  size_t tail = 0;
  if (CheckUtf8(std::string_view(*out).substr(start), &tail) && tail == 0) return true;
  out->resize(start);
  return false;
}

// The words of a value converted one by one (each word stands alone); only the bytes of a
// character split between a word and the next word of the same character set, with
// nothing but blanks between them, are joined. A word whose bytes cannot be converted,
// and one that ends inside a character that the next word does not finish, is left as
// written; so is a word before it that handed it the start of a character.
void ConvertWords(std::string_view value, std::vector<EncodedWord>* words) {
  std::string carry;  // the start of a character the word before left unfinished
  for (size_t i = 0; i < words->size(); ++i) {
    EncodedWord& w = (*words)[i];
    bool joinsNext = i + 1 < words->size() && EqualFolded(w.charset, (*words)[i + 1].charset) &&
                     AllBlank(value.substr(w.end, (*words)[i + 1].begin - w.end));
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::string input = carry + w.bytes;
      size_t incomplete = 0;
      w.utf8.clear();
      w.converted = ConvertPrefix(w.charset, input, &w.utf8, &incomplete) && (incomplete == 0 || joinsNext);
      w.tookCarry = !carry.empty();
      if (w.converted) {
        carry.assign(input, input.size() - incomplete, incomplete);
        break;
      }
      if (carry.empty()) break;
      // The character begun before finds no end here: that word stays as written (with
      // any word that began it), and this one is tried alone.
      for (size_t k = i; k-- > 0;) {
        (*words)[k].converted = false;
        if (!(*words)[k].tookCarry) break;
      }
      carry.clear();
    }
    if (!w.converted) carry.clear();
  }
}

}  // namespace

std::string_view CharsetAlias(std::string_view charset) { return KnownCharsetName(charset); }

bool CharsetToUtf8(std::string_view charset, std::string_view bytes, std::string* out) {
  if (size_t star = charset.find('*'); star != std::string_view::npos) charset = charset.substr(0, star);
  size_t start = out->size();
  size_t incomplete = 0;
  if (!ConvertPrefix(charset, bytes, out, &incomplete)) return false;
  if (incomplete == 0) return true;
  out->resize(start);
  return false;
}

bool TextToUtf8(std::string_view charset, std::string_view bytes, std::string* out) {
  if (size_t star = charset.find('*'); star != std::string_view::npos) charset = charset.substr(0, star);
  if (CharsetToUtf8(charset, bytes, out)) return true;
  if (IsOneOf(charset, {"utf-8", "utf8", "us-ascii", "ascii"})) {
    AppendUtf8Replacing(bytes, out);
    return true;
  }
  size_t start = out->size();
  if (!platform::ConvertToUtf8Replacing(KnownCharsetName(charset), bytes, out)) return false;
  size_t tail = 0;
  if (!CheckUtf8(std::string_view(*out).substr(start), &tail) || tail != 0) {
    std::string converted = out->substr(start);  // code points past U+10FFFF: U+FFFD for them
    out->resize(start);
    AppendUtf8Replacing(converted, out);
  }
  return true;
}

void AppendUtf8Replacing(std::string_view bytes, std::string* out) {
  size_t i = 0;
  while (i < bytes.size()) {
    unsigned char low, high;
    size_t n = Utf8Length(static_cast<unsigned char>(bytes[i]), &low, &high);
    size_t k = n == 0 ? 0 : 1;
    for (; k > 0 && k < n && i + k < bytes.size(); ++k) {
      unsigned char b = static_cast<unsigned char>(bytes[i + k]);
      if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) break;
    }
    if (n != 0 && k == n) {
      out->append(bytes.substr(i, n));
      i += n;
    } else {
      out->append("\xEF\xBF\xBD");  // U+FFFD for the longest start of a character that breaks off
      i += k == 0 ? 1 : k;
    }
  }
}

void DecodeEncodedWords(std::string_view value, std::string* out) {
  std::vector<EncodedWord> words;
  for (size_t at = value.find("=?"); at != std::string_view::npos; at = value.find("=?", at + 1)) {
    EncodedWord word;
    if (!ParseWord(value, at, &word)) continue;  // malformed: stays as written
    at = word.end - 1;
    words.push_back(std::move(word));
  }
  ConvertWords(value, &words);
  size_t pos = 0;  // the first byte of value not yet written
  for (size_t i = 0; i < words.size(); ++i) {
    const EncodedWord& w = words[i];
    std::string_view between = value.substr(pos, w.begin - pos);
    // Blanks between two words that were decoded are dropped; around any other text they stay.
    bool dropped = i > 0 && words[i - 1].converted && w.converted && AllBlank(between);
    if (!dropped) out->append(between);
    if (w.converted) {
      out->append(w.utf8);
    } else {
      out->append(value.substr(w.begin, w.end - w.begin));
    }
    pos = w.end;
  }
  out->append(value.substr(pos));
}
