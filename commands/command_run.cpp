// The command layer's part of a run's start and end, called by RunScript: the store's
// session opened on the run's root, and the commands' own state emptied on both sides of
// the run, so that no run sees what an earlier run in the same process left.
#include "commands/handlers.h"
#include "engine/run_loop.h"
#include "engine/run_state.h"
#include "platform/folder_handles.h"
#include "platform/path_resolve.h"
#include "store/move_log.h"
#include "store/store_session.h"

void BeginCommandRun() {
  platform::ForgetDirectoryCache();
  platform::TrustFolderLooks(true);  // each folder looked at once per round of looks
  OpenStoreSession(gRun.rootPath);
  ResetMailCommands();
  ForgetRunMoves();
  BeginMessageTests();
}

void EndCommandRun() {
  ResetMailCommands();
  ForgetRunMoves();
  EndMessageTests();
  EndRunOnStore();
  platform::TrustFolderLooks(false);
  platform::ForgetDirectoryCache();
}
