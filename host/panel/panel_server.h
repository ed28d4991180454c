// The panel: a page on loopback that shows the device's status light, power and link, lets a
// person press the buttons, move the switch and turn the encoder, and lists the input events the
// host received. It works through the board-control endpoint, beside whichever host is connected.
//
// Routes (under "/TOKEN"): "/", "/panel.css", "/panel.js" (the embedded page), GET /api/state (a snapshot: the
// endpoint's reachability, its "state" reply and the input events so far), GET /events (a stream
// of Server-Sent Events: "hello" with the snapshot, "board" with each event of the endpoint,
// "endpoint" when it comes or goes) and POST /api/board (one board-control request, as JSON, of
// the kinds a person's hand makes: press, release, switch, turn, and the reads state, light,
// pins, link, power).
//
// Every route lives under a random token, "/TOKEN/...", that the program prints in the page's
// address at start: other users of this machine reach the loopback port too, and the token is
// what binds the panel's trust to the user who started it, as the board-control endpoint's mode
// 0600 does. The page's own addresses are relative, so that each of its requests (the event
// stream and the POSTs included) carries the token. A request must also name this server in its
// Host header (so that a page of another site that a name points at 127.0.0.1 cannot use it),
// and a POST must carry a JSON content type (which a page of another origin cannot send without
// asking first).
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/panel/board_client.h"
#include "host/panel/http_server.h"

struct PanelOptions {
    std::string listen = "127.0.0.1:8917";
    std::string board = "unix:./zorbel-state/board.sock";
};

class PanelServer {
public:
    using json = nlohmann::json;

    explicit PanelServer(PanelOptions options);
    ~PanelServer();
    PanelServer(const PanelServer&) = delete;
    PanelServer& operator=(const PanelServer&) = delete;

    // Listens and starts serving and following the endpoint. False with a message on failure.
    bool start(std::string* error);
    void stop();
    // "http://127.0.0.1:PORT/TOKEN/".
    std::string url() const;

    HttpResponse handle(const HttpRequest& request);

private:
    struct Subscriber {
        std::deque<std::string> queue;
        bool overflowed = false;
    };

    bool host_allowed(const HttpRequest& request) const;
    json snapshot();
    HttpResponse forward(const HttpRequest& request);
    void stream(HttpStream& out);
    void on_event(const json& event);
    void on_connection(bool connected);
    void broadcast(const std::string& sse);

    PanelOptions options_;
    const std::string token_;
    HttpServer http_;
    std::unique_ptr<BoardClient> board_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::vector<std::shared_ptr<Subscriber>> subscribers_;
    std::deque<json> history_;  // input events the host received, oldest first
};
