// Text arguments of commands as zero-terminated copies in the function buffer.
#pragma once
#include <cstdint>

#include "engine/command_record.h"
#include "values/text_span.h"

// Argument n as final text in a new span. A value that is not a text is error 21; the
// spans this command took before (from firstSpan on) are released first.
void TextArgument(CommandRecord* record, uint32_t n, int keepCrLf, TextSpan* span, char* firstSpan);

// Argument 0 as the account and folder names of "acct" ("Work\Inbox"): a text of 1024
// bytes or more is error 34.
void StoreSpecArgument(CommandRecord* record, TextSpan* spec);
