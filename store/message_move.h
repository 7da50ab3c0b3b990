// Moving a message between two folders with both index files and the folder marks in step.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

int MoveMessage(const char* name, const char* from, const char* to);
uint32_t SwapIndexRecords(const char* src, const char* dst, const char* name);
bool RecordNamesMessage(std::string_view line, const char* name);
uint32_t UpdateFolderMarks(const char* folder);
void SetMarkChar(std::string& line, char ch);
// Forgets the settings files and root answers the moves keep for the run (after another
// program may have changed the store).
void ForgetSettingsFiles();
