// Read-only text arguments of the mail commands: the final text shown where the value
// already holds it, so a test of a message copies none of its arguments.
#include <cstdint>
#include <cstring>

#include "commands/text_argument.h"
#include "engine/arena.h"
#include "engine/error_location.h"
#include "engine/run_state.h"
#include "engine/script_error.h"
#include "values/arguments.h"
#include "values/text_span.h"
#include "values/variables.h"

bool ArgumentRunsNothing(const CommandRecord* record, uint32_t n) {
  const ArgumentSlot& arg = record->args[n];
  return arg.kind == QuotedArg || (arg.kind == NameArg && !HasWrittenIndex(arg.text, arg.length));
}

namespace {

// Whether evaluating the arguments after n runs nothing.
bool LaterArgumentsRunNothing(const CommandRecord* record, uint32_t n) {
  for (uint32_t i = n + 1; i < record->argCount; ++i) {
    if (!ArgumentRunsNothing(record, i)) return false;
  }
  return true;
}

// Whether a byte of word is c.
inline bool HasByte(uint64_t word, char c) {
  uint64_t x = word ^ (0x0101010101010101ull * static_cast<unsigned char>(c));
  return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
}

// The final text of v where it stands as it is: a quoted string without escapes and without
// quotes inside, a plain text without a zero byte (or with one, for a reader that stops at
// the first: a file name); false when only a copy gives it.
inline bool StandingText(const ScriptValue& v, bool toZero, std::string_view* text) {
  const char* p = TextOf(v);
  uint32_t n = v.length;
  if (v.type == PlainText) {
    // A copy keeps the length and zero-fills it from the first zero byte on.
    if (!toZero && n > 0 && std::memchr(p, 0, n) != nullptr) return false;
    *text = std::string_view(p, n);
    return true;
  }
  if (v.type != ScriptText) return false;
  // The copy drops every quote and decodes every backslash: only the outer quotes may stand.
  if (n > 0 && p[0] == '"') {
    ++p;
    --n;
  }
  if (n > 0 && p[n - 1] == '"') --n;
  // Eight bytes at a time: a word with none of the bytes is passed by a few operations.
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (HasByte(word, '"') || HasByte(word, '\\')) break;
  }
  for (; i < n; ++i) {
    if (p[i] == '"' || p[i] == '\\') return false;
  }
  *text = std::string_view(p, n);  // a zero byte stands in the copy too
  return true;
}

std::string_view ArgumentView(CommandRecord* record, uint32_t n, bool toZero, bool laterQuoted) {
  // A variable holding a plain text (a file name kept from opath), read from its entry.
  if (const VariableEntry* e = KeptVariableEntry(record, n); e != nullptr && e->type == PlainText) {
    const char* p = reinterpret_cast<const char*>(e->value);
    if ((toZero || e->length == 0 || std::memchr(p, 0, e->length) == nullptr) &&
        (laterQuoted || LaterArgumentsRunNothing(record, n))) {
      return std::string_view(p, e->length);
    }
  }
  ScriptValue v;
  if (n < record->argCount && record->args[n].kind == QuotedArg && gRun.traceFlag == 0) {
    // What EvaluateArgument gives for a quoted string, without its other ways.
    SetText(&v, ScriptText, record->args[n].text, record->args[n].length);
  } else {
    EvaluateResolved(record, n, &v);
  }
  std::string_view text;
  if (StandingText(v, toZero, &text) && (laterQuoted || LaterArgumentsRunNothing(record, n))) return text;
  TextSpan span;
  if (!CopyValueText(v, &span, 1)) {
    SetErrorPlace(record->args[n].text);
    RaiseScriptError(ErrMustBeString, record->text, record->length);
  }
  return std::string_view(span.text, span.length);
}

}  // namespace

std::string_view TextArgumentView(CommandRecord* record, uint32_t n) {
  return ArgumentView(record, n, false, false);
}

std::string_view PathArgumentView(CommandRecord* record, uint32_t n, bool laterQuoted) {
  return ArgumentView(record, n, true, laterQuoted);
}

bool TextInPlace(const CommandRecord* record, uint32_t n, const ScriptValue& v, std::string_view* text) {
  return StandingText(v, false, text) && LaterArgumentsRunNothing(record, n);
}

uint32_t TextArgumentsMark() { return gArena.functionBuffer.first; }

void ReleaseTextArguments(uint32_t mark) {
  RegionDescriptor& fb = gArena.functionBuffer;
  if (fb.first != mark) FreeFunctionBuffer(fb.base + mark);
}
