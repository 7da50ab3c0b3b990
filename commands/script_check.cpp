// The script check: the top-level loop, block bodies and command arguments walked as a run
// walks them, through the same statement executor, scanners and expression evaluator, with
// the run state's check flag set so that DispatchCommand checks a command instead of running
// it. An error is kept, the statement passed over, and the walk goes on; an error that ran
// into the end of the text ends the check, as nothing after it can be read. Warnings name
// what is legal but almost surely not meant.
#include "commands/script_check.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "commands/control_flow.h"
#include "commands/dispatcher.h"
#include "engine/arena.h"
#include "engine/error_location.h"
#include "engine/run_loop.h"
#include "engine/scanner.h"
#include "engine/script_error.h"
#include "engine/statement.h"
#include "engine/statement_cache.h"
#include "platform/console.h"
#include "values/arguments.h"
#include "values/text_span.h"

namespace {

struct Finding {
  uint32_t offset;
  bool error;
  std::string text;
  uint32_t code = 0;  // an error's number
};

struct CallSite {
  uint32_t offset;
  std::string name;
};

// A declaration whose name looks like a misspelt command.
struct Slip {
  uint32_t offset;
  std::string name;
  std::string text;
};

// What one check has found so far.
struct CheckState {
  std::vector<Finding> findings;
  std::set<std::string> declared;  // the functions top-level statements declared so far
  std::vector<CallSite> calls;     // calls of names no command has
  std::vector<Slip> slips;         // said unless the script calls the function somewhere
};

CheckState gCheck;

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

// The index of a name written with one, as the run reads it when it resolves the name.
void CheckWrittenIndex(const char* name, uint32_t length) {
  if (length == 0 || name[length - 1] != ']') return;
  uint32_t open = FindChar(name, length, '[');
  if (open == length) return;
  ScanModeScope argumentList(ScanMode::Argument);
  const char* index = name + open + 1;
  ScannedArgument a = ScanArgument(index);
  if (a.kind == NoArg) RaiseScriptError(ErrSyntax, index, 1);
  if (a.kind == QuotedArg) RaiseScriptError(ErrCannotBeString, name, length);
  ScriptValue v;
  EvaluateScanned(a.kind, index, a.length - a.blanks, &v);
}

// Every argument of the current statement, as its command would evaluate it.
void CheckArguments(CommandRecord* record) {
  for (uint32_t i = 0; i < record->argCount; ++i) {
    const ArgumentSlot& a = record->args[i];
    if (a.kind == QuotedArg) WarnAboutEscapes(a.text, a.length);
    ScriptValue v;
    EvaluateArgument(i, &v);
    if (a.kind == NameArg) CheckWrittenIndex(a.text, a.length);
  }
}

// --- statements and bodies

uint32_t CheckStatement(const char* p, ScanMode mode);

// A body as RunBody runs it, each of its statements checked on its own.
void CheckBody(const char* t, uint32_t p, const char* owner, uint32_t ownerLength) {
  if (t[p] == ';') return;
  uint32_t q = p + SkipCall(t + p);
  uint32_t e = q + SkipBlankInline(t + q);
  if (AtScriptEnd(t + e)) RaiseScriptError(ErrTerminatorMissing, t, q);
  PushCommandRecordInline();
  if (t[e] == ';') {
    CheckStatement(t + p, ScanMode::Block);
    PopCommandRecordInline();
    return;
  }
  if (t[p] != '{') RaiseScriptError(ErrBlockMissing, owner, ownerLength);
  if (!AtScriptEnd(t + p)) ++p;
  p += SkipBlankInline(t + p);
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
void CheckBodyOf(CommandRecord* record) {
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
  gCheck.slips.push_back({OffsetOf(record->text), std::string(record->text, record->nameLength),
                          name + " is no command: this declares a function " + name +
                              (empty ? " with an empty body" : " and does not run its body") + "; did you mean '" +
                              near + "'?"});
}

// The warnings that wait for the whole script: slips never called, calls never declared.
void WarnAboutFunctions() {
  std::set<std::string> called;
  for (const CallSite& call : gCheck.calls) called.insert(call.name);
  for (const Slip& slip : gCheck.slips) {
    if (called.count(slip.name) == 0) gCheck.findings.push_back({slip.offset, false, slip.text});
  }
  for (const CallSite& call : gCheck.calls) {
    if (gCheck.declared.count(call.name) != 0) continue;
    std::string near = NearCommand(call.name.data(), static_cast<uint32_t>(call.name.size()));
    gCheck.findings.push_back({call.offset, false,
                               "'" + call.name + "' is no command and no top-level statement declares it: a run stops "
                               "here with \"" + ErrorMessageText(ErrCommandNotFound) + "\"" +
                                   (near.empty() ? std::string() : "; did you mean '" + near + "'?")});
  }
}

bool IsBlockCommand(const CommandEntry& e) {
  static const char* const kBlockCommands[] = {"if", "elseif", "else", "do", "while", "until", "loop"};
  for (const char* name : kBlockCommands) {
    if (std::strcmp(e.name, name) == 0) return true;
  }
  return false;
}

uint32_t CheckEntry(const CommandEntry& e, CommandRecord* record, ScanMode mode) {
  CheckCommandUse(e, record, mode);
  CheckArguments(record);
  if (!IsBlockCommand(e)) return 0;
  CheckBodyOf(record);
  return 1;
}

void PrintFindings(std::string* report) {
  std::stable_sort(gCheck.findings.begin(), gCheck.findings.end(),
                   [](const Finding& a, const Finding& b) { return a.offset < b.offset; });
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
  std::string name(record->text, record->nameLength);
  if (const CommandEntry* e = LookupCommand(record->text, record->nameLength)) return CheckEntry(*e, record, mode);
  bool declared = gCheck.declared.count(name) != 0;
  if (const CommandEntry* e = LookupExtensionCommand(record->text, record->nameLength); e != nullptr && !declared) {
    const char* after = record->text + record->length;
    if (mode != ScanMode::TopLevel || after[SkipBlank(after)] == ';') return CheckEntry(*e, record, mode);
  }
  if (!declared && mode == ScanMode::TopLevel) {
    gCheck.declared.insert(name);
    NoteDeclaration(record);
    CheckBodyOf(record);
    return 1;
  }
  gCheck.calls.push_back({OffsetOf(record->text), name});
  CheckArguments(record);
  return 1;
}

int CheckScript(std::string* report) {
  ResetRunState();
  gRun.checkOnly = true;
  gCheck = CheckState{};
  // Each statement is checked once: a cache would only hold every header until the end.
  bool cacheWasOn = gStatementCacheOn;
  gStatementCacheOn = false;
  try {
    CheckStatements();
  } catch (const CheckEnd&) {
  }
  gStatementCacheOn = cacheWasOn;
  WarnAboutFunctions();
  if (gArena.functionBuffer.base != nullptr) FreeFunctionBuffer(gArena.functionBuffer.base);
  ResetRunState();
  PrintFindings(report);
  bool errors = false;
  for (const Finding& f : gCheck.findings) errors = errors || f.error;
  if (errors) return 2;
  return gCheck.findings.empty() ? 0 : 1;
}
