// HTML to text for body searches: one pass over the document, a tag skipped with its
// quoted attribute values, script and style content skipped to their end tags, and the
// character references of Latin-1 and of the punctuation mail uses decoded by table.
#include "store/html_text.h"

#include <algorithm>
#include <cstdint>

#include "platform/ascii_case.h"

namespace {

// AppendHtmlText moves one index over the document, and each branch either jumps the index past a
// whole construct or copies a single byte. The helpers that skip tags return positions no greater
// than the document's size, so an unclosed construct ends the loop instead of overrunning it.
// Reference returns a length instead and writes its decoded character straight to the output; 0
// means it wrote nothing and the "&" is ordinary text. The two tables are constant and nothing is
// remembered between calls, so output is only ever added to the caller's string.
struct Entity {
  const char* name;
  uint32_t codePoint;
};

// Sorted by name (byte order), for a binary search.
constexpr Entity kEntities[] = {
    {"AElig", 0xC6}, {"Aacute", 0xC1}, {"Acirc", 0xC2}, {"Agrave", 0xC0}, {"Aring", 0xC5}, {"Atilde", 0xC3},
    {"Auml", 0xC4}, {"Ccedil", 0xC7}, {"Dagger", 0x2021}, {"ETH", 0xD0}, {"Eacute", 0xC9}, {"Ecirc", 0xCA},
    {"Egrave", 0xC8}, {"Euml", 0xCB}, {"Iacute", 0xCD}, {"Icirc", 0xCE}, {"Igrave", 0xCC}, {"Iuml", 0xCF},
    {"Ntilde", 0xD1}, {"OElig", 0x152}, {"Oacute", 0xD3}, {"Ocirc", 0xD4}, {"Ograve", 0xD2}, {"Oslash", 0xD8},
    {"Otilde", 0xD5}, {"Ouml", 0xD6}, {"Prime", 0x2033}, {"Scaron", 0x160}, {"THORN", 0xDE}, {"Uacute", 0xDA},
    {"Ucirc", 0xDB}, {"Ugrave", 0xD9}, {"Uuml", 0xDC}, {"Yacute", 0xDD}, {"Yuml", 0x178}, {"aacute", 0xE1},
    {"acirc", 0xE2}, {"acute", 0xB4}, {"aelig", 0xE6}, {"agrave", 0xE0}, {"amp", 0x26}, {"aring", 0xE5},
    {"atilde", 0xE3}, {"auml", 0xE4}, {"bdquo", 0x201E}, {"brvbar", 0xA6}, {"bull", 0x2022}, {"ccedil", 0xE7},
    {"cedil", 0xB8}, {"cent", 0xA2}, {"circ", 0x2C6}, {"copy", 0xA9}, {"curren", 0xA4}, {"dagger", 0x2020},
    {"darr", 0x2193}, {"deg", 0xB0}, {"divide", 0xF7}, {"eacute", 0xE9}, {"ecirc", 0xEA}, {"egrave", 0xE8},
    {"emsp", 0x2003}, {"ensp", 0x2002}, {"eth", 0xF0}, {"euml", 0xEB}, {"euro", 0x20AC}, {"fnof", 0x192},
    {"frac12", 0xBD}, {"frac14", 0xBC}, {"frac34", 0xBE}, {"ge", 0x2265}, {"gt", 0x3E}, {"harr", 0x2194},
    {"hearts", 0x2665}, {"hellip", 0x2026}, {"iacute", 0xED}, {"icirc", 0xEE}, {"iexcl", 0xA1},
    {"igrave", 0xEC}, {"infin", 0x221E}, {"iquest", 0xBF}, {"iuml", 0xEF}, {"laquo", 0xAB}, {"larr", 0x2190},
    {"ldquo", 0x201C}, {"le", 0x2264}, {"lrm", 0x200E}, {"lsaquo", 0x2039}, {"lsquo", 0x2018}, {"lt", 0x3C},
    {"macr", 0xAF}, {"mdash", 0x2014}, {"micro", 0xB5}, {"middot", 0xB7}, {"minus", 0x2212}, {"nbsp", 0xA0},
    {"ndash", 0x2013}, {"ne", 0x2260}, {"not", 0xAC}, {"ntilde", 0xF1}, {"oacute", 0xF3}, {"ocirc", 0xF4},
    {"oelig", 0x153}, {"ograve", 0xF2}, {"ordf", 0xAA}, {"ordm", 0xBA}, {"oslash", 0xF8}, {"otilde", 0xF5},
    {"ouml", 0xF6}, {"para", 0xB6}, {"permil", 0x2030}, {"plusmn", 0xB1}, {"pound", 0xA3}, {"prime", 0x2032},
    {"quot", 0x22}, {"raquo", 0xBB}, {"rarr", 0x2192}, {"rdquo", 0x201D}, {"reg", 0xAE}, {"rlm", 0x200F},
    {"rsaquo", 0x203A}, {"rsquo", 0x2019}, {"sbquo", 0x201A}, {"scaron", 0x161}, {"sect", 0xA7},
    {"shy", 0xAD}, {"sup1", 0xB9}, {"sup2", 0xB2}, {"sup3", 0xB3}, {"szlig", 0xDF}, {"thinsp", 0x2009},
    {"thorn", 0xFE}, {"tilde", 0x2DC}, {"times", 0xD7}, {"trade", 0x2122}, {"uacute", 0xFA}, {"uarr", 0x2191},
    {"ucirc", 0xFB}, {"ugrave", 0xF9}, {"uml", 0xA8}, {"uuml", 0xFC}, {"yacute", 0xFD}, {"yen", 0xA5},
    {"yuml", 0xFF}, {"zwj", 0x200D}, {"zwnj", 0x200C}};

// References to 128 to 159 stand for the Windows-1252 characters of those bytes, as HTML
// reads them; the five that set leaves undefined keep their code.
constexpr uint16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// ASCII only and independent of the locale: bytes of multi-byte UTF-8 characters are never letters
// here, so they can't begin a tag name or belong to a reference name.
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAlnum(char c) { return IsLetter(c) || (c >= '0' && c <= '9'); }

// Writes UTF-8. Zero, surrogates and values above 0x10FFFF have no valid encoding here and become
// U+FFFD, so the output stays well formed whatever number a reference holds.
void AppendCodePoint(uint32_t cp, std::string* out) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // Two bytes: 0xE9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // Three bytes: 0x20AC gives E2 82 AC.
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Names are matched with their case, since "Eacute" and "eacute" are different characters. *cp is
// set only when the name is found.
bool FindEntity(std::string_view name, uint32_t* cp) {
  if (name == "apos") {
    *cp = '\'';
    return true;
  }
  const Entity* end = kEntities + sizeof kEntities / sizeof kEntities[0];
  // lower_bound yields the first entry not less than the name, which need not be equal: "foo"
  // lands on "frac12". Hence the comparison below. An entry added out of byte order could make
  // lookups miss names that are present.
  const Entity* e = std::lower_bound(kEntities, end, name,
                                     [](const Entity& a, std::string_view n) { return std::string_view(a.name) < n; });
  if (e == end || std::string_view(e->name) != name) return false;
  *cp = e->codePoint;
  return true;
}

// The character reference at html[at] ("&"): its length, 0 when none is there.
size_t Reference(std::string_view html, size_t at, std::string* out) {
  size_t p = at + 1;
  if (p < html.size() && html[p] == '#') {
    ++p;
    // The "x" only chooses the base; the digits are counted from the byte after it.
    bool hex = p < html.size() && (html[p] == 'x' || html[p] == 'X');
    if (hex) ++p;
    uint32_t cp = 0;
    size_t digits = 0;
    for (; p < html.size(); ++p, ++digits) {
      char c = html[p];
      int d = c >= '0' && c <= '9' ? c - '0' : -1;
      if (hex && d < 0) {
        char f = platform::FoldCase(c);
        if (f >= 'a' && f <= 'f') d = f - 'a' + 10;
      }
      if (d < 0) break;
      // The cap keeps a long run of digits from wrapping round 32 bits into a valid character.
      // 0x110000 * 16 + 15 still fits, and once reached the cap holds for every further digit, so
      // AppendCodePoint writes U+FFFD.
      cp = std::min<uint32_t>(cp * (hex ? 16 : 10) + static_cast<uint32_t>(d), 0x110000);
    }
    // "&#;" and "&#x;" are no references and stay as written.
    if (digits == 0) return 0;
    // The semicolon is optional after a number, but required after a name below.
    if (p < html.size() && html[p] == ';') ++p;
    // "&#150;" is 0x96, entry 22 of the table, and so becomes the dash U+2013.
    if (cp >= 0x80 && cp < 0xA0) cp = kWindows1252High[cp - 0x80];
    AppendCodePoint(cp, out);
    return p - at;
  }
  // The scan stops after 32 characters, which bounds the work for an "&" before a long word; the
  // table's names are all far shorter.
  size_t nameBegin = p;
  while (p < html.size() && IsAlnum(html[p]) && p - nameBegin < 32) ++p;
  if (p == nameBegin || p >= html.size() || html[p] != ';') return 0;
  uint32_t cp = 0;
  if (!FindEntity(html.substr(nameBegin, p - nameBegin), &cp)) return 0;
  AppendCodePoint(cp, out);
  // The length counts both "&" and ";": 5 for "&amp;".
  return p + 1 - at;
}

// Tags after which the text goes on on a new line.
bool EndsLine(std::string_view name) {
  // Expects a name already in lower case. The caller asks for opening and closing tags alike, so
  // "<p>a</p>" gives a line end on both sides of "a", while "a<b>b</b>" stays joined as "ab".
  for (std::string_view n : {"br", "p", "div", "li", "tr", "td", "th", "h1", "h2", "h3", "h4", "h5", "h6", "table",
                             "ul", "ol", "blockquote", "pre", "hr", "title", "dd", "dt"}) {
    if (name == n) return true;
  }
  return false;
}

// The position after the ">" that ends the tag begun at html[at], quoted values skipped.
size_t TagEnd(std::string_view html, size_t at) {
  // Holds the open quote character, or 0 outside quotes. Only the same character closes it, so
  // neither ">" nor the other kind of quote ends the value in title="it's > 1".
  char quote = 0;
  for (size_t p = at + 1; p < html.size(); ++p) {
    char c = html[p];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return p + 1;
    }
  }
  // An unclosed tag or quote takes the rest of the document. When at is already the end, as after
  // a failed FindEndTag, the loop does not run and the end is returned again.
  return html.size();
}

