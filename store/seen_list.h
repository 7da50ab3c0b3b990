// The messages a run has already tested, by a key of each (its Message-ID, or its Date,
// From and Subject), kept as 128-bit hashes; optionally read from and written back to a
// small file of one hash a line, so that later runs know them too.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

class SeenList {
 public:
  // Starts empty; with a file, reads the hashes it holds (a missing file holds none; lines
  // that are no hash are passed over). A file that exists but cannot be read gives its
  // code, and the list then never writes it.
  uint32_t Open(const char* path);
  // True when key was added before; adds it.
  bool TestAndAdd(std::string_view key);
  // Writes the file back, all or nothing, when keys were added, with the keys another run
  // wrote to it meanwhile (read again under the lock of the file); kOk without a file.
  uint32_t Save();
  void Clear();
  const std::string& path() const { return path_; }

 private:
  struct Hash {
    uint64_t a, b;
    bool operator==(const Hash& o) const { return a == o.a && b == o.b; }
  };
  struct HashOfHash {
    size_t operator()(const Hash& h) const { return static_cast<size_t>(h.a); }
  };
  static Hash HashOf(std::string_view key);
  // Adds the hashes the file holds (none when it is missing); a file that cannot be read
  // gives its code.
  uint32_t ReadFileInto();
  // Replaces the file with every hash known.
  uint32_t Write();

  std::unordered_set<Hash, HashOfHash> seen_;
  std::string path_;
  bool changed_ = false;
  bool writable_ = false;
};
