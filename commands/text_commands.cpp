// The text commands "substr", "chpos", "strlen", "find" and "cmp". Texts are worked on as
// zero-terminated copies in text spans, released before each command returns; "cmp" reads
// an operand where it stands when nothing evaluated after it can change it.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "commands/handlers.h"
#include "commands/text_argument.h"
#include "engine/arena.h"
#include "engine/run_state.h"
#include "engine/script_error.h"
#include "values/arguments.h"
#include "values/names.h"
#include "values/selectors.h"
#include "values/text_span.h"

namespace {

[[noreturn]] void Raise(const CommandRecord* record, uint32_t code) { RaiseScriptError(code, record->text, record->length); }

// Argument n as text in a new span; error 21 when it is no text.
TextSpan TextArgument(CommandRecord* record, uint32_t n) {
  ScriptValue v;
  EvaluateResolved(record, n, &v);
  TextSpan span;
  if (!CopyValueText(v, &span, 1)) Raise(record, ErrMustBeString);
  return span;
}

// "substr" start and count: numbers taken as unsigned; a text is refused.
uint32_t PositionArgument(CommandRecord* record, uint32_t n) {
  ScriptValue v;
  EvaluateResolved(record, n, &v);
  if (IsText(v.type)) Raise(record, ErrCannotBeString);
  return static_cast<uint32_t>(v.value);
}

unsigned char FoldLetter(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

// The difference of two texts for "cmp": different lengths give -1; otherwise bytes are
// compared up to the first difference, the first zero byte or the end, a wildcard byte in
// the pattern matching anything.
int32_t TextDifference(std::string_view a, std::string_view b, uint32_t selector) {
  if (a.size() != b.size()) return -1;
  size_t n = a.size();
  if (n == 0 || a[0] == 0 || b[0] == 0) return 0;
  bool exact = selector & 1;
  int32_t d = 0;
  for (size_t i = 0;; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (y != WildcardByte) d = exact ? x - y : FoldLetter(x) - FoldLetter(y);
    if (d != 0 || i + 1 >= n || a[i + 1] == 0 || b[i + 1] == 0) break;
  }
  return d;
}

// A selector that arrives as a text (not a word, a variable or a number) counts by its
// first byte, as a truth test would; its address is never taken for a number.
uint32_t SelectorNumber(const ScriptValue& s) {
  if (s.type == ScriptText) return '"';
  if (s.type == PlainText) return s.length == 0 ? 0 : static_cast<unsigned char>(*TextOf(s));
  if (IsNumeric(s.type)) return static_cast<uint32_t>(s.value);
  return 0;
}

// Argument 0 or 2 of "cmp", resolved, with a text turned into a PlainText of its final
// text: read where it stands when nothing evaluated after it can change it (the selector,
// argument 1, is evaluated last), else copied into a new span.
void CompareOperand(CommandRecord* record, uint32_t n, ScriptValue* v, std::string_view* text) {
  EvaluateResolved(record, n, v);
  TextSpan span;
  if (TextInPlace(record, n, *v, text) && (n == 0 || ArgumentRunsNothing(record, 1))) {
    SetText(v, PlainText, text->data(), static_cast<uint32_t>(text->size()));
  } else if (CopyValueText(*v, &span, 1)) {
    *text = std::string_view(span.text, span.length);
    SetText(v, PlainText, span.text, span.length);
  }
}

}  // namespace

MAILSIFT_HANDLER(CmdSubstr) {
  uint32_t start = PositionArgument(record, 1);
  uint32_t count = PositionArgument(record, 2);
  ScriptValue text;
  EvaluateResolved(record, 0, &text);
  if (text.type == ScriptText) {
    TextSpan span;
    CopyScriptText(&span, TextOf(text), text.length, 1);
    if (span.length >= kSubstrCapacity) Raise(record, ErrTextAtEof);
    start = std::min(start, span.length);
    count = std::min(count, span.length - start);
    memset(gRun.substrBuffer, 0, sizeof gRun.substrBuffer);
    memcpy(gRun.substrBuffer, span.text + start, count);
    FreeFunctionBuffer(span.text);
    SetText(slot, PlainText, gRun.substrBuffer, count);
  } else if (text.type == PlainText) {
    // A view into the argument's own text: nothing is copied.
    start = std::min(start, text.length);
    count = std::min(count, text.length - start);
    SetText(slot, PlainText, TextOf(text) + start, count);
  } else {
    Raise(record, ErrMustBeString);
  }
  return 0;
}

MAILSIFT_HANDLER(CmdChpos) {
  TextSpan a = TextArgument(record, 0);
  TextSpan b = TextArgument(record, 1);
  char c = b.text[0];  // the zero byte when b is empty
  uint32_t position = 0;
  if (c != '0') {
    const void* found = memchr(a.text, c, a.length);
    position = found ? static_cast<uint32_t>(static_cast<const char*>(found) - a.text) : a.length;
  }
  FreeFunctionBuffer(a.text);
  SetNumber(slot, Number, static_cast<int32_t>(position));
  return 0;
}

MAILSIFT_HANDLER(CmdStrlen) {
  ScriptValue text;
  EvaluateResolved(record, 0, &text);
  uint32_t length = 0;
  if (text.type == ScriptText) {
    TextSpan span;
    length = CopyScriptText(&span, TextOf(text), text.length, 1);
    FreeFunctionBuffer(span.text);
  } else if (text.type == PlainText) {
    length = text.length;
  } else {
    Raise(record, ErrMustBeString);
  }
  SetNumber(slot, Number, static_cast<int32_t>(length));
  return 0;
}

// "find" checks its arguments and finds nothing: its result is always Truth 0.
MAILSIFT_HANDLER(CmdFind) {
  ScriptValue v;
  EvaluateArgument(record, 1, &v);
  if (v.type == Name) DecodeFindSelector(&v);
  TextSpan span = TextArgument(record, 0);
  FreeFunctionBuffer(span.text);
  SetNumber(slot, Truth, 0);
  return 0;
}

MAILSIFT_HANDLER(CmdCmp) {
  ScriptValue a, b;
  std::string_view sa, sb;
  uint32_t mark = TextArgumentsMark();
  CompareOperand(record, 0, &a, &sa);
  CompareOperand(record, 2, &b, &sb);
  if (a.type != b.type) {
    const ArgumentSlot& x = record->args[0];
    const ArgumentSlot& y = record->args[2];
    char detail[96];
    int n = snprintf(detail, sizeof detail, "cmp(%.*s (type %d) and %.*s (type %d))",
                     static_cast<int>(std::min<uint32_t>(x.length, 11)), x.text, a.type,
                     static_cast<int>(std::min<uint32_t>(y.length, 11)), y.text, b.type);
    RaiseScriptError(ErrArgumentsMustMatch, detail, static_cast<uint32_t>(n));
  }
  ScriptValue s;
  EvaluateArgument(record, 1, &s);
  if (s.type == Name) DecodeCompareSelector(&s);
  uint32_t selector = SelectorNumber(s);

  int32_t d;
  if (a.type == PlainText) {
    d = TextDifference(sa, sb, selector);
    ReleaseTextArguments(mark);
  } else {
    d = static_cast<int32_t>(static_cast<uint32_t>(a.value) - static_cast<uint32_t>(b.value));
  }
  SetNumber(slot, Truth, CompareVerdict(d, selector));
  return 0;
}
