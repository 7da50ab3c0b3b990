// The command table: every built-in command name with its use and count checks, in the
// order names are tried, and the lookup that finds a name without comparing it with every
// entry (a bucket per name length and first letter, each bucket in table order); and
// DispatchCommand, which runs a statement's command, here so that the lookup is inline.
// The extension commands have a small table of their own, searched after user functions.
#include <string>

#include "commands/compiled_statement.h"
#include "commands/dispatcher.h"
#include "commands/handlers.h"
#include "commands/script_check.h"
#include "engine/run_state.h"
#include "engine/script_error.h"
#include "engine/statement_cache.h"
#include "values/text_span.h"

namespace {

constexpr UseCheck kAny = UseCheck::Any;
constexpr UseCheck kStatement = UseCheck::Statement;
constexpr UseCheck kArgument = UseCheck::Argument;
constexpr CountCheck kNone = CountCheck::None;
constexpr CountCheck kExactly = CountCheck::Exactly;
constexpr CountCheck kAtMostOne = CountCheck::AtMostOne;
constexpr CountCheck kOneOrTwo = CountCheck::OneOrTwo;
constexpr CountCheck kAtLeast = CountCheck::AtLeast;

constexpr CommandEntry kCommandTable[] = {
    {"if", 2, kStatement, kExactly, 1, false, CmdIf},
    {"do", 2, kStatement, kExactly, 0, false, CmdDo},
    {"until", 5, kStatement, kExactly, 1, false, CmdUntil},
    {"while", 5, kStatement, kExactly, 1, false, CmdWhile},
    {"else", 4, kStatement, kExactly, 0, false, CmdElse},
    {"elseif", 6, kStatement, kExactly, 1, false, CmdElseif},
    {"loop", 4, kStatement, kExactly, 1, false, CmdLoop},
    {"break", 5, kStatement, kExactly, 0, false, CmdBreak},
    {"return", 6, kStatement, kAtMostOne, 1, false, CmdReturn},
    {"nul", 3, kAny, kNone, 0, false, CmdNul},
    {"substr", 6, kArgument, kExactly, 3, false, CmdSubstr},
    {"chpos", 5, kArgument, kExactly, 2, false, CmdChpos},
    {"strf", 4, kAny, kAtLeast, 2, false, CmdStrf},
    {"opath", 5, kAny, kExactly, 2, false, CmdOpath},
    {"ipath", 5, kAny, kExactly, 2, false, CmdIpath},
    {"parse", 5, kAny, kExactly, 3, false, CmdParse},
    {"find", 4, kAny, kExactly, 2, false, CmdFind},
    {"get_time", 8, kStatement, kExactly, 0, false, CmdGetTime},
    {"strlen", 6, kArgument, kExactly, 1, false, CmdStrlen},
    {"alarm", 5, kStatement, kExactly, 1, true, CmdAlarm},
    {"set", 3, kStatement, kExactly, 2, false, CmdSet},
    {"s", 1, kStatement, kExactly, 2, false, CmdSet},
    {"inc", 3, kStatement, kOneOrTwo, 0, false, CmdInc},
    {"dec", 3, kStatement, kOneOrTwo, 0, false, CmdDec},
    {"trace", 5, kStatement, kExactly, 1, false, CmdTrace},
    {"array", 5, kStatement, kExactly, 2, false, CmdArray},
    {"printf", 6, kStatement, kAtLeast, 1, false, CmdPrintf},
    {"acct", 4, kArgument, kExactly, 1, false, CmdAcct},
    {"mvmsg", 5, kAny, kExactly, 3, false, CmdMvmsg},
    {"cmp", 3, kArgument, kExactly, 3, false, CmdCmp},
    {"version", 7, kArgument, kExactly, 0, true, CmdVersion},
    {"system", 6, kAny, kExactly, 1, false, CmdSystem},
    {"ls", 2, kArgument, kExactly, 2, false, CmdLs},
    {"exit", 4, kStatement, kExactly, 0, true, CmdExit},
};

// Commands added to the language later. They are consulted only for names that are no
// function of the script (DispatchUserFunction), so an old script that declares a
// function of such a name goes on calling its own.
constexpr CommandEntry kExtensionTable[] = {
    {"header", 6, kAny, kExactly, 3, false, CmdHeader},
    {"headertext", 10, kArgument, kExactly, 2, false, CmdHeadertext},
    {"folders", 7, kArgument, kExactly, 2, false, CmdFolders},
    {"accounts", 8, kArgument, kExactly, 1, false, CmdAccounts},
    {"records", 7, kArgument, kExactly, 1, false, CmdRecords},
    {"unread", 6, kArgument, kExactly, 1, false, CmdUnread},
    {"body", 4, kAny, kExactly, 2, false, CmdBody},
    {"address", 7, kArgument, kExactly, 4, false, CmdAddress},
    {"age", 3, kArgument, kExactly, 1, false, CmdAge},
    {"msgdate", 7, kArgument, kExactly, 2, false, CmdMsgdate},
    {"size", 4, kArgument, kExactly, 1, false, CmdSize},
    {"seen", 4, kAny, kExactly, 1, false, CmdSeen},
    {"mkfolder", 8, kArgument, kExactly, 2, false, CmdMkfolder},
};

constexpr int kCommandCount = sizeof(kCommandTable) / sizeof(kCommandTable[0]);
constexpr int kLongestName = 8;

struct CommandIndex {
  int8_t head[kLongestName + 1][26];  // first entry of each (length, first letter) bucket
  int8_t next[kCommandCount];         // the following entry of the same bucket
};

constexpr bool NamesAreIndexable() {
  for (const CommandEntry& e : kCommandTable) {
    if (e.nameLength == 0 || e.nameLength > kLongestName) return false;
    if (std::char_traits<char>::length(e.name) != e.nameLength) return false;
    if (e.name[0] < 'a' || e.name[0] > 'z') return false;
  }
  return true;
}
static_assert(NamesAreIndexable(), "command names must be 1 to 8 bytes, starting with a to z");

constexpr CommandIndex BuildIndex() {
  CommandIndex index{};
  for (auto& row : index.head)
    for (auto& h : row) h = -1;
  // Walking the table backwards and prepending keeps every bucket in table order.
  for (int i = kCommandCount - 1; i >= 0; --i) {
    int8_t& h = index.head[kCommandTable[i].nameLength][kCommandTable[i].name[0] - 'a'];
    index.next[i] = h;
    h = static_cast<int8_t>(i);
  }
  return index;
}

constexpr CommandIndex kIndex = BuildIndex();

[[noreturn]] __attribute__((noinline)) void RaiseFor(const CommandRecord* record, uint32_t code) {
  RaiseScriptError(code, record->text, record->length);
}

}  // namespace

