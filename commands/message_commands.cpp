// The extension commands that test a message the way mail filters do beyond its header
// text: "address", "age", "msgdate", "size" and "seen". Like the other extension
// commands they come after the script's own functions. Each reads the message's header
// through the kept header section, so many tests of one message read it once.
#include "commands/message_commands.h"

#include <cstring>
#include <string>

#include "commands/argument_memo.h"
#include "commands/handlers.h"
#include "commands/text_argument.h"
#include "engine/arena.h"
#include "engine/run_state.h"
#include "engine/script_error.h"
#include "platform/ascii_case.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/system_error.h"
#include "store/address_list.h"
#include "store/message_date.h"
#include "store/message_header.h"
#include "store/seen_list.h"
#include "store/work_progress.h"
#include "values/arguments.h"
#include "values/names.h"

namespace {

constexpr size_t kAddressTextCapacity = 1024;  // 1023 bytes of text

constexpr int kParsedFields = 4;  // From, To, Cc, Reply-To of one message

struct ParsedField {
  uint64_t generation = 0;  // of the header the field was parsed from; 0: none
  std::string field;
  AddressList list;
};

enum class AddressPart { All, Local, Domain, Name };

// What address()'s field name and part give.
struct AddressTest {
  std::string field;  // as written
  AddressPart part;
};

struct MessageTestState {
  bool clockFixed = false;
  int64_t clock = 0;     // "--now", seconds since 1970 UTC
  std::string seenPath;  // "--seen"
  SeenList seen;
  bool seenSaveFailed = false;  // the last run's save of it failed
  // The addresses of the last fields parsed, for the headers they came from.
  ParsedField parsed[kParsedFields];
  int nextParsed = 0;
  uint64_t dateGeneration = 0;  // the header whose date `date` is
  MessageDate date{};
  std::string addressText;  // "address"
  // What the quoted field names and parts of address() statements, and the quoted parts
  // of msgdate() statements, give, by statement; addressTest for one that cannot be kept.
  ArgumentMemo<AddressTest> addressTests;
  ArgumentMemo<int> dateParts;
  AddressTest addressTest;
  std::string key;          // a message's key for "seen"
};

MessageTestState gTests;

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (platform::FoldCase(a[i]) != platform::FoldCase(b[i])) return false;
  }
  return true;
}

// Argument n as a number; a text is refused.
uint32_t NumberArgument(CommandRecord* record, uint32_t n) {
  ScriptValue v;
  EvaluateResolved(record, n, &v);
  if (IsText(v.type)) RaiseScriptError(ErrCannotBeString, record->text, record->length);
  return IsNumeric(v.type) ? static_cast<uint32_t>(v.value) : 0;
}

// The kept header of the file, or nullptr after printing that it is not found.
const MessageHeader* HeaderOf(std::string_view path) {
  const MessageHeader* header = ReadMessageHeader(path);
  if (header == nullptr) {
    PrintPair(std::string(path).c_str(), "not found\n");
  } else {
    CountScanned();
  }
  return header;
}

// A field name as the script writes it: "From" or "From:".
std::string_view FieldName(std::string_view field) {
  if (!field.empty() && field.back() == ':') field.remove_suffix(1);
  return field;
}

const AddressList& AddressesOf(const MessageHeader& header, std::string_view field) {
  field = FieldName(field);
  for (ParsedField& p : gTests.parsed) {
    if (p.generation == header.generation && SameWord(p.field, field)) return p.list;
  }
  ParsedField& p = gTests.parsed[gTests.nextParsed];
  gTests.nextParsed = (gTests.nextParsed + 1) % kParsedFields;
  p.list.addresses.clear();
  p.list.pool.clear();
  const FieldNameKey key = MakeFieldNameKey(field);
  for (size_t i = NextField(header, key); i < header.fields.size(); i = NextField(header, key, i + 1)) {
    ParseAddressList(FieldValue(header, header.fields[i]), &p.list);
  }
  p.generation = header.generation;
  p.field.assign(field);
  return p.list;
}

