// The endpoints' listening sockets: folders, lock, mode, stale and live sockets at the path, and
// what a listener does when the process runs out of file descriptors.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/resource.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "sim/socket/listener.h"
#include "sim/socket/lock_file.h"
#include "tests/socket/socket_support.h"

namespace {

using socket_test::connect_unix;
using socket_test::mode_of;

// Gives each test a temporary folder of its own and a socket path two folders deeper, which do not
// exist yet. Log lines of the listeners are collected in `log_`, where tests count them.
class UnixListener : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = socket_test::temp_folder();
        path_ = folder_ + "/run/state/test.sock";
        options_.name = "test endpoint";
        options_.log = [](const std::string& line, void* context) {
            static_cast<std::vector<std::string>*>(context)->push_back(line);
        };
        options_.log_context = &log_;
    }
    void TearDown() override {
        // Tests that close the listener themselves set `listener_` to null, so it is not closed
        // twice. The close therefore has to accept null.
        socket_listener_close(listener_);
        socket_test::remove_folder(folder_);
    }

    // The caller owns the result. It is not stored in `listener_`, so a test can try a second open
    // without losing the first listener.
    SocketListener* open(std::string* error) { return socket_listener_open_unix(path_, options_, error); }
    // For tests that put a file at the path before a listener has made the folders.
    bool make_folders_of_for_test() {
        std::string error;
        return make_folders_of(path_, nullptr, &error);
    }

    std::string folder_, path_;
    SocketListenerOptions options_;
    std::vector<std::string> log_;
    SocketListener* listener_ = nullptr;
};

TEST_F(UnixListener, MakesItsFoldersTakesItsLockAndBindsWithMode0600) {
    std::string error;
    mode_t previous = umask(0);  // the socket must not take its mode from a permissive umask
    listener_ = open(&error);
    umask(previous);
    ASSERT_NE(listener_, nullptr) << error;
    EXPECT_EQ(socket_listener_describe(listener_), "unix:" + path_);
    EXPECT_EQ(mode_of(folder_ + "/run"), 0700u);
    EXPECT_EQ(mode_of(folder_ + "/run/state"), 0700u);
    EXPECT_EQ(mode_of(path_) & 0777, 0600u);
    EXPECT_EQ(mode_of(path_ + ".lock"), 0600u);
    // -1 means that no retry is pending; while descriptors are short the value is positive.
    EXPECT_EQ(socket_listener_retry_ms(listener_), -1);

    int client = connect_unix(path_);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(socket_test::readable(socket_listener_fd(listener_), 1000));
    int accepted = socket_listener_accept(listener_);
    EXPECT_GE(accepted, 0);
    // With no client waiting the accept returns at once and does not block.
    EXPECT_EQ(socket_listener_accept(listener_), -1) << "nothing else waits";
    close(accepted);
    close(client);

    socket_listener_close(listener_);
    listener_ = nullptr;
    EXPECT_NE(access(path_.c_str(), F_OK), 0);
    EXPECT_NE(access((path_ + ".lock").c_str(), F_OK), 0);
    EXPECT_TRUE(log_.empty());
}

TEST_F(UnixListener, ASecondListenerAtThePathIsRefusedByTheLock) {
    std::string error;
    listener_ = open(&error);
    ASSERT_NE(listener_, nullptr) << error;
    // Both listeners are in this process, so the lock must conflict even within one process, which
    // classic POSIX record locks would not do. It is also why the error names the test's own
    // process id.
    EXPECT_EQ(open(&error), nullptr);
    EXPECT_EQ(error, path_ + " is in use by another program (process " + std::to_string(getpid()) + ")");
    EXPECT_EQ(access(path_.c_str(), F_OK), 0) << "the first one's socket stays";
}

