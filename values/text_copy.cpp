// Text spans: copies of texts into the function buffer, built byte by byte on committed
// memory, with the escapes of quoted strings decoded.
#include <cstring>

#include "engine/arena.h"
#include "engine/char_classes.h"
#include "engine/run_state.h"
#include "engine/script_error.h"
#include "values/text_span.h"

namespace {

// The span being built: its first byte at base + mark, the next byte at base + mark + length.
struct SpanBuilder {
  char* start;
  uint32_t length;
  bool roomy;  // the committed memory holds the longest span the source can give
};

[[noreturn]] void RaiseAllocationFailure() {
  const CommandRecord* r = gRun.current;
  RaiseScriptError(ErrAllocate, r ? r->text : "", r ? r->length : 0);
}

// Makes the byte at offset `at` writable with one byte to spare for the terminating zero.
// The fill word follows the byte being written.
void MakeRoom(uint32_t at) {
  RegionDescriptor& fb = gArena.functionBuffer;
  fb.second = at + 1;
  uint32_t needed = fb.second + 1;
  if (needed <= fb.committed) return;
  if (CommitRegion(fb.base, needed, &fb.committed) != 0 || needed > fb.committed) RaiseAllocationFailure();
}

// sourceLength bounds the span's length: no source byte gives more than one byte.
SpanBuilder BeginSpan(uint32_t sourceLength) {
  RegionDescriptor& fb = gArena.functionBuffer;
  // With room for every byte and the fill word after it, no byte needs a commit.
  bool roomy = static_cast<uint64_t>(fb.first) + sourceLength + 2 <= fb.committed;
  SpanBuilder b{fb.base + fb.first, 0, roomy};
  // The zero byte of an empty span must fit as well.
  if (fb.first + 1 > fb.committed &&
      (CommitRegion(fb.base, fb.first + 1, &fb.committed) != 0 || fb.first + 1 > fb.committed)) {
    RaiseAllocationFailure();
  }
  return b;
}

inline void Put(SpanBuilder* b, unsigned char c) {
  if (!b->roomy) MakeRoom(gArena.functionBuffer.first + b->length);
  b->start[b->length++] = static_cast<char>(c);
}

uint32_t FinishSpan(SpanBuilder* b, TextSpan* span) {
  RegionDescriptor& fb = gArena.functionBuffer;
  span->text = b->start;
  span->length = b->length;
  // Every Put left room for this byte.
  b->start[b->length] = 0;
  fb.first += b->length + 1;
  fb.second = fb.first;
  return b->length;
}

// The stretch that a backslash before a blank joins over: white space and, outside argument
// lists, comments, as the blank skipper reads them, but never beyond the source's end.
// Returns the position of the first byte after the stretch.
uint32_t SkipContinuation(const char* s, uint32_t at, uint32_t length) {
  bool comments = !InArgumentList();
  while (at < length) {
    unsigned char c = static_cast<unsigned char>(s[at]);
    if (IsWhite(c)) {
      ++at;
    } else if (c == '/' && comments) {
      uint32_t m;
      if (at + 1 < length && s[at + 1] == '*') {
        // The closing "*/" may begin with the "*" right after the opening one.
        for (m = at + 2; m + 1 < length && !(s[m] == '*' && s[m + 1] == '/'); ++m) {}
        at = m + 1 < length ? m + 2 : length;
      } else {
        for (m = at + 1; m < length && s[m] != '/'; ++m) {}
        at = m < length ? m + 1 : length;
      }
    } else {
      break;
    }
  }
  return at;
}

int DigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return (c | 0x20) - 'a' + 10;
  return 99;
}

// A signed number with automatic base (decimal, leading 0 octal, 0x hexadecimal) at
// s[at..length), read the way the C library reads a 32-bit long: leading white space, one
// sign, saturation on overflow. False when no digit can be read; *next is after the last
// digit read.
bool ReadEscapeNumber(const char* s, uint32_t at, uint32_t length, int32_t* value, uint32_t* next) {
  while (at < length && IsWhite(static_cast<unsigned char>(s[at]))) ++at;
  bool negative = false;
  if (at < length && (s[at] == '+' || s[at] == '-')) negative = s[at++] == '-';
  if (at >= length || !IsDigit(static_cast<unsigned char>(s[at]))) return false;
  int base = 10;
  if (s[at] == '0') {
    base = 8;
    if (at + 2 < length && (s[at + 1] | 0x20) == 'x' &&
        DigitValue(static_cast<unsigned char>(s[at + 2])) < 16) {
      base = 16;
      at += 2;
    }
  }
  const uint64_t limit = negative ? 0x80000000ull : 0x7FFFFFFFull;
  uint64_t magnitude = 0;
  int d;
  while (at < length && (d = DigitValue(static_cast<unsigned char>(s[at]))) < base) {
    magnitude = magnitude * base + d;
    if (magnitude > limit) magnitude = limit + 1;  // keeps saturating, never overflows
    ++at;
  }
  if (magnitude > limit) magnitude = limit;
  uint32_t word = static_cast<uint32_t>(magnitude);
  *value = static_cast<int32_t>(negative ? 0u - word : word);
  *next = at;
  return true;
}

}  // namespace

