// The panel's server without a browser: request parsing, the rules that keep other sites out,
// forwarding to the board-control endpoint, and the embedded page.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "host/panel/http_server.h"
#include "host/panel/panel_server.h"
#include "sim/board/board_control.h"
#include "sim/chip/chip.h"
#include "sim/chip/chip_gpio.h"

namespace {

using json = nlohmann::json;

TEST(HttpHead, ParsesRequestLinesAndHeadersAndRejectsOthers) {
    HttpRequest r;
    ASSERT_TRUE(http_parse_head("POST /api/board?x=1 HTTP/1.1\r\nHost: 127.0.0.1:80\r\nContent-Type:  application/json \r\n", &r));
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/api/board");
    EXPECT_EQ(r.query, "x=1");
    EXPECT_EQ(r.header("HOST"), "127.0.0.1:80");
    EXPECT_EQ(r.header("content-type"), "application/json");
    for(const char* bad : {"GET / FTP/1.0", "GET", "GET nothing HTTP/1.1", "GET / HTTP/1.1\r\nno colon here",
                           "GET / HTTP/1.1\r\nHost: evil.example\r\nhost: 127.0.0.1:8917",
                           "GET / HTTP/1.1\r\n\nHost: 127.0.0.1:8917", "GET / HTTP/1.1\r\nX: a\nHost: evil.example",
                           "GET / HTTP/1.1\r\nHost : 127.0.0.1:8917", "G\tET / HTTP/1.1", "GET /a b HTTP/1.1"}) {
        HttpRequest other;
        EXPECT_FALSE(http_parse_head(bad, &other)) << bad;
    }
}

TEST(HttpServer, ServesOnLoopbackOnly) {
    HttpServer server;
    std::string error;
    EXPECT_FALSE(server.listen("0.0.0.0:0", &error));
    EXPECT_EQ(error, "the panel serves on loopback only (127.0.0.1 or localhost), not 0.0.0.0");
    EXPECT_FALSE(server.listen("127.0.0.1:http", &error));
    EXPECT_EQ(error, "not a port: http");
    ASSERT_TRUE(server.listen("localhost:0", &error)) << error;
    EXPECT_NE(server.port(), 0);
    EXPECT_EQ(server.host(), "127.0.0.1");
}

// A connection to the server on loopback.
int connect_to(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void send_all(int fd, const std::string& data) {
    size_t done = 0;
    while(done < data.size()) {
        ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if(n <= 0) return;
        done += size_t(n);
    }
}

// What the server sends until it closes the connection (or `timeout_ms` passes: then "").
std::string response_of(int fd, int timeout_ms = 5000) {
    std::string text;
    char chunk[4096];
    for(;;) {
        pollfd p{fd, POLLIN, 0};
        if(poll(&p, 1, timeout_ms) <= 0) return "";
        ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
        if(n <= 0) return text;
        text.append(chunk, size_t(n));
    }
}

std::string status_line(const std::string& response) {
    return response.substr(0, response.find("\r\n"));
}

class HttpServerTest : public ::testing::Test {
protected:
    void start(HttpLimits limits = HttpLimits()) {
        std::string error;
        server_.set_limits(limits);
        ASSERT_TRUE(server_.listen("127.0.0.1:0", &error)) << error;
        server_.start([](const HttpRequest& request) {
            HttpResponse response;
            response.body = request.method + " " + request.path + "\n";
            return response;
        });
    }
    std::string ask(const std::string& request) {
        int fd = connect_to(server_.port());
        send_all(fd, request);
        std::string response = response_of(fd);
        close(fd);
        return response;
    }
    HttpServer server_;
};

TEST_F(HttpServerTest, AnOversizedHeadIsRefusedWith431) {
    start();
    std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " + std::string(20000, 'x') + "\r\n\r\n";
    EXPECT_EQ(status_line(ask(head)), "HTTP/1.1 431 Request Header Fields Too Large");
    EXPECT_EQ(status_line(ask("GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n")), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(status_line(ask("GET / HTTP/1.1\r\nHost: a\r\n\r\n")), "HTTP/1.1 200 OK");
}

TEST_F(HttpServerTest, HeadIsAnsweredAsGetWithoutTheBody) {
    start();
    std::string get = ask("GET /x HTTP/1.1\r\nHost: a\r\n\r\n");
    std::string head = ask("HEAD /x HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(status_line(head), "HTTP/1.1 200 OK");
    EXPECT_NE(get.find("Content-Length: 7\r\n"), std::string::npos) << get;
    EXPECT_EQ(get.substr(get.size() - 7), "GET /x\n");
    EXPECT_EQ(head, get.substr(0, get.size() - 7)) << "the same head, and no body";
}

TEST_F(HttpServerTest, TheWholeHeadMustComeWithinItsTime) {
    HttpLimits limits;
    limits.head_timeout_ms = 600;
    start(limits);
    int fd = connect_to(server_.port());
    ASSERT_GE(fd, 0);
    // One byte at a time, each well within the time-out, the whole head never.
    const std::string head = "GET / HTTP/1.1\r\nHost: a\r\nX-Slow: " + std::string(100, 'y');
    auto started = std::chrono::steady_clock::now();
    size_t sent = 0;
    for(; sent < head.size(); sent++) {
        if(send(fd, &head[sent], 1, MSG_NOSIGNAL) != 1) break;
        pollfd p{fd, POLLIN, 0};
        if(poll(&p, 1, 100) > 0) break;  // the server answered or closed
    }
    std::string response = response_of(fd, 2000);
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(status_line(response), "HTTP/1.1 408 Request Timeout");
    EXPECT_LT(waited, std::chrono::milliseconds(3000));
    EXPECT_LT(sent, head.size());
    close(fd);
}

TEST_F(HttpServerTest, ConnectionsBeyondTheLimitAreRefused) {
    HttpLimits limits;
    limits.max_connections = 8;
    start(limits);
    std::vector<int> idle;
    for(int i = 0; i < 8; i++) idle.push_back(connect_to(server_.port()));
    // The ninth is answered at once, and closed.
    int beyond = connect_to(server_.port());
    ASSERT_GE(beyond, 0);
    EXPECT_EQ(status_line(response_of(beyond, 2000)), "HTTP/1.1 503 Service Unavailable");
    close(beyond);
    for(int fd : idle) close(fd);
    // Once they have gone, requests are served again.
    std::string response;
    for(int i = 0; i < 50 && status_line(response) != "HTTP/1.1 200 OK"; i++) {
        usleep(20000);
        response = ask("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
    }
    EXPECT_EQ(status_line(response), "HTTP/1.1 200 OK");
}

TEST_F(HttpServerTest, AConnectionWhoseThreadCannotStartIsAnsweredAndClosed) {
    HttpLimits limits;
    // No thread can have a stack this large: starting one fails as it does when memory runs out.
    limits.thread_stack_bytes = sizeof(void*) == 4 ? size_t(3) << 30 : size_t(1) << 46;
    start(limits);
    EXPECT_EQ(status_line(ask("GET / HTTP/1.1\r\nHost: a\r\n\r\n")), "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(status_line(ask("GET / HTTP/1.1\r\nHost: a\r\n\r\n")), "HTTP/1.1 503 Service Unavailable")
        << "and the server goes on";
}

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        chip_power_on_reset();
        char folder[] = "/tmp/zorbel-panel-XXXXXX";
        folder_ = mkdtemp(folder);
        board_path_ = folder_ + "/board.sock";
    }
    void TearDown() override {
        if(panel_) panel_->stop();
        if(board_) board_control_close(board_);
        std::filesystem::remove_all(folder_);
    }

    void start_panel() {
        PanelOptions options;
        options.listen = "127.0.0.1:0";
        options.board = "unix:" + board_path_;
        panel_ = std::make_unique<PanelServer>(options);
        std::string error;
        ASSERT_TRUE(panel_->start(&error)) << error;
        // "http://127.0.0.1:PORT/TOKEN/"
        std::string url = panel_->url();
        size_t slash = url.find('/', 7);
        host_ = url.substr(7, slash - 7);
        base_ = url.substr(slash, url.size() - slash - 1);
    }

    // Waits until the panel's client has found the endpoint (it looks every half second).
    bool wait_for_endpoint() {
        for(int i = 0; i < 100; i++) {
            if(json::parse(get(base_ + "/api/state").body).value("endpoint", false)) return true;
            usleep(20000);
        }
        return false;
    }

    HttpResponse get(const std::string& path, const std::string& host = "") {
        HttpRequest r;
        r.method = "GET";
        r.path = path;
        r.headers["host"] = host.empty() ? host_ : host;
        return panel_->handle(r);
    }

    HttpResponse post(const std::string& body, const std::string& type = "application/json", const std::string& origin = "",
                      const std::string& path = "") {
        HttpRequest r;
        r.method = "POST";
        r.path = path.empty() ? base_ + "/api/board" : path;
        r.headers["host"] = host_;
        r.headers["content-type"] = type;
        if(!origin.empty()) r.headers["origin"] = origin;
        r.body = body;
        return panel_->handle(r);
    }

    std::string folder_, board_path_, host_;
    std::string base_;  // "/TOKEN": where the page and its requests live
    std::unique_ptr<PanelServer> panel_;
    BoardControl* board_ = nullptr;
};

TEST_F(PanelTest, EveryRequestNeedsTheTokenOfThePrintedAddress) {
    start_panel();
    std::string token = base_.substr(1);
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    EXPECT_EQ(get(base_ + "/").status, 200);
    for(const std::string& path : {std::string("/"), std::string("/panel.js"), std::string("/api/state"),
                                   std::string("/events"), "/" + token.substr(0, 31) + "/",
                                   "/" + token + "0/", base_ + "x/events", "/x" + base_ + "/"}) {
        HttpResponse r = get(path);
        EXPECT_EQ(r.status, 403) << path;
        EXPECT_FALSE(bool(r.stream)) << path;
    }
    EXPECT_EQ(post("{\"cmd\":\"press\",\"button\":\"ok\"}", "application/json", "", "/api/board").status, 403);
    HttpResponse moved = get(base_);
    EXPECT_EQ(moved.status, 308);
    EXPECT_EQ(moved.headers, (std::vector<std::pair<std::string, std::string>>{{"Location", base_ + "/"}}));
    // Another panel has another token.
    PanelOptions options;
    options.listen = "127.0.0.1:0";
    PanelServer other(options);
    std::string error;
    ASSERT_TRUE(other.start(&error)) << error;
    EXPECT_EQ(other.url().find(base_), std::string::npos);
    other.stop();
}

TEST_F(PanelTest, RefusesWhatAnotherSiteCouldSend) {
    start_panel();
    EXPECT_EQ(get(base_ + "/", "zorbel.example:8917").status, 403);
    EXPECT_EQ(post("{\"cmd\":\"press\",\"button\":\"ok\"}", "text/plain").status, 415);
    EXPECT_EQ(post("{\"cmd\":\"press\",\"button\":\"ok\"}", "application/json", "http://zorbel.example").status, 403);
    HttpResponse not_forwarded = post("{\"cmd\":\"subscribe\"}");
    EXPECT_EQ(not_forwarded.status, 400);
    EXPECT_EQ(json::parse(not_forwarded.body)["error"], "the panel does not forward \"subscribe\"");
    EXPECT_EQ(post("[1]").status, 400);
    EXPECT_EQ(get(base_ + "/api/board").status, 405);
    std::string deep = "{\"cmd\":\"press\",\"button\":" + std::string(30000, '[') + std::string(30000, ']') + "}";
    HttpResponse nested = post(deep);
    EXPECT_EQ(nested.status, 400);
    EXPECT_EQ(json::parse(nested.body)["error"], "nested deeper than 16 levels");
}

TEST_F(PanelTest, ServesTheEmbeddedPage) {
    start_panel();
    HttpResponse page = get(base_ + "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
    // The page's own addresses are relative, so that they keep the token.
    EXPECT_NE(page.body.find("<script src=\"panel.js\"></script>"), std::string::npos);
    EXPECT_NE(get(base_ + "/panel.js").body.find("new EventSource(\"events\")"), std::string::npos);
    EXPECT_EQ(get(base_ + "/panel.css").content_type, "text/css; charset=utf-8");
    EXPECT_EQ(get(base_ + "/nothing").status, 404);
    EXPECT_TRUE(bool(get(base_ + "/events").stream));
}

TEST_F(PanelTest, ForwardsRequestsToTheBoardEndpointAndSaysWhenItIsAway) {
    start_panel();
    json away = json::parse(post("{\"cmd\":\"press\",\"button\":\"ok\"}").body);
    EXPECT_EQ(away, json({{"ok", false}, {"error", "the board-control endpoint is not reachable"}}));
    EXPECT_EQ(json::parse(get(base_ + "/api/state").body)["endpoint"], false);

    std::string error;
    board_ = board_control_open("unix:" + board_path_, &error);
    ASSERT_NE(board_, nullptr) << error;
    ASSERT_TRUE(wait_for_endpoint());
    EXPECT_EQ(json::parse(post("{\"cmd\":\"press\",\"button\":\"ok\",\"id\":7}").body), json({{"ok", true}}));
    EXPECT_FALSE(chip_gpio_level(ChipGpioDomainUulp, 1));
    json snapshot = json::parse(get(base_ + "/api/state").body);
    EXPECT_EQ(snapshot["state"]["buttons"]["ok"], true);
    EXPECT_EQ(snapshot["state"]["switch"], "zorbel");
    EXPECT_TRUE(snapshot["events"].is_array());
    json refused = json::parse(post("{\"cmd\":\"press\",\"button\":\"menu\"}").body);
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["error"], "unknown button \"menu\" (ok, back, start)");
}

}  // namespace
