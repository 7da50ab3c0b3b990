// The arguments and results the store and mail commands share: texts as zero-terminated
// copies in the function buffer (or, for a command that only reads them, shown where they
// stand), entry numbers, results in a command's own buffer.
#pragma once
#include <cstdint>
#include <string_view>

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

// Argument n as a text the command only reads: its final text as TextArgument gives it (CR
// LF kept), shown where the value holds it already (a quoted string without escapes or
// inner quotes, a plain text without a zero byte), else copied into the function buffer.
// It is shown in place only when no later argument runs anything (each is a quoted string
// or a name without an index), so nothing evaluated after it can change it; the command
// must not write its own result buffers while it still reads the text. Not zero-terminated.
// A value that is not a text is error 21, as for TextArgument.
std::string_view TextArgumentView(CommandRecord* record, uint32_t n);
// The same for a file name, which its readers take up to its first zero byte, as the
// system calls do (a zero byte in it needs no copy). laterQuoted: the caller knows every
// argument after n to be a quoted string.
std::string_view PathArgumentView(CommandRecord* record, uint32_t n, bool laterQuoted = false);
// Whether evaluating argument n runs nothing: it is a quoted string, or a name without an
// index (a variable, a register, a literal or a built-in name is only read).
bool ArgumentRunsNothing(const CommandRecord* record, uint32_t n);
// Whether argument n's value v, a text, can be read where it stands as TextArgumentView
// reads it (nothing evaluated after it in argument order runs anything); its final text then.
bool TextInPlace(const CommandRecord* record, uint32_t n, const ScriptValue& v, std::string_view* text);
// The function buffer's mark before a command takes its arguments, and the release of the
// copies taken since (if any).
uint32_t TextArgumentsMark();
void ReleaseTextArguments(uint32_t mark);