const CommandEntry* LookupCommand(const char* name, uint32_t length) {
  if (length == 0 || length > kLongestName) return nullptr;
  unsigned char first = static_cast<unsigned char>(name[0]);
  if (first < 'a' || first > 'z') return nullptr;
  // Every entry of a bucket has the name's length and first byte: KeywordMatch's test of
  // equal length and equal bytes comes down to the bytes after the first.
  for (int i = kIndex.head[length][first - 'a']; i >= 0; i = kIndex.next[i]) {
    const CommandEntry& e = kCommandTable[i];
    uint32_t k = 1;
    while (k < length && name[k] == e.name[k]) ++k;
    if (k == length) return &e;
  }
  return nullptr;
}

namespace {

__attribute__((always_inline)) inline void CheckUse(const CommandEntry& e, const CommandRecord* record,
                                                    bool asArgument) {
  if (e.use == UseCheck::Statement && asArgument) RaiseFor(record, ErrCannotBeArgument);
  if (e.use == UseCheck::Argument && !asArgument) RaiseFor(record, ErrMustBeArgument);
}

__attribute__((always_inline)) inline void CheckCount(const CommandEntry& e, const CommandRecord* record) {
  uint32_t n = record->argCount;
  switch (e.count) {
    case CountCheck::None:
      break;
    case CountCheck::Exactly:
      if (n != e.countValue) RaiseFor(record, ErrArgumentCount);
      break;
    case CountCheck::AtMostOne:
      if (n > 1) RaiseFor(record, ErrArgumentCount);
      break;
    case CountCheck::OneOrTwo:
      if (n == 0 || n > 2) RaiseFor(record, ErrArgumentCount);
      break;
    case CountCheck::AtLeast:
      if (n < e.countValue) RaiseFor(record, ErrTooFewArguments);
      break;
  }
}

}  // namespace

