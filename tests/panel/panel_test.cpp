// The panel's server without a browser: request parsing, the rules that keep other sites out,
// forwarding to the board-control endpoint, and the embedded page.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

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
    for(const char* bad : {"GET / FTP/1.0", "GET", "GET nothing HTTP/1.1", "GET / HTTP/1.1\r\nno colon here"}) {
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
        host_ = panel_->url().substr(7, panel_->url().size() - 8);
    }

    // Waits until the panel's client has found the endpoint (it looks every half second).
    bool wait_for_endpoint() {
        for(int i = 0; i < 100; i++) {
            if(json::parse(get("/api/state").body).value("endpoint", false)) return true;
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

    HttpResponse post(const std::string& body, const std::string& type = "application/json", const std::string& origin = "") {
        HttpRequest r;
        r.method = "POST";
        r.path = "/api/board";
        r.headers["host"] = host_;
        r.headers["content-type"] = type;
        if(!origin.empty()) r.headers["origin"] = origin;
        r.body = body;
        return panel_->handle(r);
    }

    std::string folder_, board_path_, host_;
    std::unique_ptr<PanelServer> panel_;
    BoardControl* board_ = nullptr;
};

TEST_F(PanelTest, RefusesWhatAnotherSiteCouldSend) {
    start_panel();
    EXPECT_EQ(get("/", "zorbel.example:8917").status, 403);
    EXPECT_EQ(post("{\"cmd\":\"press\",\"button\":\"ok\"}", "text/plain").status, 415);
    EXPECT_EQ(post("{\"cmd\":\"press\",\"button\":\"ok\"}", "application/json", "http://zorbel.example").status, 403);
    HttpResponse not_forwarded = post("{\"cmd\":\"subscribe\"}");
    EXPECT_EQ(not_forwarded.status, 400);
    EXPECT_EQ(json::parse(not_forwarded.body)["error"], "the panel does not forward \"subscribe\"");
    EXPECT_EQ(post("[1]").status, 400);
    EXPECT_EQ(get("/api/board").status, 405);
}

TEST_F(PanelTest, ServesTheEmbeddedPage) {
    start_panel();
    HttpResponse page = get("/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("<script src=\"/panel.js\"></script>"), std::string::npos);
    EXPECT_NE(get("/panel.js").body.find("new EventSource(\"/events\")"), std::string::npos);
    EXPECT_EQ(get("/panel.css").content_type, "text/css; charset=utf-8");
    EXPECT_EQ(get("/nothing").status, 404);
    EXPECT_TRUE(bool(get("/events").stream));
}

TEST_F(PanelTest, ForwardsRequestsToTheBoardEndpointAndSaysWhenItIsAway) {
    start_panel();
    json away = json::parse(post("{\"cmd\":\"press\",\"button\":\"ok\"}").body);
    EXPECT_EQ(away, json({{"ok", false}, {"error", "the board-control endpoint is not reachable"}}));
    EXPECT_EQ(json::parse(get("/api/state").body)["endpoint"], false);

    std::string error;
    board_ = board_control_open("unix:" + board_path_, &error);
    ASSERT_NE(board_, nullptr) << error;
    ASSERT_TRUE(wait_for_endpoint());
    EXPECT_EQ(json::parse(post("{\"cmd\":\"press\",\"button\":\"ok\",\"id\":7}").body), json({{"ok", true}}));
    EXPECT_FALSE(chip_gpio_level(ChipGpioDomainUulp, 1));
    json snapshot = json::parse(get("/api/state").body);
    EXPECT_EQ(snapshot["state"]["buttons"]["ok"], true);
    EXPECT_EQ(snapshot["state"]["switch"], "zorbel");
    EXPECT_TRUE(snapshot["events"].is_array());
    json refused = json::parse(post("{\"cmd\":\"press\",\"button\":\"menu\"}").body);
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["error"], "unknown button \"menu\" (ok, back, start)");
}

}  // namespace
