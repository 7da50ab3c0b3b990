// The scanner's operator classes, as byte tables: they are tested for nearly every
// character of an argument list.
#include "engine/char_classes.h"

namespace {

struct ByteSet {
  bool member[256];
};

constexpr ByteSet MakeSet(const char* members) {
  ByteSet set{};
  for (const char* c = members; *c != '\0'; ++c) set.member[static_cast<unsigned char>(*c)] = true;
  // The broken vertical bar of code page 850 stands wherever "|" does.
  set.member[0xDD] = true;
  return set;
}

constexpr ByteSet kOperatorStart = MakeSet("!#%&*+-/<=>|~");
constexpr ByteSet kArgumentFollower = MakeSet("!%&)*+,-/<=>|");

}  // namespace

bool IsOperatorStart(unsigned char c) { return kOperatorStart.member[c]; }
bool IsArgumentFollower(unsigned char c) { return kArgumentFollower.member[c]; }
