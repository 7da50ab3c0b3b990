// Text in a named character set converted to UTF-8 by the C library's iconv, for the
// character sets the program has no table of its own for.
#pragma once
#include <string>
#include <string_view>

namespace platform {

// Appends the UTF-8 form of bytes, written in charset, to out. False, and out as it was,
// when the library does not know the character set or the bytes are not valid in it.
// Each character set is opened once and kept until the process ends.
bool ConvertToUtf8(std::string_view charset, std::string_view bytes, std::string* out);

// The same, but bytes that end inside a character are no fault: their last *incomplete
// bytes (0 when none) are left unconverted, for the caller to join with what follows.
bool ConvertToUtf8Prefix(std::string_view charset, std::string_view bytes, std::string* out, size_t* incomplete);

// The same for a text that must come out whole: a byte not valid in the character set,
// and a character cut off at the end, come out as U+FFFD. False only for a character set
// the library does not know.
bool ConvertToUtf8Replacing(std::string_view charset, std::string_view bytes, std::string* out);

}  // namespace platform
