// The extension commands that test a message the way mail filters do beyond its header
// text: "address", "age", "msgdate", "size" and "seen". Like the other extension
// commands they come after the script's own functions. Each reads the message's header
// through the kept header section, so many tests of one message read it once.
#include "commands/message_commands.h"

#include <cstring>
#include <string>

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

struct MessageTestState {
  bool clockFixed = false;
  int64_t clock = 0;     // "--now", seconds since 1970 UTC
  std::string seenPath;  // "--seen"
  SeenList seen;
  // The addresses of the last fields parsed, for the headers they came from.
  ParsedField parsed[kParsedFields];
  int nextParsed = 0;
  uint64_t dateGeneration = 0;  // the header whose date `date` is
  MessageDate date{};
  std::string addressText;  // "address"
  std::string key;          // a message's key for "seen"
};

MessageTestState gTests;

std::string_view View(const TextSpan& span) { return std::string_view(span.text, span.length); }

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
  EvaluateArgument(record, n, &v);
  if (v.type == Name) ResolveName(&v);
  if (IsText(v.type)) RaiseScriptError(ErrCannotBeString, record->text, record->length);
  return IsNumeric(v.type) ? static_cast<uint32_t>(v.value) : 0;
}

// The kept header of the file, or nullptr after printing that it is not found.
const MessageHeader* HeaderOf(const char* path) {
  const MessageHeader* header = ReadMessageHeader(path);
  if (header == nullptr) {
    PrintPair(path, "not found\n");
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
  for (const MessageHeader::Field& f : header.fields) {
    if (FieldNamed(header, f, field)) ParseAddressList(FieldValue(header, f), &p.list);
  }
  p.generation = header.generation;
  p.field.assign(field);
  return p.list;
}

// The message's date: its first Date field, or the file's modification time in UTC.
MessageDate DateOf(const MessageHeader& header) {
  if (gTests.dateGeneration == header.generation) return gTests.date;
  gTests.dateGeneration = header.generation;
  MessageDate& date = gTests.date;
  date = MessageDate{};
  for (const MessageHeader::Field& f : header.fields) {
    if (FieldNamed(header, f, "Date")) {
      if (ParseMessageDate(FieldValue(header, f), &date)) return date;
      break;
    }
  }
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
  for (const MessageHeader::Field& f : header.fields) {
    if (FieldNamed(header, f, name)) return FieldValue(header, f);
  }
  return {};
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

uint32_t LoadSeenFile() {
  gTests.seen.Clear();
  if (gTests.seenPath.empty()) return platform::kOk;
  return gTests.seen.Open(gTests.seenPath.c_str());
}

// Generations count on across runs, so nothing parsed in one run is taken for another's.
void ForgetParsedFields() {
  for (ParsedField& p : gTests.parsed) p = ParsedField{};
  gTests.dateGeneration = 0;
}

void BeginMessageTests() {
  ForgetParsedFields();
  ForgetMessageHeaders();
}

void EndMessageTests() {
  if (uint32_t code = gTests.seen.Save()) ReportSystemError(gTests.seen.path().c_str(), code);
  gTests.seen.Clear();
  ForgetParsedFields();
  ForgetMessageHeaders();
}

MAILSIFT_HANDLER(CmdAddress) {
  TextSpan spans[3];
  TextArgument(record, 0, 1, &spans[0]);
  TextArgument(record, 1, 1, &spans[1]);
  TextArgument(record, 2, 1, &spans[2]);
  uint32_t n = NumberArgument(record, 3);
  std::string_view part = View(spans[2]);
  enum class Part { All, Local, Domain, Name } which;
  if (SameWord(part, "all")) {
    which = Part::All;
  } else if (SameWord(part, "local")) {
    which = Part::Local;
  } else if (SameWord(part, "domain")) {
    which = Part::Domain;
  } else if (SameWord(part, "name")) {
    which = Part::Name;
  } else {
    ReportArgumentMissing("address part must be all, local, domain or name", spans[2].text, spans[2].length);
  }
  std::string& out = gTests.addressText;
  out.clear();
  if (const MessageHeader* header = HeaderOf(spans[0].text)) {
    const AddressList& list = AddressesOf(*header, View(spans[1]));
    uint32_t wanted = n > 1 ? n : 1;
    if (wanted <= list.addresses.size()) {
      const MailAddress& a = list.addresses[wanted - 1];
      switch (which) {
        case Part::All:
          FormatAddress(list, a, &out);
          break;
        case Part::Local:
          out.assign(list.Local(a));
          break;
        case Part::Domain:
          out.assign(list.Domain(a));
          for (char& c : out) c = platform::FoldCase(c);
          break;
        case Part::Name:
          out.assign(list.Name(a));
          break;
      }
    }
  }
  FreeFunctionBuffer(spans[0].text);
  CutToCapacity(&out);
  SetResultText(slot, out);
  return 0;
}

MAILSIFT_HANDLER(CmdMsgdate) {
  TextSpan spans[2];
  TextArgument(record, 0, 1, &spans[0]);
  TextArgument(record, 1, 1, &spans[1]);
  std::string_view part = View(spans[1]);
  static const char* const kParts[] = {"year", "month", "day", "weekday", "hour", "minute", "days"};
  int which = -1;
  for (int i = 0; i < 7; ++i) {
    if (SameWord(part, kParts[i])) which = i;
  }
  if (which < 0) {
    ReportArgumentMissing("date part must be year, month, day, weekday, hour, minute or days", spans[1].text,
                          spans[1].length);
  }
  int64_t result = 0;
  if (const MessageHeader* header = HeaderOf(spans[0].text)) {
    MessageDate d = DateOf(*header);
    const int64_t parts[] = {d.year, d.month, d.day, d.weekday, d.hour, d.minute, EpochDays(d.epochSeconds)};
    result = parts[which];
  }
  FreeFunctionBuffer(spans[0].text);
  SetNumber(slot, Number, Clamped(result));
  return 0;
}

MAILSIFT_HANDLER(CmdAge) {
  TextSpan file;
  TextArgument(record, 0, 1, &file);
  int64_t days = 0;
  if (const MessageHeader* header = HeaderOf(file.text)) {
    int64_t now = gTests.clockFixed ? gTests.clock : platform::UnixSeconds();
    int64_t elapsed = now - DateOf(*header).epochSeconds;
    days = elapsed >= 0 ? elapsed / 86400 : -((-elapsed) / 86400);
  }
  FreeFunctionBuffer(file.text);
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
