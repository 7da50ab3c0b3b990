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

constexpr size_t kMadePathCapacity = 1024;
char gMadePath[kMadePathCapacity];  // "mkfolder": overwritten by its next call

void SayRefused(const TextSpan& parent, const TextSpan& name, MakeFolderResult result, uint32_t code) {
  platform::TextFlush(platform::gConsole);
  std::fprintf(stderr, "mailsift: mkfolder \"%.*s\" in %.*s: %s", static_cast<int>(name.length), name.text,
               static_cast<int>(parent.length), parent.text, MakeFolderRefusal(result));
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
  std::memcpy(gMadePath, made.c_str(), made.size() + 1);
  FreeFunctionBuffer(name.text);
  FreeFunctionBuffer(parent.text);
  SetBufferText(slot, gMadePath);
  return 0;
}
