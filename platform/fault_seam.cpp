// Injected failures for tests: each kind of file operation counts its calls, and an armed
// kind fails once, at the chosen call, with the chosen code.
#include "platform/fault_seam.h"

namespace platform {
namespace {

constexpr int kKinds = static_cast<int>(FaultOp::Count);

struct FaultSlot {
  unsigned calls;  // since this kind was last armed or everything was disarmed
  unsigned nth;    // 0: not armed
  uint32_t code;
};

FaultSlot gSlots[kKinds];

}  // namespace

void ArmFault(FaultOp op, unsigned nth, uint32_t code) {
  gSlots[static_cast<int>(op)] = FaultSlot{0, nth, code};
}

void DisarmFaults() {
  for (FaultSlot& slot : gSlots) slot = FaultSlot{0, 0, 0};
}

unsigned FaultCalls(FaultOp op) { return gSlots[static_cast<int>(op)].calls; }

uint32_t FaultFor(FaultOp op) {
  FaultSlot& slot = gSlots[static_cast<int>(op)];
  ++slot.calls;
  if (slot.nth == 0 || slot.calls != slot.nth) return 0;
  slot.nth = 0;  // one failure per arming
  return slot.code;
}

}  // namespace platform
