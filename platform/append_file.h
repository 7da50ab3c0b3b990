// A file that the program only appends lines to (the move log): opened once with O_APPEND,
// each line handed to the system in one write, so a killed run keeps every line it wrote.
// It is the program's own record and is written for real in a dry run too.
#pragma once
#include <cstdint>
#include <string_view>

namespace platform {

class AppendFile {
 public:
  AppendFile() = default;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();
  // Opens path for appending, creating it when missing.
  uint32_t Open(const char* path);
  // Appends line (which ends in its own line end) in one write.
  uint32_t Append(std::string_view line);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();

 private:
  int fd_ = -1;
};

}  // namespace platform
