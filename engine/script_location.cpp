// The line index of the script text, made at the first position asked for, and the name
// the located lines show.
#include "engine/script_location.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct LineIndex {
  const char* text = nullptr;
  uint32_t length = 0;
  std::vector<uint32_t> starts;  // the offset of every line's first byte, ascending
};

LineIndex gLines;
std::string gShownName = "script";

void CountLines(const char* text, uint32_t length) {
  gLines.text = text;
  gLines.length = length;
  gLines.starts.assign(1, 0);
  for (const char* p = text; (p = static_cast<const char*>(std::memchr(p, '\n', text + length - p))) != nullptr;) {
    ++p;
    gLines.starts.push_back(static_cast<uint32_t>(p - text));
  }
}

}  // namespace

ScriptLocation LocateInText(const char* text, uint32_t length, uint32_t offset) {
  if (gLines.starts.empty() || gLines.text != text || gLines.length != length) CountLines(text, length);
  if (offset > length) offset = length;
  auto after = std::upper_bound(gLines.starts.begin(), gLines.starts.end(), offset);
  uint32_t line = static_cast<uint32_t>(after - gLines.starts.begin());
  return ScriptLocation{line, offset - gLines.starts[line - 1] + 1};
}

void ForgetScriptLines() { gLines.starts.clear(); }

void SetScriptShownName(const char* name) { gShownName = name; }

const char* ScriptShownName() { return gShownName.c_str(); }