// The position of the end tag "</name" (letter case ignored) at or after from, or the end.
size_t FindEndTag(std::string_view html, size_t from, std::string_view name) {
  // Only the document's bytes are folded, so name must be in lower case.
  for (size_t p = html.find("</", from); p != std::string_view::npos; p = html.find("</", p + 2)) {
    // Every later "</" would lie still nearer the end, so the search can stop.
    if (p + 2 + name.size() > html.size()) break;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) same = platform::FoldCase(html[p + 2 + i]) == name[i];
    if (same) return p;
  }
  return html.size();
}

}  // namespace

void AppendHtmlText(std::string_view html, std::string* text) {
  size_t p = 0;
  while (p < html.size()) {
    char c = html[p];
    if (c == '&') {
      size_t n = Reference(html, p, text);
      if (n > 0) {
        p += n;
        continue;
      }
    } else if (c == '<' && p + 1 < html.size()) {
      char d = html[p + 1];
      // This must come before the "!" test below: TagEnd would stop at the first ">" inside the
      // comment. An unterminated comment drops the rest of the document.
      if (html.compare(p, 4, "<!--") == 0) {
        size_t end = html.find("-->", p + 4);
        p = end == std::string_view::npos ? html.size() : end + 3;
        continue;
      }
      if (d == '!' || d == '?') {
        p = TagEnd(html, p);
        continue;
      }
      bool closing = d == '/';
      size_t nameBegin = p + (closing ? 2 : 1);
      // A "<" with no letter after it, or after its "/", is plain text: "1 < 2" is kept whole.
      if (nameBegin < html.size() && IsLetter(html[nameBegin])) {
        // Digits belong to the name, as in "h1"; the "/" of "<br/>" ends it.
        size_t nameEnd = nameBegin;
        while (nameEnd < html.size() && IsAlnum(html[nameEnd])) ++nameEnd;
        std::string name(html.substr(nameBegin, nameEnd - nameBegin));
        // Both EndsLine and FindEndTag rely on this folding.
        for (char& ch : name) ch = platform::FoldCase(ch);
        p = TagEnd(html, p);
        if (!closing && (name == "script" || name == "style")) {
          // The content is not parsed, so the "<" in "if (a<b)" starts no tag. The inner call
          // finds the end tag and the outer one steps past its ">"; without an end tag, both give
          // the end of the document.
          p = TagEnd(html, FindEndTag(html, p, name));
        } else if (EndsLine(name)) {
          text->push_back('\n');
        }
        continue;
      }
    }
    // Also reached by an "&" or "<" that began nothing. Copying byte by byte keeps UTF-8 intact,
    // because no byte of a multi-byte character equals either sign.
    text->push_back(c);
    ++p;
  }
}
