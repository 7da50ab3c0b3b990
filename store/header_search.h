// Searching a message file for a line that begins with a field name and holds a text.
#pragma once

int FindFieldText(const char* path, const char* field, const char* text);
