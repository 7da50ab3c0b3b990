// iconv behind ConvertToUtf8. Opening a converter loads the library's module for the
// character set, so the converters a run has opened are kept, a few of them, by name;
// names the library refused are remembered too, so an unknown name costs one attempt.
#include "platform/charset_convert.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {
namespace {

constexpr size_t kKeptConverters = 8;
constexpr size_t kLongestName = 64;

struct Converter {
  std::string name;
  iconv_t handle;  // (iconv_t)-1: the library does not know the name
};

struct ConverterCache {
  std::vector<Converter> entries;
  size_t nextVictim = 0;
  ~ConverterCache() {
    for (Converter& c : entries) Close(c);
  }
  static void Close(Converter& c) {
    if (c.handle != reinterpret_cast<iconv_t>(-1)) iconv_close(c.handle);
  }
};

ConverterCache gConverters;

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

iconv_t OpenConverter(std::string_view charset) {
  for (Converter& c : gConverters.entries) {
    if (SameName(c.name, charset)) return c.handle;
  }
  std::string name(charset);
  iconv_t handle = iconv_open("UTF-8", name.c_str());
  Converter entry{std::move(name), handle};
  if (gConverters.entries.size() < kKeptConverters) {
    gConverters.entries.push_back(std::move(entry));
  } else {
    Converter& victim = gConverters.entries[gConverters.nextVictim];
    ConverterCache::Close(victim);
    victim = std::move(entry);
    gConverters.nextVictim = (gConverters.nextVictim + 1) % kKeptConverters;
  }
  return handle;
}

// The converter from charset to UTF-8 in its initial shift state, or (iconv_t)-1 when the
// name is empty, too long, holds a NUL or is not one the system converts from.
iconv_t ReadyConverter(std::string_view charset) {
  if (charset.empty() || charset.size() > kLongestName || std::memchr(charset.data(), '\0', charset.size())) {
    return reinterpret_cast<iconv_t>(-1);
  }
  iconv_t cd = OpenConverter(charset);
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv(cd, nullptr, nullptr, nullptr, nullptr);
  return cd;
}

}  // namespace

bool ConvertToUtf8Prefix(std::string_view charset, std::string_view bytes, std::string* out, size_t* incomplete) {
  iconv_t cd = ReadyConverter(charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;

  size_t start = out->size();
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char chunk[1024];
  *incomplete = 0;
  for (;;) {
    char* to = chunk;
    size_t toLeft = sizeof chunk;
    size_t r = inLeft == 0 ? iconv(cd, nullptr, nullptr, &to, &toLeft)  // flush the shift state
                           : iconv(cd, &in, &inLeft, &to, &toLeft);
    out->append(chunk, sizeof chunk - toLeft);
    if (r != static_cast<size_t>(-1)) {
      if (inLeft == 0 && to == chunk) return true;
      continue;
    }
    if (errno == E2BIG) continue;
    if (errno == EINVAL) {  // the bytes end inside a character
      *incomplete = inLeft;
      return true;
    }
    out->resize(start);  // EILSEQ: not a valid text of that character set
    return false;
  }
}

bool ConvertToUtf8(std::string_view charset, std::string_view bytes, std::string* out) {
  size_t start = out->size();
  size_t incomplete = 0;
  if (!ConvertToUtf8Prefix(charset, bytes, out, &incomplete)) return false;
  if (incomplete == 0) return true;
  out->resize(start);
  return false;
}

bool ConvertToUtf8Replacing(std::string_view charset, std::string_view bytes, std::string* out) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
  iconv_t cd = ReadyConverter(charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char chunk[4096];
  for (;;) {
    char* to = chunk;
    size_t toLeft = sizeof chunk;
    size_t r = inLeft == 0 ? iconv(cd, nullptr, nullptr, &to, &toLeft) : iconv(cd, &in, &inLeft, &to, &toLeft);
    out->append(chunk, sizeof chunk - toLeft);
    if (r != static_cast<size_t>(-1)) {
      if (inLeft == 0 && to == chunk) return true;
      continue;
    }
    if (errno == E2BIG) continue;
    out->append(kReplacement);
    if (errno == EINVAL) return true;  // the text ends inside a character
    ++in;  // EILSEQ: the byte is skipped
    --inLeft;
  }
}

}  // namespace platform
