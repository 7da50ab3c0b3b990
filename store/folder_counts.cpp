// Counting a folder's index records, answered from the run's in-memory index (read once
// and checked against the file before each use), so pending moves are counted as done.
#include "store/folder_counts.h"

#include "platform/errors.h"
#include "platform/file_identity.h"
#include "store/folder_index.h"

uint32_t FolderRecordCounts(const char* folderDir, uint32_t* records, uint32_t* unread) {
  *records = 0;
  *unread = 0;
  uint32_t code = platform::kOk;
  FolderIndex* index = IndexFor(folderDir, &code);
  if (index == nullptr) {
    // A path that is no directory is an error; so is an index that cannot be read.
    if (!platform::StampOf(folderDir).directory) return platform::kPathNotFound;
    return code;
  }
  *records = static_cast<uint32_t>(index->recordCount);
  *unread = static_cast<uint32_t>(index->markedCount);
  return platform::kOk;
}
