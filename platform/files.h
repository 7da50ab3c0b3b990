// File services for the store and the script loader. Every path goes through ResolvePath.
// Store files are read and written byte for byte. Every operation passes the fault seam.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_identity.h"

namespace platform {

struct FileInfo {
  bool exists;
  bool isDirectory;
  bool isRegular;
  uint64_t size;
};
uint32_t StatPath(const char* path, FileInfo* info);

// Sequential reader (RAII). Read returns bytes read, 0 at end; *code is set on failure.
class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();
  uint32_t Open(const char* path);
  uint32_t Seek(uint64_t offset);
  uint64_t Size() const;  // the size when opened; 0 when closed
  const FileStamp& Stamp() const { return stamp_; }  // the file's stamp when opened
  size_t Read(char* buffer, size_t size, uint32_t* code);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  FileStamp stamp_;
};

// The whole file into out.
uint32_t ReadWholeFile(const char* path, std::string& out);

// Replaces (or creates) path with content, all or nothing: a new file made with mkstemp
// in the same directory, given the old file's permission bits, owner and group (where the
// process may set them), written completely and renamed over the old one. A file the user
// may not write is not replaced (kAccessDenied, see CheckReplaceable). On failure the old file is as it was and the temporary is gone.
// The file keeps the on-disk name it already has; a new file gets the name as written.
uint32_t ReplaceFile(const char* path, std::string_view content);
// The same with the content given as consecutive parts.
uint32_t ReplaceFileParts(const char* path, const std::vector<std::string_view>& parts);

// Puts a copy of from at to without ever replacing an existing to: a hard link where the
// file system allows it, otherwise a copy to a temporary name in to's directory, then
// linked into place. The source stays; the modification time is kept.
// kFileExists when to exists.
uint32_t CopyNoReplace(const char* from, const char* to);

// Deletes one file.
uint32_t DeleteFile(const char* path);

// A regular file kept open for adding records at its end, one write each (RAII).
class AppendHandle {
 public:
  AppendHandle() = default;
  AppendHandle(const AppendHandle&) = delete;
  AppendHandle& operator=(const AppendHandle&) = delete;
  ~AppendHandle();
  // Opens path (created when missing and create is set). kAccessDenied for a file that is
  // not a regular file or that the user may not write.
  uint32_t Open(const char* path, bool create);
  // Adds data at the end; *after is the file's stamp once it is written (made without a
  // look at the file: exact but for its times, see FileStamp::ownFrom). A write that fails
  // part way has its part cut out again (while nothing follows it); a file another
  // program appended to meanwhile keeps what it holds.
  uint32_t Append(std::string_view data, FileStamp* after);
  // Cuts the last append (one given an *after) out again, while the file still ends
  // with it: kWriteFault, and nothing cut, when something was appended after it.
  uint32_t TakeBackLast();
  uint32_t Truncate(uint64_t size);
  bool IsOpen() const { return fd_ >= 0; }
  uint64_t Inode() const { return inode_; }
  void Close();

 private:
  struct Span {
    uint64_t from = 0, to = 0;  // to 0: none
  };
  void CutBackPart(size_t written);

  int fd_ = -1;
  uint64_t inode_ = 0;
  FileStamp opened_;  // the file's stamp when it was opened
  Span last_;         // where the last append's bytes lie
  std::string dir_;
  std::string target_;  // in a dry run: the file the overlay appends to
  std::string path_;    // the file opened, as resolved
};

// Adds content at the end of an existing regular file in one write (or creates the file
// when create is set and it is missing). kAccessDenied for a file the user may not write
// or that is not a regular file.
uint32_t AppendToFile(const char* path, std::string_view content, bool create);

// Cuts a regular file back to size bytes.
uint32_t TruncateFile(const char* path, uint64_t size);

// kOk when ReplaceFile may replace path (or path does not exist yet); kAccessDenied when
// it is not a regular file or the user may not write it (for the superuser: it has no
// write permission bit at all).
uint32_t CheckReplaceable(const char* path);

// Removes the temporary files ReplaceFile and CopyNoReplace leave in dir when the process
// is killed while making them. Gives the number removed.
unsigned RemoveStaleTemporaries(const char* dir);
// True when name has the form of those temporary files.
bool IsTemporaryName(const char* name);

// Syncs. ReplaceFile and the copying path of CopyNoReplace sync each new file's bytes
// before its name goes in place; everything else the program writes waits for one of these,
// each of which forgets what it synced (so nothing is synced twice for one change):
// SyncFile: the bytes of one file, which another run may have written (fdatasync).
uint32_t SyncFile(const char* path);
// SyncWrittenFiles: the bytes of every file the program appended to or cut since its last
// sync (the journal's lines, the records added to indexes).
uint32_t SyncWrittenFiles();
// SyncChangedDirectories: the entries of every directory in which the program made, linked,
// renamed or removed a name since its last sync.
uint32_t SyncChangedDirectories();
// SyncChangedFiles: both (whole file systems when they are many); called before the
// program exits. In a dry run there is nothing of the store's to sync.
void SyncChangedFiles();

// Text-mode open for the script loader and the trace log ("r", "w" or "wn"). Only a
// regular file is opened (anything else is kAccessDenied, and a FIFO or a device is never
// waited for); for writing it must also have no other name (a hard link), and it is
// emptied only once it is known to be such a file. "wn" does not follow a symbolic link
// in the last component (kAccessDenied). *size, when given, receives the size of the
// file opened for reading.
FILE* OpenTextFile(const char* path, const char* mode, uint32_t* code, uint64_t* size = nullptr);

}  // namespace platform