TEST_F(UnixListener, AnotherProgramsLiveSocketIsNeitherDisturbedNorRemoved) {
    std::string error;
    ASSERT_TRUE(make_folders_of_for_test());
    int other = socket_test::listen_plain(path_);
    ASSERT_GE(other, 0);
    EXPECT_EQ(open(&error), nullptr);
    // The plain socket has no lock file beside it, so the message names no process, unlike the one
    // for a held lock.
    EXPECT_EQ(error, path_ + " is in use by another program");
    // Nobody connected to find out: the other program has no client waiting.
    EXPECT_FALSE(socket_test::readable(other, 100));
    // Connecting has to come after the check above, since this client makes `other` readable.
    int client = connect_unix(path_);
    EXPECT_GE(client, 0) << "its socket is still there";
    close(client);
    close(other);
}

TEST_F(UnixListener, AStaleSocketIsReplacedAndAnotherFileIsRefused) {
    std::string error;
    ASSERT_TRUE(make_folders_of_for_test());
    // Closing a Unix socket does not remove its file, so the path now holds a socket nobody
    // listens on.
    close(socket_test::listen_plain(path_));  // left behind by a program that has gone
    listener_ = open(&error);
    ASSERT_NE(listener_, nullptr) << error;
    int client = connect_unix(path_);
    EXPECT_GE(client, 0);
    close(client);
    socket_listener_close(listener_);
    listener_ = nullptr;

    { std::ofstream(path_) << "not a socket"; }
    EXPECT_EQ(open(&error), nullptr);
    EXPECT_EQ(error, path_ + " exists and is not a socket");
    EXPECT_NE(access((path_ + ".lock").c_str(), F_OK), 0) << "a refused start leaves no lock file";
}

TEST_F(UnixListener, ClosingLeavesASocketThatIsNotItsOwn) {
    std::string error;
    listener_ = open(&error);
    ASSERT_NE(listener_, nullptr) << error;
    // Someone put another program's socket at the path meanwhile.
    ASSERT_EQ(unlink(path_.c_str()), 0);
    int other = socket_test::listen_plain(path_);
    ASSERT_GE(other, 0);
    // The path is the same but the file behind it is not, so the close must recognise its own
    // socket by more than the name.
    socket_listener_close(listener_);
    listener_ = nullptr;
    int client = connect_unix(path_);
    EXPECT_GE(client, 0) << "the other program's socket is still there";
    close(client);
    close(other);
}

// Fills every free descriptor; returns them.
std::vector<int> fill_descriptors() {
    // An eventfd needs no file or peer, so the loop runs until the process's limit makes the call
    // fail. The caller has to close what it gets.
    std::vector<int> taken;
    for(;;) {
        int fd = eventfd(0, EFD_CLOEXEC);
        if(fd < 0) return taken;
        taken.push_back(fd);
    }
}

