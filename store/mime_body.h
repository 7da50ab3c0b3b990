// The text of a message as body() searches it: the MIME structure walked, transfer
// encodings undone, each text part converted to UTF-8 from its character set, HTML parts
// reduced to their text, attachments and parts that are not text skipped.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// The text gathered from one message is cut at this many bytes.
constexpr size_t kLongestBodyText = 1024 * 1024;
// Parts nested deeper than this, and parts past this many in one message, are skipped.
constexpr int kDeepestBodyPart = 32;
constexpr size_t kMostBodyParts = 1000;

// Appends to text the text of every part of message (the bytes of a message file, header
// and body) that is read as text, in the order they stand, each followed by a line end;
// line ends come out as "\n". A message without MIME structure is its body as it stands.
// text never grows past kLongestBodyText bytes.
void AppendMessageText(std::string_view message, std::string* text);
