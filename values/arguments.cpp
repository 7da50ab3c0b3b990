// Turning the current statement's scanned arguments into values, numbers and plain texts.
#include "values/arguments.h"

#include <cstdio>

#include "engine/run_state.h"
#include "engine/script_error.h"
#include "engine/statement.h"
#include "engine/trace_log.h"
#include "values/expression.h"
#include "values/names.h"
#include "values/text_span.h"

namespace {

[[noreturn]] __attribute__((noinline)) void RaiseArgumentMissing(uint32_t n) {
  const CommandRecord* record = gRun.current;
  char message[40];
  std::snprintf(message, sizeof message, " argument %d not found", static_cast<int>(n));
  ReportArgumentMissing(message, record->text, record->length);
}

// The argument's value by its kind; an ExpressionArg keeps its scanned sequence in the
// slot of a record the cache keeps.
inline void EvaluateSlot(ArgumentSlot& arg, bool keep, ScriptValue* out) {
  if (arg.kind == ExpressionArg) {
    EvaluateExpression(arg.text, arg.length, out, keep ? &arg.expression : nullptr);
  } else {
    EvaluateScanned(arg.kind, arg.text, arg.length, out);
  }
}

// EvaluateArgument while tracing: the argument's lines around its evaluation. The
// indentation goes up and down in pairs, even if the evaluation switches tracing; the
// closing line is written whenever tracing is on at the end.
__attribute__((noinline)) void EvaluateTraced(uint32_t n, ScriptValue* out) {
  CommandRecord* record = gRun.current;
  // Slots past the argument count are cleared; past the record there is no slot at all.
  bool there = n < kMaxArguments && record->args[n].text != nullptr;
  const char* text = there ? record->args[n].text : "";
  uint32_t length = there ? record->args[n].length : 0;
  bool traced = gRun.traceFlag != 0;
  if (traced) {
    TraceLine("ARG%d->:- %.*s\n", static_cast<int>(n), static_cast<int>(length), text);
    ++gRun.traceIndent;
  }
  if (n >= record->argCount) RaiseArgumentMissing(n);
  EvaluateSlot(record->args[n], record->cached, out);
  if (traced) --gRun.traceIndent;
  if (gRun.traceFlag) TraceLine("->arg%d:- type=%d\n", static_cast<int>(n), out->type);
}

}  // namespace

void RunCommandAsValue(const char* text, ScriptValue* out) {
  SetNumber(out, Unset, 0);
  PushCommandRecord();
  ExecuteStatement(text, out, ScanMode::Argument);
  PopCommandRecord();
}

void EvaluateScanned(int32_t kind, const char* text, uint32_t length, ScriptValue* out) {
  // A command and an expression are scanned in an argument list's mode, which they set.
  switch (kind) {
    case QuotedArg:
      SetText(out, ScriptText, text, length);
      break;
    case CommandArg:
      RunCommandAsValue(text, out);
      break;
    case ExpressionArg:
      EvaluateExpression(text, length, out, nullptr);
      break;
    default:
      SetText(out, Name, text, length);
      break;
  }
}

void EvaluateArgument(uint32_t n, ScriptValue* out) {
  CommandRecord* record = gRun.current;
  if (__builtin_expect(gRun.traceFlag != 0 || n >= record->argCount, 0)) {
    EvaluateTraced(n, out);
    return;
  }
  EvaluateSlot(record->args[n], record->cached, out);
  // A command in the argument may have switched tracing on: its closing line is written.
  if (__builtin_expect(gRun.traceFlag != 0, 0)) {
    TraceLine("->arg%d:- type=%d\n", static_cast<int>(n), out->type);
  }
}

NameInfo* KeptArgumentName(uint32_t n) {
  CommandRecord* record = gRun.current;
  if (!record->cached || n >= record->argCount) return nullptr;
  ArgumentSlot& arg = record->args[n];
  if (arg.kind != NameArg) return nullptr;
  if (arg.name.kind == NameKind::Unclassified) arg.name = ClassifyName(arg.text, arg.length);
  return &arg.name;
}

void EvaluateResolved(uint32_t n, ScriptValue* out) {
  EvaluateArgument(n, out);
  if (out->type != Name) return;
  if (NameInfo* info = KeptArgumentName(n)) {
    ResolveNameAs(out, info);
  } else {
    ResolveName(out);
  }
}

void AssignArgument(uint32_t n, const ScriptValue* v) {
  ScriptValue target;
  EvaluateArgument(n, &target);
  AssignTarget(&target, v, target.type == Name ? KeptArgumentName(n) : nullptr);
}

namespace {

// The number or truth of a value as it stands: a text counts by its first byte.
int32_t ValueNumber(const ScriptValue* v) {
  bool traced = gRun.traceFlag != 0;
  switch (v->type) {
    case Truth:
    case Number: {
      int32_t n = NumberOf(*v);
      if (traced) TraceLine("EvalArg(num)=%d\n", n);
      return n;
    }
    case ScriptText:
    case PlainText: {
      // An empty text has no first byte to read.
      int32_t c = v->length == 0 ? 0 : static_cast<unsigned char>(TextOf(*v)[0]);
      if (traced) TraceLine("EvalArg(string)=%d\n", c);
      return c;
    }
    default:
      if (traced) TraceLine("EvalArg(default)=0\n");
      return 0;
  }
}

}  // namespace

int32_t EvalArg(ScriptValue* v) {
  if (v->type == Name) ResolveName(v);
  return ValueNumber(v);
}

uint32_t ArgumentAsText(uint32_t n, ScriptValue* v) {
  EvaluateResolved(n, v);
  TextSpan span;
  if (!CopyValueText(*v, &span, 1)) {
    if (n == 0) {
      const ArgumentSlot& slot = gRun.current->args[0];
      RaiseScriptError(ErrStrfFormat, slot.text ? slot.text : "", slot.length);
    }
    return 0;
  }
  SetText(v, PlainText, span.text, span.length);
  return span.length;
}
