// The expression evaluator: strictly left to right with no precedence, on 32-bit words
// (unsigned comparisons and division). It takes the expression's tokens (operands and
// operators) one at a time, either scanned from the text as it goes, with every check and
// error at the moment it comes, or from the sequence the statement cache kept from an
// earlier evaluation that succeeded; the evaluation itself is the same for both.
#include "values/expression.h"

#include <vector>

#include "engine/error_location.h"
#include "engine/run_state.h"
#include "engine/scanner.h"
#include "engine/script_error.h"
#include "engine/statement.h"
#include "engine/statement_cache.h"
#include "engine/trace_log.h"
#include "values/arguments.h"
#include "values/names.h"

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
      SetErrorPlace(p);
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
__attribute__((always_inline)) inline uint32_t Apply(uint32_t a, uint32_t b, int32_t code) {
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
      if (b == 0) {
        if (gRun.checkOnly) return 0;  // a check has no values to divide
        RaiseStatementError(ErrDivideByZero);
      }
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

}  // namespace

// How a compiled chain reads an operand: a literal's value or a register bound in, a
// variable without an index through its kept entry, anything else as OperandValue does.
enum class OperandForm : uint8_t { General, Bound, Variable, Element };

enum class TokenType : uint8_t {
  Operand,  // a value: kind QuotedArg, CommandArg or NameArg
  Unary,    // an operator before an operand or a group
  Group,    // "(", its tokens, their End
  Infix,    // an operator between two operands
  End,      // the end of an expression or of a group's tokens
};

struct ExpressionToken {
  TokenType type;
  int8_t code;          // Unary, Infix: the operator
  bool spacedMinus;     // Unary "-" followed by a blank: error 46 once its operand is read
  int8_t operandKind;   // Operand
  uint32_t advance;     // characters from here to the next token (blanks on the way included)
  uint32_t length;      // Operand: its text without the blanks after it; Group: through ")"
  const char* at;       // where the token starts
  NameInfo name;        // Operand NameArg: what the name is
  OperandForm form;     // Operand of a compiled chain: how its value is read
};

// What the cache keeps of an expression: its head (expression.h) and its tokens.
struct ExpressionSequence {
  ExpressionHead head;
  ExpressionToken tokens[1];  // head.count of them
};

