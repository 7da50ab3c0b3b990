// The address list parser: a tokenizer that reads one token at a time (comments and blanks
// skipped, comment texts gathered), and a parser that builds each address's parts as the
// tokens come, so that neither the value's length nor the nesting of its comments costs
// more than a pass and the texts kept.
#include "store/address_list.h"

#include <cstdint>

#include "store/encoded_words.h"

namespace {

enum class Tok { End, Word, Quoted, Literal, Special };

enum : uint8_t { kWhite = 1, kSpecial = 2, kEndsWord = 4 };

constexpr struct CharClasses {
  uint8_t of[256] = {};
  constexpr CharClasses() {
    for (unsigned char c : {' ', '\t', '\r', '\n'}) of[c] = kWhite | kEndsWord;
    for (unsigned char c : {'<', '>', ':', ';', '@', ',', '.'}) of[c] = kSpecial | kEndsWord;
    for (unsigned char c : {'(', ')', '"', '['}) of[c] = kEndsWord;
  }
} kClasses;

bool Is(char c, uint8_t cls) { return (kClasses.of[static_cast<unsigned char>(c)] & cls) != 0; }
bool IsWhite(char c) { return Is(c, kWhite); }
bool IsSpecial(char c) { return Is(c, kSpecial); }
bool EndsWord(char c) { return Is(c, kEndsWord); }

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view s) : s_(s) {}

  Tok kind = Tok::End;
  char special = 0;
  bool spaceBefore = false;  // blanks or a comment stand between this token and the one before
  // A word, a quoted string's content or a literal as written: a view of the value, or of
  // quoted_ for a quoted string with a backslash; good until the next token is read.
  std::string_view text;
  std::string comments;      // the texts of the comments passed since the last Clear

  bool Is(char c) const { return kind == Tok::Special && special == c; }
  bool IsWordLike() const { return kind == Tok::Word || kind == Tok::Quoted || Is('.'); }

  void Next() {
    spaceBefore = false;
    text = {};
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (IsWhite(c) || c == ')') {  // a stray ")" is passed over like a blank
        ++i_;
        spaceBefore = true;
      } else if (c == '(') {
        Comment();
        spaceBefore = true;
      } else {
        break;
      }
    }
    if (i_ == s_.size()) {
      kind = Tok::End;
      return;
    }
    char c = s_[i_];
    if (c == '"') {
      kind = Tok::Quoted;
      Quoted();
    } else if (c == '[') {
      kind = Tok::Literal;
      Literal();
    } else if (IsSpecial(c)) {
      kind = Tok::Special;
      special = c;
      text = s_.substr(i_, 1);
      ++i_;
    } else {
      kind = Tok::Word;
      size_t from = i_;
      while (i_ < s_.size() && !EndsWord(s_[i_])) ++i_;
      text = s_.substr(from, i_ - from);
    }
  }

 private:
  // A comment, nested ones inside it kept in its text; an unclosed one runs to the end.
  void Comment() {
    if (!comments.empty()) comments.push_back(' ');
    size_t depth = 1;
    ++i_;
    while (i_ < s_.size()) {
      char c = s_[i_++];
      if (c == '\\' && i_ < s_.size()) {
        comments.push_back(s_[i_++]);
      } else if (c == '(') {
        ++depth;
        comments.push_back(c);
      } else if (c == ')') {
        if (--depth == 0) return;
        comments.push_back(c);
      } else {
        comments.push_back(c);
      }
    }
  }

  void Quoted() {
    size_t from = ++i_;
    // Up to the closing quote the content stands in the value as it is, unless a backslash
    // comes first: from there on it is gathered in quoted_.
    while (i_ < s_.size() && s_[i_] != '"' && s_[i_] != '\\') ++i_;
    text = s_.substr(from, i_ - from);
    if (i_ < s_.size() && s_[i_] == '"') {
      ++i_;
      return;
    }
    quoted_.assign(text);
    while (i_ < s_.size()) {
      char c = s_[i_++];
      if (c == '"') break;
      if (c == '\\' && i_ < s_.size()) c = s_[i_++];
      quoted_.push_back(c);
    }
    text = quoted_;
  }

  void Literal() {
    size_t from = i_++;
    while (i_ < s_.size()) {
      char c = s_[i_++];
      if (c == ']') break;
      if (c == '\\' && i_ < s_.size()) ++i_;
    }
    text = s_.substr(from, i_ - from);
  }

  std::string quoted_;  // a quoted string's content with its quoting backslashes removed
  std::string_view s_;
  size_t i_ = 0;
};

class Parser {
 public:
  Parser(std::string_view value, AddressList* list) : t_(value), list_(list) {}

  void Run() {
    t_.Next();
    while (t_.kind != Tok::End) {
      if (t_.Is(',') || t_.Is(';')) {  // ";" ends a group: its members are addresses as any
        NextEntry();
        continue;
      }
      Entry();
    }
  }

