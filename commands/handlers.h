// Every command handler of the command table, by the file that holds it.
#pragma once
#include <cstddef>
#include <string_view>

#include "commands/dispatcher.h"
#include "values/text_span.h"

#define MAILSIFT_HANDLER(name) uint32_t name([[maybe_unused]] CommandRecord* record, [[maybe_unused]] ScriptValue* slot)

// control_flow.cpp
MAILSIFT_HANDLER(CmdIf);
MAILSIFT_HANDLER(CmdDo);
MAILSIFT_HANDLER(CmdUntil);
MAILSIFT_HANDLER(CmdWhile);
MAILSIFT_HANDLER(CmdElse);
MAILSIFT_HANDLER(CmdElseif);
MAILSIFT_HANDLER(CmdLoop);
MAILSIFT_HANDLER(CmdBreak);
MAILSIFT_HANDLER(CmdReturn);
// text_commands.cpp
MAILSIFT_HANDLER(CmdSubstr);
MAILSIFT_HANDLER(CmdChpos);
MAILSIFT_HANDLER(CmdStrlen);
MAILSIFT_HANDLER(CmdFind);
MAILSIFT_HANDLER(CmdCmp);
// format_commands.cpp
MAILSIFT_HANDLER(CmdStrf);
MAILSIFT_HANDLER(CmdPrintf);
// value_commands.cpp
MAILSIFT_HANDLER(CmdSet);
MAILSIFT_HANDLER(CmdInc);
MAILSIFT_HANDLER(CmdDec);
MAILSIFT_HANDLER(CmdArray);
MAILSIFT_HANDLER(CmdVersion);
// run_control.cpp
MAILSIFT_HANDLER(CmdNul);
MAILSIFT_HANDLER(CmdGetTime);
MAILSIFT_HANDLER(CmdAlarm);
MAILSIFT_HANDLER(CmdTrace);
MAILSIFT_HANDLER(CmdSystem);
MAILSIFT_HANDLER(CmdExit);
// store_commands.cpp
MAILSIFT_HANDLER(CmdOpath);
MAILSIFT_HANDLER(CmdIpath);
MAILSIFT_HANDLER(CmdParse);
MAILSIFT_HANDLER(CmdAcct);
MAILSIFT_HANDLER(CmdMvmsg);
MAILSIFT_HANDLER(CmdLs);
// mail_commands.cpp: the extension commands, found after the script's own functions
MAILSIFT_HANDLER(CmdHeader);
MAILSIFT_HANDLER(CmdHeadertext);
MAILSIFT_HANDLER(CmdFolders);
MAILSIFT_HANDLER(CmdAccounts);
MAILSIFT_HANDLER(CmdRecords);
MAILSIFT_HANDLER(CmdUnread);
MAILSIFT_HANDLER(CmdBody);
// Their record (result buffers, listings, the line of a pattern error) emptied, so that
// no run sees an earlier one's; RaisePatternError and SetMadePath keep their text in it.
void ResetMailCommands();
// "header" and "body" with a pattern that does not compile: "pattern error: " and why,
// as the argument's error report.
[[noreturn]] void RaisePatternError(std::string_view pattern);
// "mkfolder"'s result, kept until its next call (a path of kMadePathCapacity bytes or
// more is refused before).
constexpr size_t kMadePathCapacity = 1024;
void SetMadePath(ScriptValue* slot, std::string_view made);
// message_commands.cpp: the message tests, found after the script's own functions
MAILSIFT_HANDLER(CmdAddress);
MAILSIFT_HANDLER(CmdAge);
MAILSIFT_HANDLER(CmdMsgdate);
MAILSIFT_HANDLER(CmdSize);
MAILSIFT_HANDLER(CmdSeen);
MAILSIFT_HANDLER(CmdMkfolder);
// Forget the kept headers and parsed addresses; the end also writes the seen file back.
void BeginMessageTests();
void EndMessageTests();
