// Counting a folder's index records by reading its "folder.bag" once.
// The store engine keeps each index it has read in memory; when its cache is in place,
// FolderRecordCounts is answered from there instead of reading the file again.
#include "store/folder_counts.h"

#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/store_lines.h"

uint32_t FolderRecordCounts(const char* folderDir, uint32_t* records, uint32_t* unread) {
  *records = 0;
  *unread = 0;
  char bagPath[kPathCapacity];
  FolderBagPath(folderDir, bagPath);
  if (bagPath[0] == '\0') return platform::kPathNotFound;
  std::string index;
  uint32_t code = platform::ReadWholeFile(bagPath, index);
  if (code == platform::kFileNotFound) {
    // A folder without an index yet holds no records; a path that is no directory is an error.
    platform::FileInfo info{};
    if (platform::StatPath(folderDir, &info) != platform::kOk || !info.isDirectory) return platform::kPathNotFound;
    return platform::kOk;
  }
  if (code != platform::kOk) return code;
  ForEachLine(index, [&](std::string_view line) {
    if (LineBody(line).empty()) return;
    ++*records;
    if (line[0] == '0') ++*unread;
  });
  return platform::kOk;
}
