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

__attribute__((noinline)) void EvaluateArgumentInFull(uint32_t n, ScriptValue* out) {
  const CommandRecord* record = gRun.current;
  // Slots past the argument count are cleared; past the record there is no slot at all.
  const char* text = "";
  uint32_t length = 0;
  int32_t kind = NoArg;
  if (n < kMaxArguments && record->args[n].text != nullptr) {
    text = record->args[n].text;
    length = record->args[n].length;
    kind = record->args[n].kind;
  }

  // The indentation goes up and down in pairs, even if the evaluation switches tracing.
  bool traced = gRun.traceFlag != 0;
  if (traced) {
    TraceLine("ARG%d->:- %.*s\n", static_cast<int>(n), static_cast<int>(length), text);
    ++gRun.traceIndent;
  }
  if (n >= record->argCount) {
    char message[40];
    std::snprintf(message, sizeof message, " argument %d not found", static_cast<int>(n));
    ReportArgumentMissing(message, record->text, record->length);
  }

  ScanModeScope argumentList(ScanMode::Argument);
  switch (kind) {
    case QuotedArg:
      SetText(out, ScriptText, text, length);
      break;
    case CommandArg:
      // A command that sets no result ("nul", a function without "return") must leave a
      // defined value behind: an undefined type, which reads as 0 and never as a text.
      SetNumber(out, Unset, 0);
      PushCommandRecord();
      ExecuteStatement(text, out, ScanMode::Argument);
      PopCommandRecord();
      break;
    case ExpressionArg:
      EvaluateExpression(text, length, out);
      break;
    default:
      SetText(out, Name, text, length);
      break;
  }
  if (traced) {
    --gRun.traceIndent;
    if (gRun.traceFlag) TraceLine("->arg%d:- type=%d\n", static_cast<int>(n), out->type);
  }
}

void EvaluateArgument(uint32_t n, ScriptValue* out) { EvaluateArgumentInline(n, out); }

int32_t EvalArg(ScriptValue* v) {
  if (v->type == Name) ResolveName(v);
  return EvalResolvedArg(v);
}

int32_t EvalResolvedArg(const ScriptValue* v) {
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

uint32_t ArgumentAsText(uint32_t n, ScriptValue* v) {
  EvaluateArgument(n, v);
  if (v->type == Name) ResolveName(v);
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
