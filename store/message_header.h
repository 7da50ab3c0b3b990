// A message file's header section read once and kept while the file stays as it was (same
// device, inode, size and times): the bytes read from the file's start, the header
// section's end among them, and its fields unfolded, so that many tests of one message
// read it once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_identity.h"

// The header section kept of a message longer than this is its first bytes only.
constexpr size_t kHeaderSectionLimit = 1024 * 1024;

struct MessageHeader {
  std::string path;
  platform::FileStamp stamp;  // taken lazily: read it through MessageHeaderStamp
  std::string bytes;        // the file's first bytes, as read: the header section, maybe more
  size_t headerEnd = 0;     // the header section's length in bytes, its closing empty line included
  bool wholeHeader = true;  // false: the section runs past kHeaderSectionLimit, cut there
  bool readFailed = false;  // a read failed after `bytes`: they are all there is (not kept)
  bool wholeFile = false;   // `bytes` are the whole file as it was read
  struct Field {
    uint32_t nameAt, nameLength;
    uint32_t valueAt, valueLength;
    bool unfolded;  // the value lies in `folded`, not in `bytes`
    uint64_t nameHead;  // the name's first 8 bytes with ASCII letters folded (FieldNameKey)
    uint32_t nextInSlot;  // the next field whose name falls in the same slot of byName
  };
  std::vector<Field> fields;
  // The fields by name: for each slot, the first field whose folded name falls in it, the
  // others following it by nextInSlot in the order they stand (kNoField ends them).
  static constexpr uint32_t kNameSlots = 32;
  static constexpr uint32_t kNoField = UINT32_MAX;
  uint32_t byName[kNameSlots] = {};
  std::string folded;       // the unfolded values of fields written over several lines
  size_t longestValue = 0;  // of the unfolded values
  uint64_t generation = 0;  // new for every reading
};

// The header of the regular file at path, from the cache when the file is unchanged;
// nullptr when it cannot be opened or is no regular file (nothing is printed). path is
// taken up to its first zero byte, as the system calls take a file name.
const MessageHeader* ReadMessageHeader(std::string_view path);

// The same when it is kept already (and the file unchanged), nullptr otherwise: for a
// reader that reads the file itself as fast as the cache would.
const MessageHeader* KeptMessageHeader(std::string_view path);

// The stamp of the file header was read from (its times included), taken from the file
// read when it was not yet.
platform::FileStamp MessageHeaderStamp(const MessageHeader& header);

// The value of field i: its text after the colon, blanks after the colon dropped, line
// ends of a folded field removed and the blanks beginning its continuation lines kept.
std::string_view FieldValue(const MessageHeader& header, const MessageHeader::Field& field);
// Whether field's name is name ("Subject", without the colon), ASCII letter case ignored.
bool FieldNamed(const MessageHeader& header, const MessageHeader::Field& field, std::string_view name);

// A field name ready for many lookups: its length and first bytes folded once, so that a
// field of another name is passed over by two comparisons.
struct FieldNameKey {
  std::string_view name;
  uint64_t head;
};
FieldNameKey MakeFieldNameKey(std::string_view name);
// The index of the first field from `from` on named key's name (as FieldNamed compares);
// header.fields.size() when there is none.
size_t NextField(const MessageHeader& header, const FieldNameKey& key, size_t from = 0);

// The run changed files (a move, a shell command): every kept header is checked against
// its file again before it is used.
void RecheckMessageHeaders();
// Forgets every kept header (at a run's end).
void ForgetMessageHeaders();
