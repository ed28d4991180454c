// Lock files and private folders: one holder at a time, the holder named, folders made 0700.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <string>

#include "sim/socket/lock_file.h"
#include "tests/socket/socket_support.h"

namespace {

using socket_test::mode_of;

// Checks who may hold a lock file and which folders get made, against real files in a temporary
// folder that each test removes at its end. Forked children act as the other process: one tries a
// lock its parent holds, another exits while holding one, and each leaves through _exit so that
// the parent alone carries on with the test. The folder test passes the list filled by
// make_folders on to remove_created_folders.
TEST(LockFile, OneHolderAtATimeAndTheOthersLearnWhoItIs) {
    std::string folder = socket_test::temp_folder();
    std::string path = folder + "/state.lock";
    LockFile first;
    pid_t holder = -1;
    std::string error;
    ASSERT_EQ(lock_file_take(path, &first, &holder, &error), LockFileResultTaken) << error;
    EXPECT_EQ(mode_of(path), 0600u);

    // Another holder, in this process or another, is refused and told who holds it.
    LockFile second;
    EXPECT_EQ(lock_file_take(path, &second, &holder, &error), LockFileResultHeld);
    EXPECT_EQ(holder, getpid());
    pid_t child = fork();
    if(child == 0) {
        LockFile other;
        pid_t seen = 0;
        std::string e;
        // An expectation failing in the child would not reach the parent's results, so the verdict
        // travels as the exit status: 0 only if the lock was refused and the holder named is the
        // parent.
        _exit(lock_file_take(path, &other, &seen, &e) == LockFileResultHeld && seen == getppid() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    lock_file_release(&first, true);
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "removed with its holder";
    ASSERT_EQ(lock_file_take(path, &second, &holder, &error), LockFileResultTaken) << error;
    lock_file_release(&second, false);
    EXPECT_EQ(access(path.c_str(), F_OK), 0) << "kept when asked to";
    socket_test::remove_folder(folder);
}

TEST(LockFile, AHolderThatEndedLeavesALockThatCanBeTaken) {
    std::string folder = socket_test::temp_folder();
    std::string path = folder + "/state.lock";
    pid_t child = fork();
    if(child == 0) {
        LockFile lock;
        pid_t holder;
        std::string e;
        lock_file_take(path, &lock, &holder, &e);
        _exit(9);  // ends without releasing, as a killed program would
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Proves the file outlived the child, so the take below meets a leftover lock and not an empty
    // path.
    ASSERT_EQ(access(path.c_str(), F_OK), 0);
    LockFile lock;
    pid_t holder;
    std::string error;
    EXPECT_EQ(lock_file_take(path, &lock, &holder, &error), LockFileResultTaken) << error;
    std::ifstream text(path);
    // Starts at 0, which is no process's own id, so an empty file fails the comparison.
    long written = 0;
    text >> written;
    EXPECT_EQ(written, long(getpid()));
    lock_file_release(&lock, true);
    socket_test::remove_folder(folder);
}

TEST(LockFile, FoldersAreMadeAtEveryLevelWithMode0700) {
    std::string folder = socket_test::temp_folder();
    std::vector<std::string> created;
    std::string error;
    // With no mask, the modes seen below come from make_folders itself; a mask of 077 would turn
    // even 0777 into 0700.
    mode_t previous = umask(0);
    ASSERT_TRUE(make_folders(folder + "/a/b/c", &created, &error)) << error;
    umask(previous);
    // Outermost first, and without the temporary folder, which already existed.
    EXPECT_EQ(created, std::vector<std::string>({folder + "/a", folder + "/a/b", folder + "/a/b/c"}));
    for(const std::string& level : created) EXPECT_EQ(mode_of(level), 0700u) << level;
    // Those that exist stay as they are.
    chmod((folder + "/a").c_str(), 0750);
    created.clear();
    ASSERT_TRUE(make_folders(folder + "/a/b/d", &created, &error)) << error;
    EXPECT_EQ(created, std::vector<std::string>({folder + "/a/b/d"}));
    EXPECT_EQ(mode_of(folder + "/a"), 0750u);

    { std::ofstream(folder + "/file") << "x"; }
    EXPECT_FALSE(make_folders(folder + "/file/x", &created, &error));
    EXPECT_EQ(error, folder + "/file exists and is not a folder");

    // What a call made is removed again, innermost first, as far as it is empty.
    created.clear();
    ASSERT_TRUE(make_folders(folder + "/p/q/r", &created, &error));
    { std::ofstream(folder + "/p/keep") << "x"; }
    // r and then q are empty and go; p still holds "keep" and stays, although it is in the list.
    remove_created_folders(created);
    EXPECT_NE(access((folder + "/p/q").c_str(), F_OK), 0);
    EXPECT_EQ(access((folder + "/p").c_str(), F_OK), 0);
    socket_test::remove_folder(folder);
}

}  // namespace
