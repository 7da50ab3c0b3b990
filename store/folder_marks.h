// The folder marks: the character of a folder's settings line ("folder.ini") that says
// whether its index holds a marked record ('2'), and the same for the directories above it
// up to the store's root ('3'), '0' where none. The settings files read are kept for the
// run, and looked at again only when a walk would give one of them another mark than its
// copy has, so a mark already right costs no call; a directory found without a settings
// file ends the walks that would give it the same mark.
#pragma once
#include <cstdint>
#include <string>

#include "platform/file_identity.h"

// The folder's own mark, then the marks of the directories above it up to root (not
// included), the first one without a "folder.ini", or the top of the path. The code of
// the folder's own rewrite: 110 when its settings file cannot be read or is empty, 29 (or
// the write's own fault) when it cannot be replaced. Failures further up are skipped.
uint32_t MarkFolders(const char* root, const char* folder, bool marked);
// True when dir is the directory root (whatever its spelling); kept for the run.
bool IsRootPath(const char* root, const char* dir);
// The stamp of a settings file, found by the name it was found by before.
platform::FileStamp SettingsFileStamp(const char* iniPath);
// True when the run's copy of the settings file (read, or written, by the run) has mark
// in its first line: a walk that would set that mark leaves the file as it is, without
// a look at it. What another program writes to the file meanwhile is the same to the
// run as a change made after its last move that set a mark there.
bool SettingsMarkIs(const char* iniPath, char mark);
// Forgets the settings files and root answers kept for the run (after another program may
// have changed the store, or when another root is opened).
void ForgetSettingsFiles();
// Sets the mark character of one settings line (line end included or not).
void SetMarkChar(std::string& line, char ch);
