// The extension commands that read mail the way mail filters do and ask the store what it
// holds: "header", "headertext", "folders", "accounts", "records" and "unread". They are
// looked up only after the script's own functions (see DispatchUserFunction), so a script
// that declares a function of one of these names keeps calling its own.
// Text results live in this file's buffers, overwritten by the same command's next call.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands/argument_memo.h"
#include "commands/handlers.h"
#include "commands/text_argument.h"
#include "engine/arena.h"
#include "engine/error_location.h"
#include "engine/run_state.h"
#include "engine/script_error.h"
#include "platform/system_error.h"
#include "store/account_lookup.h"
#include "store/encoded_words.h"
#include "store/folder_counts.h"
#include "store/header_fields.h"
#include "store/header_pattern.h"
#include "store/lookup_hint.h"
#include "store/store_listing.h"
#include "values/arguments.h"
#include "values/names.h"

namespace {

constexpr size_t kHeaderTextCapacity = 1024;  // 1023 bytes and a zero byte
constexpr size_t kStoreNameCapacity = 1024;

// A listing of the store that a loop over n walks once: it is made afresh for n of 1 (or
// 0), for an n that does not go up, and for another spec or root; otherwise the next
// entry comes from the listing made for the previous one.
struct StoreListing {
  std::string key;  // root and spec the listing was made for
  uint32_t lastN = 0;
  std::vector<std::string> entries;
};

// What header()'s field name and pattern give.
struct HeaderTest {
  std::string field;  // without its colon
  FieldNameKey key;   // of field
  const HeaderPattern* pattern;
  uint64_t patternsFreed;  // PatternsFreed() when pattern was found
};

struct MailCommandState {
  char headerText[kHeaderTextCapacity];  // "headertext"
  char folderPath[kStoreNameCapacity];   // "folders"
  char accountName[kStoreNameCapacity];  // "accounts"
  char patternMessage[320];              // the line of a pattern that does not compile
  char madePath[kMadePathCapacity];      // "mkfolder"
  std::string decoded;                   // a header value with its encoded words decoded
  // What the quoted field names and patterns of header() statements give, by statement;
  // headerTest for one that cannot be kept.
  ArgumentMemo<HeaderTest> headerTests;
  HeaderTest headerTest;
  StoreListing folders;
  StoreListing accounts;
};

MailCommandState gMail;

// A text argument as a view of its span.
std::string_view View(const TextSpan& span) { return std::string_view(span.text, span.length); }


// value with its encoded words decoded; value itself when it holds none.
std::string_view DecodedValue(std::string_view value) {
  if (value.find("=?") == std::string_view::npos) return value;
  gMail.decoded.clear();
  DecodeEncodedWords(value, &gMail.decoded);
  return gMail.decoded;
}

bool ValueMatches(std::string_view value, void* pattern) {
  return PatternMatches(static_cast<const HeaderPattern*>(pattern), DecodedValue(value));
}

// Copies the first value into the "headertext" buffer, cut to whole UTF-8 characters.
bool KeepValue(std::string_view value, void*) {
  std::string_view text = DecodedValue(value);
  size_t n = text.size();
  if (n > kHeaderTextCapacity - 1) {
    n = kHeaderTextCapacity - 1;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  if (n > 0) std::memcpy(gMail.headerText, text.data(), n);
  gMail.headerText[n] = '\0';
  return true;
}

// The entry n (from 1; 0 gives the first too) of the listing for key, made by list when
// the listing cannot go on from the previous call; nullptr past the end.
template <class List>
const std::string* ListingEntry(StoreListing* listing, const std::string& key, uint32_t n, List list) {
  uint32_t wanted = n > 1 ? n : 1;
  if (wanted == 1 || wanted <= listing->lastN || listing->key != key) {
    listing->entries.clear();
    list(&listing->entries);
    listing->key = key;
  }
  listing->lastN = wanted;
  return wanted <= listing->entries.size() ? &listing->entries[wanted - 1] : nullptr;
}

void CopyCut(char* buffer, size_t capacity, std::string_view text) {
  size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  if (n > 0) std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// "records" and "unread": one of a folder's two counts, as a Number.
void CountRecords(CommandRecord* record, ScriptValue* slot, const char* context, bool marked) {
  TextSpan folder;
  TextArgument(record, 0, 1, &folder);
  uint32_t records = 0;
  uint32_t unread = 0;
  uint32_t code = FolderRecordCounts(folder.text, &records, &unread);
  FreeFunctionBuffer(folder.text);
  if (code != 0) ReportSystemError(context, code);
  SetNumber(slot, Number, static_cast<int32_t>(marked ? unread : records));
}

}  // namespace

void ResetMailCommands() { gMail = MailCommandState{}; }

void RaisePatternError(std::string_view pattern) {
  std::snprintf(gMail.patternMessage, sizeof gMail.patternMessage, "pattern error: %s", PatternError());
  ReportArgumentMissing(gMail.patternMessage, pattern.data(), static_cast<uint32_t>(pattern.size()));
}

void SetMadePath(ScriptValue* slot, std::string_view made) {
  CopyCut(gMail.madePath, sizeof gMail.madePath, made);
  SetBufferText(slot, gMail.madePath);
}

MAILSIFT_HANDLER(CmdHeader) {
  uint32_t mark = TextArgumentsMark();
  // A quoted field name and pattern are found once for the statement.
  const HeaderTest* test = gMail.headerTests.Find(record, 1, 3);
  std::string_view path = PathArgumentView(record, 0, test != nullptr && record->argCount == 3);
  if (test == nullptr || test->patternsFreed != PatternsFreed()) {
    std::string_view field = TextArgumentView(record, 1);
    std::string_view text = TextArgumentView(record, 2);
    const HeaderPattern* pattern = FindHeaderPattern(text);
    if (pattern == nullptr) RaisePatternError(text);
    if (!field.empty() && field.back() == ':') field.remove_suffix(1);
    HeaderTest* kept = gMail.headerTests.Keep(record, 1, 3);
    HeaderTest& t = kept != nullptr ? *kept : gMail.headerTest;
    t.field.assign(field);
    t.key = MakeFieldNameKey(t.field);
    t.pattern = pattern;
    t.patternsFreed = PatternsFreed();
    test = &t;
  }
  int found = VisitHeaderFields(path, test->key, ValueMatches, const_cast<HeaderPattern*>(test->pattern));
  ReleaseTextArguments(mark);
  SetNumber(slot, Truth, found);
  return 0;
}

MAILSIFT_HANDLER(CmdHeadertext) {
  TextSpan spans[2];
  TextArgument(record, 0, 1, &spans[0]);
  TextArgument(record, 1, 1, &spans[1]);
  gMail.headerText[0] = '\0';
  VisitHeaderFields(spans[0].text, View(spans[1]), KeepValue, nullptr);
  FreeFunctionBuffer(spans[0].text);
  SetBufferText(slot, gMail.headerText);
  return 0;
}

MAILSIFT_HANDLER(CmdFolders) {
  TextSpan spec;
  StoreSpecArgument(record, &spec);
  uint32_t n = EntryNumberArgument(record, 1);
  char dir[kSubstrCapacity];
  std::memcpy(dir, gRun.rootPath, std::strlen(gRun.rootPath) + 1);
  if (!ResolveStorePath(dir, sizeof dir, spec.text)) {
    SetErrorHint(LookupFailureHint(gRun.rootPath, spec.text));
    RaiseScriptError(ErrVariableNotFound, spec.text, spec.length);
  }
  // The names as "acct" takes them back: the account path as given, without its optional first backslash.
  std::string_view prefix = View(spec);
  if (!prefix.empty() && prefix[0] == '\\') prefix.remove_prefix(1);
  std::string key = std::string(dir) + '\n' + std::string(prefix);
  const std::string* path = ListingEntry(&gMail.folders, key, n, [&](std::vector<std::string>* entries) {
    ListFolderPaths(dir, entries);
    for (std::string& e : *entries) e.insert(0, std::string(prefix) + '\\');
  });
  FreeFunctionBuffer(spec.text);
  CopyCut(gMail.folderPath, sizeof gMail.folderPath, path ? std::string_view(*path) : std::string_view());
  SetBufferText(slot, gMail.folderPath);
  return 0;
}

MAILSIFT_HANDLER(CmdAccounts) {
  uint32_t n = EntryNumberArgument(record, 0);
  const std::string* name = ListingEntry(&gMail.accounts, gRun.rootPath, n, [](std::vector<std::string>* entries) {
    ListAccountNames(gRun.rootPath, entries);
  });
  CopyCut(gMail.accountName, sizeof gMail.accountName, name ? std::string_view(*name) : std::string_view());
  SetBufferText(slot, gMail.accountName);
  return 0;
}

MAILSIFT_HANDLER(CmdRecords) {
  CountRecords(record, slot, "@records", false);
  return 0;
}

MAILSIFT_HANDLER(CmdUnread) {
  CountRecords(record, slot, "@unread", true);
  return 0;
}
