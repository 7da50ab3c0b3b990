// A UTF-8 character-type locale for the calling thread, so that the C library's regular
// expressions read multibyte characters and fold letter case beyond a to z.
#pragma once

namespace platform {

// True when the system has a UTF-8 locale ("C.UTF-8", or failing that "en_US.UTF-8").
bool HaveUtf8Locale();

// While it lives, the calling thread's character type is UTF-8 (when the system has such
// a locale; otherwise nothing changes); its end restores the thread's previous locale.
class Utf8CharacterScope {
 public:
  Utf8CharacterScope();
  ~Utf8CharacterScope();
  Utf8CharacterScope(const Utf8CharacterScope&) = delete;
  Utf8CharacterScope& operator=(const Utf8CharacterScope&) = delete;

 private:
  void* previous_;  // the thread's locale_t before, or nullptr when nothing was changed
};

}  // namespace platform