TEST_F(UnixListener, OutOfDescriptorsItRefusesConnectionsLogsOnceAndListensAgain) {
    std::string error;
    listener_ = open(&error);
    ASSERT_NE(listener_, nullptr) << error;
    // Another listener of the process, whose owner is woken when the first meets the shortage.
    std::atomic<int> wakes{0};
    // The copy keeps the log callback and its context, so both listeners write to `log_` and are
    // told apart by name.
    SocketListenerOptions other_options = options_;
    other_options.name = "other endpoint";
    other_options.wake = [](void* context) { (*static_cast<std::atomic<int>*>(context))++; };
    other_options.wake_context = &wakes;
    SocketListener* other = socket_listener_open_tcp("127.0.0.1", 0, other_options, &error);
    ASSERT_NE(other, nullptr) << error;
    rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old_limit), 0);
    rlimit low = old_limit;
    // Only the soft limit is lowered, to keep the filling short; the unchanged hard limit allows
    // it to be raised again. Descriptors already open are not affected.
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler = fill_descriptors();
    ASSERT_FALSE(filler.empty());

    // One connection waits that cannot be accepted.
    close(filler.back());
    // Frees exactly one descriptor, which the client's socket takes. The kernel completes the
    // connection in the backlog, and the accept then finds no descriptor left for it.
    filler.pop_back();
    int first = connect_unix(path_);
    ASSERT_GE(first, 0);
    EXPECT_EQ(socket_listener_accept(listener_), -1);
    // An unaccepted connection would keep a polled socket readable and wake the owner without end.
    // With no descriptor to poll, the owner waits for the retry time instead.
    EXPECT_EQ(socket_listener_fd(listener_), -1) << "no socket to spin on";
    EXPECT_GT(socket_listener_retry_ms(listener_), 0);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0], "test endpoint: out of file descriptors (Too many open files): connections are refused until "
                       "some are free");
    char byte;
    // Either an end of stream or a reset will do; what matters is that the peer is not left
    // hanging.
    EXPECT_LE(recv(first, &byte, 1, 0), 0) << "the waiting connection ends";
    close(first);
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(socket_listener_fd(other), -1) << "the other listener refuses too";
    ASSERT_EQ(log_.size(), 2u);
    EXPECT_EQ(log_[1], "other endpoint: out of file descriptors (Too many open files): connections are refused until "
                       "some are free");
    // Drops the other listener's line, so that the counts below concern "test endpoint" alone: one
    // line now, two once it accepts again.
    log_.pop_back();

    // Meanwhile a new peer is refused, and the socket file stays where it was.
    EXPECT_EQ(connect_unix(path_), -1);
    // This error means a socket file that nobody listens on; had the file been removed, it would
    // be ENOENT.
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_EQ(mode_of(path_) & 0777, 0600u);
    EXPECT_EQ(socket_listener_accept(listener_), -1);
    EXPECT_EQ(log_.size(), 1u) << "logged once";

    for(int fd : filler) close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old_limit), 0);
    while(socket_listener_retry_ms(listener_) > 0) usleep(10000);
    // The owner calls accept when the wait is over, although it has no descriptor to poll. Here -1
    // just says that no client waits; success shows in the descriptor checked next.
    EXPECT_EQ(socket_listener_accept(listener_), -1);
    ASSERT_GE(socket_listener_fd(listener_), 0) << "listening again";
    EXPECT_EQ(mode_of(path_) & 0777, 0600u);
    int again = connect_unix(path_);
    ASSERT_GE(again, 0);
    ASSERT_TRUE(socket_test::readable(socket_listener_fd(listener_), 1000));
    int accepted = socket_listener_accept(listener_);
    EXPECT_GE(accepted, 0);
    close(accepted);
    close(again);
    ASSERT_EQ(log_.size(), 2u);
    EXPECT_EQ(log_[1], "test endpoint: accepting connections again");

    while(socket_listener_retry_ms(other) > 0) usleep(10000);
    // The other listener gets its own accept call, made after the last check of `log_` because it
    // writes there too.
    EXPECT_EQ(socket_listener_accept(other), -1);
    EXPECT_GE(socket_listener_fd(other), 0) << "the other listens again too";
    // TearDown knows only `listener_`, so this one is closed by hand.
    socket_listener_close(other);

    socket_listener_close(listener_);
    listener_ = nullptr;
    // The socket file was replaced or taken over during recovery, and the close must still treat
    // it as its own and remove it.
    EXPECT_NE(access(path_.c_str(), F_OK), 0) << "the new socket is this listener's too";
}

TEST(TcpListener, BindsTheAddressAndReportsThePort) {
    std::string error;
    SocketListenerOptions options;
    EXPECT_EQ(socket_listener_open_tcp("127.0.0.300", 0, options, &error), nullptr);
    EXPECT_EQ(error, "bad IPv4 address: 127.0.0.300");
    // Port 0 lets the kernel choose a free port, so the test cannot collide with a port in use;
    // the number is read back from the description.
    SocketListener* listener = socket_listener_open_tcp("127.0.0.1", 0, options, &error);
    ASSERT_NE(listener, nullptr) << error;
    std::string text = socket_listener_describe(listener);
    ASSERT_EQ(text.compare(0, 14, "tcp:127.0.0.1:"), 0) << text;
    int port = atoi(text.c_str() + 14);
    EXPECT_GT(port, 0);
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_TRUE(socket_test::readable(socket_listener_fd(listener), 1000));
    int accepted = socket_listener_accept(listener);
    EXPECT_GE(accepted, 0);
    close(accepted);
    close(client);
    socket_listener_close(listener);
}

}  // namespace
