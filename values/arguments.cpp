// Turning a statement's scanned arguments into values, numbers and plain texts.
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

[[noreturn]] __attribute__((noinline)) void RaiseArgumentMissing(const CommandRecord* record, uint32_t n) {
  char message[40];
  std::snprintf(message, sizeof message, " argument %d not found", static_cast<int>(n));
  ReportArgumentMissing(message, record->text, record->length);
}

}  // namespace

// EvaluateArgument while tracing: the argument's lines around its evaluation. The
// indentation goes up and down in pairs, even if the evaluation switches tracing; the
// closing line is written whenever tracing is on at the end.
void EvaluateTraced(CommandRecord* record, uint32_t n, ScriptValue* out) {
  // Slots past the argument count are cleared; past the record there is no slot at all.
  bool there = n < kMaxArguments && record->args[n].text != nullptr;
  const char* text = there ? record->args[n].text : "";
  uint32_t length = there ? record->args[n].length : 0;
  bool traced = gRun.traceFlag != 0;
  if (traced) {
    TraceLine("ARG%d->:- %.*s\n", static_cast<int>(n), static_cast<int>(length), text);
    ++gRun.traceIndent;
  }
  if (n >= record->argCount) RaiseArgumentMissing(record, n);
  ArgumentSlot& arg = record->args[n];
  EvaluateScanned(arg.kind, arg.text, arg.length, out, record->cached ? &arg : nullptr);
  if (traced) --gRun.traceIndent;
  if (gRun.traceFlag) TraceArgumentEnd(n, out);
}

void TraceArgumentEnd(uint32_t n, const ScriptValue* out) {
  TraceLine("->arg%d:- type=%d\n", static_cast<int>(n), out->type);
}

void RunCommandAsValue(const char* text, ScriptValue* out, CommandRecord** link) {
  if (link != nullptr && RunLinkedCommand(text, out, *link)) return;
  SetNumber(out, Unset, 0);
  PushCommandRecordInline();  // error 29 when full, as PushCommandRecord gives it
  ExecuteStatement(text, out, ScanMode::Argument, link);
  PopCommandRecordInline();
}

void TraceValueNumber(const ScriptValue* v, int32_t number) {
  if (IsNumeric(v->type)) {
    TraceLine("EvalArg(num)=%d\n", number);
  } else if (IsText(v->type)) {
    TraceLine("EvalArg(string)=%d\n", number);
  } else {
    TraceLine("EvalArg(default)=0\n");
  }
}

uint32_t ArgumentAsText(CommandRecord* record, uint32_t n, ScriptValue* v) {
  EvaluateResolved(record, n, v);
  TextSpan span;
  if (!CopyValueText(*v, &span, 1)) {
    if (n == 0) {
      const ArgumentSlot& slot = record->args[0];
      RaiseScriptError(ErrStrfFormat, slot.text ? slot.text : "", slot.length);
    }
    return 0;
  }
  SetText(v, PlainText, span.text, span.length);
  return span.length;
}
