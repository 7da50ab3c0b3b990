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

// What a test armed: kept, across every run the test makes in its process, until the test
// disarms it (a process that no test arms never leaves the defaults).
struct FaultSeam {
  FaultSlot slots[kKinds];
  unsigned crashCalls = 0;
  unsigned crashAt = 0;  // 0: not armed
  int crashSignal = SIGKILL;
  FileEventRecorder recorder = nullptr;
};

FaultSeam gSeam;

}  // namespace

void ArmFault(FaultOp op, unsigned nth, uint32_t code) {
  gSeam.slots[static_cast<int>(op)] = FaultSlot{0, nth, code};
}

void DisarmFaults() {
  for (FaultSlot& slot : gSeam.slots) slot = FaultSlot{0, 0, 0};
}

unsigned FaultCalls(FaultOp op) { return gSeam.slots[static_cast<int>(op)].calls; }

void ArmCrash(unsigned nth, int signal) {
  gSeam.crashCalls = 0;
  gSeam.crashAt = nth;
  gSeam.crashSignal = signal;
}

unsigned CrashCalls() { return gSeam.crashCalls; }

void SetFileEventRecorder(FileEventRecorder recorder) { gSeam.recorder = recorder; }

void RecordFileEvent(FileEventKind kind, std::string_view path, std::string_view from,
                     std::string_view data, uint64_t size) {
  if (gSeam.recorder != nullptr) gSeam.recorder(FileEvent{kind, path, from, data, size});
}

uint32_t FaultFor(FaultOp op) {
  ++gSeam.crashCalls;
  if (gSeam.crashAt != 0 && gSeam.crashCalls == gSeam.crashAt) raise(gSeam.crashSignal);
  FaultSlot& slot = gSeam.slots[static_cast<int>(op)];
  ++slot.calls;
  if (slot.nth == 0 || slot.calls != slot.nth) return 0;
  slot.nth = 0;  // one failure per arming
  return slot.code;
}

}  // namespace platform
