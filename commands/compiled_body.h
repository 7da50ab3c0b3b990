// A braced body whose statements all have compiled forms, and the body loop over it, for
// the block statements (control_flow.cpp) and the compiled call of a function.
#pragma once
#include <cstdint>

#include "commands/control_flow.h"
#include "engine/scanner.h"
#include "engine/script_error.h"
#include "engine/statement.h"
#include "values/variables.h"

// A braced body whose statements all have compiled forms: each statement's record and the
// characters from its start to the next one's (its length, its ";" and the gap after it),
// as a pass of RunBody's loop found them, for the scan mode it ran in.
struct CompiledBodyStep {
  CommandRecord* record;
  uint32_t advance;
};

struct CompiledBody {
  ScanMode mode;        // the scan mode the gaps were measured in
  uint32_t first;       // the first statement, from the owner's text
  uint32_t count;
  CompiledBodyStep steps[1];  // count of them
};

// The statements of a compiled body at depth (taken by TakeCommandDepthInline), as RunBody's
// loop runs them: the same polls, steps, records made current, scan modes and stacks, each
// statement run by its compiled form (or, while tracing or when the form declines, by
// RunStatementRecord, as ExecuteStatement runs it). The depth shows the empty record until
// the first statement's record is current: written by the slow paths of the polls and the
// step count before that. The steps are first to end, the first statement at t + p; returns
// where the loop stopped, from t. kInBlock: the caller has set a block's scan mode for the
// whole loop (nothing else the loop runs reads it), which each statement then runs in.
template <bool kInBlock = false>
__attribute__((always_inline)) inline uint32_t RunCompiledSteps(const char* t, const CompiledBodyStep* first,
                                                               const CompiledBodyStep* end, uint32_t p,
                                                               ScriptValue* b, uint32_t depth) {
  for (const CompiledBodyStep* step = first; step != end; ++step) {
    // the loop's end-of-text test at the statement
    if (__builtin_expect(gRun.pollRequested, 0)) PollAtDepth(depth, step == first);
    if (BodyMustEndInline()) break;
    // ExecuteStatement's
    if (__builtin_expect(gRun.pollRequested, 0)) PollAtDepth(depth, step == first);
    if (__builtin_expect(gRun.stepBudget != 0, 0)) StepAtDepth(depth, step == first);
    CommandRecord* record = step->record;
    gRun.records[depth] = record;
    gRun.current = record;
    auto run = [&]() __attribute__((always_inline)) {
      if (gRun.traceFlag != 0 || !RunCompiledForm(record, b, ScanMode::Block)) {
        RunStatementRecord(t + p, record, b, ScanMode::Block);
      }
    };
    if constexpr (kInBlock) {
      run();
    } else {
      ScanModeScope scope(ScanMode::Block);
      run();
    }
    p += step->advance;
  }
  return p;
}

// RunBody over a compiled body: a record pushed for its statements, the trace indented.
// kInBlock: the scan mode is a block's, and nothing changes it until the body has run.
template <bool kInBlock = false>
__attribute__((always_inline)) inline void RunCompiledBody(const char* t, const CompiledBody* body,
                                                          ScriptValue* b, const char* owner, uint32_t ownerLength,
                                                          bool dropLocals) {
  uint32_t savedTop = gRun.tableTop;
  uint32_t depth = TakeCommandDepthInline();
  ++gRun.traceIndent;
  uint32_t p = RunCompiledSteps<kInBlock>(t, body->steps, body->steps + body->count, body->first, b, depth);
  --gRun.traceIndent;
  if (dropLocals) TruncateVariablesInline(savedTop);
  PopCommandRecordAt(depth);
  if (AtScriptEnd(t + p)) RaiseScriptError(ErrBlockAtEof, owner, ownerLength);
}
