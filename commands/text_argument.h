// The arguments and results the store and mail commands share: texts as zero-terminated
// copies in the function buffer, entry numbers, results in a command's own buffer.
#pragma once
#include <cstdint>

#include "engine/command_record.h"
#include "values/text_span.h"

// Argument n as final text in a new span. A value that is not a text is error 21 (the
// spans a command took are released when the run ends).
void TextArgument(CommandRecord* record, uint32_t n, int keepCrLf, TextSpan* span);

// Argument n as the number of an entry ("ls", "folders", "accounts"): a number taken as
// unsigned, anything but a text as 0; a text is error 22.
uint32_t EntryNumberArgument(CommandRecord* record, uint32_t n);
// A result held in a command's own zero-terminated buffer, as a PlainText in slot.
void SetBufferText(ScriptValue* slot, const char* buffer);

// Argument 0 as the account and folder names of "acct" ("Work\Inbox"): a text of 1024
// bytes or more is error 34.
void StoreSpecArgument(CommandRecord* record, TextSpan* spec);
