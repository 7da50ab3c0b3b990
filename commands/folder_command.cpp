// The extension command "mkfolder": makes a new, empty folder in an account or a folder
// and gives its directory path as "acct" would, or the empty text when it is refused (with
// the reason on standard error, unless the folder is there already). A script's own function of that name wins.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands/handlers.h"
#include "commands/text_argument.h"
#include "engine/arena.h"
#include "engine/run_state.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/system_error.h"
#include "store/folder_make.h"
#include "values/arguments.h"

namespace {

// The name as the notice shows it: control characters as \xNN, so the line stays one line.
std::string Shown(const char* text) {
  std::string out;
  for (const char* c = text; *c; ++c) {
    unsigned char b = static_cast<unsigned char>(*c);
    if (b < 0x20 || b == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    } else {
      out += *c;
    }
  }
  return out;
}

void SayRefused(const TextSpan& parent, const TextSpan& name, MakeFolderResult result, uint32_t code) {
  platform::TextFlush(platform::gConsole);
  std::fprintf(stderr, "mailsift: mkfolder \"%s\" in %s: %s", Shown(name.text).c_str(), Shown(parent.text).c_str(),
               MakeFolderRefusal(result));
  const char* text = code != platform::kOk ? platform::SystemErrorText(code) : nullptr;
  if (text != nullptr) {
    std::fprintf(stderr, " - %s", text);
  } else {
    std::fprintf(stderr, "\n");
  }
  std::fflush(stderr);
}

}  // namespace

MAILSIFT_HANDLER(CmdMkfolder) {
  TextSpan parent;
  TextSpan name;
  StoreSpecArgument(record, &parent);
  TextArgument(record, 1, 1, &name);
  std::string made;
  uint32_t code = platform::kOk;
  // Both texts end at a zero byte, as every store command reads them.
  MakeFolderResult result = MakeFolder(parent.text, name.text, &made, &code);
  if (result != MakeFolderResult::kMade || made.size() >= kMadePathCapacity) {
    if (result == MakeFolderResult::kMade) result = MakeFolderResult::kTooLong;
    // A folder that is there already is what "make it when missing" expects: no notice.
    if (result != MakeFolderResult::kExists) SayRefused(parent, name, result, code);
    made.clear();
  }
  FreeFunctionBuffer(name.text);
  FreeFunctionBuffer(parent.text);
  SetMadePath(slot, made);
  return 0;
}
