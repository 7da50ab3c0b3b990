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

// RunBody's loop over a compiled body: the same polls, steps, records made current,
// scan modes and stacks, each statement run by its compiled form (or, while tracing or when
// the form declines, by RunStatementRecord, as ExecuteStatement runs it).
__attribute__((always_inline)) inline void RunCompiledBody(const char* t, const CompiledBody* body,
                                                          ScriptValue* b, const char* owner, uint32_t ownerLength,
                                                          bool dropLocals) {
  uint32_t savedTop = gRun.tableTop;
  PushCommandRecordInline();
  ++gRun.traceIndent;
  uint32_t p = body->first;
  const CompiledBodyStep* step = body->steps;
  const CompiledBodyStep* end = step + body->count;
  for (; step != end; ++step) {
    PollIfRequested();  // the loop's end-of-text test at the statement
    if (BodyMustEndInline()) break;
    PollIfRequested();  // ExecuteStatement's
    CountStep();
    {
      ScanModeScope scope(ScanMode::Block);
      CommandRecord* record = step->record;
      gRun.records[gRun.commandCount] = record;
      gRun.current = record;
      if (gRun.traceFlag != 0 || !RunCompiledForm(record, b, ScanMode::Block)) {
        RunStatementRecord(t + p, record, b, ScanMode::Block);
      }
    }
    p += step->advance;
  }
  --gRun.traceIndent;
  if (dropLocals) TruncateVariablesInline(savedTop);
  PopCommandRecordInline();
  if (AtScriptEnd(t + p)) RaiseScriptError(ErrBlockAtEof, owner, ownerLength);
}

