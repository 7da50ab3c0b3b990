// The UTF-8 locale behind Utf8CharacterScope: made once with newlocale and kept until the
// process ends; uselocale switches only the calling thread, and costs no allocation.
#include "platform/utf8_locale.h"

#include <locale.h>

#include <initializer_list>

namespace platform {
namespace {

locale_t Utf8Locale() {
  static const locale_t made = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      if (locale_t l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr))) return l;
    }
    return static_cast<locale_t>(nullptr);
  }();
  return made;
}

}  // namespace

bool HaveUtf8Locale() { return Utf8Locale() != nullptr; }

Utf8CharacterScope::Utf8CharacterScope() : previous_(nullptr) {
  if (locale_t l = Utf8Locale()) previous_ = uselocale(l);
}

Utf8CharacterScope::~Utf8CharacterScope() {
  if (previous_ != nullptr) uselocale(static_cast<locale_t>(previous_));
}

}  // namespace platform
