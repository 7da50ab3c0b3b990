// Whether a file the run writes beside the store (the move log, the trace log, the seen
// file) would lie in the store instead: one rule for all of them.
#pragma once

// True when the file that opening path reaches (links and ".." steps followed, a link
// whose target does not exist yet judged by that target) lies in the store at root: in
// any directory below the root, or at the top of the root when its name is one of the
// store's files (an index, a settings file, a temporary file) or the program's own
// (".mailsift...", such as the journal). A new file beside the account directories
// touches none of them and is allowed.
bool LiesInStore(const char* path, const char* root);
