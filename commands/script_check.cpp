// The script check: the top-level loop, block bodies and command arguments walked as a run
// walks them, through the same statement executor, scanners and expression evaluator, with
// the run state's check flag set so that DispatchCommand checks a command instead of running
// it. An error is kept, the statement passed over, and the walk goes on; an error that ran
// into the end of the text ends the check, as nothing after it can be read. Beside the
// scanner's errors the check follows what the text tells of names: the functions declared
// so far and their parameter counts, and each variable of the open blocks with the kind of
// value it holds and the result buffer its text lies in; errors found there are kept
// without stopping the statement. Warnings name what is legal but almost surely not meant.
#include "commands/script_check.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "commands/control_flow.h"
#include "commands/dispatcher.h"
#include "commands/handlers.h"
#include "engine/arena.h"
#include "engine/error_location.h"
#include "engine/run_loop.h"
#include "engine/scanner.h"
#include "engine/script_error.h"
#include "engine/script_location.h"
#include "engine/statement.h"
#include "engine/statement_cache.h"
#include "platform/console.h"
#include "store/header_pattern.h"
#include "values/arguments.h"
#include "values/names.h"
#include "values/selectors.h"
#include "values/text_span.h"
#include "values/variables.h"

namespace {

struct Finding {
  uint32_t offset;
  bool error;
  std::string text;
  uint32_t code = 0;  // an error's number
};

// A call, inside a function's body, of a name no top-level statement had declared yet:
// looked at once the whole script is known.
struct CallSite {
  uint32_t offset;
  uint32_t length;  // the call's header
  std::string_view name;
  uint32_t argCount;
  ScanMode mode;
  std::string_view function;  // whose body it stands in
  bool reported;              // as a call that runs before the declaration
};

// A name read where no variable of that name is known to be set: a run stops there unless
// the script sets it somewhere.
struct NameRead {
  uint32_t offset;
  std::string_view name;
};

constexpr int32_t kUnknownType = -100;  // a value whose type only a run knows

// The result buffers that text results point into (see gRun's buffers).
enum ResultBuffer : int8_t { kNoBuffer = -1, kSubstrBuffer, kStrfBuffer, kOpathBuffer, kIpathBuffer, kFileBuffer,
                             kHeadertextBuffer, kFoldersBuffer, kAccountsBuffer, kAddressBuffer,
                             kMkfolderBuffer, kBufferCount };

// Where a buffer's command last ran, as the check walks the text.
struct BufferRun {
  uint32_t offset = 0;
  const char* command = nullptr;  // nullptr: not yet
  uint32_t commandLength = 0;
};

// A variable as the check follows it: what it was last set to, and where.
struct Binding {
  uint32_t depth;        // the scope that holds it
  int32_t type;          // the value's type, or kUnknownType
  uint32_t setOffset;    // where the value was made (the producing command, or the "set")
  int8_t buffer;         // the buffer the value points into, or kNoBuffer
  bool warned;           // its overwritten buffer was reported
  BufferRun producer;    // the command that made it, for a buffer's value
  int32_t outer;         // the binding of the same name it hides, or -1
  std::string_view name;
};

// What the check knows of a name of the text.
struct NameFacts {
  int32_t binding = -1;          // its innermost binding, or -1
  int32_t endedOwner = -1;       // set in a block that has ended: the block's header
  bool everSet = false;          // a "set" or an "array" names it somewhere
  int32_t parameters = -1;       // a function declared so far: its parameter count
  bool called = false;           // called as a function somewhere
  std::vector<uint32_t> later;   // a function's calls (in gCheck.calls) of names not declared before it
  bool calleesDeclared = false;  // every function its body calls, and theirs, is declared now
  int32_t walkedAt = -1;         // how many functions were declared when its callees were last looked at
};

// A read, inside a loop, of a variable whose text lies in a result buffer.
struct LoopRead {
  uint32_t binding;  // in gCheck.bindings
  std::string_view name;
  uint32_t offset;
};

// A block's body or a function's: the variables made in it end with it.
struct Scope {
  bool function;   // a declaration's body: what is set outside it is only known at a call
  uint32_t owner;  // offset of the owner's header
};

// A declaration whose name looks like a misspelt command.
struct Slip {
  uint32_t offset;
  std::string_view name;
  std::string text;
};

// What one check has found so far.
struct CheckState {
  std::vector<Finding> findings;
  // Every name of the text the check has met; the names point into the script text.
  std::unordered_map<std::string_view, NameFacts> names;
  std::vector<CallSite> calls;     // calls, inside declarations' bodies, of names not declared then
  std::string_view function;       // the function whose body is being checked
  std::vector<Slip> slips;         // said unless the script calls the function somewhere
  // The variables of the open scopes, innermost last, and the scopes, the top level first.
  std::vector<Binding> bindings;
  std::vector<Scope> scopes;
  uint32_t functionScope = 0;      // the innermost open declaration body's scope; 0: none
  int32_t declarations = 0;        // how many functions are declared so far
  std::vector<NameRead> unknownReads;  // looked at once every name set is known
  uint32_t openLoops = 0;              // "while", "until" and "loop" statements being checked
  std::vector<LoopRead> loopReads;     // while any is open
  BufferRun runs[kBufferCount];
  // The text result the latest buffer's command gave: the command's text and its buffer.
  const char* producedBy = nullptr;
  int8_t producedBuffer = kNoBuffer;
};

CheckState gCheck;

// The check's record, begun as a check starts and ended as it leaves, however it leaves:
// nothing one check found is seen by the next, and the statement cache is given back the
// use it had (each statement is checked once: a cache would only hold every header until
// the end).
class CheckRun {
 public:
  CheckRun() : cacheWas_(gStatementCacheUse) {
    gCheck = CheckState{};
    gStatementCacheUse = CacheUse::Off;
  }
  ~CheckRun() {
    gStatementCacheUse = cacheWas_;
    gCheck = CheckState{};
  }
  CheckRun(const CheckRun&) = delete;
  CheckRun& operator=(const CheckRun&) = delete;

