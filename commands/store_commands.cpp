// The store commands "acct", "mvmsg", "parse", "opath", "ipath" and "ls": they turn their
// arguments into text spans, hand them to the mail store and the directory search, and
// put the answer in the result slot. Every span a command takes is released before it
// returns; text results live in the producer's buffer in gRun.
#include <cstring>

#include "commands/handlers.h"
#include "commands/text_argument.h"
#include "engine/arena.h"
#include "platform/system_error.h"
#include "engine/error_location.h"
#include "engine/run_state.h"
#include "engine/script_error.h"
#include "engine/script_location.h"
#include "platform/dir_search.h"
#include "platform/dry_run_overlay.h"
#include "platform/errors.h"
#include "platform/folder_handles.h"
#include "store/account_lookup.h"
#include "store/lookup_hint.h"
#include "store/header_search.h"
#include "store/message_header.h"
#include "store/move_log.h"
#include "platform/paths.h"
#include "store/store_session.h"
#include "store/work_progress.h"
#include "values/arguments.h"
#include "values/names.h"
#include "values/text_span.h"

void TextArgument(CommandRecord* record, uint32_t n, int keepCrLf, TextSpan* span) {
  ScriptValue v;
  EvaluateResolved(record, n, &v);
  if (!CopyValueText(v, span, keepCrLf)) {
    SetErrorPlace(record->args[n].text);
    RaiseScriptError(ErrMustBeString, record->text, record->length);
  }
}

uint32_t EntryNumberArgument(CommandRecord* record, uint32_t n) {
  ScriptValue v;
  EvaluateArgument(record, n, &v);
  if (v.type == Name) ResolveName(&v);
  if (IsText(v.type)) RaiseScriptError(ErrCannotBeString, record->text, record->length);
  return IsNumeric(v.type) ? static_cast<uint32_t>(v.value) : 0;
}

void SetBufferText(ScriptValue* slot, const char* buffer) {
  SetText(slot, PlainText, buffer, static_cast<uint32_t>(std::strlen(buffer)));
}

void StoreSpecArgument(CommandRecord* record, TextSpan* spec) {
  TextArgument(record, 0, 1, spec);
  if (spec->length >= kSubstrCapacity) RaiseScriptError(ErrTextAtEof, record->text, record->length);
}

namespace {

// "mvmsg" and "parse": three texts, taken in argument order, handed to the store's work;
// its answer becomes Truth 1 or 0.
void RunOnThreeTexts(CommandRecord* record, ScriptValue* slot,
                     int (*work)(const char*, const char*, const char*)) {
  TextSpan spans[3];
  TextArgument(record, 0, 1, &spans[0]);
  TextArgument(record, 1, 1, &spans[1]);
  TextArgument(record, 2, 1, &spans[2]);
  int result = work(spans[0].text, spans[1].text, spans[2].text);
  FreeFunctionBuffer(spans[0].text);
  SetNumber(slot, Truth, result ? 1 : 0);
}

// "opath" and "ipath": base and name composed into the command's own buffer.
void ComposeInto(CommandRecord* record, ScriptValue* slot, char* buffer) {
  ScriptValue base;
  ScriptValue name;
  ArgumentAsText(record, 0, &base);  // error 16 when the base is not a text
  ArgumentAsText(record, 1, &name);
  // A number must never be taken for a text address.
  if (name.type != PlainText) RaiseScriptError(ErrMustBeString, record->text, record->length);
  ComposePath(TextOf(base), TextOf(name), buffer);
  FreeFunctionBuffer(const_cast<char*>(TextOf(base)));
  SetBufferText(slot, buffer);
}


// The search of the latest successful "ls": part of the run's state, closed at its end.
ListingCursor& gLsCursor = gRun.listing;

void ForgetCursor() {
  platform::FindClose(gLsCursor.handle);
  gLsCursor.handle = nullptr;
}

// The kept search goes on when its directory is unchanged, or changed only by the
// program's own moves (the entry numbers then shift by the entries added or removed
// before the kept one).
bool ResumeCursor(const TextSpan& pattern, uint32_t wanted) {
  if (gLsCursor.handle == nullptr || pattern.length != gLsCursor.patternLength ||
      std::memcmp(pattern.text, gLsCursor.pattern, pattern.length) != 0) {
    return false;
  }
  uint32_t rank = gLsCursor.reached;
  bool gone = false;
  if (!platform::FindCatchUp(gLsCursor.handle, &rank, &gone)) return false;
  gLsCursor.reached = rank;
  return gone ? wanted > rank : wanted >= rank;
}

void KeepCursor(const TextSpan& pattern, platform::DirSearch* handle, uint32_t reached,
                const platform::FindRecord& entry) {
  if (handle != gLsCursor.handle) ForgetCursor();
  if (pattern.length >= sizeof gLsCursor.pattern) {
    platform::FindClose(handle);
    return;
  }
  std::memcpy(gLsCursor.pattern, pattern.text, pattern.length);
  gLsCursor.patternLength = pattern.length;
  gLsCursor.handle = handle;
  gLsCursor.reached = reached;
  gLsCursor.entry = entry;
}

}  // namespace