 private:
  void NextEntry() {
    t_.comments.clear();
    t_.Next();
  }

  bool AtSeparator() const { return t_.kind == Tok::End || t_.Is(',') || t_.Is(';'); }

  void SkipToSeparator() {
    while (!AtSeparator()) t_.Next();
  }

  // Words, quoted strings and dots: the display name (words one blank apart, as they are
  // spaced; encoded words decoded) and the local part (joined without the blanks) they
  // would be. An encoded word counts only as a word of its own (RFC 2047 section 5);
  // a run of them is decoded together, so a character split across two comes out whole.
  void Phrase() {
    while (t_.IsWordLike()) {
      if (t_.kind == Tok::Word && IsEncodedWordShape(t_.text)) {
        if (run_.empty()) {
          if (t_.spaceBefore && !phrase_.empty()) phrase_.push_back(' ');
        } else if (t_.spaceBefore) {
          run_.push_back(' ');
        }
        run_.append(t_.text);
      } else {
        FlushRun();
        if (t_.spaceBefore && !phrase_.empty()) phrase_.push_back(' ');
        if (t_.kind == Tok::Quoted) {
          DecodeEncodedWords(t_.text, &phrase_);
        } else {
          phrase_.append(t_.text);
        }
      }
      local_.append(t_.text);
      sawWords_ = true;
      t_.Next();
    }
    FlushRun();
  }

  void FlushRun() {
    if (run_.empty()) return;
    DecodeEncodedWords(run_, &phrase_);
    run_.clear();
  }

  static bool IsEncodedWordShape(std::string_view w) {
    return w.size() >= 8 && w.substr(0, 2) == "=?" && w.substr(w.size() - 2) == "?=";
  }

  void Domain() {
    while (t_.kind == Tok::Word || t_.kind == Tok::Literal || t_.Is('.')) {
      domain_.append(t_.text);
      t_.Next();
    }
  }

  // "<" [route ":"] local "@" domain ">"; an unclosed one ends with the value.
  void Angle() {
    t_.Next();
    if (t_.Is('@')) {  // an obsolete route: "@relay1,@relay2:"
      while (t_.kind != Tok::End && !t_.Is(':') && !t_.Is('>')) t_.Next();
      if (t_.Is(':')) t_.Next();
    }
    local_.clear();
    while (t_.IsWordLike()) {
      local_.append(t_.text);
      t_.Next();
    }
    if (t_.Is('@')) {
      t_.Next();
      Domain();
    }
    while (t_.kind != Tok::End && !t_.Is('>')) t_.Next();
    if (t_.Is('>')) t_.Next();
  }

  void Entry() {
    phrase_.clear();
    local_.clear();
    domain_.clear();
    sawWords_ = false;
    Phrase();
    if (t_.Is('<')) {
      name_ = phrase_;
      Angle();
      Emit(true);
    } else if (t_.Is(':')) {
      // The group's own name is no address; its members follow.
      t_.Next();
      return;
    } else if (t_.Is('@')) {
      t_.Next();
      Domain();
      if (t_.Is('<')) {  // "joe@example.org <joe@example.org>": the first is a name
        name_ = phrase_ + "@" + domain_;
        domain_.clear();
        Angle();
        Emit(true);
      } else {
        name_.clear();
        DecodeEncodedWords(t_.comments, &name_);
        Emit(false);
      }
    } else if (AtSeparator()) {
      if (sawWords_) {
        name_.clear();
        Emit(false);
      }
    } else {
      t_.Next();  // a stray ">" or literal: the entry is passed over
    }
    SkipToSeparator();
  }

  // An angle address is one even when empty ("<>", the null address).
  void Emit(bool angle) {
    if (!angle && name_.empty() && local_.empty() && domain_.empty()) return;
    MailAddress a{};
    std::string& pool = list_->pool;
    a.nameAt = static_cast<uint32_t>(pool.size());
    pool.append(Trimmed(name_));
    a.nameLength = static_cast<uint32_t>(pool.size() - a.nameAt);
    a.localAt = static_cast<uint32_t>(pool.size());
    pool.append(local_);
    a.localLength = static_cast<uint32_t>(local_.size());
    a.domainAt = static_cast<uint32_t>(pool.size());
    pool.append(domain_);
    a.domainLength = static_cast<uint32_t>(domain_.size());
    list_->addresses.push_back(a);
  }

  static std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && IsWhite(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsWhite(s.back())) s.remove_suffix(1);
    return s;
  }

  Tokenizer t_;
  AddressList* list_;
  bool sawWords_ = false;
  std::string phrase_, local_, domain_, name_;
  std::string run_;  // encoded words not yet decoded
};

bool NeedsQuotes(std::string_view local) {
  for (char c : local) {
    switch (c) {
      case '(':
      case ')':
      case '<':
      case '>':
      case '@':
      case ',':
      case ':':
      case ';':
      case '\\':
      case '"':
      case '[':
      case ']':
      case ' ':
      case '\t':
        return true;
      default:
        break;
    }
  }
  return false;
}

