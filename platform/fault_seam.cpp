// Injected failures for tests: each kind of file operation counts its calls, and an armed
// kind fails once, at the chosen call, with the chosen code; the lost-write mode's record
// of changes goes to the recorder a test sets.
#include "platform/fault_seam.h"

#include <csignal>

namespace platform {
namespace {

constexpr int kKinds = static_cast<int>(FaultOp::Count);

struct FaultSlot {
  unsigned calls;  // since this kind was last armed or everything was disarmed
  unsigned nth;    // 0: not armed
  uint32_t code;
};

FaultSlot gSlots[kKinds];
unsigned gCrashCalls = 0;
unsigned gCrashAt = 0;  // 0: not armed
int gCrashSignal = SIGKILL;
FileEventRecorder gRecorder = nullptr;

}  // namespace

void ArmFault(FaultOp op, unsigned nth, uint32_t code) {
  gSlots[static_cast<int>(op)] = FaultSlot{0, nth, code};
}

void DisarmFaults() {
  for (FaultSlot& slot : gSlots) slot = FaultSlot{0, 0, 0};
}

unsigned FaultCalls(FaultOp op) { return gSlots[static_cast<int>(op)].calls; }

void ArmCrash(unsigned nth, int signal) {
  gCrashCalls = 0;
  gCrashAt = nth;
  gCrashSignal = signal;
}

unsigned CrashCalls() { return gCrashCalls; }

void SetFileEventRecorder(FileEventRecorder recorder) { gRecorder = recorder; }

void RecordFileEvent(FileEventKind kind, std::string_view path, std::string_view from,
                     std::string_view data, uint64_t size) {
  if (gRecorder != nullptr) gRecorder(FileEvent{kind, path, from, data, size});
}

uint32_t FaultFor(FaultOp op) {
  ++gCrashCalls;
  if (gCrashAt != 0 && gCrashCalls == gCrashAt) raise(gCrashSignal);
  FaultSlot& slot = gSlots[static_cast<int>(op)];
  ++slot.calls;
  if (slot.nth == 0 || slot.calls != slot.nth) return 0;
  slot.nth = 0;  // one failure per arming
  return slot.code;
}

}  // namespace platform