// The message's date: its first Date field, or the file's modification time in UTC.
const MessageDate& DateOf(const MessageHeader& header) {
  if (gTests.dateGeneration == header.generation) return gTests.date;
  gTests.dateGeneration = header.generation;
  MessageDate& date = gTests.date;
  date = MessageDate{};
  size_t first = NextField(header, MakeFieldNameKey("Date"));
  if (first < header.fields.size() && ParseMessageDate(FieldValue(header, header.fields[first]), &date)) return date;
  int64_t ns = MessageHeaderStamp(header).modified;
  DateOfEpoch(ns >= 0 ? ns / 1000000000 : -((-ns + 999999999) / 1000000000), &date);
  return date;
}

int32_t Clamped(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

void SetResultText(ScriptValue* slot, const std::string& text) {
  SetText(slot, PlainText, text.data(), static_cast<uint32_t>(text.size()));
}

// Cuts text to at most the buffer's bytes, between whole UTF-8 characters.
void CutToCapacity(std::string* text) {
  size_t n = text->size();
  if (n <= kAddressTextCapacity - 1) return;
  n = kAddressTextCapacity - 1;
  while (n > 0 && (static_cast<unsigned char>((*text)[n]) & 0xC0) == 0x80) --n;
  text->resize(n);
}

std::string_view FirstValue(const MessageHeader& header, std::string_view name) {
  size_t i = NextField(header, MakeFieldNameKey(name));
  return i < header.fields.size() ? FieldValue(header, header.fields[i]) : std::string_view();
}

// The Message-ID without blanks; without one, the Date, From and Subject values.
void KeyOf(const MessageHeader& header, std::string* key) {
  key->clear();
  std::string_view id = FirstValue(header, "Message-ID");
  for (char c : id) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') key->push_back(c);
  }
  if (!key->empty()) {
    key->insert(0, "I");
    return;
  }
  key->append("D").append(FirstValue(header, "Date"));
  key->append("\nF").append(FirstValue(header, "From"));
  key->append("\nS").append(FirstValue(header, "Subject"));
}

}  // namespace

bool SetRunClock(const char* text) {
  int64_t seconds = 0;
  if (!ParseIsoMoment(text, &seconds)) return false;
  gTests.clockFixed = true;
  gTests.clock = seconds;
  return true;
}

void SetSeenFile(const char* path) { gTests.seenPath = path != nullptr ? path : ""; }

bool SeenSaveFailed() { return gTests.seenSaveFailed; }

uint32_t LoadSeenFile() {
  gTests.seen.Clear();
  gTests.seenSaveFailed = false;
  if (gTests.seenPath.empty()) return platform::kOk;
  return gTests.seen.Open(gTests.seenPath.c_str());
}

// Generations count on across runs, so nothing parsed in one run is taken for another's.
void ForgetParsedFields() {
  for (ParsedField& p : gTests.parsed) p = ParsedField{};
  gTests.dateGeneration = 0;
}

void BeginMessageTests() {
  gTests.addressTests.Clear();
  gTests.dateParts.Clear();
  ForgetParsedFields();
  ForgetMessageHeaders();
}

void EndMessageTests() {
  gTests.addressTests.Clear();
  gTests.dateParts.Clear();
  if (uint32_t code = gTests.seen.Save()) {
    gTests.seenSaveFailed = true;
    ReportSystemError(gTests.seen.path().c_str(), code);
  }
  gTests.seen.Clear();
  ForgetParsedFields();
  ForgetMessageHeaders();
}

