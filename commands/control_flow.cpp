// Block statements and the flag commands: RunBlock and the bodies it runs, "if", "elseif",
// "else", "do", "while", "until", "loop", "break" and "return". Conditions pass between
// "if", "elseif" and "else" only through the result slot that consecutive statements share.
#include "commands/control_flow.h"

#include "commands/compiled_body.h"
#include "commands/handlers.h"
#include "engine/scanner.h"
#include "engine/script_error.h"
#include "engine/statement_cache.h"
#include "engine/statement.h"
#include "values/arguments.h"
#include "values/names.h"
#include "values/variables.h"

BodyForm MeasureBody(const char* t, uint32_t p, const char* owner, uint32_t ownerLength, uint32_t* first) {
  uint32_t q = p + SkipCall(t + p);
  uint32_t e = q + SkipBlankInline(t + q);
  if (AtScriptEnd(t + e)) RaiseScriptError(ErrTerminatorMissing, t, q);
  if (t[e] == ';') return BodyForm::Single;
  if (t[p] != '{') RaiseScriptError(ErrBlockMissing, owner, ownerLength);
  if (!AtScriptEnd(t + p)) ++p;
  *first = p + SkipBlankInline(t + p);
  return BodyForm::Braced;
}

namespace {

// The blanks and comments at p after a body's statement, measured once on its cached record
// for each scan mode they are skipped in (the mode decides what a slash is).
inline uint32_t SkipGap(const char* p, CommandRecord* ran) {
  uint8_t mode = static_cast<uint8_t>(static_cast<uint8_t>(gRun.scanMode) + 1);
  if (ran != nullptr && ran->gapMode == mode) return ran->gapLength;
  uint32_t gap = SkipBlankInline(p);
  if (ran != nullptr) {
    ran->gapLength = gap;
    ran->gapMode = mode;
  }
  return gap;
}

constexpr uint8_t kBodyTries = 3;  // compiled forms are given on a statement's second run
constexpr uint32_t kMaxCompiledSteps = 64;

// The compiled body of a braced body at t + first, from the records its last pass linked;
// nullptr when a statement has no compiled form or a link or gap is not known yet.
CompiledBody* CompileBody(const char* t, uint32_t first, CommandRecord* layout) {
  uint8_t mode = static_cast<uint8_t>(static_cast<uint8_t>(gRun.scanMode) + 1);
  CompiledBodyStep steps[kMaxCompiledSteps];
  uint32_t count = 0;
  uint32_t p = first;
  CommandRecord* record = layout->firstRecord;
  while (t[p] != '}') {
    if (t + p >= gRun.lastPosition || count == kMaxCompiledSteps) return nullptr;
    if (record == nullptr || record->text != t + p || record->compiled == nullptr ||
        record->tail != TailKind::Semicolon || record->gapMode != mode) {
      return nullptr;
    }
    uint32_t advance = record->length + record->tailLength + record->gapLength;
    steps[count++] = CompiledBodyStep{record, advance};
    p += advance;
    record = record->nextRecord;
  }
  if (count == 0) return nullptr;
  size_t size = sizeof(CompiledBody) + (count - 1) * sizeof(CompiledBodyStep);
  auto* body = static_cast<CompiledBody*>(AllocateCached(size));
  body->mode = gRun.scanMode;
  body->first = first;
  body->count = count;
  for (uint32_t i = 0; i < count; ++i) body->steps[i] = steps[i];
  return body;
}

// RunBody, inline where a block runs its body on every pass.
__attribute__((always_inline)) inline void RunBodyHere(const char* t, uint32_t p, ScriptValue* b, const char* owner,
                                                       uint32_t ownerLength, bool dropLocals, CommandRecord* layout) {
  // A compiled body is given only to the braced body this layout's text always has here:
  // the usual pass takes it before the body's form is looked at again.
  if (CompiledBody* body = layout->compiledBody; body != nullptr && body->mode == gRun.scanMode) {
    RunCompiledBody(t, body, b, owner, ownerLength, dropLocals);
    return;
  }
  if (t[p] == ';') return;
  uint32_t first = 0;
  BodyForm form;
  if (layout->bodyForm != BodyForm::Unmeasured) {
    form = layout->bodyForm;
    first = layout->firstStatement;
  } else {
    form = MeasureBody(t, p, owner, ownerLength, &first);
    if (layout->cached) {
      layout->bodyForm = form;
      layout->firstStatement = first;
    }
  }
  if (form == BodyForm::Braced && layout->cached) {
    CompiledBody* body = layout->compiledBody;
    if (body == nullptr && layout->bodyTries < kBodyTries && CompiledFormsOn()) {
      ++layout->bodyTries;
      body = layout->compiledBody = CompileBody(t, first, layout);
    }
    if (body != nullptr && body->mode == gRun.scanMode) {
      RunCompiledBody(t, body, b, owner, ownerLength, dropLocals);
      return;
    }
  }
  uint32_t savedTop = gRun.tableTop;

  if (form == BodyForm::Single) {
    PushCommandRecordInline();
    ++gRun.traceIndent;
    ExecuteStatement(t + p, b, ScanMode::Block);
    --gRun.traceIndent;
    if (dropLocals) TruncateVariablesInline(savedTop);
    PopCommandRecordInline();
    return;
  }

  p = first;
  PushCommandRecordInline();
  ++gRun.traceIndent;
  // On a cached layout each statement's record names the next one's.
  CommandRecord** link = layout->cached ? &layout->firstRecord : nullptr;
  while (t[p] != '}' && !AtScriptEnd(t + p) && !BodyMustEndInline()) {
    p += ExecuteStatement(t + p, b, ScanMode::Block, link);
    // A linked record is the cached one just run: it keeps the blanks that follow it.
    CommandRecord* ran = link != nullptr ? *link : nullptr;
    p += SkipGap(t + p, ran);
    if (link != nullptr) link = ran != nullptr ? &ran->nextRecord : nullptr;
  }
  --gRun.traceIndent;
  if (dropLocals) TruncateVariablesInline(savedTop);
  PopCommandRecordInline();
  if (AtScriptEnd(t + p)) RaiseScriptError(ErrBlockAtEof, owner, ownerLength);
}

}  // namespace

