// The run's signal handlers, and the start and end of the terminal's Esc polling (the poll
// itself is the scanner's PollInterrupt). Both handlers leave by siglongjmp to the restart
// point, which restores the signal mask saved there.
#include "engine/interrupt.h"

#include <csetjmp>

#include "platform/system_error.h"
#include "engine/run_state.h"
#include "engine/scanner.h"
#include "platform/signals.h"
#include "platform/terminal.h"

namespace {
constexpr uint32_t kFaultShownCapacity = 80;  // 79 characters and a zero byte
}  // namespace

void ErrorSignalHandler(int) {
  gRun.runningFlag = 0;
  siglongjmp(gRun.restart, 1);
}

void FaultHandler(int) {
  char shown[kFaultShownCapacity] = {};
  const CommandRecord* record = gRun.current;
  if (record != nullptr && record->text != nullptr) {
    uint32_t n = record->length < kFaultShownCapacity - 1 ? record->length : kFaultShownCapacity - 1;
    for (uint32_t i = 0; i < n && record->text[i] != '\0'; ++i) shown[i] = record->text[i];
  }
  PrintPair("Access Violation", shown);
  // The running flag stays set until the run's closing steps clear it.
  siglongjmp(gRun.restart, 1);
}

void BeginRunSignals() {
  platform::InstallRunHandlers(ErrorSignalHandler, FaultHandler);
  platform::TerminalBeginRun(&gPollRequested);
}

void EndRunSignals() {
  platform::RemoveRunHandlers();
  platform::TerminalRestore();
}
