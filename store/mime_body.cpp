// Walking a message's MIME parts in memory: header fields of each part (Content-Type with
// its boundary and charset, Content-Transfer-Encoding, Content-Disposition), multipart
// bodies split at their boundary lines, message/rfc822 parts read as messages, and the
// decoding of base64 and quoted-printable text. Nothing here reads files.
#include "store/mime_body.h"

#include <algorithm>
#include <cstdint>

#include "platform/ascii_case.h"
#include "store/encoded_words.h"
#include "store/html_text.h"
#include "store/transfer_digits.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (IsBlank(s.front()) || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// The line at pos (without its line end) and the position after its line end.
std::string_view LineAt(std::string_view text, size_t pos, size_t* next) {
  size_t nl = text.find('\n', pos);
  size_t end = nl == std::string_view::npos ? text.size() : nl;
  *next = nl == std::string_view::npos ? text.size() : nl + 1;
  std::string_view line = text.substr(pos, end - pos);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// What a part's header says about it.
struct PartHeader {
  std::string type = "text";  // lower case
  std::string subtype = "plain";
  std::string boundary;
  std::string charset;
  std::string encoding;  // Content-Transfer-Encoding, lower case
  bool attachment = false;
  bool typeGiven = false;
};

// The parameters of a Content-Type or Content-Disposition value (after its first ";"),
// each name lower case with its value, quoted strings unquoted.
void ForEachParameter(std::string_view value, std::string* key, std::string* result,
                      bool (*visit)(const std::string& key, const std::string& value, void* context), void* context) {
  size_t pos = value.find(';');
  while (pos != std::string_view::npos && pos < value.size()) {
    ++pos;
    while (pos < value.size() && (IsBlank(value[pos]) || value[pos] == '\r' || value[pos] == '\n')) ++pos;
    size_t eq = pos;
    while (eq < value.size() && value[eq] != '=' && value[eq] != ';') ++eq;
    *key = platform::FoldName(Trim(value.substr(pos, eq - pos)));
    if (eq >= value.size() || value[eq] == ';') {
      pos = eq < value.size() ? eq : std::string_view::npos;
      continue;
    }
    size_t at = eq + 1;
    while (at < value.size() && IsBlank(value[at])) ++at;
    result->clear();
    if (at < value.size() && value[at] == '"') {
      ++at;
      while (at < value.size() && value[at] != '"') {
        if (value[at] == '\\' && at + 1 < value.size()) ++at;
        result->push_back(value[at++]);
      }
      if (at < value.size()) ++at;
      while (at < value.size() && value[at] != ';') ++at;
    } else {
      size_t end = at;
      while (end < value.size() && value[end] != ';') ++end;
      result->assign(Trim(value.substr(at, end - at)));
      at = end;
    }
    if (visit(*key, *result, context)) return;
    pos = at < value.size() ? at : std::string_view::npos;
  }
}

// "%XX" escapes of an RFC 2231 value undone.
std::string Unpercent(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The value of parameter name, empty when absent: "name=value" as written, or in the
// forms of RFC 2231, "name*=charset'language'value" with "%XX" escapes and a value
// continued over "name*0", "name*1", ... (the charset is taken to be ASCII-compatible).
std::string Parameter(std::string_view value, std::string_view name) {
  struct Gather {
    std::string_view name;
    std::string plain;
    bool havePlain = false;
    std::string pieces[16];
    bool encoded[16] = {};
    int count = 0;
  } g{name, {}, false, {}, {}, 0};
  std::string key, result;
  ForEachParameter(value, &key, &result, [](const std::string& k, const std::string& v, void* c) {
    Gather& g = *static_cast<Gather*>(c);
    if (k == g.name) {
      if (!g.havePlain) g.plain = v;
      g.havePlain = true;
      return false;
    }
    if (k.size() <= g.name.size() || k.compare(0, g.name.size(), g.name) != 0 || k[g.name.size()] != '*') return false;
    std::string_view rest = std::string_view(k).substr(g.name.size() + 1);
    bool enc = !rest.empty() && rest.back() == '*';
    if (enc) rest.remove_suffix(1);
    int n = 0;
    if (rest.empty()) {
      enc = true;  // "name*=": one encoded piece
    } else {
      for (char d : rest) {
        if (d < '0' || d > '9' || n > 15) return false;
        n = n * 10 + (d - '0');
      }
      if (n > 15) return false;
    }
    g.pieces[n] = v;
    g.encoded[n] = enc;
    g.count = std::max(g.count, n + 1);
    return false;
  }, &g);
  if (g.count == 0) return g.plain;
  std::string joined;
  for (int i = 0; i < g.count; ++i) {
    std::string_view piece = g.pieces[i];
    if (i == 0 && g.encoded[0]) {
      // charset'language'value: the charset and language are dropped.
      size_t first = piece.find('\'');
      size_t second = first == std::string_view::npos ? first : piece.find('\'', first + 1);
      if (second != std::string_view::npos) piece.remove_prefix(second + 1);
    }
    joined += g.encoded[i] ? Unpercent(piece) : std::string(piece);
  }
  return joined;
}

// The first token of a field value ("text/html" of "text/html; charset=utf-8").
std::string_view FirstToken(std::string_view value) {
  size_t end = value.find(';');
  return Trim(value.substr(0, end));
}

void ReadContentType(std::string_view value, PartHeader* h) {
  std::string type = platform::FoldName(FirstToken(value));
  size_t slash = type.find('/');
  // A type that is not type/subtype is read as text/plain, as RFC 2045 says.
  if (slash == std::string::npos || slash == 0 || slash + 1 == type.size()) return;
  h->type = type.substr(0, slash);
  h->subtype = std::string(Trim(type.substr(slash + 1)));
  h->boundary = Parameter(value, "boundary");
  h->charset = Parameter(value, "charset");
  h->typeGiven = true;
}

bool NameIs(std::string_view line, size_t colon, std::string_view name) {
  std::string_view n = line.substr(0, colon);
  while (!n.empty() && IsBlank(n.back())) n.remove_suffix(1);
  if (n.size() != name.size()) return false;
  for (size_t i = 0; i < n.size(); ++i) {
    if (platform::FoldCase(n[i]) != name[i]) return false;
  }
  return true;
}

// Splits a part at the empty line that ends its header, and reads the fields that matter.
// A part that begins with an empty line has no header; one without an empty line is all
// header.
void ReadPart(std::string_view part, PartHeader* h, std::string_view* body) {
  size_t pos = 0;
  std::string field, value;  // the field being gathered (name lower case) and its value
  bool seenType = false, seenEncoding = false, seenDisposition = false;  // the first of each counts
  auto finish = [&] {
    if (field == "content-type" && !seenType) {
      ReadContentType(value, h);
      seenType = true;
    }
    if (field == "content-transfer-encoding" && !seenEncoding) {
      h->encoding = platform::FoldName(FirstToken(value));
      seenEncoding = true;
    }
    if (field == "content-disposition" && !seenDisposition) {
      h->attachment = platform::FoldName(FirstToken(value)) == "attachment";
      seenDisposition = true;
    }
    field.clear();
  };
  *body = std::string_view();
  while (pos < part.size()) {
    size_t next = 0;
    std::string_view line = LineAt(part, pos, &next);
    if (line.empty()) {
      *body = part.substr(next);
      break;
    }
    if (IsBlank(line[0])) {
      if (!field.empty()) value.append(line);
      pos = next;
      continue;
    }
    finish();
    size_t colon = 0;
    while (colon < line.size() && line[colon] > ' ' && line[colon] < 127 && line[colon] != ':') ++colon;
    bool isField = colon < line.size() && line[colon] == ':';
    if (!isField && line.substr(0, 5) != "From ") {
      // Not a field: the header ended without its empty line, and the body begins here.
      *body = part.substr(pos);
      break;
    }
    pos = next;
    if (!isField) continue;  // a mailbox's "From " line, passed over as mail readers do
    for (std::string_view name : {"content-type", "content-transfer-encoding", "content-disposition"}) {
      if (NameIs(line, colon, name)) {
        field.assign(name);
        value.assign(line.substr(colon + 1));
      }
    }
  }
  finish();
}

// Base64 as mail readers take it: bytes outside the alphabet are passed over, "=" ends a
// group of four; a group cut short gives what whole bytes it holds. A text whose digits
// cannot be base64 (one more than a multiple of four of them) is no base64 at all: false,
// and the text stands as it is.
bool DecodeBase64(std::string_view text, std::string* out) {
  size_t digits = 0;
  for (char c : text) digits += Base64Digit(c) >= 0 ? 1 : 0;
  if (digits % 4 == 1) return false;
  Base64Bits group;
  for (char c : text) {
    if (c == '=') {
      group.Reset();
      continue;
    }
    int d = Base64Digit(c);
    if (d >= 0) group.Add(d, out);
  }
  return true;
}


// Quoted-printable: "=XX" is the byte XX, "=" at a line's end (blanks may follow it) joins
// the line to the next, blanks at a line's end are dropped, any other "=" stays.
void DecodeQuotedPrintable(std::string_view text, std::string* out) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = 0;
    std::string_view line = LineAt(text, pos, &next);
    bool hadEnd = text[next - 1] == '\n';
    pos = next;
    while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
    bool soft = !line.empty() && line.back() == '=';
    if (soft) line.remove_suffix(1);
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '=' && i + 2 < line.size() && HexDigit(line[i + 1]) >= 0 && HexDigit(line[i + 2]) >= 0) {
        out->push_back(static_cast<char>(HexDigit(line[i + 1]) * 16 + HexDigit(line[i + 2])));
        i += 2;
      } else {
        out->push_back(line[i]);
      }
    }
    if (!soft && hadEnd) out->push_back('\n');
  }
}

