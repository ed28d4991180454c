// zorbel-coproc's state folder: everything the device keeps across power cycles, used by one
// zorbel-coproc at a time.
//
// Opening it makes every missing level (mode 0700), then takes its lock file
// (DIR/zorbel-coproc.lock, held until the process ends; sim/socket/lock_file.h) before anything
// in it is touched, then tightens a folder that others may read or enter to 0700.
#pragma once

#include <string>
#include <vector>

#include "sim/socket/lock_file.h"

struct StateFolder {
    std::string path;
    LockFile lock;
    std::vector<std::string> created;  // the levels this run made
};

enum StateFolderResult {
    StateFolderResultOpen,
    StateFolderResultInUse,   // another zorbel-coproc holds it: `*message` names it
    StateFolderResultFailed,  // it cannot be made or locked: `*message` says why
    StateFolderResultCount,
};

// `*notice` (may come with StateFolderResultOpen) tells that the folder's mode was tightened.
StateFolderResult state_folder_open(const std::string& path, StateFolder* folder, std::string* message,
                                    std::string* notice);
// At the end of a run: unlocks, and leaves the lock file.
void state_folder_close(StateFolder* folder);
// After a start that failed: unlocks, removes the lock file and the levels this run made (as far
// as they are empty).
void state_folder_abandon(StateFolder* folder);
