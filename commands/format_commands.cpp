// "printf" and "strf": the format is walked conversion by conversion, and each conversion
// gets its argument in the type it needs, so a number is never read as a text's address
// and a text never as a number.
//
// Rules of this walk:
// - Flags "-+ #0'", a width and a precision (digits or "*", which takes the next argument
//   as a number) are honoured; length modifiers (hh h l ll j z t L q) are accepted and
//   ignored: every number is a 32-bit word.
// - d i: signed; u o x X: unsigned; c: a byte; e E f F g G a A: the number as a floating
//   value; p: the number in hexadecimal with "0x"; s: the text; %%: a percent sign.
// - A mismatched pair is formatted safely: a numeric conversion given a text uses the code
//   of the text's first byte (0 for the empty text), as a truth test of it would; "%s"
//   given a number prints the number in decimal (flags, width and precision then apply to
//   that text).
// - A position beyond the last argument gives 0, or the empty text for "%s".
// - "%n", and a width or precision above kMaxFieldWidth (which would make the C library
//   build a piece of that size), are refused with error 43 ("command syntax error")
//   before anything is written;
//   any other unknown conversion, and a "%" that ends the format, is written as it
//   stands, taking no argument.
// - "strf" output is cut at the buffer's end (kStrfCapacity - 1 bytes and a zero byte).
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "commands/handlers.h"
#include "engine/arena.h"
#include "engine/run_state.h"
#include "engine/script_error.h"
#include "platform/console.h"
#include "values/arguments.h"

