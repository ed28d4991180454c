// The LAN's datagram socket: it takes a path the way a listener does, and leaves alone what is
// not its own (another program's live socket, a socket put in its place).
#include <gtest/gtest.h>

#include <string>

#include "sim/socket/listener.h"
#include "sim/socket/lock_file.h"
#include "tests/socket/socket_support.h"

namespace {

using socket_test::mode_of;

// A datagram socket bound at `path` the plain way, as another program would.
int bind_plain(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = socket_test::address_of(path);
    if(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

ino_t inode_of(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Sends one byte to `path` from an unnamed socket; whether it went.
bool send_to(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = socket_test::address_of(path);
    bool sent = sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 1;
    close(fd);
    return sent;
}

class Datagram : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = socket_test::temp_folder();
        path_ = folder_ + "/state/lan.sock";
    }
    void TearDown() override {
        socket_datagram_close(socket_);
        socket_test::remove_folder(folder_);
    }
    std::string folder_, path_;
    SocketDatagram* socket_ = nullptr;
};

TEST_F(Datagram, BindsWithMode0600BesideItsLockAndRemovesOnlyItsOwnFile) {
    std::string error;
    mode_t previous = umask(0);  // the socket must not take its mode from a permissive umask
    socket_ = socket_datagram_open_unix(path_, &error);
    umask(previous);
    ASSERT_NE(socket_, nullptr) << error;
    EXPECT_EQ(mode_of(folder_ + "/state"), 0700u);
    EXPECT_EQ(mode_of(path_) & 0777, 0600u);
    EXPECT_EQ(mode_of(path_ + ".lock"), 0600u);
    EXPECT_TRUE(send_to(path_));

    bool in_use = false;
    EXPECT_EQ(socket_datagram_open_unix(path_, &error, &in_use), nullptr);
    EXPECT_TRUE(in_use);
    EXPECT_EQ(error, path_ + " is in use by another program (process " + std::to_string(getpid()) + ")");
    EXPECT_TRUE(send_to(path_)) << "the first one's socket stays";

    // Someone put another program's socket at the path meanwhile: the close leaves it.
    ASSERT_EQ(unlink(path_.c_str()), 0);
    int other = bind_plain(path_);
    ASSERT_GE(other, 0);
    socket_datagram_close(socket_);
    socket_ = nullptr;
    EXPECT_TRUE(send_to(path_)) << "the other program's socket is still there";
    EXPECT_NE(access((path_ + ".lock").c_str(), F_OK), 0);
    close(other);
}

TEST_F(Datagram, AnotherProgramsLiveSocketIsLeftAndAStaleOneReplaced) {
    std::string error;
    ASSERT_TRUE(make_folders_of(path_, nullptr, &error)) << error;
    int other = bind_plain(path_);
    ASSERT_GE(other, 0);
    ino_t live = inode_of(path_);
    bool in_use = false;
    EXPECT_EQ(socket_datagram_open_unix(path_, &error, &in_use), nullptr);
    EXPECT_TRUE(in_use);
    EXPECT_EQ(error, path_ + " is in use by another program");
    EXPECT_EQ(inode_of(path_), live) << "the live socket is not replaced";
    EXPECT_NE(access((path_ + ".lock").c_str(), F_OK), 0) << "a refused start leaves no lock file";

    close(other);  // its program has gone; the file stays behind
    socket_ = socket_datagram_open_unix(path_, &error, &in_use);
    ASSERT_NE(socket_, nullptr) << error;
    EXPECT_FALSE(in_use);
    EXPECT_TRUE(send_to(path_));
    EXPECT_EQ(socket_datagram_path(socket_), path_);
}

}  // namespace
