// A small HTTP/1.1 server for the panel: loopback only, one thread per connection, every
// response closes its connection, and a handler may keep a connection for a stream of
// Server-Sent Events.
//
// What a client cannot do to it: hold more than `max_connections` at once (those beyond are
// answered 503 and closed), take longer than `head_timeout_ms` for a request's head and body
// together (408), send a head larger than 16 KiB (431) or a body larger than 64 KiB (413). A
// connection whose thread cannot be started is answered 503. HEAD is answered as GET, without
// the body.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct HttpRequest {
    std::string method;
    std::string path;   // without the query
    std::string query;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::string header(const std::string& name) const;
};

// An open connection that a handler streams on.
class HttpStream {
public:
    explicit HttpStream(int fd) : fd_(fd) {}
    // Writes all of `data`; false once the other side has gone.
    bool write(const std::string& data);

private:
    int fd_;
};

struct HttpResponse {
    int status = 200;
    std::string content_type = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Set for a stream: after the status line and headers, the server calls it with the
    // connection; it returns when it is done (the connection then closes).
    std::function<void(HttpStream& stream)> stream;
};

using HttpHandler = std::function<HttpResponse(const HttpRequest& request)>;

struct HttpLimits {
    size_t max_connections = 64;
    int head_timeout_ms = 10000;            // for the head and the body of a request
    size_t thread_stack_bytes = 256 << 10;  // of each connection's thread
};

// The reason phrase of a status code.
const char* http_status_text(int status);
// Parses the head of a request ("GET /path?q HTTP/1.1" and its header lines, without the blank
// line). False when it is not one, or when it names its Host twice.
bool http_parse_head(const std::string& head, HttpRequest* request);

// How much of a connection's first bytes is a request's head.
enum HttpHeadState {
    HttpHeadStateIncomplete,  // more must come
    HttpHeadStateComplete,    // `*head_end` is where the blank line starts
    HttpHeadStateTooLarge,    // no blank line within the 16 KiB a head may have
    HttpHeadStateCount,
};
HttpHeadState http_scan_head(const std::string& buffer, size_t* head_end);

class HttpServer {
public:
    HttpServer() = default;
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Before start().
    void set_limits(const HttpLimits& limits) { limits_ = limits; }
    // Listens on `address` ("127.0.0.1:PORT", "localhost:PORT" or "PORT"; port 0 picks a free
    // one). Only loopback addresses are accepted.
    bool listen(const std::string& address, std::string* error);
    uint16_t port() const { return port_; }
    std::string host() const { return host_; }
    // Serves on an accept thread until stop().
    void start(HttpHandler handler);
    // Stops accepting, ends every connection and waits for their threads.
    void stop();
    bool stopping() const { return stopping_; }

private:
    void accept_loop();
    void serve(int fd);
    void start_connection(int fd);
    void finish_connection(int fd);

    HttpLimits limits_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::string host_;
    HttpHandler handler_;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    // Connection threads run detached; stop() waits until none is left.
    std::mutex mutex_;
    std::condition_variable idle_;
    size_t active_ = 0;
    std::vector<int> open_fds_;
};