namespace {

struct FormatOutput {
  bool check;  // a first pass that only looks for refused conversions, writing nothing
  bool toConsole;
  char* buffer;  // strf: the buffer, always with room for the zero byte
  uint32_t length;
  uint32_t capacity;
};

void Emit(FormatOutput& out, const char* text, size_t n) {
  if (out.check) return;
  if (out.toConsole) {
    platform::TextWrite(platform::gConsole, text, n);
    return;
  }
  size_t room = out.capacity - 1 - out.length;
  n = std::min(n, room);
  memcpy(out.buffer + out.length, text, n);
  out.length += static_cast<uint32_t>(n);
}

// One conversion formatted by the C library; pieces too long for the local buffer go
// straight to the console, or are cut at the end of the strf buffer.
template <typename T>
void EmitFormatted(FormatOutput& out, const char* spec, T value) {
  char local[256];
  int n = snprintf(local, sizeof local, spec, value);
  if (n < 0) return;
  if (n < static_cast<int>(sizeof local)) {
    Emit(out, local, static_cast<size_t>(n));
  } else if (out.toConsole) {
    platform::TextPrintf(platform::gConsole, spec, value);
  } else {
    uint32_t room = out.capacity - out.length;
    snprintf(out.buffer + out.length, room, spec, value);
    out.length += std::min(static_cast<uint32_t>(n), room - 1);
  }
}

// The values for positions 1 to 6 in order; beyond the last one there is none.
struct ArgumentCursor {
  const ScriptValue* values;
  uint32_t count;
  uint32_t next;
  const ScriptValue* Take() { return next < count ? &values[next++] : nullptr; }
};

int32_t NumberFor(const ScriptValue* v) {
  if (v == nullptr) return 0;
  if (IsNumeric(v->type)) return NumberOf(*v);
  if (v->type == PlainText) return v->length == 0 ? 0 : static_cast<unsigned char>(*TextOf(*v));
  if (v->type == ScriptText) return '"';
  return 0;
}

constexpr int kMaxFieldWidth = 65535;

// The flag characters; bit k of a conversion's flags stands for kFlagChars[k].
constexpr char kFlagChars[] = "-+ #0'";
enum : unsigned { kMinus = 1, kHash = 8 };

struct Conversion {
  unsigned flags;
  bool hasWidth;
  int width;
  bool hasPrecision;
  int precision;
  char type;
};

int ReadDecimal(const char* f, uint32_t end, uint32_t* j) {
  long long n = 0;
  while (*j < end && f[*j] >= '0' && f[*j] <= '9') {
    n = std::min<long long>(n * 10 + (f[*j] - '0'), INT_MAX);
    ++*j;
  }
  return static_cast<int>(n);
}

// The conversion as a format of the C library, without "*" and length modifiers.
void BuildSpec(const Conversion& c, char type, unsigned flags, char* spec, size_t size) {
  size_t k = 0;
  spec[k++] = '%';
  for (int bit = 0; bit < 6; ++bit)
    if (flags & (1u << bit)) spec[k++] = kFlagChars[bit];
  if (c.hasWidth) k += static_cast<size_t>(snprintf(spec + k, size - k, "%d", c.width));
  if (c.hasPrecision) k += static_cast<size_t>(snprintf(spec + k, size - k, ".%d", c.precision));
  spec[k++] = type;
  spec[k] = 0;
}

void EmitConversion(FormatOutput& out, const Conversion& c, ArgumentCursor& args) {
  if (out.check) return;
  char spec[48];
  switch (c.type) {
    case 'd':
    case 'i':
      BuildSpec(c, 'd', c.flags, spec, sizeof spec);
      EmitFormatted(out, spec, static_cast<int>(NumberFor(args.Take())));
      break;
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      BuildSpec(c, c.type, c.flags, spec, sizeof spec);
      EmitFormatted(out, spec, static_cast<unsigned>(NumberFor(args.Take())));
      break;
    case 'p':
      BuildSpec(c, 'x', c.flags | kHash, spec, sizeof spec);
      EmitFormatted(out, spec, static_cast<unsigned>(NumberFor(args.Take())));
      break;
    case 'c': {
      Conversion plain = c;
      plain.hasPrecision = false;
      BuildSpec(plain, 'c', c.flags & kMinus, spec, sizeof spec);
      EmitFormatted(out, spec, static_cast<int>(static_cast<unsigned char>(NumberFor(args.Take()))));
      break;
    }
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      BuildSpec(c, c.type, c.flags, spec, sizeof spec);
      EmitFormatted(out, spec, static_cast<double>(NumberFor(args.Take())));
      break;
    case 's': {
      BuildSpec(c, 's', c.flags & kMinus, spec, sizeof spec);
      const ScriptValue* v = args.Take();
      char digits[16];
      const char* text = "";
      if (v != nullptr && v->type == PlainText) {
        text = TextOf(*v);  // a span: zero-terminated
      } else if (v != nullptr) {
        snprintf(digits, sizeof digits, "%d", static_cast<int>(NumberFor(v)));
        text = digits;
      }
      EmitFormatted(out, spec, text);
      break;
    }
  }
}

// Formats format (a zero-terminated span of length n) with the arguments after it.
void FormatText(const CommandRecord* record, const char* f, uint32_t n, ArgumentCursor& args,
                FormatOutput& out) {
  n = static_cast<uint32_t>(strnlen(f, n));  // the C library's formatting stops at a zero byte
  uint32_t i = 0;
  while (i < n) {
    if (f[i] != '%') {
      const void* percent = memchr(f + i, '%', n - i);
      uint32_t end = percent ? static_cast<uint32_t>(static_cast<const char*>(percent) - f) : n;
      Emit(out, f + i, end - i);
      i = end;
      continue;
    }
    uint32_t j = i + 1;
    Conversion c{0, false, 0, false, 0, 0};
    for (const char* p; j < n && (p = strchr(kFlagChars, f[j])) != nullptr; ++j)
      c.flags |= 1u << (p - kFlagChars);
    if (j < n && f[j] == '*') {
      int w = NumberFor(args.Take());
      if (w < 0) {
        c.flags |= kMinus;
        w = w == INT_MIN ? INT_MAX : -w;
      }
      c.hasWidth = true;
      c.width = w;
      ++j;
    } else if (j < n && f[j] >= '0' && f[j] <= '9') {
      c.hasWidth = true;
      c.width = ReadDecimal(f, n, &j);
    }
    if (j < n && f[j] == '.') {
      ++j;
      if (j < n && f[j] == '*') {
        int p = NumberFor(args.Take());
        c.hasPrecision = p >= 0;  // a negative precision counts as none
        c.precision = p;
        ++j;
      } else {
        c.hasPrecision = true;
        c.precision = ReadDecimal(f, n, &j);
      }
    }
    while (j < n && strchr("hlLqjzt", f[j]) != nullptr) ++j;
    if (j >= n) {  // the format ends inside the conversion: written as it stands
      Emit(out, f + i, n - i);
      break;
    }
    c.type = f[j];
    if ((c.hasWidth && c.width > kMaxFieldWidth) || (c.hasPrecision && c.precision > kMaxFieldWidth)) {
      RaiseScriptError(ErrSyntax, record->text, record->length);
    }
    if (c.type == '%') {
      Emit(out, "%", 1);
    } else if (c.type == 'n') {
      RaiseScriptError(ErrSyntax, record->text, record->length);
    } else if (strchr("diuoxXpceEfFgGaAs", c.type) != nullptr) {
      EmitConversion(out, c, args);
    } else {
      Emit(out, f + i, j + 1 - i);
    }
    i = j + 1;
  }
}

// Collects the format and the values (texts as spans), formats, releases the spans.
void RunFormat(CommandRecord* record, FormatOutput& out) {
  ScriptValue values[kMaxArguments];
  for (uint32_t i = 0; i < record->argCount; ++i) ArgumentAsText(record, i, &values[i]);
  // "%n" is refused before anything is written, so a refused format prints nothing.
  FormatOutput check{true, false, nullptr, 0, 0};
  ArgumentCursor checkArgs{values, record->argCount, 1};
  FormatText(record, TextOf(values[0]), values[0].length, checkArgs, check);
  ArgumentCursor args{values, record->argCount, 1};
  FormatText(record, TextOf(values[0]), values[0].length, args, out);
  FreeFunctionBuffer(const_cast<char*>(TextOf(values[0])));
}

}  // namespace

MAILSIFT_HANDLER(CmdPrintf) {
  FormatOutput out{false, true, nullptr, 0, 0};
  RunFormat(record, out);
  return 0;
}

MAILSIFT_HANDLER(CmdStrf) {
  FormatOutput out{false, false, gRun.strfBuffer, 0, kStrfCapacity};
  RunFormat(record, out);
  gRun.strfBuffer[out.length] = 0;
  SetText(slot, PlainText, gRun.strfBuffer, static_cast<uint32_t>(strlen(gRun.strfBuffer)));
  return 0;
}