namespace {

// Where the tokens come from: the sequence kept from an earlier evaluation, or the text
// (recorded when the cache is on). The evaluation below is written once, over either
// source; each source is compiled into it on its own, so the kept one takes its tokens
// without a test per token. A token scanned from the text is written to the caller's own
// token, `local`.
struct KeptTokens {
  ExpressionToken* next;
};

struct ScannedTokens {
  std::vector<ExpressionToken>* recording;
};

inline ExpressionToken* Record(ScannedTokens& s, const ExpressionToken& t, ExpressionToken* local) {
  *local = t;
  if (s.recording != nullptr) s.recording->push_back(t);
  return local;
}

ExpressionToken MakeToken(TokenType type, const char* at) {
  ExpressionToken t{};
  t.type = type;
  t.at = at;
  return t;
}

// An operand scanned at p (RequireOperand has passed): a quoted string, a call, a name.
ExpressionToken ScanOperandToken(const char* p, const char* end) {
  RequireOperand(p, end);
  ScannedArgument a = ScanOperand(p);
  if (a.length == 0) RaiseScriptError(ErrSyntax, p, 1);
  ExpressionToken t = MakeToken(TokenType::Operand, p);
  t.operandKind = static_cast<int8_t>(a.kind);
  t.advance = a.length;
  t.length = a.length - a.blanks;
  if (a.kind == NameArg) t.name = ClassifyName(p, t.length);
  return t;
}

ExpressionToken ScanUnaryToken(const char* p, int32_t code) {
  ExpressionToken t = MakeToken(TokenType::Unary, p);
  t.code = static_cast<int8_t>(code);
  t.spacedMinus = code == kSubtract && p[1] == ' ';
  t.advance = 1 + SkipBlankInline(p + 1);
  return t;
}

ExpressionToken ScanGroupToken(const char* p) {
  ExpressionToken t = MakeToken(TokenType::Group, p);
  t.length = SkipCall(p);
  t.advance = 1;  // no blanks are skipped after "(": a blank there is no operand (error 43)
  return t;
}

// A term's first token, the first of an expression or group (shown given) or the one after
// an infix operator (shown nullptr): a unary operator, an operand or a group. Anything else
// is error 46, showing the whole expression or group, or the text from p on.
__attribute__((noinline)) ExpressionToken* ScanTermToken(ScannedTokens& s, const char* p, const char* end,
                                                        const Shown* shown, ExpressionToken* local) {
  RequireOperand(p, end);
  int32_t code = CodeAt(p);
  int32_t cls = ClassOf(code);
  if (cls & kUnaryClass) return Record(s, ScanUnaryToken(p, code), local);
  if (cls == 0) return Record(s, ScanOperandToken(p, end), local);
  if (cls & kGroupClass) return Record(s, ScanGroupToken(p), local);
  if (shown != nullptr) RaiseScriptError(ErrExpectedValue, shown->text, shown->length);
  RaiseFrom(ErrExpectedValue, p, end);
}

// What follows a unary operator at unary: an operand or a group.
__attribute__((noinline)) ExpressionToken* ScanUnaryOperandToken(ScannedTokens& s, const char* p, const char* end,
                                                                const char* unary, ExpressionToken* local) {
  RequireOperand(p, end);
  int32_t next = CodeAt(p);
  if (ClassOf(next) == 0) return Record(s, ScanOperandToken(p, end), local);
  if (next == kOpenGroup) return Record(s, ScanGroupToken(p), local);
  RaiseFrom(ErrUnaryValue, unary, end);
}

// The next step of a chain: an infix operator, or End where the expression or group ends.
__attribute__((noinline)) ExpressionToken* ScanChainToken(ScannedTokens& s, const char* p, const char* end,
                                                         Shown shown, ExpressionToken* local) {
  uint32_t blanks = SkipBlankInline(p);
  const char* q = p + blanks;
  // Blanks after the last operand may run past a trimmed end: stop there as well.
  if (q >= end) {
    ExpressionToken t = MakeToken(TokenType::End, p);
    t.advance = blanks;
    return Record(s, t, local);
  }
  int32_t code = CodeAt(q);
  int32_t cls = ClassOf(code);
  if (cls & kInfixClass) {
    ExpressionToken t = MakeToken(TokenType::Infix, q);
    t.code = static_cast<int8_t>(code);
    uint32_t after = blanks + OperatorLength(code);
    t.advance = after + SkipBlankInline(p + after);
    return Record(s, t, local);
  }
  if (cls == 0) RaiseScriptError(ErrMissingExpression, shown.text, shown.length);
  RaiseScriptError(ErrTwoPart, shown.text, shown.length);
}

// The tokens, taken from the kept sequence or scanned.
inline ExpressionToken* FirstToken(KeptTokens& s, const char*, const char*, Shown, ExpressionToken*) {
  return s.next++;
}
inline ExpressionToken* FirstToken(ScannedTokens& s, const char* p, const char* end, Shown shown,
                                   ExpressionToken* local) {
  return ScanTermToken(s, p, end, &shown, local);
}
inline ExpressionToken* UnaryOperandToken(KeptTokens& s, const char*, const char*, const char*, ExpressionToken*) {
  return s.next++;
}
inline ExpressionToken* UnaryOperandToken(ScannedTokens& s, const char* p, const char* end, const char* unary,
                                          ExpressionToken* local) {
  return ScanUnaryOperandToken(s, p, end, unary, local);
}
inline ExpressionToken* RightToken(KeptTokens& s, const char*, const char*, ExpressionToken*) { return s.next++; }
inline ExpressionToken* RightToken(ScannedTokens& s, const char* p, const char* end, ExpressionToken* local) {
  return ScanTermToken(s, p, end, nullptr, local);
}
inline ExpressionToken* ChainToken(KeptTokens& s, const char*, const char*, Shown, ExpressionToken*) {
  return s.next++;
}
inline ExpressionToken* ChainToken(ScannedTokens& s, const char* p, const char* end, Shown shown,
                                   ExpressionToken* local) {
  return ScanChainToken(s, p, end, shown, local);
}

// An operand's value as a number: resolved, traced, a text counting by its first byte.
inline uint32_t OperandValue(ExpressionToken* t) {
  ScriptValue v;
  if (t->operandKind == NameArg) {
    if (gRun.checkOnly) {  // a check reads no variables; it notes which ones are read
      if (gRun.checkRead != nullptr) gRun.checkRead(t->at, t->length);
      return 1;
    }
    uint32_t number;
    if (KnownNameNumber(t->at, t->length, &t->name, &number)) return number;
    SetText(&v, Name, t->at, t->length);  // EvaluateScanned's Name, without its switch
    ResolveNameAs(&v, &t->name);
  } else {
    EvaluateScanned(t->operandKind, t->at, t->length, &v);
  }
  return static_cast<uint32_t>(EvalArg(&v));
}

// OperandValue out of the compiled chain's way.
__attribute__((noinline)) uint32_t GeneralOperandValue(ExpressionToken* t) { return OperandValue(t); }

template <typename Source>
uint32_t EvaluateGroup(Source& s, const ExpressionToken* group, const char*& p);

// The value of the term that token t starts at p: an operand, a unary operator and its
// operand, or a group; p moves past it.
template <typename Source>
inline uint32_t EvaluateTerm(Source& s, ExpressionToken* t, const char*& p, const char* end) {
  switch (t->type) {
    case TokenType::Operand:
      p += t->advance;
      return OperandValue(t);
    case TokenType::Group:
      return EvaluateGroup(s, t, p);
    default: {
      const char* unary = p;
      int32_t code = t->code;
      bool spacedMinus = t->spacedMinus;
      p += t->advance;
      ExpressionToken local;
      ExpressionToken* operand = UnaryOperandToken(s, p, end, unary, &local);
      uint32_t value;
      if (operand->type == TokenType::Group) {
        value = EvaluateGroup(s, operand, p);
      } else {
        p += operand->advance;
        value = OperandValue(operand);
      }
      if (code == kSubtract) {
        if (spacedMinus) RaiseFrom(ErrExpectedValue, unary, end);
        return 0u - value;
      }
      return Apply(value, 0, code);
    }
  }
}

// Infix operators up to the chain's End, applied to acc one after another.
template <typename Source>
inline void EvaluateChain(Source& s, const char*& p, const char* end, Shown shown, uint32_t* acc) {
  for (;;) {
    ExpressionToken local;
    ExpressionToken* op = ChainToken(s, p, end, shown, &local);
    p += op->advance;
    if (op->type == TokenType::End) return;
    int32_t code = op->code;
    ExpressionToken right;
    uint32_t value = EvaluateTerm(s, RightToken(s, p, end, &right), p, end);
    *acc = Apply(*acc, value, code);  // every code of the infix class is an operation
  }
}

template <typename Source>
uint32_t EvaluateGroup(Source& s, const ExpressionToken* group, const char*& p) {
  NestingLevel level;
  const char* start = p;
  uint32_t length = group->length;
  const char* close = start + length - 1;
  Shown shown{start, length};
  p = start + group->advance;
  ExpressionToken local;
  uint32_t value = EvaluateTerm(s, FirstToken(s, p, close, shown, &local), p, close);
  EvaluateChain(s, p, close, shown, &value);
  p = start + length;
  return value;
}

// The forms of a chain's operands; false when one is not a name that runs no command.
bool CompileOperands(ExpressionSequence* seq) {
  for (uint32_t i = 0; i < seq->head.count; i += 2) {
    ExpressionToken& t = seq->tokens[i];
    if (t.type != TokenType::Operand) break;  // the End
    if (t.operandKind != NameArg || FindChar(t.at, t.length, '(') < t.length) return false;
    switch (t.name.kind) {
      case NameKind::Literal:
      case NameKind::Register: t.form = OperandForm::Bound; break;
      case NameKind::Variable:
        t.form = HasWrittenIndex(t.at, t.length) ? OperandForm::Element : OperandForm::Variable;
        break;
      default: t.form = OperandForm::General; break;
    }
  }
  return true;
}

// A compiled chain's evaluator (below, with the compiled chain's evaluation).
using ChainEvaluatorFn = uint32_t (*)(ExpressionSequence* seq);
ChainEvaluatorFn ChainEvaluator(const ExpressionSequence* seq);

ExpressionSequence* KeepSequence(const char* text, uint32_t length, const std::vector<ExpressionToken>& tokens) {
  size_t size = sizeof(ExpressionSequence) + (tokens.size() - 1) * sizeof(ExpressionToken);
  auto* seq = static_cast<ExpressionSequence*>(AllocateCached(size));
  seq->head.length = length;
  seq->head.count = static_cast<uint32_t>(tokens.size());
  for (size_t i = 0; i < tokens.size(); ++i) {
    seq->tokens[i] = tokens[i];
    seq->tokens[i].name.kept = true;
  }
  bool chain = true;
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    chain = chain && tokens[i].type == (i % 2 == 0 ? TokenType::Operand : TokenType::Infix);
  }
  seq->head.operandChain = chain && tokens.size() % 2 == 0 && tokens.back().type == TokenType::End;
  seq->head.compiledChain = seq->head.operandChain && CompiledFormsOn() && CompileOperands(seq);
  seq->head.chainValue = seq->head.compiledChain ? ChainEvaluator(seq) : nullptr;
  KeepCached(CacheKind::Expression, text, seq);
  return seq;
}

