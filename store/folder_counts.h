// How many index records, and how many marked (unread) ones, a folder holds.
#pragma once
#include <cstdint>

// The counts of folderDir's "folder.bag": its records (lines with any byte before their
// line end) and its marked records (those beginning with '0'). A folder without an index
// holds none. Gives 0, or the platform code of a failure to read the index.
uint32_t FolderRecordCounts(const char* folderDir, uint32_t* records, uint32_t* unread);
