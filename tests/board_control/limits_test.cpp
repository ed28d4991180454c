// What a careless or hostile client cannot do to the board-control endpoint: make it answer
// faster than it reads, make it keep events for it without bound, or starve the other clients.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/board/board_requests.h"
#include "tests/board_control/board_client.h"

namespace {

using board_test::BoardFixture;
using board_test::Client;
using board_test::json;

// A raw connection with a small send buffer, so that what the endpoint has not read shows soon.
int connect_small(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int size = 16384;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends `line` again and again until the endpoint takes no more for `stall_ms` or `cap` bytes
// went out; the number of lines sent, or -1 when the connection broke.
long send_until_stalled(int fd, const std::string& line, size_t cap, int stall_ms) {
    std::string batch;
    while(batch.size() < 4096) batch += line;
    size_t lines_per_batch = batch.size() / line.size();
    size_t sent = 0;
    size_t offset = 0;  // into the batch being sent
    while(sent < cap) {
        ssize_t n = send(fd, batch.data() + offset, batch.size() - offset, MSG_NOSIGNAL);
        if(n > 0) {
            sent += size_t(n);
            offset = (offset + size_t(n)) % batch.size();
            continue;
        }
        if(n < 0 && errno != EAGAIN) return -1;
        pollfd p{fd, POLLOUT, 0};
        if(poll(&p, 1, stall_ms) == 0) break;
        if(p.revents & (POLLERR | POLLHUP)) return -1;
    }
    // Complete the last line, so that every line sent is a whole request.
    while(offset % line.size() != 0) {
        ssize_t n = send(fd, batch.data() + offset, line.size() - offset % line.size(), MSG_NOSIGNAL);
        if(n > 0) {
            sent += size_t(n);
            offset += size_t(n);
        } else if(n < 0 && errno != EAGAIN) {
            return -1;
        } else {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
        }
    }
    (void)lines_per_batch;
    return long(sent / line.size());
}

// Reads replies until `count` lines came or nothing came for `quiet_ms`; the lines counted, and
// how many of them were {"ok":true,...}.
std::pair<long, long> read_replies(int fd, long count, int quiet_ms) {
    long lines = 0, ok = 0;
    std::string buffer;
    char chunk[65536];
    while(lines < count) {
        pollfd p{fd, POLLIN, 0};
        if(poll(&p, 1, quiet_ms) <= 0) break;
        ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
        if(n <= 0) break;
        buffer.append(chunk, size_t(n));
        size_t start = 0, end;
        while((end = buffer.find('\n', start)) != std::string::npos) {
            lines++;
            json reply = json::parse(buffer.substr(start, end - start), nullptr, false);
            if(reply.is_object() && reply.value("ok", false)) ok++;
            start = end + 1;
        }
        buffer.erase(0, start);
    }
    return {lines, ok};
}

// Reads and drops what comes until the endpoint closes the connection (true) or `timeout_ms`.
bool ends_within(int fd, int timeout_ms) {
    char chunk[65536];
    for(;;) {
        pollfd p{fd, POLLIN, 0};
        if(poll(&p, 1, timeout_ms) <= 0) return false;
        ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
        if(n == 0 || (n < 0 && errno == ECONNRESET)) return true;
        if(n < 0 && errno != EAGAIN) return false;
    }
}

using BoardLimits = BoardFixture;

TEST_F(BoardLimits, AClientThatSendsAndNeverReadsIsHeldBackWhileTheOthersAreServed) {
    int greedy = connect_small(path_);
    ASSERT_GE(greedy, 0);
    // Each 15-byte request makes a reply of more than 3 KB.
    long sent = send_until_stalled(greedy, "{\"cmd\":\"pins\"}\n", size_t(8) << 20, 500);
    ASSERT_GT(sent, 0) << "the endpoint must not drop the client";
    EXPECT_LT(sent, 20000) << "the endpoint stops reading a client whose replies wait";
    EXPECT_LT(board_control_memory(board_).held, size_t(2) << 20);

    Client other(path_);
    EXPECT_EQ(other.request({{"cmd", "power"}}, 2000), json({{"ok", true}, {"powered", false}}));

    // Every request read gets its reply, in full, once the client reads.
    std::pair<long, long> replies = read_replies(greedy, sent, 3000);
    EXPECT_EQ(replies.first, sent);
    EXPECT_EQ(replies.second, sent);
    close(greedy);
}

TEST_F(BoardLimits, AClientThatClosesItsSideAfterARequestStillGetsTheReply) {
    int fd = connect_small(path_);
    ASSERT_GE(fd, 0);
    std::string request = "{\"cmd\":\"help\",\"id\":1}\n{\"cmd\":\"power\",\"id\":2}\n";
    ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    shutdown(fd, SHUT_WR);  // as `socat -` does at the end of its input
    std::pair<long, long> replies = read_replies(fd, 2, 2000);
    EXPECT_EQ(replies.first, 2);
    close(fd);
}

struct LogLines {
    std::mutex mutex;
    std::vector<std::string> lines;
    static void add(const std::string& line, void* context) {
        auto* self = static_cast<LogLines*>(context);
        std::lock_guard<std::mutex> guard(self->mutex);
        self->lines.push_back(line);
    }
    size_t count(const std::string& text) {
        std::lock_guard<std::mutex> guard(mutex);
        size_t n = 0;
        for(const std::string& line : lines) n += line.find(text) != std::string::npos;
        return n;
    }
};

TEST_F(BoardLimits, SubscribersThatNeverReadAreLetGoBeforeTheEndpointsMemoryRunsOut) {
    LogLines log;
    board_control_set_log(board_, LogLines::add, &log);
    unsigned kind = board_control_add_event("burst");
    const int kSleepers = 40;
    std::vector<int> sleepers;
    const std::string subscribe = "{\"cmd\":\"subscribe\",\"events\":[\"burst\"]}\n";
    for(int i = 0; i < kSleepers; i++) {
        sleepers.push_back(connect_small(path_));
        ASSERT_GE(sleepers.back(), 0);
        ASSERT_EQ(send(sleepers.back(), subscribe.data(), subscribe.size(), 0), ssize_t(subscribe.size()));
        // The reply to the subscription is the last thing a sleeper reads.
        ASSERT_EQ(read_replies(sleepers.back(), 1, 2000).second, 1);
    }
    // One subscriber reads all the time and must keep getting every event.
    std::atomic<long> awake_events{0};
    std::atomic<bool> done{false};
    int awake = connect_small(path_);
    ASSERT_GE(awake, 0);
    ASSERT_EQ(send(awake, subscribe.data(), subscribe.size(), 0), ssize_t(subscribe.size()));
    ASSERT_EQ(read_replies(awake, 1, 2000).second, 1);
    std::thread reader([&] {
        char chunk[65536];
        while(!done) {
            pollfd p{awake, POLLIN, 0};
            if(poll(&p, 1, 100) <= 0) continue;
            ssize_t n = recv(awake, chunk, sizeof(chunk), 0);
            if(n <= 0) break;
            long lines = 0;
            for(ssize_t i = 0; i < n; i++) lines += chunk[i] == '\n';
            awake_events += lines;
        }
    });

    // 8 MB of events for each subscriber, faster than a sleeper would ever read them.
    const long kEvents = 4000;
    const std::string filler(2000, 'x');
    for(long i = 0; i < kEvents; i++) {
        board_control_publish(kind, {{"event", "burst"}, {"n", i}, {"filler", filler}});
        if(i % 10 == 9) usleep(1000);  // as a producer in simulated time would, now and then
    }
    for(int i = 0; i < 500 && awake_events < kEvents; i++) usleep(10000);
    done = true;
    reader.join();
    close(awake);

    EXPECT_EQ(awake_events, kEvents) << "a subscriber that reads loses nothing";
    BoardControlMemory memory = board_control_memory(board_);
    EXPECT_LT(memory.peak, size_t(80) << 20) << "the endpoint's memory is bounded as a whole";
    size_t gone = 0;
    for(int sleeper : sleepers) {
        gone += ends_within(sleeper, 2000);
        close(sleeper);
    }
    EXPECT_EQ(gone, size_t(kSleepers));
    EXPECT_EQ(log.count("disconnected: "), size_t(kSleepers)) << "each with its reason in the log";
    EXPECT_EQ(log.count("of events waited for it unread"), size_t(kSleepers));
}

}  // namespace
