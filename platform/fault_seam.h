// The seam through which tests make a chosen platform file operation fail.
// Every file operation of files.h counts its calls per kind and asks FaultFor first.
#pragma once
#include <cstdint>

namespace platform {

enum class FaultOp : int { Open, Read, Write, Rename, Link, Copy, Unlink, Count };

// Makes the nth call (1 = the next one) of op, counted from now, fail with code.
void ArmFault(FaultOp op, unsigned nth, uint32_t code);
void DisarmFaults();
// Calls of op since the last ArmFault/DisarmFaults.
unsigned FaultCalls(FaultOp op);
// Used inside the platform: 0, or the code the call must fail with.
uint32_t FaultFor(FaultOp op);

}  // namespace platform