// Appends s with its line ends (CR LF, lone CR) as "\n", up to the text's bound.
void AppendLines(std::string_view s, std::string* text) {
  for (size_t i = 0; i < s.size() && text->size() < kLongestBodyText; ++i) {
    char c = s[i];
    if (c == '\r') {
      if (i + 1 < s.size() && s[i + 1] == '\n') continue;
      c = '\n';
    }
    text->push_back(c);
  }
}

struct Walk {
  std::string* text;
  size_t parts = 0;
  std::string decoded, utf8, plain;  // reused for every part

  bool Full() const { return text->size() >= kLongestBodyText || parts >= kMostBodyParts; }

  void TextPart(const PartHeader& h, std::string_view body) {
    decoded.clear();
    std::string_view bytes = body;
    if (h.encoding == "base64") {
      if (DecodeBase64(body, &decoded)) bytes = decoded;
    } else if (h.encoding == "quoted-printable") {
      DecodeQuotedPrintable(body, &decoded);
      bytes = decoded;
    }
    utf8.clear();
    std::string_view charset = h.charset.empty() ? std::string_view("us-ascii") : std::string_view(h.charset);
    if (!TextToUtf8(charset, bytes, &utf8)) AppendUtf8Replacing(bytes, &utf8);  // an unknown set: read as UTF-8
    if (h.subtype == "html") {
      plain.clear();
      AppendHtmlText(utf8, &plain);
      utf8.swap(plain);
    }
    AppendLines(utf8, text);
    if (text->size() < kLongestBodyText) text->push_back('\n');
  }