// The bytes of the usual field of one address, "Some Name <local@domain>" or
// "local@domain": a word's bytes and dots, blanks, and the three marks of the address.
enum : uint8_t { kOther = 0, kWordOrDot = 1, kBlank = 2, kOpen = 3, kClose = 4, kAt = 5 };

constexpr struct SimpleClasses {
  uint8_t of[256] = {};
  constexpr SimpleClasses() {
    for (int c = 0x21; c < 0x7F; ++c) of[c] = kWordOrDot;
    for (int c = 0x80; c < 0x100; ++c) of[c] = kWordOrDot;
    // What starts a quoted string, a comment, a literal, a group, a list or an encoded
    // word, or takes a backslash: only the parser reads such a field.
    for (unsigned char c : {'"', '(', ')', '[', ']', ':', ';', ',', '\\', '='}) of[c] = kOther;
    for (unsigned char c : {' ', '\t', '\r', '\n'}) of[c] = kBlank;
    of[static_cast<unsigned char>('<')] = kOpen;
    of[static_cast<unsigned char>('>')] = kClose;
    of[static_cast<unsigned char>('@')] = kAt;
  }
} kSimple;

// Appends the address of a field of one of the two usual forms, as the parser would take
// it: the display name's words one blank apart, the local part and the domain as written
// (no blank inside them, the local part not empty). false, nothing appended, otherwise.
bool AppendSimpleAddress(std::string_view v, AddressList* list) {
  const size_t n = v.size();
  size_t i = 0;
  auto classOf = [&](size_t at) { return kSimple.of[static_cast<unsigned char>(v[at])]; };
  // The display name, or the local part of a bare address: words and dots between blanks.
  size_t phraseEnd = 0;  // past the phrase's last word byte
  size_t words = 0;      // runs of word bytes in the phrase
  while (i < n) {
    uint8_t c = classOf(i);
    if (c == kBlank) {
      ++i;
    } else if (c == kWordOrDot) {
      ++words;
      while (i < n && classOf(i) == kWordOrDot) ++i;
      phraseEnd = i;
    } else {
      break;
    }
  }
  if (i == n) return false;
  size_t localAt, localEnd, domainAt, domainEnd;
  bool angle = classOf(i) == kOpen;
  if (angle) {
    localAt = ++i;
  } else {
    // A bare address is one word: the local part runs up to the "@" with no blank before it.
    if (classOf(i) != kAt || words != 1 || phraseEnd != i) return false;
    localAt = v.find_first_not_of(" \t\r\n");
  }
  while (i < n && classOf(i) == kWordOrDot) ++i;
  localEnd = i;
  if (localEnd == localAt || i == n || classOf(i) != kAt) return false;
  domainAt = ++i;
  while (i < n && classOf(i) == kWordOrDot) ++i;
  domainEnd = i;
  if (angle) {
    if (i == n || classOf(i) != kClose) return false;
    ++i;
  }
  while (i < n && classOf(i) == kBlank) ++i;
  if (i != n) return false;
  MailAddress a{};
  std::string& pool = list->pool;
  a.nameAt = static_cast<uint32_t>(pool.size());
  if (angle) {
    for (size_t at = 0; at < phraseEnd;) {
      if (classOf(at) == kBlank) {
        ++at;
        continue;
      }
      size_t from = at;
      while (at < phraseEnd && classOf(at) == kWordOrDot) ++at;
      if (pool.size() > a.nameAt) pool.push_back(' ');
      pool.append(v.substr(from, at - from));
    }
  }
  a.nameLength = static_cast<uint32_t>(pool.size() - a.nameAt);
  a.localAt = static_cast<uint32_t>(pool.size());
  pool.append(v.substr(localAt, localEnd - localAt));
  a.localLength = static_cast<uint32_t>(localEnd - localAt);
  a.domainAt = static_cast<uint32_t>(pool.size());
  pool.append(v.substr(domainAt, domainEnd - domainAt));
  a.domainLength = static_cast<uint32_t>(domainEnd - domainAt);
  list->addresses.push_back(a);
  return true;
}

}  // namespace

void ParseAddressList(std::string_view value, AddressList* list) {
  // Most fields hold one address of the usual forms: they are taken without the tokenizer.
  if (AppendSimpleAddress(value, list)) return;
  Parser(value, list).Run();
}

void FormatAddress(const AddressList& list, const MailAddress& a, std::string* out) {
  std::string_view local = list.Local(a);
  if (local.empty() && a.domainLength == 0) {
    out->append("<>");
    return;
  }
  if (NeedsQuotes(local)) {
    out->push_back('"');
    for (char c : local) {
      if (c == '"' || c == '\\') out->push_back('\\');
      out->push_back(c);
    }
    out->push_back('"');
  } else {
    out->append(local);
  }
  if (a.domainLength > 0) {
    out->push_back('@');
    out->append(list.Domain(a));
  }
}