void RunBody(const char* t, uint32_t p, ScriptValue* b, const char* owner, uint32_t ownerLength,
             bool dropLocals, CommandRecord* layout) {
  RunBodyHere(t, p, b, owner, ownerLength, dropLocals, layout);
}

uint32_t BodyStart(CommandRecord* record) {
  if (record->bodyStart != 0) return record->bodyStart;
  const char* t = record->text;
  uint32_t p = SkipCall(t);
  p += SkipBlankInline(t + p);
  if (record->cached) record->bodyStart = p;
  return p;
}

namespace {

// RunBlock, inline in the loops that run a body on every pass.
__attribute__((always_inline)) inline void RunBlockHere(ScriptValue* slot) {
  CountStep();
  CommandRecord* record = gRun.current;
  ScriptValue* b = PushReturnSlotInline();
  RunBodyHere(record->text, BodyStart(record), b, record->text, record->length, true, record);
  // A "return" inside hands its value outward, body by body, to the function call.
  if (gRun.returnFlag) *slot = *b;
  PopReturnSlotOf(b);
}

}  // namespace

void RunBlock(ScriptValue* slot) { RunBlockHere(slot); }

namespace {

__attribute__((always_inline)) inline bool SlotIsTrue(ScriptValue* slot) { return EvalArg(slot) != 0; }

__attribute__((always_inline)) inline bool ConditionHolds(CommandRecord* record, ScriptValue* slot) {
  return EvaluateNumber(record, 0, slot) != 0;
}

}  // namespace

MAILSIFT_HANDLER(CmdIf) {
  if (ConditionHolds(record, slot)) RunBlock(slot);
  return 1;
}

MAILSIFT_HANDLER(CmdElseif) {
  if (SlotIsTrue(slot)) return 1;
  if (ConditionHolds(record, slot)) RunBlock(slot);
  return 1;
}

MAILSIFT_HANDLER(CmdElse) {
  if (!SlotIsTrue(slot)) RunBlock(slot);
  return 1;
}

MAILSIFT_HANDLER(CmdDo) {
  RunBlock(slot);
  gRun.breakFlag = 0;
  return 1;
}