// OperandValue of a compiled chain's operand, tracing off and no check running.
__attribute__((always_inline)) inline uint32_t CompiledOperandValue(ExpressionToken* t) {
  uint32_t number;
  switch (t->form) {
    case OperandForm::Bound:
      if (BoundNameNumber(&t->name, &number)) return number;
      break;
    case OperandForm::Variable:
      if (const VariableEntry* e = FindKept(t->at, t->length, &t->name)) return EntryNumber(e);
      break;  // not there: OperandValue raises error 27
    case OperandForm::Element:
      if (const VariableEntry* e = KeptElementEntry(t->at, &t->name)) return EntryNumber(e);
      break;  // the general way finds it, or raises its error
    default: break;
  }
  return GeneralOperandValue(t);
}

// EvaluateOperandChain over a compiled chain.
__attribute__((noinline)) uint32_t EvaluateCompiledChain(ExpressionToken* t) {
  uint32_t acc = CompiledOperandValue(t);
  for (++t; t->type == TokenType::Infix; t += 2) acc = Apply(acc, CompiledOperandValue(t + 1), t->code);
  return acc;
}

// A compiled chain operand's value when it is bound in: a literal, a register, a variable
// whose kept entry is good now. (An element is left to EvaluateCompiledChain.)
__attribute__((always_inline)) inline bool BoundOperandValue(const ExpressionToken* t, uint32_t* value) {
  switch (t->form) {
    case OperandForm::Bound: return BoundNameNumber(&t->name, value);
    case OperandForm::Variable:
      if (const VariableEntry* e = KeptEntry(&t->name)) {
        *value = EntryNumber(e);
        return true;
      }
      return false;
    default: return false;
  }
}

