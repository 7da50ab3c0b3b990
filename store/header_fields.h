// The header section of a message file, field by field: folded lines unfolded, field
// names matched without regard to ASCII case. Only the header is read, up to the first
// empty line, so a message of any size costs its header only.
#pragma once
#include <string_view>

#include "store/message_header.h"

// Called with the unfolded value of a field (its text after the colon, leading blanks
// dropped, line ends removed, the blanks that begin continuation lines kept); returning
// true ends the search.
using HeaderFieldVisitor = bool (*)(std::string_view value, void* context);

// Visits every field of the message file at path (up to a zero byte in it) named field
// ("Subject" or "Subject:"), in the order they stand, until the visitor returns true. 1
// when it did, 0 otherwise.
// A file that cannot be opened prints "<path> - not found" and an empty line, and gives 0.
// A field's value is whole however many lines it is folded over and however long they
// are, up to kLongestFieldValue bytes: a longer value counts with its first bytes only, so
// a field costs at most that much memory.
int VisitHeaderFields(std::string_view path, std::string_view field, HeaderFieldVisitor visit, void* context);

// The same with the field's name made ready for lookups (without the colon).
int VisitHeaderFields(std::string_view path, const FieldNameKey& field, HeaderFieldVisitor visit, void* context);

constexpr size_t kLongestFieldValue = 1024 * 1024;
