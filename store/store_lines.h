// Whole lines of store files, seen as views into the one buffer that holds the file.
// A line keeps its line end ("\n" or "\r\n"); only the last line of a file may lack one.
// Nothing here allocates per line, so a large "folder.bag" is split without copying.
#pragma once
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

constexpr char kFieldSeparator = static_cast<char>(0xDE);

// The line that starts at pos: up to and including the next '\n', or to the end.
inline std::string_view LineAt(std::string_view text, size_t pos) {
  const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
  size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) + 1 : text.size();
  return text.substr(pos, end - pos);
}

// Calls visit(line) for every line of text, in order.
template <class Visit>
void ForEachLine(std::string_view text, Visit visit) {
  for (size_t pos = 0; pos < text.size();) {
    std::string_view line = LineAt(text, pos);
    visit(line);
    pos += line.size();
  }
}

// The line without its line end.
std::string_view LineBody(std::string_view line);

// The line end the text's lines use ("\r\n" or "\n", from its first ended line), or
// fallback when no line of it has one.
std::string_view LineEndOf(std::string_view text, std::string_view fallback);

// Appends whole lines to text; a last line of text without a line end first gets the
// end the text's other lines use (else lineEnd), so the appended line never joins it.
void AppendLines(std::string& text, std::string_view lines, std::string_view lineEnd);

// True when some line of an index begins with '0' (a marked record).
bool HoldsMarkedRecord(std::string_view text);
