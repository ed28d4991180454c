// Lock files and private folders: how a program of the simulation makes sure that it alone uses
// a state folder or a socket path, without talking to another program that might be using it.
//
// A lock file is an ordinary file locked with flock(2) for as long as its owner runs. The kernel
// drops the lock when the owner ends in any way (kill -9 included), so a lock that can be taken
// belongs to nobody, and whatever the previous owner left behind is stale. The file holds the
// owner's process id as text, for the message another program prints.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Creates `path` and every missing folder above it with mode 0700. Folders that exist stay as they
// are. `created` (may be null) receives the folders this call made, outermost first.
bool make_folders(const std::string& path, std::vector<std::string>* created, std::string* error);
// Creates every missing folder above the file `path` (mode 0700).
bool make_folders_of(const std::string& path, std::vector<std::string>* created, std::string* error);
// Removes the folders that `created` lists, innermost first, as far as they are empty.
void remove_created_folders(const std::vector<std::string>& created);
// `path` made absolute against the current folder ("./" dropped).
std::string absolute_path(const std::string& path);

struct LockFile {
    int fd = -1;
    std::string path;
};

enum LockFileResult {
    LockFileResultTaken,   // this process holds it now
    LockFileResultHeld,    // another process holds it; `*holder` is its process id (0: unknown)
    LockFileResultFailed,  // it could not be opened or locked; `*error` says why
    LockFileResultCount,
};

// Opens (creating with mode 0600) and locks `path` without waiting, and writes this process's id
// into it. A lock file that another process removed between the open and the lock is opened again,
// so two processes never both hold the lock of one name.
LockFileResult lock_file_take(const std::string& path, LockFile* lock, pid_t* holder, std::string* error);
// Unlocks and closes; with `remove`, the file is removed first (while it is still this lock's).
void lock_file_release(LockFile* lock, bool remove);
