// The run state: everything one script run reads and writes, in one record.
// There is one instance, gRun; RunScript resets it, tests and the fuzz target reset it too.
// Nothing in it has a destructor: a script error leaves by siglongjmp from any depth.
#pragma once
#include <csetjmp>
#include <cstdint>

#include "engine/command_record.h"
#include "platform/clock.h"
#include "platform/dir_search.h"
#include "values/script_value.h"

struct VariableEntry;

constexpr uint32_t kCommandStackSize = 58;
constexpr uint32_t kReturnStackSize = 40;
constexpr uint32_t kSubstrCapacity = 1024;
constexpr uint32_t kStrfCapacity = 4096;  // longer "strf" results are cut, never overrun
constexpr uint32_t kResultPathCapacity = 260;

// How the latest run ended; kept after the run for the program's exit status.
enum class RunEnd : int32_t { Completed, ScriptError, Interrupted, MemoryFault };

struct RunState {
  // The script text, in the script region; never changed while it runs.
  const char* script;
  uint32_t scriptLength;
  const char* lastPosition;  // script + scriptLength - 1: AtScriptEnd is true from here on
  uint32_t runPosition;      // offset of the next top-level statement

  CommandRecord commandStack[kCommandStackSize];
  uint32_t commandCount;     // index of the top record
  CommandRecord* current;    // CurrentCommandRecord
  ScriptValue returnStack[kReturnStackSize];
  uint32_t returnCount;

  int32_t scanMode;          // 0 top level, 1 in a block or body, 2 in an argument
  uint32_t lastBlankRun;     // characters skipped by the latest SkipBlank

  int stopFlag;              // "exit"
  int breakFlag;             // "break"
  int returnFlag;            // "return"
  int runningFlag;           // a run is between its start and its end
  int traceFlag;
  RunEnd runEnd;             // Completed (the text's end or "exit") unless set on the way out
  int32_t traceIndent;       // four spaces a level

  VariableEntry* table;      // VariableTable, in the script region after the text
  uint32_t tableTop;         // bytes in use, a multiple of sizeof(VariableEntry)
  VariableEntry* tempVars;   // TempStackVariables: the running user function's parameters
  uint32_t tempCount;

  int32_t hp[10], vp[10], scr[10];  // registers; vp0 starts at 1
  platform::DateTimeBuffer dateTime;  // zero until the first "get_time"
  int kbhitFlag;

  // Result buffers of the text-producing commands, overwritten by the producer's next call.
  char substrBuffer[kSubstrCapacity];  // "substr" of a quoted text, and "acct"
  char strfBuffer[kStrfCapacity];      // "strf", read by "strftxt"
  char opathBuffer[kResultPathCapacity];
  char ipathBuffer[kResultPathCapacity];
  platform::FindRecord findBuffer;     // "ls"

  // Ends runaway scripts when non-zero (fuzzing): counts scanning steps down to 1, then
  // the run ends as if interrupted. 0 means no budget.
  uint64_t stepBudget;

  sigjmp_buf restart;  // RunRestartPoint
};

extern RunState gRun;