MAILSIFT_HANDLER(CmdAddress) {
  uint32_t mark = TextArgumentsMark();
  std::string_view path = PathArgumentView(record, 0);
  // A quoted field name and part are read once for the statement.
  const AddressTest* test = gTests.addressTests.Find(record, 1, 3);
  if (test == nullptr) {
    std::string_view field = TextArgumentView(record, 1);
    std::string_view part = TextArgumentView(record, 2);
    AddressPart which;
    if (SameWord(part, "all")) {
      which = AddressPart::All;
    } else if (SameWord(part, "local")) {
      which = AddressPart::Local;
    } else if (SameWord(part, "domain")) {
      which = AddressPart::Domain;
    } else if (SameWord(part, "name")) {
      which = AddressPart::Name;
    } else {
      ReportArgumentMissing("address part must be all, local, domain or name", part.data(),
                            static_cast<uint32_t>(part.size()));
    }
    AddressTest* kept = gTests.addressTests.Keep(record, 1, 3);
    AddressTest& t = kept != nullptr ? *kept : gTests.addressTest;
    t.field.assign(field);
    t.part = which;
    test = &t;
  }
  uint32_t n = NumberArgument(record, 3);
  // The arguments may be this command's last result: the result is written once they are read.
  const MessageHeader* header = HeaderOf(path);
  const AddressList* list = header != nullptr ? &AddressesOf(*header, test->field) : nullptr;
  ReleaseTextArguments(mark);
  std::string& out = gTests.addressText;
  out.clear();
  if (list != nullptr) {
    uint32_t wanted = n > 1 ? n : 1;
    if (wanted <= list->addresses.size()) {
      const MailAddress& a = list->addresses[wanted - 1];
      switch (test->part) {
        case AddressPart::All:
          FormatAddress(*list, a, &out);
          break;
        case AddressPart::Local:
          out.assign(list->Local(a));
          break;
        case AddressPart::Domain:
          out.assign(list->Domain(a));
          for (char& c : out) c = platform::FoldCase(c);
          break;
        case AddressPart::Name:
          out.assign(list->Name(a));
          break;
      }
    }
  }
  CutToCapacity(&out);
  SetResultText(slot, out);
  return 0;
}

MAILSIFT_HANDLER(CmdMsgdate) {
  uint32_t mark = TextArgumentsMark();
  // A quoted part is read once for the statement.
  const int* kept = gTests.dateParts.Find(record, 1, 2);
  std::string_view path = PathArgumentView(record, 0, kept != nullptr && record->argCount == 2);
  int which = -1;
  if (kept != nullptr) {
    which = *kept;
  } else {
    std::string_view part = TextArgumentView(record, 1);
    static const char* const kParts[] = {"year", "month", "day", "weekday", "hour", "minute", "days"};
    for (int i = 0; i < 7 && which < 0; ++i) {
      if (SameWord(part, kParts[i])) which = i;
    }
    if (which < 0) {
      ReportArgumentMissing("date part must be year, month, day, weekday, hour, minute or days", part.data(),
                            static_cast<uint32_t>(part.size()));
    }
    if (int* keep = gTests.dateParts.Keep(record, 1, 2)) *keep = which;
  }
  int64_t result = 0;
  if (const MessageHeader* header = HeaderOf(path)) {
    const MessageDate& d = DateOf(*header);
    const int parts[] = {d.year, d.month, d.day, d.weekday, d.hour, d.minute};
    result = which < 6 ? parts[which] : EpochDays(d.epochSeconds);  // the days only when asked for
  }
  ReleaseTextArguments(mark);
  SetNumber(slot, Number, Clamped(result));
  return 0;
}

MAILSIFT_HANDLER(CmdAge) {
  uint32_t mark = TextArgumentsMark();
  std::string_view path = PathArgumentView(record, 0);
  int64_t days = 0;
  if (const MessageHeader* header = HeaderOf(path)) {
    int64_t now = gTests.clockFixed ? gTests.clock : platform::UnixSeconds();
    int64_t elapsed = now - DateOf(*header).epochSeconds;
    days = elapsed >= 0 ? elapsed / 86400 : -((-elapsed) / 86400);
  }
  ReleaseTextArguments(mark);
  SetNumber(slot, Number, Clamped(days));
  return 0;
}

MAILSIFT_HANDLER(CmdSize) {
  TextSpan file;
  TextArgument(record, 0, 1, &file);
  platform::FileStamp stamp = platform::StampOf(file.text);
  int64_t size = 0;
  if (stamp.exists && stamp.regular) {
    size = static_cast<int64_t>(stamp.size);
  } else {
    PrintPair(file.text, "not found\n");
  }
  FreeFunctionBuffer(file.text);
  SetNumber(slot, Number, Clamped(size));
  return 0;
}

MAILSIFT_HANDLER(CmdSeen) {
  TextSpan file;
  TextArgument(record, 0, 1, &file);
  bool seen = false;
  if (const MessageHeader* header = HeaderOf(file.text)) {
    KeyOf(*header, &gTests.key);
    seen = gTests.seen.TestAndAdd(gTests.key);
  }
  FreeFunctionBuffer(file.text);
  SetNumber(slot, Truth, seen ? 1 : 0);
  return 0;
}