uint32_t CopyScriptText(TextSpan* span, const char* source, uint32_t length, int keepCrLf) {
  SpanBuilder b = BeginSpan(length);
  uint32_t i = 0;
  while (i < length) {
    if (b.roomy) {
      // Ordinary bytes and quotes up to the next escape, without a check of room per byte.
      char* out = b.start + b.length;
      const char* p = source + i;
      const char* end = source + length;
      for (; p < end && *p != '\\'; ++p) {
        if (*p != '"') *out++ = *p;
      }
      b.length = static_cast<uint32_t>(out - b.start);
      i = static_cast<uint32_t>(p - source);
      if (i >= length) break;
    }
    unsigned char c = static_cast<unsigned char>(source[i]);
    if (c == '"') {
      ++i;
      continue;
    }
    if (c != '\\') {
      Put(&b, c);
      ++i;
      continue;
    }
    if (i + 1 >= length) break;  // nothing follows the backslash inside the source
    unsigned char e = static_cast<unsigned char>(source[i + 1]);
    i += 2;
    switch (e) {
      case '"': Put(&b, '"'); break;
      case '\'': Put(&b, '\''); break;
      case '?': Put(&b, WildcardByte); break;
      case '\\': Put(&b, '\\'); break;
      case 'a': Put(&b, 7); break;
      case 'b': Put(&b, 8); break;
      case 'f': Put(&b, 12); break;
      case 'n':
        if (keepCrLf) Put(&b, 13);
        Put(&b, 10);
        break;
      case 'r': Put(&b, 13); break;
      case 't': Put(&b, 9); break;
      case 'v': Put(&b, 11); break;
      default:
        if (IsWhite(e) || (e == '/' && !InArgumentList())) {
          // The first byte after the joined stretch is taken as it is, quote or backslash.
          uint32_t j = SkipContinuation(source, i - 1, length);
          if (j < length) Put(&b, static_cast<unsigned char>(source[j]));
          i = j + 1;
        } else {
          int32_t value;
          uint32_t next;
          if (ReadEscapeNumber(source, i - 1, length, &value, &next)) {
            Put(&b, static_cast<unsigned char>(value & 0xFF));
            i = next;
          } else {
            Put(&b, 0);
            i -= 1;  // the byte after the backslash is copied as an ordinary byte
          }
        }
        break;
    }
  }
  return FinishSpan(&b, span);
}

uint32_t CopyPlainText(TextSpan* span, const char* source, uint32_t length, int keepCrLf) {
  SpanBuilder b = BeginSpan(length);
  if (keepCrLf && b.roomy) {
    // The bytes up to the first zero byte, the rest zero-filled.
    const void* zero = std::memchr(source, 0, length);
    uint32_t kept = zero ? static_cast<uint32_t>(static_cast<const char*>(zero) - source) : length;
    std::memcpy(b.start, source, kept);
    if (kept < length) std::memset(b.start + kept, 0, length - kept);
    b.length = length;
  } else if (keepCrLf) {
    // The length stays the source's; bytes after a zero byte are not read, only zero-filled.
    bool ended = false;
    for (uint32_t i = 0; i < length; ++i) {
      unsigned char c = ended ? 0 : static_cast<unsigned char>(source[i]);
      if (c == 0) ended = true;
      Put(&b, c);
    }
  } else if (b.roomy) {
    // The runs between carriage returns copied whole; a return before a line feed dropped.
    const char* at = source;
    const char* end = source + length;
    while (at < end) {
      const char* cr = static_cast<const char*>(std::memchr(at, '\r', static_cast<size_t>(end - at)));
      const char* stop = cr ? cr : end;
      std::memcpy(b.start + b.length, at, static_cast<size_t>(stop - at));
      b.length += static_cast<uint32_t>(stop - at);
      if (cr == nullptr) break;
      at = cr + 1;
      if (at < end && *at == '\n') continue;
      b.start[b.length++] = '\r';
    }
  } else {
    for (uint32_t i = 0; i < length; ++i) {
      if (source[i] == '\r' && i + 1 < length && source[i + 1] == '\n') continue;
      Put(&b, static_cast<unsigned char>(source[i]));
    }
  }
  return FinishSpan(&b, span);
}

bool CopyValueText(const ScriptValue& v, TextSpan* span, int keepCrLf) {
  if (v.type == ScriptText) {
    CopyScriptText(span, TextOf(v), v.length, keepCrLf);
  } else if (v.type == PlainText) {
    CopyPlainText(span, TextOf(v), v.length, keepCrLf);
  } else {
    return false;
  }
  return true;
}
