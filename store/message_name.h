// The plain-name rule for a message file's name: what "mvmsg" accepts, and what the move
// journal accepts when it names a message.
#pragma once

// True for the names of the store's own files and of the program's own files: never a
// message, whatever the letter case.
bool IsStoreFileName(const char* name);
// Why name cannot name a message file in a folder (a report text ending in a line end),
// or nullptr. A name must be a plain file name: one with a separator, "." or ".." would
// reach files outside the folder.
const char* MessageNameRefusal(const char* name);