 private:
  CacheUse cacheWas_;
};

// Thrown once an error has run into the end of the text.
struct CheckEnd {};

uint32_t OffsetOf(const char* p) { return static_cast<uint32_t>(p - gRun.script); }

void Warn(const char* at, const std::string& text) { gCheck.findings.push_back({OffsetOf(at), false, text}); }

std::string Quoted(const char* text, uint32_t length) { return "'" + std::string(text, length) + "'"; }

bool EndsTheText(uint32_t code) {
  switch (code) {
    case ErrCommandAtEof:
    case ErrArgumentAtEof:
    case ErrTextAtEof:
    case ErrBlockAtEof:
    case ErrCommentAtEof:
    case ErrQuotesAtEof:
    case ErrExpressionAtEof:
      return true;
    default:
      return false;
  }
}

// The error just raised, kept; true when it ran into the end of the text.
bool KeepError() {
  const LocatedError& e = LastLocatedError();
  gCheck.findings.push_back({e.offset, true, e.text, e.code});
  if (e.slip) gCheck.findings.push_back({e.offset, false, e.hint});
  return EndsTheText(e.code);
}

// The same, and the end of the text ends the check.
void KeepRaisedError() {
  if (KeepError()) throw CheckEnd{};
}

// Where a raise left the stacks: back to the depth of the statement that caught it.
struct StackMark {
  uint32_t depth = gRun.commandCount;
  uint32_t returns = gRun.returnCount;
  void Restore() const {
    gRun.commandCount = depth;
    gRun.current = gRun.records[depth];
    gRun.returnCount = returns;
  }
};

// Runs raise and keeps the error it raises; the walk goes on after it as if nothing had
// been raised (for errors found beside the scanner's, which stop no reading).
template <class Raise>
void KeepErrorOf(Raise raise) {
  StackMark mark;
  try {
    raise();
  } catch (const ScriptAbort&) {
    mark.Restore();
    KeepError();
  }
}

std::string LineText(uint32_t offset) { return std::to_string(LocateInText(gRun.script, gRun.scriptLength, offset).line); }

// --- names one slip away from a command

bool OneEditApart(const std::string& a, const std::string& b) {
  size_t la = a.size(), lb = b.size();
  if (la == lb) {
    size_t first = la;
    int differences = 0;
    for (size_t i = 0; i < la; ++i) {
      if (a[i] == b[i]) continue;
      if (differences++ == 0) first = i;
    }
    if (differences == 1) return true;
    // Two neighbours swapped: "prinft".
    return differences == 2 && first + 1 < la && a[first] == b[first + 1] && a[first + 1] == b[first];
  }
  const std::string& longer = la > lb ? a : b;
  const std::string& shorter = la > lb ? b : a;
  if (longer.size() != shorter.size() + 1) return false;
  size_t i = 0;
  while (i < shorter.size() && shorter[i] == longer[i]) ++i;
  return shorter.compare(i, std::string::npos, longer, i + 1, std::string::npos) == 0;
}

// The command a name is most likely meant to be: the same but for letter case, or one
// letter away (names of three letters or more), or empty.
std::string NearCommand(const char* text, uint32_t length) {
  std::string name(text, length);
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string near;
  if (LookupExtensionCommand(text, length) != nullptr) return near;  // the script's own, on purpose
  for (uint32_t i = 0; const CommandEntry* e = CommandTableEntry(i); ++i) {
    std::string command(e->name, e->nameLength);
    if (lower == command) return command;
    if (near.empty() && length >= 3 && command.size() >= 3 && OneEditApart(lower, command)) near = command;
  }
  return near;
}

// --- quoted texts

bool IsEscapeLetter(unsigned char c) { return std::strchr("\"'?\\abfnrtv", c) != nullptr && c != '\0'; }

// A decoded text as a script would write it.
std::string Printable(const char* text) {
  std::string shown;
  for (const char* p = text; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c == '\\' || c == '"') {
      shown += std::string("\\") + static_cast<char>(c);
    } else if (c < 32 || c == 127) {
      char octal[8];
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      shown += octal;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

// The first backslash of a quoted text that takes no escape and reads no number: the run
// puts a zero byte there, which ends the text for every command that takes it.
void WarnAboutEscapes(const char* text, uint32_t length) {
  for (uint32_t i = 1; i + 1 < length; ++i) {
    if (text[i] != '\\') continue;
    unsigned char e = static_cast<unsigned char>(text[i + 1]);
    bool sign = (e == '+' || e == '-') && i + 2 < length && std::isdigit(static_cast<unsigned char>(text[i + 2]));
    if (IsEscapeLetter(e) || IsWhite(e) || std::isdigit(e) || sign || (e == '/' && !InArgumentList())) {
      ++i;
      continue;
    }
    TextSpan before;
    CopyScriptText(&before, text, i, 0);
    std::string kept = Printable(before.text);
    FreeFunctionBuffer(before.text);
    Warn(text + i, std::string("\"\\") + static_cast<char>(e) + "\" is no escape: the backslash becomes a zero byte, so the text reads \"" +
                       kept + "\"; a backslash is written \"\\\\\"");
    return;
  }
}

// --- variables: what the check can know of them from the text alone

// A value as far as the text tells it: its type, and the buffer it points into.
struct ValueFacts {
  int32_t type = kUnknownType;
  int8_t buffer = kNoBuffer;
  uint32_t setOffset = 0;
  BufferRun producer;
};

uint32_t Depth() { return static_cast<uint32_t>(gCheck.scopes.size() - 1); }

NameFacts& FactsOfName(std::string_view name) { return gCheck.names[name]; }

// The variable of that name the statement being checked sees, or nullptr. *hidden: inside
// a declaration's body, where a variable set outside it is known only at a call.
Binding* Visible(std::string_view name, bool* hidden) {
  *hidden = gCheck.functionScope != 0;
  auto it = gCheck.names.find(name);
  if (it == gCheck.names.end() || it->second.binding < 0) return nullptr;
  Binding& b = gCheck.bindings[static_cast<uint32_t>(it->second.binding)];
  return b.depth < gCheck.functionScope ? nullptr : &b;
}

void OpenScope(bool function, uint32_t owner) {
  gCheck.scopes.push_back({function, owner});
  if (function) gCheck.functionScope = Depth();
}

// The variables made in the innermost scope end with it.
void CloseScope() {
  const Scope& scope = gCheck.scopes.back();
  uint32_t depth = Depth();
  // Bindings are made in the innermost scope only: the scope's are the last ones.
  while (!gCheck.bindings.empty() && gCheck.bindings.back().depth == depth) {
    const Binding& b = gCheck.bindings.back();
    NameFacts& facts = gCheck.names[b.name];
    facts.binding = b.outer;
    if (!scope.function) facts.endedOwner = static_cast<int32_t>(scope.owner);
    gCheck.bindings.pop_back();
  }
  if (scope.function) gCheck.functionScope = 0;  // declarations stand at the top level only
  gCheck.scopes.pop_back();
}

struct ScopeFor {
  ScopeFor(bool function, uint32_t owner) { OpenScope(function, owner); }
  ~ScopeFor() { CloseScope(); }
  ScopeFor(const ScopeFor&) = delete;
  ScopeFor& operator=(const ScopeFor&) = delete;
};

std::string CommandName(const BufferRun& run) { return std::string(run.command, run.commandLength) + "()"; }

// A read of a variable whose text a later call of the same command has overwritten.
void WarnIfOverwritten(std::string_view name, Binding& b, const char* at) {
  if (b.buffer == kNoBuffer || b.warned) return;
  const BufferRun& now = gCheck.runs[b.buffer];
  if (now.command == nullptr || now.offset <= b.setOffset) return;
  b.warned = true;
  Warn(at, "'" + std::string(name) + "' holds the text " + CommandName(b.producer) + " gave at line " +
               LineText(b.producer.offset) + ", which " + CommandName(now) + " at line " + LineText(now.offset) +
               " has overwritten since: a variable keeps no copy of a command's text, so it reads the later one here");
}

// A name read as a value.
void NoteRead(const char* name, uint32_t length) {
  if (length == 0 || HasWrittenIndex(name, length)) return;
  NameInfo info = ClassifyName(name, length);
  if (info.kind == NameKind::BadRegister) KeepErrorOf([&] { RaiseScriptError(ErrRegisterNumber, name, length); });
  if (info.kind != NameKind::Variable) return;
  std::string_view n(name, length);
  bool hidden;
  if (Binding* b = Visible(n, &hidden)) {
    WarnIfOverwritten(n, *b, name);
    if (gCheck.openLoops != 0 && b->buffer != kNoBuffer) {
      gCheck.loopReads.push_back({static_cast<uint32_t>(b - gCheck.bindings.data()), n, OffsetOf(name)});
    }
    return;
  }
  gCheck.unknownReads.push_back({OffsetOf(name), n});
  if (hidden) return;
  auto gone = gCheck.names.find(n);
  if (gone == gCheck.names.end() || gone->second.endedOwner < 0) return;
  Warn(name, "'" + std::string(n) + "' is read after the block it was set in (line " +
                 LineText(static_cast<uint32_t>(gone->second.endedOwner)) +
                 ") has ended, and a block's variables end with it: a run stops here with \"" +
                 ErrorMessageText(ErrVariableNotFound) + "\" unless it is set again before");
}

void ReadHook(const char* name, uint32_t length) { NoteRead(name, length); }

[[noreturn]] void RaiseMismatch(int32_t stored, int32_t given) {
  char detail[64];
  int n = std::snprintf(detail, sizeof detail, "set variable = %d, and arg = %d", stored, given);
  RaiseScriptError(ErrArgumentsMustMatch, detail, static_cast<uint32_t>(n));
}

// Variable name (plain) set to v here: error 24 when the text shows that it holds a value
// of another kind.
void Bind(std::string_view name, const ValueFacts& v) {
  NameFacts& facts = FactsOfName(name);
  facts.everSet = true;
  bool hidden;
  if (Binding* b = Visible(name, &hidden)) {
    if (b->type != kUnknownType && v.type != kUnknownType && !CompatibleTypes(b->type, v.type)) {
      int32_t stored = b->type;
      KeepErrorOf([&] { RaiseMismatch(stored, v.type); });
    }
    *b = Binding{b->depth, v.type, v.setOffset, v.buffer, false, v.producer, b->outer, name};
    return;
  }
  gCheck.bindings.push_back(Binding{Depth(), v.type, v.setOffset, v.buffer, false, v.producer, facts.binding, name});
  facts.binding = static_cast<int32_t>(gCheck.bindings.size() - 1);
}

// What the text tells of the value of argument a, evaluated just now.
ValueFacts FactsOf(const ArgumentSlot& a) {
  ValueFacts v;
  v.setOffset = OffsetOf(a.text);
  switch (a.kind) {
    case QuotedArg:
      v.type = ScriptText;
      break;
    case ExpressionArg:
      v.type = Number;
      break;
    case CommandArg:
      if (gCheck.producedBy == a.text) {
        v.buffer = gCheck.producedBuffer;
        v.producer = gCheck.runs[v.buffer];
      }
      break;
    case NameArg: {
      NameInfo info = ClassifyName(a.text, a.length);
      if (info.kind == NameKind::Literal || info.kind == NameKind::Register) v.type = Number;
      bool hidden;
      if (info.kind != NameKind::Variable || HasWrittenIndex(a.text, a.length)) break;
      if (const Binding* b = Visible(std::string_view(a.text, a.length), &hidden)) {
        // The same value: the same buffer, as it was when made.
        v.type = b->type;
        v.buffer = b->buffer;
        v.producer = b->producer;
        v.setOffset = b->setOffset;
      }
      break;
    }
    default:
      break;
  }
  return v;
}

// "set": the target's register number, and the kinds of value a variable holds.
void NoteSet(const CommandRecord* record) {
  const ArgumentSlot& target = record->args[0];
  if (target.kind != NameArg) return;
  ValueFacts v = FactsOf(record->args[1]);
  NameInfo info = ClassifyName(target.text, target.length);
  if (info.kind == NameKind::BadRegister) {
    KeepErrorOf([&] { RaiseScriptError(ErrRegisterNumber, target.text, target.length); });
  } else if (info.kind == NameKind::Register) {
    if (v.type != kUnknownType && !IsNumeric(v.type)) KeepErrorOf([&] { RaiseMismatch(Number, v.type); });
  } else if (info.kind == NameKind::Variable) {
    uint32_t base = target.length;
    if (HasWrittenIndex(target.text, target.length)) base = FindChar(target.text, target.length, '[');
    if (base == target.length) {
      Bind(std::string_view(target.text, target.length), v);
    } else {
      FactsOfName(std::string_view(target.text, base)).everSet = true;
    }
  }
}

// The buffer a command's text result points into, or kNoBuffer.
int8_t ResultBufferOf(const CommandEntry& e, const CommandRecord* record) {
  if (e.handler == CmdSubstr) return record->args[0].kind == QuotedArg ? kSubstrBuffer : kNoBuffer;
  if (e.handler == CmdAcct) return kSubstrBuffer;
  if (e.handler == CmdStrf) return kStrfBuffer;
  if (e.handler == CmdOpath) return kOpathBuffer;
  if (e.handler == CmdIpath) return kIpathBuffer;
  if (e.handler == CmdLs) return kFileBuffer;
  if (e.handler == CmdHeadertext) return kHeadertextBuffer;
  if (e.handler == CmdFolders) return kFoldersBuffer;
  if (e.handler == CmdAccounts) return kAccountsBuffer;
  if (e.handler == CmdAddress) return kAddressBuffer;
  if (e.handler == CmdMkfolder) return kMkfolderBuffer;
  return kNoBuffer;
}

// Whether argument i, a name, is read as a value: not a target, a selector or a kind word.
bool ReadsName(const CommandEntry* e, const CommandRecord* record, uint32_t i) {
  if (e == nullptr) return true;  // a user function's argument
  const ArgumentSlot& a = record->args[i];
  if ((e->handler == CmdSet || e->handler == CmdArray) && i == 0) return false;
  if (e->handler == CmdCmp && i == 1) return CompareSelector(a.text, a.length) < 0;
  if (e->handler == CmdFind && i == 1) return FindSelector(a.text, a.length) < 0;
  return !(e->handler == CmdAlarm && i == 0);
}

// A "cmp" selector written in capitals is no selector: it is read as a variable.
void WarnAboutSelector(const ArgumentSlot& a) {
  if (CompareSelector(a.text, a.length) >= 0) return;
  std::string lower(a.text, a.length);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (CompareSelector(lower.data(), a.length) < 0) return;
  Warn(a.text, "'" + std::string(a.text, a.length) +
                   "' is no selector of cmp, which are written in small letters, so it is read as a variable; "
                   "did you mean '" + lower + "'?");
}

// A header pattern written as a quoted text: compiled as the run compiles it.
void CheckHeaderPattern(const CommandRecord* record) {
  const ArgumentSlot& a = record->args[2];
  if (a.kind != QuotedArg) return;
  TextSpan span;
  CopyScriptText(&span, a.text, a.length, 1);
  std::string pattern(span.text, span.length);
  FreeFunctionBuffer(span.text);
  if (FindHeaderPattern(pattern) != nullptr) return;
  char message[320];
  std::snprintf(message, sizeof message, "pattern error: %s", PatternError());
  KeepErrorOf([&] {
    SetErrorPlace(a.text);
    ReportArgumentMissing(message, pattern.data(), static_cast<uint32_t>(pattern.size()));
  });
}

// The first count arguments of the current statement (all of them by default), as its
// command would evaluate them (e: its command, or nullptr for a user function's call).
void CheckArguments(CommandRecord* record, const CommandEntry* e, uint32_t count = kMaxArguments) {
  for (uint32_t i = 0; i < record->argCount && i < count; ++i) {
    const ArgumentSlot& a = record->args[i];
    if (a.kind == QuotedArg) WarnAboutEscapes(a.text, a.length);
    ScriptValue v;
    EvaluateArgument(record, i, &v);
    if (a.kind != NameArg) continue;
    // A name's index, read as the run reads it when it resolves the name.
    if (HasWrittenIndex(a.text, a.length)) LookupEntry(a.text, a.length);
    if (ReadsName(e, record, i)) NoteRead(a.text, a.length);
  }
}

// What a command does beside evaluating its arguments that the text shows.
void CheckEffects(const CommandEntry& e, CommandRecord* record) {
  if (e.handler == CmdSet) NoteSet(record);
  if (e.handler == CmdArray && record->args[0].kind == NameArg) {
    std::string_view name(record->args[0].text, record->args[0].length);
    Bind(name, ValueFacts{kUnknownType, kNoBuffer, OffsetOf(record->text), {}});
  }
  if (e.handler == CmdCmp && record->args[1].kind == NameArg) WarnAboutSelector(record->args[1]);
  if (e.handler == CmdHeader) CheckHeaderPattern(record);
  int8_t buffer = ResultBufferOf(e, record);
  if (buffer != kNoBuffer) {
    gCheck.runs[buffer] = BufferRun{OffsetOf(record->text), record->text, record->nameLength};
    gCheck.producedBy = record->text;
    gCheck.producedBuffer = buffer;
  }
}

// --- statements and bodies

uint32_t CheckStatement(const char* p, ScanMode mode);

// A body as RunBody runs it, each of its statements checked on its own.
void CheckBody(const char* t, uint32_t p, const char* owner, uint32_t ownerLength) {
  if (t[p] == ';') return;
  uint32_t first = 0;
  BodyForm form = MeasureBody(t, p, owner, ownerLength, &first);
  PushCommandRecordInline();
  if (form == BodyForm::Single) {
    CheckStatement(t + p, ScanMode::Block);
    PopCommandRecordInline();
    return;
  }
  p = first;
  while (t[p] != '}' && !AtScriptEnd(t + p)) {
    p += CheckStatement(t + p, ScanMode::Block);
    p += SkipBlankInline(t + p);
  }
  PopCommandRecordInline();
  if (AtScriptEnd(t + p)) RaiseScriptError(ErrBlockAtEof, owner, ownerLength);
}

// The body of a block statement or a declaration. Its extent is read first, as the run
// reads it when the statement ends (or when the body is skipped); the body's statements
// are checked even when that runs into the end of the text.
void CheckBodyOf(CommandRecord* record, bool declaration) {
  ScopeFor scope(declaration, OffsetOf(record->text));
  if (declaration) {
    // The parameters: variables of the body.
    for (uint32_t i = 0; i < record->argCount; ++i) {
      const ArgumentSlot& a = record->args[i];
      if (a.kind == NameArg) Bind(std::string_view(a.text, a.length), ValueFacts{kUnknownType, kNoBuffer, 0, {}});
    }
  }
  StackMark mark;
  bool ended = false;
  const char* after = record->text + record->length;
  try {
    uint32_t m = SkipBlank(after);
    if (after[m] != ';') SkipBlock(after + m);
  } catch (const ScriptAbort&) {
    mark.Restore();
    ended = KeepError();
  }
  try {
    CheckBody(record->text, BodyStart(record), record->text, record->length);
  } catch (const ScriptAbort&) {
    mark.Restore();
    ended = KeepError() || ended;
  } catch (const CheckEnd&) {
    ended = true;
  }
  if (ended) throw CheckEnd{};
}

void CheckBodyAfterError(const char* p, uint32_t bodyStart, uint32_t headerLength) {
  ScopeFor scope(false, OffsetOf(p));
  StackMark mark;
  try {
    CheckBody(p, bodyStart, p, headerLength);
  } catch (const ScriptAbort&) {
    mark.Restore();
    KeepRaisedError();
  }
}

// How far to pass over a statement that raised an error: its name and argument list, and
// the block or ";" after them; words and calls up to a ";", a block, or the "}" that ends
// the enclosing block. A statement whose ";" is missing at its line's end ends at its
// header: the next line is the next statement.
uint32_t PassOver(const char* p, uint32_t code) {
  try {
    uint32_t n = SkipCall(p);
    if (n == 0) return 1;
    uint32_t m = n + SkipBlank(p + n);
    if (code == ErrTerminatorMissing && p[m] != '{' && std::memchr(p + n, '\n', m - n) != nullptr) return n;
    while (!AtScriptEnd(p + m)) {
      if (p[m] == '{') {
        // "else {": the body is checked all the same.
        if (code == ErrNoParameters && m == n + SkipBlank(p + n)) CheckBodyAfterError(p, m, n);
        return m + SkipBlock(p + m);
      }
      if (p[m] == ';') return m + 1;
      if (p[m] == '}') return m;
      ++m;
      m += SkipBlank(p + m);
      m += SkipCall(p + m);
      m += SkipBlank(p + m);
    }
    return m;
  } catch (const ScriptAbort&) {
    throw CheckEnd{};  // the rest of the text cannot be read either
  }
}

uint32_t CheckStatement(const char* p, ScanMode mode) {
  StackMark mark;
  ScriptValue slot;
  SetFreshSlot(&slot);
  try {
    return ExecuteStatement(p, &slot, mode);
  } catch (const ScriptAbort& abort) {
    mark.Restore();
    KeepRaisedError();
    return PassOver(p, abort.code);
  }
}

uint32_t SkipBlankChecked(const char* p) {
  try {
    return SkipBlank(p);
  } catch (const ScriptAbort&) {
    KeepRaisedError();
    throw CheckEnd{};
  }
}

void CheckStatements() {
  const char* script = gRun.script;
  uint32_t lastOffset = static_cast<uint32_t>(gRun.lastPosition - script);
  // As the run loop: the first statement is tried even where the text has ended.
  uint32_t p = SkipBlankChecked(script);
  do {
    p += CheckStatement(script + p, ScanMode::TopLevel);
    p += SkipBlankChecked(script + p);
  } while (p < lastOffset);
}

// A top-level name that is no command declares a function: a slip when it looks like a
// command and the script never calls it.
void NoteDeclaration(const CommandRecord* record) {
  std::string near = NearCommand(record->text, record->nameLength);
  if (near.empty()) return;
  const char* after = record->text + record->length;
  bool empty = after[SkipBlank(after)] == ';';
  std::string name = Quoted(record->text, record->nameLength);
  gCheck.slips.push_back({OffsetOf(record->text), std::string_view(record->text, record->nameLength),
                          name + " is no command: this declares a function " + name +
                              (empty ? " with an empty body" : " and does not run its body") + "; did you mean '" +
                              near + "'?"});
}

// Argument count of a call with a record made current (error 19 as the call raises it).
void CheckCallCount(uint32_t parameters) {
  CommandRecord* record = gRun.current;
  if (record->argCount >= parameters) return;
  KeepErrorOf([&] {
    ScriptValue v;
    EvaluateArgument(record, record->argCount, &v);
  });
}

// A call of function, made by the top-level statement now checked: every function its body
// calls, and theirs, must be declared by now (error 25 at the call that is not). Once they
// are, they stay so: declarations are never undone.
void CheckCalleesDeclared(std::string_view function) {
  NameFacts& root = FactsOfName(function);
  if (root.calleesDeclared) return;
  std::unordered_set<std::string_view> seen{function};
  std::vector<std::string_view> todo{function};
  bool all = true;
  while (!todo.empty()) {
    const NameFacts& caller = FactsOfName(todo.back());
    todo.pop_back();
    if (caller.calleesDeclared) continue;
    for (uint32_t i : caller.later) {
      CallSite& call = gCheck.calls[i];
      if (FactsOfName(call.name).parameters >= 0) {
        if (seen.insert(call.name).second) todo.push_back(call.name);
        continue;
      }
      all = false;
      if (call.reported) continue;
      call.reported = true;
      const char* at = gRun.script + call.offset;
      KeepErrorOf([&] { RaiseScriptError(ErrCommandNotFound, at, call.length); });
    }
  }
  root.calleesDeclared = all;
}

// What waits for the whole script: calls, inside bodies, of functions declared later, slips
// never called, calls never declared, names read that nothing sets.
void CheckWholeScript() {
  for (const CallSite& call : gCheck.calls) {
    int32_t parameters = FactsOfName(call.name).parameters;
    if (parameters < 0 || call.argCount >= static_cast<uint32_t>(parameters)) continue;
    // The call's header scanned again, as the run scans it.
    const char* at = gRun.script + call.offset;
    PushCommandRecordInline();
    KeepErrorOf([&] {
      ScanModeScope mode(call.mode);
      StatementRecord(at, call.mode);
      CheckCallCount(static_cast<uint32_t>(parameters));
    });
    PopCommandRecordInline();
  }
  for (const Slip& slip : gCheck.slips) {
    if (!FactsOfName(slip.name).called) gCheck.findings.push_back({slip.offset, false, slip.text});
  }
  for (const CallSite& call : gCheck.calls) {
    if (FactsOfName(call.name).parameters >= 0 || call.reported) continue;
    std::string near = NearCommand(call.name.data(), static_cast<uint32_t>(call.name.size()));
    gCheck.findings.push_back({call.offset, false,
                               "'" + std::string(call.name) + "' is no command and no top-level statement declares "
                               "it: a run stops here with \"" + ErrorMessageText(ErrCommandNotFound) + "\"" +
                                   (near.empty() ? std::string() : "; did you mean '" + near + "'?")});
  }
  for (const NameRead& read : gCheck.unknownReads) {
    const NameFacts& facts = FactsOfName(read.name);
    if (facts.everSet || facts.parameters >= 0) continue;
    uint32_t length = static_cast<uint32_t>(read.name.size());
    KeepErrorOf([&] { RaiseScriptError(ErrVariableNotFound, read.name.data(), length); });
  }
}

bool IsBlockCommand(const CommandEntry& e) {
  static const char* const kBlockCommands[] = {"if", "elseif", "else", "do", "while", "until", "loop"};
  for (const char* name : kBlockCommands) {
    if (std::strcmp(e.name, name) == 0) return true;
  }
  return false;
}

// The end of a loop that started at offset loop, its reads from the first on: a variable
// set before the loop, read in it, whose buffer's command runs later in the loop, reads
// that command's text on the next pass.
void WarnAboutNextPass(uint32_t loop, size_t first) {
  for (size_t i = first; i < gCheck.loopReads.size(); ++i) {
    const LoopRead& read = gCheck.loopReads[i];
    if (read.binding >= gCheck.bindings.size()) continue;
    Binding& b = gCheck.bindings[read.binding];
    if (b.name != read.name || b.buffer == kNoBuffer || b.warned || b.setOffset >= loop) continue;
    const BufferRun& run = gCheck.runs[b.buffer];
    if (run.command == nullptr || run.offset <= read.offset) continue;
    b.warned = true;
    Warn(gRun.script + read.offset,
         "'" + std::string(read.name) + "' holds the text " + CommandName(b.producer) + " gave at line " +
             LineText(b.producer.offset) + ", which " + CommandName(run) + " at line " + LineText(run.offset) +
             " overwrites before the next pass of the loop at line " + LineText(loop) +
             ": a variable keeps no copy of a command's text, so it reads the later one here then");
  }
}

uint32_t CheckEntry(const CommandEntry& e, CommandRecord* record, ScanMode mode) {
  CheckCommandUse(e, record, mode);
  if (e.handler == CmdNul) return 0;  // "nul" evaluates none of its arguments
  bool loop = e.handler == CmdWhile || e.handler == CmdUntil || e.handler == CmdLoop;
  size_t firstRead = gCheck.loopReads.size();
  if (loop) ++gCheck.openLoops;
  struct LoopEnd {
    bool loop;
    uint32_t offset;
    size_t firstRead;
    ~LoopEnd() {
      if (!loop) return;
      WarnAboutNextPass(offset, firstRead);
      if (--gCheck.openLoops == 0) gCheck.loopReads.clear();
    }
  } end{loop, OffsetOf(record->text), firstRead};
  CheckArguments(record, &e);
  CheckEffects(e, record);
  if (!IsBlockCommand(e)) return 0;
  CheckBodyOf(record, false);
  return 1;
}

void PrintFindings(std::string* report) {
  std::stable_sort(gCheck.findings.begin(), gCheck.findings.end(),
                   [](const Finding& a, const Finding& b) {
                     return a.offset != b.offset ? a.offset < b.offset : a.error > b.error;  // errors first
                   });
  std::set<std::pair<uint32_t, std::string>> shown;
  for (const Finding& f : gCheck.findings) {
    if (!shown.insert({f.offset, f.text}).second) continue;
    std::string line = ScriptPositionText(f.offset) + (f.error ? ": error: " : ": warning: ") + f.text +
                       (f.error ? " [" + std::to_string(f.code) + "]\n" : "\n");
    if (report != nullptr) {
      *report += line;
    } else {
      platform::TextWrite(platform::gConsole, line.data(), line.size());
    }
  }
}

}  // namespace

uint32_t CheckCommand(CommandRecord* record, ScanMode mode) {
  if (const CommandEntry* e = LookupCommand(record->text, record->nameLength)) return CheckEntry(*e, record, mode);
  std::string_view name(record->text, record->nameLength);
  NameFacts& facts = FactsOfName(name);
  bool declared = facts.parameters >= 0;
  if (const CommandEntry* e = LookupExtensionCommand(record->text, record->nameLength); e != nullptr && !declared) {
    const char* after = record->text + record->length;
    if (mode != ScanMode::TopLevel || after[SkipBlank(after)] == ';') return CheckEntry(*e, record, mode);
  }
  if (!declared && mode == ScanMode::TopLevel) {
    facts.parameters = static_cast<int32_t>(record->argCount);
    ++gCheck.declarations;
    NoteDeclaration(record);
    gCheck.function = name;
    CheckBodyOf(record, true);
    return 1;
  }
  facts.called = true;
  uint32_t parameters = static_cast<uint32_t>(facts.parameters);
  if (!declared) {
    if (gCheck.functionScope == 0) {
      // Outside every declaration's body the call runs before any later declaration.
      KeepErrorOf([&] { RaiseScriptError(ErrCommandNotFound, record->text, record->length); });
      std::string near = NearCommand(record->text, record->nameLength);
      if (!near.empty()) Warn(record->text, "'" + std::string(name) + "' is no command; did you mean '" + near + "'?");
    } else {
      gCheck.calls.push_back(
          {OffsetOf(record->text), record->length, name, record->argCount, mode, gCheck.function, false});
      FactsOfName(gCheck.function).later.push_back(static_cast<uint32_t>(gCheck.calls.size() - 1));
    }
  }
  // A call evaluates as many arguments as the function has parameters.
  CheckArguments(record, nullptr, declared ? parameters : kMaxArguments);
  if (declared) {
    CheckCallCount(parameters);
    // Looked at again only once more functions are declared.
    if (gCheck.functionScope == 0 && facts.walkedAt != gCheck.declarations) {
      facts.walkedAt = gCheck.declarations;
      CheckCalleesDeclared(name);
    }
  }
  return 1;
}

int CheckScript(std::string* report) {
  ResetRunState();
  gRun.checkOnly = true;
  gRun.checkRead = ReadHook;
  CheckRun check;
  OpenScope(false, 0);
  try {
    CheckStatements();
  } catch (const CheckEnd&) {
  }
  CheckWholeScript();
  if (gArena.functionBuffer.base != nullptr) FreeFunctionBuffer(gArena.functionBuffer.base);
  ResetRunState();
  PrintFindings(report);
  bool errors = false;
  for (const Finding& f : gCheck.findings) errors = errors || f.error;
  return errors ? 2 : gCheck.findings.empty() ? 0 : 1;
}
