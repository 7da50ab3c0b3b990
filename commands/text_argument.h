// Text arguments of commands as zero-terminated copies in the function buffer.
#pragma once
#include <cstdint>

#include "engine/command_record.h"
#include "values/text_span.h"

// Argument n as final text in a new span. A value that is not a text is error 21 (the
// spans a command took are released when the run ends).
void TextArgument(CommandRecord* record, uint32_t n, int keepCrLf, TextSpan* span);

// Argument 0 as the account and folder names of "acct" ("Work\Inbox"): a text of 1024
// bytes or more is error 34.
void StoreSpecArgument(CommandRecord* record, TextSpan* spec);
