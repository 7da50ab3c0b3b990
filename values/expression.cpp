// The expression evaluator: reads the expression straight from the script text, strictly
// left to right with no precedence, on 32-bit words (unsigned comparisons and division).
#include "values/expression.h"

#include "engine/run_state.h"
#include "engine/scanner.h"
#include "engine/script_error.h"
#include "engine/statement.h"
#include "engine/trace_log.h"
#include "values/arguments.h"

namespace {

constexpr unsigned char kBrokenBar = 0xDD;

// The current statement from p to its end; p outside the header shows the text up to end.
[[noreturn]] void RaiseFrom(uint32_t code, const char* p, const char* end) {
  const CommandRecord* r = gRun.current;
  if (r != nullptr && r->text != nullptr && p >= r->text && p < r->text + r->length) {
    RaiseScriptError(code, p, static_cast<uint32_t>(r->text + r->length - p));
  } else {
    RaiseScriptError(code, p, end > p ? static_cast<uint32_t>(end - p) : 0);
  }
}

// The byte after an operator's first byte; at the script's end that is error 33.
inline unsigned char SecondByte(const char* p) {
  if (AtScriptEnd(p + 1)) {
    const CommandRecord* r = gRun.current;
    uint32_t shown = r == nullptr ? 0 : (r->length < 2 ? r->length : 2);
    RaiseScriptError(ErrArgumentAtEof, r ? r->text : nullptr, shown);
  }
  return static_cast<unsigned char>(p[1]);
}

// Where an operand must stand: a ")", a "," or the end of the expression has none.
inline void RequireOperand(const char* p, const char* end) {
  if (p >= end || *p == ')' || *p == ',') RaiseScriptError(ErrSyntax, p, 1);
}

// The operator codes. Codes from kFirstInfix to kLastInfix take two operands; kNegate's
// "-" is also the infix kSubtract.
enum OperatorCode : int32_t {
  kCloseGroup = -2,  // ")"
  kOpenGroup = -1,   // "("
  kNoOperator = 0,   // an operand
  kComplement = 1,   // "~"
  kAbsolute = 2,     // "#"
  kNot = 10,         // "!"
  kAnd = 11,         // "&&"
  kOr = 12,          // "||"
  kEqual = 13,       // "=="
  kNotEqual = 14,    // "!="
  kLess = 15,        // "<"
  kLessEqual = 16,   // "<="
  kGreater = 17,     // ">"
  kGreaterEqual = 18,  // ">="
  kAdd = 40,         // "+"
  kSubtract = 41,    // "-"
  kDivide = 42,      // "/"
  kMultiply = 43,    // "*"
  kBitAnd = 44,      // "&"
  kBitOr = 45,       // "|"
  kRemainder = 46,   // "%"
};

// What may stand where: a token's class is a set of these bits, 0 for an operand.
enum OperatorClass : int32_t {
  kUnaryClass = 1,  // before an operand
  kInfixClass = 2,  // between two operands
  kGroupClass = 8,  // "(" or ")"
};

// The operator token at p, inline for the evaluator's own steps.
inline int32_t CodeAt(const char* p) {
  unsigned char c = static_cast<unsigned char>(p[0]);
  if (!HasClass(c, kOperatorClass | kParenClass)) return kNoOperator;  // an operand, the usual case
  switch (c) {
    case '(': return kOpenGroup;
    case ')': return kCloseGroup;
    case '~': return kComplement;
    case '#': return kAbsolute;
    case '&': return SecondByte(p) == '&' ? kAnd : kBitAnd;
    case '|': return SecondByte(p) == '|' ? kOr : kBitOr;
    case kBrokenBar: return SecondByte(p) == kBrokenBar ? kOr : kBitOr;
    case '=':
      if (SecondByte(p) == '=') return kEqual;
      RaiseStatementError(ErrAssignment);  // also before "<" or ">"
    case '!': return SecondByte(p) == '=' ? kNotEqual : kNot;
    case '>': return SecondByte(p) == '=' ? kGreaterEqual : kGreater;
    case '<': return SecondByte(p) == '=' ? kLessEqual : kLess;
    case '%': return kRemainder;
    case '+': return kAdd;
    case '-': return kSubtract;
    case '/': return kDivide;
    case '*': return kMultiply;
    default: return kNoOperator;
  }
}

inline int32_t ClassOf(int32_t code) {
  switch (code) {
    case kOpenGroup:
    case kCloseGroup: return kGroupClass;
    case kComplement:
    case kAbsolute:
    case kNot: return kUnaryClass;
    case kSubtract: return kUnaryClass | kInfixClass;
    case kNoOperator: return 0;
    default: return kInfixClass;
  }
}

// One operation on 32-bit words, inline in the evaluator's steps.
inline uint32_t Apply(uint32_t a, uint32_t b, int32_t code) {
  switch (code) {
    case kComplement: return ~a;
    case kAbsolute: return static_cast<int32_t>(a) < 0 ? 0u - a : a;  // stays -2^31 for -2^31
    case kNot: return a == 0;
    case kAnd: return a != 0 && b != 0;
    case kOr: return a != 0 || b != 0;
    case kEqual: return a == b;
    case kNotEqual: return a != b;
    case kLess: return a < b;
    case kLessEqual: return a <= b;
    case kGreater: return a > b;
    case kGreaterEqual: return a >= b;
    case kAdd: return a + b;
    case kSubtract: return a - b;
    case kDivide:
    case kRemainder:
      if (b == 0) RaiseStatementError(ErrDivideByZero);
      return code == kDivide ? a / b : a % b;
    case kMultiply: return a * b;
    case kBitAnd: return a & b;
    case kBitOr: return a | b;
    default: return 0;
  }
}

// The text an error of the whole expression (or group) shows.
struct Shown {
  const char* text;
  uint32_t length;
};

inline uint32_t OperatorLength(int32_t code) {
  switch (code) {
    case kAnd:
    case kOr:
    case kEqual:
    case kNotEqual:
    case kLessEqual:
    case kGreaterEqual: return 2;
    default: return code > kNoOperator ? 1 : 0;
  }
}

inline uint32_t EvaluateOperand(const char* p, const char* end, uint32_t* target);
uint32_t EvaluateUnary(const char* p, const char* end, uint32_t* target);
uint32_t EvaluateGroup(const char* p, uint32_t* target);
uint32_t EvaluateInfix(const char* p, int32_t code, const char* end, uint32_t* acc);

// The first token of an expression or group, into target.
uint32_t EvaluateFirst(const char* p, const char* end, Shown shown, uint32_t* target) {
  RequireOperand(p, end);
  int32_t cls = ClassOf(CodeAt(p));
  if (cls & kUnaryClass) return EvaluateUnary(p, end, target);
  if (cls == 0) return EvaluateOperand(p, end, target);
  if (cls & kGroupClass) return EvaluateGroup(p, target);
  RaiseScriptError(ErrExpectedValue, shown.text, shown.length);
}

// Infix operators up to end, applied to acc one after another.
void EvaluateChain(const char* p, const char* end, Shown shown, uint32_t* acc) {
  for (;;) {
    p += SkipBlankInline(p);
    // Blanks after the last operand may run past a trimmed end: stop there as well.
    if (p >= end) return;
    int32_t code = CodeAt(p);
    int32_t cls = ClassOf(code);
    if (cls & kInfixClass) {
      p += EvaluateInfix(p, code, end, acc);
    } else if (cls == 0) {
      RaiseScriptError(ErrMissingExpression, shown.text, shown.length);
    } else {
      RaiseScriptError(ErrTwoPart, shown.text, shown.length);
    }
  }
}

// The usual operand, a plain word (a variable or a number literal) with no index, no call
// and nothing to poll or trace: ScanOperand's and EvalArg's work without their calls. A
// literal's value is gathered as its digits are scanned. Returns 0, having changed nothing
// the general path depends on, for anything else.
inline uint32_t PlainWordOperand(const char* p, uint32_t* target) {
  unsigned char first = static_cast<unsigned char>(*p);
  if (gRun.pollRequested != 0 || gRun.traceFlag != 0 || !IsWordChar(first)) return 0;
  const char* last = gRun.lastPosition;
  const char* q = p;
  uint32_t value = 0;
  if (IsDigit(first)) {
    // Digits up to the first non-digit, modulo 2^32; the word may go on after them.
    while (q < last && IsDigit(static_cast<unsigned char>(*q))) {
      value = value * 10u + static_cast<uint32_t>(*q - '0');
      ++q;
    }
  } else if (q < last) {
    ++q;
  }
  while (q < last && IsWordChar(static_cast<unsigned char>(*q))) ++q;
  if (q >= last || *q == '(' || *q == '[') return 0;
  uint32_t length = static_cast<uint32_t>(q - p);
  uint32_t n = length + SkipBlankInline(q);
  if (p + n >= last) return 0;  // ScanOperand's error
  if (IsDigit(first)) {
    *target = value;
    return n;
  }
  ScriptValue v;
  SetText(&v, Name, p, length);
  *target = static_cast<uint32_t>(EvalArgInline(&v));
  return n;
}

// Every other operand: quoted strings, calls, indexed names, tracing.
__attribute__((noinline)) uint32_t EvaluateOperandInFull(const char* p, uint32_t* target) {
  ScannedArgument a = ScanOperand(p);
  if (a.length == 0) RaiseScriptError(ErrSyntax, p, 1);
  uint32_t n = a.length;
  uint32_t length = n - a.blanks;
  ScriptValue v;
  switch (a.kind) {
    case QuotedArg:
      SetText(&v, ScriptText, p, length);
      break;
    case CommandArg: {
      // A command that sets no result leaves an undefined value, which counts as 0.
      SetNumber(&v, Unset, 0);
      PushCommandRecord();
      ExecuteStatement(p, &v, ScanMode::Argument);
      PopCommandRecord();
      break;
    }
    default:
      SetText(&v, Name, p, length);
      break;
  }
  *target = static_cast<uint32_t>(EvalArg(&v));
  return n;
}

inline uint32_t EvaluateOperand(const char* p, const char* end, uint32_t* target) {
  RequireOperand(p, end);
  if (uint32_t n = PlainWordOperand(p, target)) return n;
  return EvaluateOperandInFull(p, target);
}

uint32_t EvaluateUnary(const char* p, const char* end, uint32_t* target) {
  int32_t code = CodeAt(p);
  const char* q = p + 1;
  q += SkipBlankInline(q);
  RequireOperand(q, end);
  int32_t next = CodeAt(q);
  if (ClassOf(next) == 0) {
    q += EvaluateOperand(q, end, target);
  } else if (next == kOpenGroup) {
    q += EvaluateGroup(q, target);
  } else {
    RaiseFrom(ErrUnaryValue, p, end);
  }
  if (code == kSubtract) {
    if (p[1] == ' ') RaiseFrom(ErrExpectedValue, p, end);
    *target = 0u - *target;
  } else {
    *target = Apply(*target, 0, code);
  }
  return static_cast<uint32_t>(q - p);
}

uint32_t EvaluateGroup(const char* p, uint32_t* target) {
  uint32_t g = SkipCall(p);
  const char* close = p + g - 1;
  Shown shown{p, g};
  // No blanks are skipped after "(": a blank there is no operand (error 43).
  const char* q = p + 1;
  q += EvaluateFirst(q, close, shown, target);
  EvaluateChain(q, close, shown, target);
  return g;
}

// code: the operator at p, as the chain has read it.
uint32_t EvaluateInfix(const char* p, int32_t code, const char* end, uint32_t* acc) {
  const char* q = p + OperatorLength(code);
  q += SkipBlankInline(q);
  RequireOperand(q, end);
  uint32_t right = 0;
  int32_t cls = ClassOf(CodeAt(q));
  if (cls & kUnaryClass) {
    q += EvaluateUnary(q, end, &right);
  } else if (cls == 0) {
    q += EvaluateOperand(q, end, &right);
  } else if (cls & kGroupClass) {
    q += EvaluateGroup(q, &right);
  } else {
    RaiseFrom(ErrExpectedValue, q, end);
  }
  *acc = Apply(*acc, right, code);  // every code of the infix class is an operation
  return static_cast<uint32_t>(q - p);
}

}  // namespace

void EvaluateExpression(const char* text, uint32_t length, ScriptValue* out) {
  out->type = Number;
  out->length = 0;
  ScanModeScope argumentList(ScanMode::Argument);  // a slash is division here, never a comment
  const char* end = text + length;
  Shown shown{text, length};
  uint32_t acc = 0;
  const char* p = text + EvaluateFirst(text, end, shown, &acc);
  EvaluateChain(p, end, shown, &acc);
  if (gRun.traceFlag) TraceLine("...equation= %d\n", static_cast<int32_t>(acc));
  out->value = acc;
}