const CommandEntry* LookupExtensionCommand(const char* name, uint32_t length) {
  for (const CommandEntry& e : kExtensionTable) {
    if (KeywordMatch(name, length, e.name, e.nameLength)) return &e;
  }
  return nullptr;
}

const CommandEntry* CommandTableEntry(uint32_t i) {
  constexpr uint32_t kExtensionCount = sizeof(kExtensionTable) / sizeof(kExtensionTable[0]);
  if (i < kCommandCount) return &kCommandTable[i];
  if (i - kCommandCount < kExtensionCount) return &kExtensionTable[i - kCommandCount];
  return nullptr;
}

namespace {

__attribute__((always_inline)) inline void CheckEntry(const CommandEntry& e, const CommandRecord* record,
                                                      ScanMode mode) {
  bool asArgument = mode == ScanMode::Argument;
  if (e.countFirst) {
    CheckCount(e, record);
    CheckUse(e, record, asArgument);
  } else {
    CheckUse(e, record, asArgument);
    CheckCount(e, record);
  }
}

// The entry's handler, its checks made or known to pass.
__attribute__((always_inline)) inline uint32_t RunChecked(const CommandEntry& e, CommandRecord* record,
                                                          ScriptValue* slot, ScanMode mode) {
  uint32_t block = e.handler(record, slot);
  // A "return" outside every user function ends the bodies it stands in and no more: its
  // flag is dropped when the top-level statement that holds it has finished, so that later
  // statements and their bodies run as usual. Inside a function the call clears it.
  if (mode == ScanMode::TopLevel) gRun.returnFlag = 0;
  return block;
}

}  // namespace

void CheckCommandUse(const CommandEntry& e, const CommandRecord* record, ScanMode mode) { CheckEntry(e, record, mode); }

uint32_t RunCommandEntry(const CommandEntry& e, CommandRecord* record, ScriptValue* slot, ScanMode mode) {
  CheckEntry(e, record, mode);
  return RunChecked(e, record, slot, mode);
}

uint32_t DispatchCommand(CommandRecord* record, ScriptValue* slot, ScanMode mode) {
  if (__builtin_expect(gRun.checkOnly, 0)) return CheckCommand(record, mode);
  gRun.breakFlag = 0;
  // A cached record keeps what its name was found to be in the command table.
  const CommandEntry* e = record->command;
  if (e == nullptr) {
    if (record->userFunction) return DispatchUserFunction(record, slot, mode);
    e = LookupCommand(record->text, record->nameLength);
    if (e == nullptr) {
      record->userFunction = record->cached;
      return DispatchUserFunction(record, slot, mode);
    }
    if (record->cached) record->command = e;
  }
  // A cached record is kept per kind (a statement, or a command used as an argument): its
  // entry, its argument count and the use the checks look at are the same every time.
  if (!record->checked) {
    CheckEntry(*e, record, mode);
    record->checked = record->cached;
  }
  // A statement that has run once, its end measured, may be given a compiled form.
  if (__builtin_expect(!record->compileTried, 0) && record->tail == TailKind::Semicolon && CompiledFormsOn()) {
    record->compileTried = true;
    record->compiled = CompileStatement(*e, record);
  }
  return RunChecked(*e, record, slot, mode);
}
