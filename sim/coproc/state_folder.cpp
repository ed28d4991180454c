// zorbel-coproc's state folder (state_folder.h).
#include "sim/coproc/state_folder.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kLockName = "zorbel-coproc.lock";

}  // namespace

// Once make_folders has succeeded, every failure path calls state_folder_abandon before it
// returns. `*notice` is written only when the mode was changed.
StateFolderResult state_folder_open(const std::string& path, StateFolder* folder, std::string* message,
                                    std::string* notice) {
    folder->path = path;
    if(!make_folders(path, &folder->created, message)) return StateFolderResultFailed;
    pid_t holder = 0;
    switch(lock_file_take(path + "/" + kLockName, &folder->lock, &holder, message)) {
    case LockFileResultTaken: break;
    // A holder of 0 leaves the process number out of the message.
    case LockFileResultHeld:
        *message = "the state folder " + path + " is in use by another zorbel-coproc" +
                   (holder ? " (process " + std::to_string(holder) + ")" : std::string());
        state_folder_abandon(folder);
        return StateFolderResultInUse;
    default:
        state_folder_abandon(folder);
        return StateFolderResultFailed;
    }
    struct stat st;
    if(stat(path.c_str(), &st) != 0) {
        *message = "cannot read the state folder " + path + ": " + strerror(errno);
        state_folder_abandon(folder);
        return StateFolderResultFailed;
    }
    // 077 picks the group and other bits: 0750 gives 050 and is tightened, 0700 gives 0 and is
    // left alone.
    if((st.st_mode & 077) != 0) {
        // What the device keeps (keys among it) is for its owner only.
        if(chmod(path.c_str(), 0700) != 0) {
            *message = "the state folder " + path + " can be read by others and cannot be made private: " +
                       strerror(errno);
            state_folder_abandon(folder);
            return StateFolderResultFailed;
        }
        // st was filled before the chmod, so the notice shows the old mode.
        char mode[8];
        snprintf(mode, sizeof(mode), "%04o", unsigned(st.st_mode & 07777));
        *notice = "the state folder " + path + " had mode " + mode + "; it is 0700 now";
    }
    return StateFolderResultOpen;
}

void state_folder_close(StateFolder* folder) {
    lock_file_release(&folder->lock, false);
}

void state_folder_abandon(StateFolder* folder) {
    // The lock file lies inside the folder, so it has to go first: a folder that still holds it is
    // not empty.
    lock_file_release(&folder->lock, true);
    remove_created_folders(folder->created);
    // A second call then finds no levels to remove.
    folder->created.clear();
}
