// Lock files and private folders (lock_file.h).
#include "sim/socket/lock_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads errno itself, so it has to run before a close() or another call that may change it.
std::string errno_text(const std::string& what) {
    return what + ": " + strerror(errno);
}

// An inode number is unique only within its device, hence both comparisons.
bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// 0 means unknown: a holder locks the file before it writes its process ID, so a contender may
// find it empty.
pid_t read_holder(int fd) {
    char text[32] = {};
    ssize_t n = pread(fd, text, sizeof(text) - 1, 0);
    if(n <= 0) return 0;
    long pid = strtol(text, nullptr, 10);
    return pid > 0 ? pid_t(pid) : 0;
}

bool write_holder(int fd) {
    char text[32];
    int length = snprintf(text, sizeof(text), "%ld\n", long(getpid()));
    // Without the truncation, "42" written over "12345" would leave old digits behind the new
    // line.
    return ftruncate(fd, 0) == 0 && pwrite(fd, text, size_t(length), 0) == length;
}

}  // namespace

// Recurses to the parent first, so `created` lists the folders outermost first, and only those
// made here.
bool make_folders(const std::string& path, std::vector<std::string>* created, std::string* error) {
    if(path.empty()) return true;
    struct stat st;
    if(stat(path.c_str(), &st) == 0) {
        if(S_ISDIR(st.st_mode)) return true;
        *error = path + " exists and is not a folder";
        return false;
    }
    // Skips trailing slashes before looking for the parent: "/a/b//" gives "/a".
    size_t slash = path.find_last_not_of('/');
    slash = slash == std::string::npos ? std::string::npos : path.rfind('/', slash);
    if(slash != std::string::npos && slash > 0 && !make_folders(path.substr(0, slash), created, error)) return false;
    if(mkdir(path.c_str(), 0700) != 0) {
        // Another process made the folder meanwhile: that is success, but it is not recorded, so
        // remove_created_folders leaves it alone.
        if(errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
        *error = errno_text("cannot create the folder " + path);
        return false;
    }
    if(created) created->push_back(path);
    return true;
}

bool make_folders_of(const std::string& path, std::vector<std::string>* created, std::string* error) {
    size_t slash = path.rfind('/');
    // No slash means the current folder, a sole leading one the root; neither has to be made.
    if(slash == std::string::npos || slash == 0) return true;
    return make_folders(path.substr(0, slash), created, error);
}

void remove_created_folders(const std::vector<std::string>& created) {
    // Innermost first, as rmdir takes only empty folders. After one failure the parents still have
    // content, so the loop ends.
    for(size_t i = created.size(); i-- > 0;)
        if(rmdir(created[i].c_str()) != 0) return;
}

std::string absolute_path(const std::string& path) {
    if(!path.empty() && path[0] == '/') return path;
    char cwd[4096];
    // Without a current folder the path comes back unchanged, still relative.
    if(!getcwd(cwd, sizeof(cwd))) return path;
    // Drops one leading "./" only: in /tmp, "./run/x" becomes "/tmp/run/x", while ".." parts stay.
    std::string relative = path.compare(0, 2, "./") == 0 ? path.substr(2) : path;
    return std::string(cwd) + "/" + relative;
}

LockFileResult lock_file_take(const std::string& path, LockFile* lock, pid_t* holder, std::string* error) {
    *holder = 0;
    for(;;) {
        // O_CLOEXEC matters for the lock: a descriptor inherited across exec would keep it held
        // after this process closes its own. O_NOFOLLOW makes the open fail if the path is a
        // symbolic link.
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if(fd < 0) {
            *error = errno_text("cannot open the lock file " + path);
            return LockFileResultFailed;
        }
        if(flock(fd, LOCK_EX | LOCK_NB) != 0) {
            bool held = errno == EWOULDBLOCK;
            if(held)
                *holder = read_holder(fd);
            else
                *error = errno_text("cannot lock " + path);
            close(fd);
            return held ? LockFileResultHeld : LockFileResultFailed;
        }
        // The previous owner may have removed the file after this open and before the lock:
        // then this lock is on a name nobody else sees, and the file at the path is taken afresh.
        struct stat opened, named;
        if(fstat(fd, &opened) != 0 || lstat(path.c_str(), &named) != 0 || !same_file(opened, named)) {
            close(fd);
            continue;
        }
        // The process ID is written only once the lock is known to be on the file at the path, so
        // it never overwrites another holder's.
        if(!write_holder(fd)) {
            *error = errno_text("cannot write the lock file " + path);
            close(fd);
            return LockFileResultFailed;
        }
        lock->fd = fd;
        lock->path = path;
        return LockFileResultTaken;
    }
}

void lock_file_release(LockFile* lock, bool remove) {
    if(lock->fd < 0) return;
    struct stat opened, named;
    // The file is removed while the lock is still held. If the descriptor were closed first,
    // another program could lock the file in between and lose it to this unlink.
    if(remove && fstat(lock->fd, &opened) == 0 && lstat(lock->path.c_str(), &named) == 0 && same_file(opened, named))
        unlink(lock->path.c_str());
    close(lock->fd);
    // Makes a second release do nothing.
    lock->fd = -1;
}
