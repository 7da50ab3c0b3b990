// The fuzz target's sandbox switch: one flag that the engine and the platform consult
// before anything that would change a file or start a process.
#include "platform/fault_seam.h"

namespace platform {

namespace {
bool gSandbox = false;
}

void SetSandbox(bool on) { gSandbox = on; }
bool Sandboxed() { return gSandbox; }

}  // namespace platform