// EvaluateCompiledChain when every operand is bound in and no division is by zero: false
// otherwise, with nothing done (reading a bound operand changes nothing), and the chain
// is then evaluated the general way.
__attribute__((always_inline)) inline bool BoundChainValue(const ExpressionToken* t, uint32_t* value) {
  uint32_t acc;
  if (!BoundOperandValue(t, &acc)) return false;
  for (++t; t->type == TokenType::Infix; t += 2) {
    uint32_t right;
    if (!BoundOperandValue(t + 1, &right)) return false;
    if (right == 0 && (t->code == kDivide || t->code == kRemainder)) return false;
    acc = Apply(acc, right, t->code);
  }
  *value = acc;
  return true;
}

// The evaluator of any compiled chain.
uint32_t AnyChainValue(ExpressionSequence* seq) {
  uint32_t value;
  if (BoundChainValue(seq->tokens, &value)) return value;
  return EvaluateCompiledChain(seq->tokens);
}

// AnyChainValue of a chain of two operands and the operator kCode.
template <int32_t kCode>
uint32_t PairChainValue(ExpressionSequence* seq) {
  const ExpressionToken* t = seq->tokens;
  uint32_t a, b;
  if (BoundOperandValue(t, &a) && BoundOperandValue(t + 2, &b) &&
      (b != 0 || (kCode != kDivide && kCode != kRemainder))) {
    return Apply(a, b, kCode);
  }
  return EvaluateCompiledChain(seq->tokens);
}

