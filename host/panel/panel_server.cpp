/*
 * Serves the panel's page over loopback HTTP, relays its requests to the board-control endpoint
 * and passes the endpoint's events on to open event streams. Requests enter through handle(),
 * which checks Host and token before it picks an asset, a snapshot, a forwarded command or a
 * stream. Events come the other way: the board client's callbacks reach broadcast(), which queues
 * text for each subscriber, and that subscriber's stream() writes it out. mutex_ guards the
 * history, the subscriber list with its queues and the stop flag, and is released before network
 * writes and board requests.
 */
#include "host/panel/panel_server.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/random.h>
#include <time.h>

#include <algorithm>
#include <chrono>

#include "host/panel/panel_assets.h"

namespace {

constexpr size_t kHistory = 200;
// A subscriber with this many messages waiting is marked overflowed and its stream ends, so a
// stalled page cannot make memory grow without bound.
constexpr size_t kSubscriberBacklog = 2000;
constexpr auto kKeepAlive = std::chrono::seconds(15);
const char* const kForwarded[] = {"press", "release", "switch", "turn", "state", "light", "pins", "link", "power"};

std::string dump(const nlohmann::json& value) {
    // The default error handler throws on invalid UTF-8; this one puts a replacement character in
    // its place. Indent -1 keeps the result on a single line, which sse() relies on.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The blank line ends the event. The JSON must hold no raw line break, since a second line would
// need its own "data:" prefix.
std::string sse(const char* event, const nlohmann::json& data) {
    return std::string("event: ") + event + "\ndata: " + dump(data) + "\n\n";
}

HttpResponse json_response(int status, const nlohmann::json& body) {
    HttpResponse response;
    response.status = status;
    response.content_type = "application/json";
    response.body = dump(body) + "\n";
    response.headers.push_back({"Cache-Control", "no-store"});
    return response;
}

HttpResponse text_response(int status, const std::string& text) {
    HttpResponse response;
    response.status = status;
    response.body = text + "\n";
    return response;
}

HttpResponse not_allowed(const char* allowed, const std::string& text) {
    HttpResponse response = text_response(405, text);
    response.headers.push_back({"Allow", allowed});
    return response;
}

// 128 random bits as hexadecimal: the part of the page's address that only its owner knows.
std::string random_token() {
    uint8_t bytes[16];
    size_t got = 0;
    while(got < sizeof(bytes)) {
        // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
        // goes on from `got` until all 16 are there.
        ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
        if(n < 0 && errno == EINTR) continue;
        if(n <= 0) abort();  // the kernel always has random bytes for this; without them no token is safe
        got += size_t(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for(uint8_t b : bytes) {
        // High half first: byte 0x3f becomes "3f", so the token has 32 characters.
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return token;
}

// Compares in a time that does not tell how much of `given` matched.
bool same_secret(const std::string& given, const std::string& secret) {
    // The early return tells only the length, which is the same for every token.
    if(given.size() != secret.size()) return false;
    unsigned char difference = 0;
    for(size_t i = 0; i < secret.size(); i++) difference |= (unsigned char)(given[i] ^ secret[i]);
    return difference == 0;
}

// A board-control request from the page, parsed no deeper than a request may nest.
constexpr int kMaxDepth = 16;
bool parse_body(const std::string& body, nlohmann::json* value, std::string* problem) {
    bool too_deep = false;
    auto check = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        // The outermost object starts at depth 0, so 16 nested levels pass and the 17th sets
        // too_deep. The flag stays set, and from then on the callback has the parser discard what
        // it reads.
        if(event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start)
            too_deep = too_deep || depth >= kMaxDepth;
        return !too_deep;
    };
    *value = nlohmann::json::parse(body, check, false);
    if(too_deep) {
        *problem = "nested deeper than " + std::to_string(kMaxDepth) + " levels";
        return false;
    }
    // With exceptions turned off, malformed JSON comes back as a discarded value. The type is
    // tested before "cmd" is looked up, and forward() relies on "cmd" being a string.
    if(value->is_discarded() || !value->is_object() || !value->contains("cmd") || !(*value)["cmd"].is_string()) {
        *problem = "a board-control request object with \"cmd\"";
        return false;
    }
    return true;
}

int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

PanelServer::PanelServer(PanelOptions options) : options_(std::move(options)), token_(random_token()) {}

// The callbacks and connection threads use `this`, so they must end before the members go. After
// an earlier stop() this call does nothing.
PanelServer::~PanelServer() {
    stop();
}

bool PanelServer::start(std::string* error) {
    if(options_.board.compare(0, 5, "unix:") != 0 || options_.board.size() == 5) {
        *error = "the board-control endpoint is unix:PATH, not " + options_.board;
        return false;
    }
    // Listening comes first, so a port that cannot be had fails before a board client exists.
    if(!http_.listen(options_.listen, error)) return false;
    board_ = std::make_unique<BoardClient>(
        options_.board, [this](const json& event) { on_event(event); },
        [this](bool connected) { on_connection(connected); });
    // board_ must be set before HTTP serving starts, because snapshot() and forward() use it
    // without a null check.
    board_->start();
    http_.start([this](const HttpRequest& request) { return handle(request); });
    return true;
}

void PanelServer::stop() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if(stopping_) return;
        // Set under the mutex, so a stream cannot miss it between testing its wait condition and
        // going to sleep.
        stopping_ = true;
    }
    // Streams must wake and return first, as http_.stop() waits for their threads. The board
    // client stops last because handlers may still be calling it until then.
    changed_.notify_all();
    http_.stop();
    if(board_) board_->stop();
}

std::string PanelServer::url() const {
    return "http://" + http_.host() + ":" + std::to_string(http_.port()) + "/" + token_ + "/";
}

bool PanelServer::host_allowed(const HttpRequest& request) const {
    std::string host = request.header("host");
    std::string port = ":" + std::to_string(http_.port());
    return host == http_.host() + port || host == "localhost" + port || host == "127.0.0.1" + port;
}

PanelServer::json PanelServer::snapshot() {
    // Asked before the mutex is taken, so a slow endpoint does not hold up broadcast() or other
    // streams.
    json state = board_->request(json{{"cmd", "state"}});
    json events = json::array();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for(const json& e : history_) events.push_back(e);
    }
    bool reachable = state.value("ok", false);
    return json{{"endpoint", reachable},
                {"board", options_.board},
                {"state", reachable ? state : json(nullptr)},
                {"events", events}};
}

HttpResponse PanelServer::forward(const HttpRequest& request) {
    std::string type = request.header("content-type");
    // Only the start is compared, so "application/json; charset=utf-8" passes too.
    if(type.compare(0, 16, "application/json") != 0) return text_response(415, "a JSON body, please");
    std::string origin = request.header("origin");
    // handle() has already matched Host to this server, so an Origin equal to it is the panel's
    // own. A request with an empty Origin goes through.
    if(!origin.empty() && origin != "http://" + request.header("host"))
        return text_response(403, "requests from other origins are refused");
    json body;
    std::string problem;
    if(!parse_body(request.body, &body, &problem)) return json_response(400, json{{"ok", false}, {"error", problem}});
    std::string cmd = body["cmd"].get<std::string>();
    bool allowed = false;
    for(const char* name : kForwarded) allowed = allowed || cmd == name;
    if(!allowed) return json_response(400, json{{"ok", false}, {"error", "the panel does not forward \"" + cmd + "\""}});
    body.erase("id");
    // The status is 200 whatever the board's reply says; the page must read the outcome from the
    // body.
    return json_response(200, board_->request(body));
}

HttpResponse PanelServer::handle(const HttpRequest& request) {
    if(!host_allowed(request)) return text_response(403, "unexpected Host header");
    // Everything lives under /TOKEN/: a request without it does not come from the page whose
    // address was printed, so it may come from another user of this machine.
    const std::string base = "/" + token_;
    // Cuts the path to the length of "/TOKEN" for the comparison. The next character, if there is
    // one, must be '/', so "/TOKENx" is refused.
    std::string given = request.path.substr(0, std::min(request.path.size(), base.size()));
    if(!same_secret(given, base) || (request.path.size() > base.size() && request.path[base.size()] != '/'))
        return text_response(403, "this panel answers at the address it printed at start (with its token) only");
    // The page's addresses are relative: from "/TOKEN" a browser would resolve "panel.css" to
    // "/panel.css" and lose the token, hence the redirect to the slash.
    if(request.path.size() == base.size()) {
        HttpResponse moved = text_response(308, "the panel is at " + base + "/");
        moved.headers.push_back({"Location", base + "/"});
        return moved;
    }
    const std::string path = request.path.substr(base.size());
    if(path == "/api/board") {
        if(request.method != "POST") return not_allowed("POST", "POST a board-control request");
        return forward(request);
    }
    if(request.method != "GET") return not_allowed("GET, HEAD", "only GET and HEAD here");
    if(path == "/api/state") return json_response(200, snapshot());
    if(path == "/events") {
        HttpResponse response;
        response.content_type = "text/event-stream";
        response.stream = [this](HttpStream& out) { stream(out); };
        return response;
    }
    const PanelAsset* asset = panel_asset_find(path);
    if(!asset) return text_response(404, "not found");
    HttpResponse response;
    response.content_type = asset->content_type;
    response.body.assign(reinterpret_cast<const char*>(asset->data), asset->size);
    response.headers.push_back({"Cache-Control", "no-cache"});
    return response;
}

void PanelServer::stream(HttpStream& out) {
    // An input event that arrives between subscribing and the history copy can be both in "hello"
    // and in the queue, so the page may see it twice.
    auto me = std::make_shared<Subscriber>();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        subscribers_.push_back(me);
    }
    // Subscribed first, so that nothing between the snapshot and the stream is lost.
    bool alive = out.write("retry: 1000\n\n" + sse("hello", snapshot()));
    while(alive) {
        std::deque<std::string> pending;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // A timeout leaves the queue empty, and the keep-alive written then also shows whether
            // the client is still there.
            changed_.wait_for(lock, kKeepAlive, [&] { return stopping_ || !me->queue.empty() || me->overflowed; });
            // After an overflow the connection closes with its queue unsent. A browser's
            // EventSource reconnects after the 1000 ms given above and starts again from a new
            // snapshot.
            if(stopping_ || me->overflowed) break;
            // Takes the whole queue at once, so the slow writes happen without the mutex.
            pending.swap(me->queue);
        }
        if(pending.empty()) alive = out.write(": keep-alive\n\n");
        for(const std::string& text : pending) alive = alive && out.write(text);
    }
    std::lock_guard<std::mutex> guard(mutex_);
    for(auto it = subscribers_.begin(); it != subscribers_.end(); ++it) {
        if(*it == me) {
            subscribers_.erase(it);
            break;
        }
    }
}

// Never waits for a client. With 1999 messages waiting the next is still queued; at 2000 the
// subscriber is flagged instead.
void PanelServer::broadcast(const std::string& text) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for(auto& s : subscribers_) {
            if(s->queue.size() >= kSubscriberBacklog)
                s->overflowed = true;
            else
                s->queue.push_back(text);
        }
    }
    changed_.notify_all();
}

// Input events alone are time-stamped and kept. They enter the history before the broadcast, so a
// stream that subscribes too late for the broadcast finds them in its snapshot.
void PanelServer::on_event(const json& event) {
    json copy = event;
    if(event.value("event", "") == "input") {
        copy["wall_ms"] = wall_ms();
        std::lock_guard<std::mutex> guard(mutex_);
        history_.push_back(copy);
        if(history_.size() > kHistory) history_.pop_front();
    }
    broadcast(sse("board", copy));
}

void PanelServer::on_connection(bool connected) {
    broadcast(sse("endpoint", json{{"connected", connected}}));
}