  // The parts of a multipart body: between the line "--boundary" and the next such line,
  // up to "--boundary--" (or the end); the line end before a boundary line belongs to it.
  void Multipart(const PartHeader& h, std::string_view body, int depth) {
    if (h.boundary.empty()) return;
    std::string delimiter = "--" + h.boundary;
    size_t pos = 0;
    size_t partBegin = std::string_view::npos;
    while (pos < body.size() && !Full()) {
      size_t next = 0;
      std::string_view line = LineAt(body, pos, &next);
      if (line.size() >= delimiter.size() && line.compare(0, delimiter.size(), delimiter) == 0) {
        std::string_view rest = line.substr(delimiter.size());
        bool close = rest.size() >= 2 && rest[0] == '-' && rest[1] == '-';
        if (close) rest.remove_prefix(2);
        if (Trim(rest).empty()) {
          if (partBegin != std::string_view::npos) {
            size_t end = pos;
            if (end > partBegin && body[end - 1] == '\n') --end;
            if (end > partBegin && body[end - 1] == '\r') --end;
            Part(body.substr(partBegin, end - partBegin), depth + 1, DefaultType(h));
          }
          if (close) return;
          partBegin = next;
        }
      }
      pos = next;
    }
    if (partBegin != std::string_view::npos && partBegin < body.size() && !Full()) {
      Part(body.substr(partBegin), depth + 1, DefaultType(h));
    }
  }

  static bool DefaultType(const PartHeader& h) { return h.subtype == "digest"; }

  // digest: the parts of a multipart/digest are messages unless they say otherwise.
  void Part(std::string_view part, int depth, bool digest) {
    if (depth > kDeepestBodyPart || Full()) return;
    ++parts;
    PartHeader h;
    std::string_view body;
    ReadPart(part, &h, &body);
    if (!h.typeGiven && digest) {
      h.type = "message";
      h.subtype = "rfc822";
    }
    if (h.type == "multipart") {
      Multipart(h, body, depth);
    } else if (h.type == "message" && (h.subtype == "rfc822" || h.subtype == "global") && !h.attachment) {
      Part(body, depth + 1, false);
    } else if (h.type == "text" && !h.attachment) {
      TextPart(h, body);
    }
  }
};

}  // namespace

void AppendMessageText(std::string_view message, std::string* text) {
  Walk walk{text, 0, {}, {}, {}};
  walk.Part(message, 0, false);
  if (text->size() > kLongestBodyText) text->resize(kLongestBodyText);
}