namespace {

// The compiled body of a loop statement's record, for RunCompiledPasses; nullptr when it
// has none for the scan mode it runs in.
__attribute__((always_inline)) inline const CompiledBody* BodyCompiled(const CommandRecord* record) {
  if (!record->cached) return nullptr;
  const CompiledBody* body = record->compiledBody;
  return body != nullptr && body->mode == gRun.scanMode ? body : nullptr;
}

// The same for a loop whose condition (argument 0) is kept as a compiled chain.
__attribute__((always_inline)) inline const CompiledBody* PassesCompiled(const CommandRecord* record) {
  if (!record->cached || record->argCount == 0) return nullptr;
  const ArgumentSlot& condition = record->args[0];
  if (condition.kind != ExpressionArg || !IsCompiledChain(condition.expression, condition.length)) return nullptr;
  return BodyCompiled(record);
}

// What a loop does between two passes over its compiled body: go on, end, or leave the
// passes for the loop's general steps, which take the test from there.
enum class PassEnd : uint8_t { Again, Ended, Leave };

// The condition of a loop whose PassesCompiled body is run: its compiled chain's value
// into the slot, as ConditionHolds puts it, true when it is not 0; nothing done, and
// Leave, when the chain is no longer taken (TakesCompiledChain, of the chain kept).
__attribute__((always_inline)) inline PassEnd ChainCondition(CommandRecord* record, ScriptValue* slot,
                                                            bool endsWhenHolds) {
  if (__builtin_expect(gRun.traceFlag != 0 || gRun.checkOnly, 0)) return PassEnd::Leave;
  int32_t holds = static_cast<int32_t>(CompiledChainValue(record->args[0].expression));
  SetNumber(slot, Number, holds);
  return (holds != 0) == endsWhenHolds ? PassEnd::Ended : PassEnd::Again;
}

// The passes of a loop over its compiled body from a pass about to run, each what
// RunBlockHere does and then next, the loop's test, with the body's result slot, its depth
// and the trace's indent taken at the first pass and kept for the rest. Between two passes
// only the test runs (a compiled chain or the loop's count): it reads variables, runs no
// command and writes no trace line, so nothing sees those counts (the stacks' depths are
// the same at every pass: errors 29 and 30 come at the first, as before), and it cannot
// change the flags, which the loop would look at again after it; the statement's record is
// current for it, as after the body's pops. True when the loop has ended; false, with the
// counts put back, when next leaves the test to the loop's general steps.
template <typename NextPass>
__attribute__((always_inline)) inline bool RunCompiledPasses(CommandRecord* record, ScriptValue* slot,
                                                            const CompiledBody* body, NextPass next) {
  const char* t = record->text;
  const CompiledBodyStep* first = body->steps;
  const CompiledBodyStep* end = first + body->count;
  uint32_t start = body->first;
  // The statements' scan mode, set once: only they read it, the tests and the passes' ends do not.
  ScanModeScope passes(ScanMode::Block);
  CountStep();
  ScriptValue* b = PushReturnSlotInline();
  uint32_t savedTop = gRun.tableTop;
  uint32_t depth = TakeCommandDepthInline();
  ++gRun.traceIndent;
  PassEnd after;
  for (;;) {
    uint32_t p = RunCompiledSteps<true>(t, first, end, start, b, depth);
    TruncateVariablesInline(savedTop);
    gRun.current = gRun.records[depth - 1];
    if (AtScriptEnd(t + p)) RaiseScriptError(ErrBlockAtEof, t, record->length);
    if (gRun.returnFlag) *slot = *b;
    if (BodyMustEndInline()) {
      after = PassEnd::Ended;
      break;
    }
    after = next();
    if (after != PassEnd::Again) break;
    CountStep();
    SetFreshSlot(b);
    savedTop = gRun.tableTop;
  }
  --gRun.traceIndent;
  PopCommandRecordAt(depth);
  PopReturnSlotOf(b);
  return after == PassEnd::Ended;
}

}  // namespace

// "while" and "until" look at the flags right after each body run, before the condition
// is evaluated again: a condition that calls a command would clear the break flag (every
// dispatch does), and it would overwrite a value that "return" left in the slot. The
// handler starts on a cache line, so that the speed of its loop does not change with the
// length of unrelated code placed before it.
__attribute__((aligned(64))) MAILSIFT_HANDLER(CmdWhile) {
  if (ConditionHolds(record, slot) && !BodyMustEndInline()) {
    do {
      if (const CompiledBody* body = PassesCompiled(record)) {
        if (RunCompiledPasses(record, slot, body, [&] { return ChainCondition(record, slot, false); })) break;
        continue;  // to the condition, after the flags the passes looked at
      }
      RunBlockHere(slot);
    } while (!BodyMustEndInline() && ConditionHolds(record, slot) && !BodyMustEndInline());
  }
  gRun.breakFlag = 0;
  return 1;
}

MAILSIFT_HANDLER(CmdUntil) {
  do {
    if (const CompiledBody* body = PassesCompiled(record)) {
      if (RunCompiledPasses(record, slot, body, [&] { return ChainCondition(record, slot, true); })) break;
      continue;  // to the condition, after the flags the passes looked at
    }
    RunBlockHere(slot);
  } while (!BodyMustEndInline() && !ConditionHolds(record, slot) && !BodyMustEndInline());
  gRun.breakFlag = 0;
  return 1;
}

MAILSIFT_HANDLER(CmdLoop) {
  int32_t count = EvaluateNumber(record, 0, slot);
  if (count < 0) RaiseScriptError(ErrLoopUnderrun, record->text, record->length);
  for (int32_t i = 0; i < count; ++i) {
    if (const CompiledBody* body = BodyCompiled(record)) {
      RunCompiledPasses(record, slot, body, [&] { return ++i < count ? PassEnd::Again : PassEnd::Ended; });
      break;
    }
    RunBlockHere(slot);
    if (BodyMustEndInline()) break;
  }
  gRun.breakFlag = 0;
  return 1;
}

MAILSIFT_HANDLER(CmdBreak) {
  gRun.breakFlag = 1;
  return 0;
}

MAILSIFT_HANDLER(CmdReturn) {
  if (record->argCount == 1) EvaluateResolved(record, 0, slot);
  gRun.returnFlag = 1;
  return 0;
}
