// The process's surroundings: current directory, running a shell command.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// The current directory into buf (capacity cap, zero-terminated); kInvalidParameter when
// it does not fit.
uint32_t CurrentDirectory(char* buf, size_t cap);

// /bin/sh -c command: the exit status, 128 + n when signal n ended it, -1 when no shell
// could run. Standard output is flushed and the terminal restored around it; cached
// directory listings are dropped after it.
int RunShellCommand(const char* command);

}  // namespace platform
