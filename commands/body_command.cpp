// The extension command "body": a search of a message's decoded text with a regular
// expression. Like the other mail commands it is looked up only after the script's own
// functions, so a script that declares a function named body keeps calling its own.
#include "commands/handlers.h"
#include "commands/text_argument.h"
#include "engine/arena.h"
#include "store/body_search.h"
#include "store/header_pattern.h"
#include "values/arguments.h"

MAILSIFT_HANDLER(CmdBody) {
  TextSpan spans[2];
  TextArgument(record, 0, 1, &spans[0]);
  TextArgument(record, 1, 1, &spans[1]);
  const HeaderPattern* pattern = FindBodyPattern(std::string_view(spans[1].text, spans[1].length));
  if (pattern == nullptr) RaisePatternError(std::string_view(spans[1].text, spans[1].length));
  int found = SearchBody(spans[0].text, pattern);
  FreeFunctionBuffer(spans[0].text);
  SetNumber(slot, Truth, found);
  return 0;
}