MAILSIFT_HANDLER(CmdAcct) {
  TextSpan spec;
  StoreSpecArgument(record, &spec);
  std::memset(gRun.substrBuffer, 0, sizeof gRun.substrBuffer);
  std::memcpy(gRun.substrBuffer, gRun.rootPath, std::strlen(gRun.rootPath) + 1);
  if (!ResolveStorePath(gRun.substrBuffer, kSubstrCapacity, spec.text)) {
    SetErrorHint(LookupFailureHint(gRun.rootPath, spec.text));
    RaiseScriptError(ErrVariableNotFound, spec.text, spec.length);
  }
  FreeFunctionBuffer(spec.text);
  SetBufferText(slot, gRun.substrBuffer);
  return 0;
}

MAILSIFT_HANDLER(CmdMvmsg) {
  if (platform::DryRunActive()) {
    uint32_t offset = static_cast<uint32_t>(record->text - gRun.script);
    SetMovePlace(ScriptShownName(), LocateInText(gRun.script, gRun.scriptLength, offset).line);
  }
  RunOnThreeTexts(record, slot, MoveCommandWork());
  RecheckMessageHeaders();  // the moved message's old path is gone
  if (slot->value != 0) CountMoved();
  return 0;
}

// A pending index is written before the search reads it.
static int SearchFieldText(const char* path, const char* field, const char* text) {
  FlushDueIndexes();
  FlushIndexAt(path);
  RecheckMessageHeaders();
  return FindFieldText(path, field, text);
}

MAILSIFT_HANDLER(CmdParse) {
  RunOnThreeTexts(record, slot, SearchFieldText);
  return 0;
}

MAILSIFT_HANDLER(CmdOpath) {
  ComposeInto(record, slot, gRun.opathBuffer);
  return 0;
}

MAILSIFT_HANDLER(CmdIpath) {
  ComposeInto(record, slot, gRun.ipathBuffer);
  return 0;
}

MAILSIFT_HANDLER(CmdLs) {
  platform::FindRecord* found = &gRun.findBuffer;
  std::memset(found, 0, sizeof *found);
  uint32_t n = EntryNumberArgument(record, 1);
  uint32_t wanted = n > 1 ? n : 1;
  FlushDueIndexes();  // a deferred index write waits at most a second
  RecheckMessageHeaders();
  TextSpan pattern;
  TextArgument(record, 0, 0, &pattern);

  // Walking to entry n costs n steps; a script that counts n up goes on from the entry
  // it had, as long as the directory is unchanged (the walk would give the same entries).
  // The listing walked may be as old as the round's look at the folder: a walk's end is
  // confirmed by a look now, and walked again when the folder changed since.
  uint32_t reached = 0;
  platform::DirSearch* handle = nullptr;
  uint32_t code = platform::kOk;
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool resumed = attempt == 0 && ResumeCursor(pattern, wanted);
    if (resumed) {
      handle = gLsCursor.handle;
      reached = gLsCursor.reached;
      *found = gLsCursor.entry;
    } else {
      ForgetCursor();
      // Only the name is given to the script: no size is looked up.
      code = platform::FindFirst(pattern.text, platform::kAttrFiles | platform::kAttrNameOnly,
                                 &handle, found);
      reached = 1;
    }
    const char* context = "@lsfindfirst";
    if (code == platform::kOk) {
      context = "@lsfindnext";
      for (; reached < wanted; ++reached) {
        code = platform::FindNext(handle, found);
        if (code != platform::kOk) break;
      }
    }
    if (code == platform::kNoMoreFiles && attempt == 0) {
      platform::NewFolderRound();
      if (handle != nullptr && platform::FindStillCurrent(handle)) {
        std::memset(found, 0, sizeof *found);
        break;
      }
      if (handle == gLsCursor.handle) gLsCursor.handle = nullptr;
      platform::FindClose(handle);
      handle = nullptr;
      code = platform::kOk;
      continue;
    }
    if (code != platform::kOk) {
      if (code != platform::kNoMoreFiles) ReportSystemError(context, code);
      std::memset(found, 0, sizeof *found);
    }
    break;
  }
  if (code == platform::kOk) {
    KeepCursor(pattern, handle, reached, *found);
  } else {
    if (handle == gLsCursor.handle) gLsCursor.handle = nullptr;
    platform::FindClose(handle);
  }
  FreeFunctionBuffer(pattern.text);
  SetBufferText(slot, found->name);
  return 0;
}