// The evaluator for a compiled chain's shape.
ChainEvaluatorFn ChainEvaluator(const ExpressionSequence* seq) {
  if (seq->head.count != 4) return AnyChainValue;
  switch (seq->tokens[1].code) {
    case kAnd: return PairChainValue<kAnd>;
    case kOr: return PairChainValue<kOr>;
    case kEqual: return PairChainValue<kEqual>;
    case kNotEqual: return PairChainValue<kNotEqual>;
    case kLess: return PairChainValue<kLess>;
    case kLessEqual: return PairChainValue<kLessEqual>;
    case kGreater: return PairChainValue<kGreater>;
    case kGreaterEqual: return PairChainValue<kGreaterEqual>;
    case kAdd: return PairChainValue<kAdd>;
    case kSubtract: return PairChainValue<kSubtract>;
    case kDivide: return PairChainValue<kDivide>;
    case kMultiply: return PairChainValue<kMultiply>;
    case kBitAnd: return PairChainValue<kBitAnd>;
    case kBitOr: return PairChainValue<kBitOr>;
    case kRemainder: return PairChainValue<kRemainder>;
    default: return AnyChainValue;
  }
}

}  // namespace

namespace {

// The value of the expression, its tokens taken from s.
template <typename Source>
inline uint32_t Evaluate(Source& s, const char* text, uint32_t length) {
  const char* end = text + length;
  Shown shown{text, length};
  const char* p = text;
  ExpressionToken local;
  uint32_t acc = EvaluateTerm(s, FirstToken(s, p, end, shown, &local), p, end);
  EvaluateChain(s, p, end, shown, &acc);
  return acc;
}

// Evaluate over a kept operand chain, the usual "i < n" or "s + a[i]": the text positions
// that Evaluate follows serve only its unary operators and groups, so they are left out.
inline uint32_t EvaluateOperandChain(ExpressionToken* t) {
  uint32_t acc = OperandValue(t);
  for (++t; t->type == TokenType::Infix; t += 2) acc = Apply(acc, OperandValue(t + 1), t->code);
  return acc;
}

// The expression scanned from its text; its tokens kept when record is set.
__attribute__((noinline)) uint32_t EvaluateScanning(const char* text, uint32_t length, bool record,
                                                   ExpressionSequence** kept) {
  ScanModeScope argumentList(ScanMode::Argument);  // a slash is division here, never a comment
  std::vector<ExpressionToken> recording;
  ScannedTokens s{record ? &recording : nullptr};
  uint32_t acc = Evaluate(s, text, length);
  if (s.recording != nullptr) {
    ExpressionSequence* seq = KeepSequence(text, length, recording);
    if (kept != nullptr) *kept = seq;
  }
  return acc;
}

}  // namespace

void EvaluateExpression(const char* text, uint32_t length, ScriptValue* out, ExpressionSequence** kept) {
  out->type = Number;
  out->length = 0;
  ExpressionSequence* seq = nullptr;
  if (StatementCacheOn()) {
    seq = kept != nullptr ? *kept : nullptr;
    if (seq == nullptr) {
      seq = static_cast<ExpressionSequence*>(FindCached(CacheKind::Expression, text));
      if (seq != nullptr && kept != nullptr) *kept = seq;
    }
  }
  uint32_t acc;
  if (seq != nullptr && seq->head.length == length) {
    // Nothing is scanned from a kept sequence: no scan mode to set. (A command among the
    // operands sets its own.)
    if (seq->head.compiledChain && gRun.traceFlag == 0 && !gRun.checkOnly) {
      acc = EvaluateCompiledChain(seq->tokens);
    } else if (seq->head.operandChain) {
      acc = EvaluateOperandChain(seq->tokens);
    } else {
      KeptTokens s{seq->tokens};
      acc = Evaluate(s, text, length);
    }
  } else {
    acc = EvaluateScanning(text, length, StatementCacheOn() && seq == nullptr, kept);
  }
  if (gRun.traceFlag) TraceLine("...equation= %d\n", static_cast<int32_t>(acc));
  out->value = acc;
}
