// Compiled forms of the statements that loops and functions run most: "inc" and "dec" of a
// variable, "set" of a variable or an element, "return", and the call of a user function
// (a statement, or a command used as an argument). Each does what its handler would, in
// the same order, with the argument's classification and the variable's kept entry bound
// in; where its variable is missing or of another kind it either declines before doing
// anything or goes on with the handler's own general steps.
#include "commands/compiled_statement.h"

#include "commands/handlers.h"
#include "commands/user_functions.h"
#include "engine/run_state.h"
#include "engine/statement.h"
#include "values/arguments.h"
#include "values/names.h"
#include "values/variables.h"

namespace {

// What DispatchCommand does around every handler that gives block flag 0: the break flag
// dropped before, a top-level statement's return flag after.
inline void EndStatement(ScanMode mode) {
  if (mode == ScanMode::TopLevel) gRun.returnFlag = 0;
}

// Argument n of the record: a name that names a variable, with an index or without.
bool VariableArgument(const CommandRecord* record, uint32_t n) {
  const ArgumentSlot& a = record->args[n];
  return a.kind == NameArg && a.name.kind == NameKind::Variable;
}

// The same without an index.
bool PlainVariableArgument(const CommandRecord* record, uint32_t n) {
  const ArgumentSlot& a = record->args[n];
  return VariableArgument(record, n) && !HasWrittenIndex(a.text, a.length);
}

// "inc" and "dec" of a numeric variable with the step 1: the handler's fast path, its
// argument known to be a plain variable.
template <bool kIncrement>
bool CompiledStep(CommandRecord* record, ScriptValue*, ScanMode mode) {
  ArgumentSlot& a = record->args[0];
  VariableEntry* e = FindKept(a.text, a.length, &a.name);
  if (e == nullptr || !IsNumeric(e->type)) return false;
  gRun.breakFlag = 0;
  uint32_t v = static_cast<uint32_t>(e->value);
  e->value = kIncrement ? v + 1 : (v >= 1 ? v - 1 : 0);
  e->length = 0;
  e->type = Number;
  EndStatement(mode);
  return true;
}

// EvaluateResolved of argument n of a cached record, a compiled chain taken without the
// steps of the other kinds of argument (as EvaluateArgument takes it).
// A command whose kept record has a compiled form is run by it directly, followed by what
// EvaluateResolved does after it: a trace switched on meanwhile ends the argument, a Name
// is resolved.
__attribute__((always_inline)) inline void EvaluateValue(CommandRecord* record, uint32_t n, ScriptValue* out) {
  ArgumentSlot& a = record->args[n];
  if (a.kind == ExpressionArg && TakesCompiledChain(a.expression, a.length)) {
    SetNumber(out, Number, static_cast<int32_t>(CompiledChainValue(a.expression)));
    return;
  }
  if (a.kind == CommandArg && RunLinkedCommand(a.text, out, a.command)) {
    if (__builtin_expect(gRun.traceFlag != 0, 0)) TraceArgumentEnd(n, out);
    if (out->type == Name) ResolveName(out);
    return;
  }
  EvaluateResolved(record, n, out);
}

// "set" of a variable: the value evaluated as the handler evaluates it (argument 1,
// resolved), then assigned in place when the variable has no index and holds a value of
// its kind, else as AssignTarget assigns it (an element's index evaluated after the value).
// An element is found from what its name keeps, and takes a value of its kind or its first.
template <bool kPlain>
bool CompiledSet(CommandRecord* record, ScriptValue*, ScanMode mode) {
  gRun.breakFlag = 0;
  ScriptValue v;
  EvaluateValue(record, 1, &v);
  ArgumentSlot& a = record->args[0];
  VariableEntry* e = kPlain ? FindKept(a.text, a.length, &a.name) : KeptElementEntry(a.text, &a.name);
  if (e != nullptr && (CompatibleTypes(e->type, v.type) || (!kPlain && e->type == Unset))) {
    e->value = v.value;
    e->length = v.length;
    e->type = v.type;
  } else {
    ScriptValue target;
    SetText(&target, Name, a.text, a.length);
    AssignTarget(&target, &v, &a.name);
  }
  EndStatement(mode);
  return true;
}

// "return": the value evaluated into the slot as the handler does, the flag set, and at
// the top level dropped again as DispatchCommand drops it.
bool CompiledReturn(CommandRecord* record, ScriptValue* slot, ScanMode mode) {
  gRun.breakFlag = 0;
  if (record->argCount == 1) EvaluateValue(record, 0, slot);
  gRun.returnFlag = 1;
  EndStatement(mode);
  return true;
}

}  // namespace

CompiledRun CompileCall(const CommandRecord* record) {
  if (HasWrittenIndex(record->text, record->nameLength)) return nullptr;
  return CallsCompiledForm(record, record->calleeHeader) ? CompiledCall : nullptr;
}

CompiledRun CompileStatement(const CommandEntry& e, const CommandRecord* record) {
  if ((e.handler == CmdInc || e.handler == CmdDec) && record->argCount == 1 && PlainVariableArgument(record, 0)) {
    return e.handler == CmdInc ? CompiledStep<true> : CompiledStep<false>;
  }
  // A command the value runs may switch tracing on: RunCompiledForm traces the end then.
  if (e.handler == CmdSet && record->argCount == 2 && VariableArgument(record, 0)) {
    return PlainVariableArgument(record, 0) ? CompiledSet<true> : CompiledSet<false>;
  }
  if (e.handler == CmdReturn) return CompiledReturn;
  return nullptr;
}
