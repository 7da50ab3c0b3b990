// The run state: everything one script run reads and writes, in one record.
// There is one instance, gRun; RunScript resets it, tests and the fuzz target reset it too.
#pragma once
#include <csetjmp>
#include <cstdint>

#include "engine/command_record.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dir_search.h"
#include "platform/paths.h"
#include "engine/script_value.h"

struct VariableEntry;
// The alignment of the variable table that follows the script text (variables.h checks that
// its entries need no more).
constexpr uint32_t kVariableTableAlign = alignof(void*);

constexpr uint32_t kCommandStackSize = 58;
// Groups and element indexes nested deeper than this, counting every expression being
// evaluated, end the run with error 29 as commands nested too deeply do: each level takes
// the machine's stack.
constexpr uint32_t kMostNestingDepth = 1000;
constexpr uint32_t kReturnStackSize = 40;
constexpr uint32_t kSubstrCapacity = 1024;
constexpr uint32_t kStrfCapacity = 4096;  // longer "strf" results are cut, never overrun
constexpr uint32_t kResultPathCapacity = 260;

// How the latest run ended; kept after the run for the program's exit status.
enum class RunEnd : int32_t { Completed, ScriptError, Interrupted, MemoryFault };

// Whether a slash starts a comment: everywhere but inside an argument list, where it is
// division. The scanners read it from the run state; ScanModeScope sets it for a stretch.
enum class ScanMode : uint8_t {
  TopLevel,  // the statements of the script itself
  Block,     // the statements of a block or a user function's body
  Argument,  // inside an argument list: no comments
};

// The search of the latest successful "ls", left open at the entry it delivered.
struct ListingCursor {
  platform::DirSearch* handle;  // nullptr: none kept
  char pattern[kSubstrCapacity];
  uint32_t patternLength;
  uint32_t reached;             // the number of the entry delivered, from 1
  platform::FindRecord entry;
};

struct RunState {
  // What a run is given: kept by ResetRunState, set by the loader, the driver, the tests
  // and the fuzz harness. The script text lies in the script region and never changes
  // while it runs.
  const char* script;
  uint32_t scriptLength;
  char scriptPath[kPathCapacity];  // where the text came from: the trace log goes beside it
  // The store's root: the directory the "/r" switch names, or the current one. Set before
  // each run; RunScript empties it at the run's end.
  char rootPath[kPathCapacity];

  const char* lastPosition;  // script + scriptLength - 1: AtScriptEnd is true from here on
  uint32_t runPosition;      // offset of the next top-level statement

  CommandRecord commandStack[kCommandStackSize];  // where each depth's statement is scanned
  CommandRecord* records[kCommandStackSize];      // each depth's record: scanned, or the cache's
  uint32_t commandCount;     // index of the top record
  CommandRecord* current;    // records[commandCount]
  ScriptValue returnStack[kReturnStackSize];
  uint32_t returnCount;

  ScanMode scanMode;
  uint32_t nestingDepth;     // groups and element indexes being evaluated, all of them at once
  bool checkOnly;            // a script check: nothing runs, errors are kept, not printed
  // Under a check: told of each name an expression or an element index reads (or nullptr).
  void (*checkRead)(const char* name, uint32_t length);

  int stopFlag;              // "exit"
  int breakFlag;             // "break"
  int returnFlag;            // "return"
  int traceFlag;
  RunEnd runEnd;             // Completed (the text's end or "exit") unless set on the way out
  int32_t traceIndent;       // four spaces a level
  platform::TextOutput traceLog;  // "script.log"; file nullptr while none is open
  bool traceOpenFailed;      // the log could not be made: not tried again this run

  VariableEntry* table;      // VariableTable, in the script region after the text
  uint32_t tableTop;         // bytes in use, a multiple of sizeof(VariableEntry)
  uint32_t tableCuts;        // how many times the table was cut back
  // An entry was made of a name and element 0 that an older entry has too: the oldest of
  // a name is then not always the only one.
  bool tableTwins;
  uint32_t functionsDeclared;  // how many function declarations the run has made
  VariableEntry* tempVars;   // TempStackVariables: the running user function's parameters
  uint32_t tempCount;
  const char* tempOwner;     // the declaration whose parameters tempVars holds

  int32_t hp[10], vp[10], scr[10];  // registers; vp0 starts at 1
  platform::DateTimeBuffer dateTime;  // zero until the first "get_time"
  int kbhitFlag;

  // Result buffers of the text-producing commands, overwritten by the producer's next call.
  char substrBuffer[kSubstrCapacity];  // "substr" of a quoted text, and "acct"
  char strfBuffer[kStrfCapacity];      // "strf", read by "strftxt"
  char opathBuffer[kResultPathCapacity];
  char ipathBuffer[kResultPathCapacity];
  platform::FindRecord findBuffer;     // "ls"
  ListingCursor listing;               // "ls"

  // Set by the terminal's input notification and by termination signals: the next poll
  // looks at the terminal.
  volatile int pollRequested;
  // Ends runaway scripts when non-zero (fuzzing): counts steps (statements and passes of
  // bodies) down to 1, then the run ends as if interrupted. 0 means no budget.
  uint64_t stepBudget;

  sigjmp_buf restart;  // where the fault handler returns to
};

extern RunState gRun;

// Sets the scan mode for the scope's life and puts the one before it back.
class ScanModeScope {
 public:
  explicit ScanModeScope(ScanMode mode) : saved_(gRun.scanMode) { gRun.scanMode = mode; }
  ~ScanModeScope() { gRun.scanMode = saved_; }
  ScanModeScope(const ScanModeScope&) = delete;
  ScanModeScope& operator=(const ScanModeScope&) = delete;

 private:
  ScanMode saved_;
};

inline bool InArgumentList() { return gRun.scanMode == ScanMode::Argument; }
