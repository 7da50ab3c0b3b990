// The run's memory-fault handler, and the start and end of the terminal's Esc polling (the
// poll itself is the scanner's PollInterrupt). A fault cannot be thrown from a handler, so
// the handler leaves by siglongjmp to the restart point, which restores the signal mask
// saved there.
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

void FaultHandler(int) {
  char shown[kFaultShownCapacity] = {};
  const CommandRecord* record = gRun.current;
  if (record != nullptr && record->text != nullptr) {
    uint32_t n = record->length < kFaultShownCapacity - 1 ? record->length : kFaultShownCapacity - 1;
    for (uint32_t i = 0; i < n && record->text[i] != '\0'; ++i) shown[i] = record->text[i];
  }
  PrintPair("Access Violation", shown);
  gRun.runEnd = RunEnd::MemoryFault;
  siglongjmp(gRun.restart, 1);
}

void BeginRunSignals() {
  platform::InstallRunHandlers(FaultHandler);
  platform::TerminalBeginRun(&gRun.pollRequested);
}

void EndRunSignals() {
  platform::RemoveRunHandlers();
  platform::TerminalRestore();
}
