// "mailsift --check-store [--repair]": the consistency check of a whole store, and the
// repair of what can be mended without guessing.
#pragma once

// Checks the store under root (and repairs it when repair is set), printing one line per
// finding and a summary line last. Gives the exit code: 0 when the store is (now) clean.
int CheckStore(const char* root, bool repair);
