// Selector words of "cmp", "find" and "alarm", decoded in place, and the verdict of "cmp".
#include "values/selectors.h"

#include <cstring>

#include "values/names.h"

namespace {

// eq ne lt ge gt le: the relation number of a two-letter word, or -1.
int32_t Relation(const char* t) {
  switch (t[0]) {
    case 'e': return t[1] == 'q' ? 0 : -1;
    case 'n': return t[1] == 'e' ? 1 : -1;
    case 'l': return t[1] == 't' ? 2 : (t[1] == 'e' ? 5 : -1);
    case 'g': return t[1] == 'e' ? 3 : (t[1] == 't' ? 4 : -1);
    default: return -1;
  }
}

}  // namespace

// The number of a comparison selector word, or -1: the relation times two, plus one for
// the words that compare letters exactly (the bare word included).
int32_t CompareSelector(const char* t, uint32_t n) {
  if (n != 2 && n != 7) return -1;
  int32_t relation = Relation(t);
  if (relation < 0) return -1;
  if (n == 2) return relation * 2 + 1;
  if (std::memcmp(t + 2, "_case", 5) == 0) return relation * 2 + 1;
  if (std::memcmp(t + 2, "_noca", 5) == 0) return relation * 2;
  return -1;
}

// eq_noca eq_n 0, eq eq_case 1, req_noca req_n 2, req req_case 3; or -1.
int32_t FindSelector(const char* t, uint32_t n) {
  uint32_t r = 0;
  if (n > 0 && t[0] == 'r') r = 1;
  if (n < r + 2 || t[r] != 'e' || t[r + 1] != 'q') return -1;
  const char* rest = t + r + 2;
  uint32_t restLength = n - r - 2;
  int32_t base = static_cast<int32_t>(r) * 2;
  if (restLength == 0) return base + 1;
  if (restLength == 2 && std::memcmp(rest, "_n", 2) == 0) return base;
  if (restLength == 5 && std::memcmp(rest, "_noca", 5) == 0) return base;
  if (restLength == 5 && std::memcmp(rest, "_case", 5) == 0) return base + 1;
  return -1;
}

namespace {

int32_t AlarmKind(const char* t, uint32_t n) {
  if (n == 4 && std::memcmp(t, "note", 4) == 0) return 1;
  if (n == 7 && std::memcmp(t, "warning", 7) == 0) return 0;
  return 2;  // "error" and every other word
}

}  // namespace

void DecodeCompareSelector(ScriptValue* v) {
  if (v->type != Name) return;
  int32_t s = CompareSelector(TextOf(*v), v->length);
  if (s >= 0) {
    SetNumber(v, Number, s);
  } else {
    ResolveName(v);
  }
}

void DecodeFindSelector(ScriptValue* v) {
  if (v->type != Name) return;
  int32_t s = FindSelector(TextOf(*v), v->length);
  if (s >= 0) {
    SetNumber(v, Number, s);
  } else {
    ResolveName(v);
  }
}

void DecodeAlarmKind(ScriptValue* v) {
  if (v->type == Number) return;
  if (v->type == Name) {
    SetNumber(v, Number, AlarmKind(TextOf(*v), v->length));
  } else if (v->type == Truth) {
    SetNumber(v, Number, NumberOf(*v));
  } else {
    SetNumber(v, Number, 2);  // a text or an undefined value names no kind
  }
}

int CompareVerdict(int32_t d, uint32_t s) {
  switch (s) {
    case 2:
    case 3: return d != 0;
    case 4:
    case 5: return d < 0;
    case 6:
    case 7: return d >= 0;
    case 8:
    case 9: return d > 0;
    case 10:
    case 11: return d <= 0;
    default: return d == 0;  // 0, 1 and every number from 12 on
  }
}
