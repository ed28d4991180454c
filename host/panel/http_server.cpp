/*
 * Serves HTTP on a loopback address, one request per connection and one detached thread per
 * connection. listen() binds the socket and makes the wake pipe, start() runs the acceptor thread,
 * and each accepted socket goes through start_connection, serve and finish_connection. serve reads
 * and parses the head, then the body, calls the handler and writes its response or lets it stream.
 * mutex_ guards the list of open sockets and their count, which stop() uses to end the connections
 * and wait for their threads. The calls go in the order listen, start, stop.
 */
#include "host/panel/http_server.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace {

constexpr size_t kMaxHead = 16384;
constexpr size_t kMaxBody = 65536;
// Out of file descriptors, the acceptor waits this long before it tries again.
constexpr int kAcceptBackoffMs = 100;

std::string lower(std::string text) {
    // tolower is undefined for negative values, hence the unsigned char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(tolower(c)); });
    return text;
}

std::string trim(const std::string& text) {
    size_t a = text.find_first_not_of(" \t");
    if(a == std::string::npos) return "";
    size_t b = text.find_last_not_of(" \t\r");
    return text.substr(a, b - a + 1);
}

using Clock = std::chrono::steady_clock;

enum ReadResult { ReadResultDone, ReadResultClosed, ReadResultLate, ReadResultTooLarge, ReadResultCount };

// Reads until `done(buffer)` holds, the other side closes, `deadline` passes or the buffer passes
// `limit`.
template <typename Done>
ReadResult read_until(int fd, std::string* buffer, size_t limit, Clock::time_point deadline, Done done) {
    // The condition is tested before each read, so bytes already in the buffer can be enough, and
    // a buffer that satisfies it is accepted before the limit is looked at.
    while(!done(*buffer)) {
        if(buffer->size() > limit) return ReadResultTooLarge;
        // Worked out anew each round from the fixed deadline, so a client that sends a byte at a
        // time gains no extra time.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if(left <= 0) return ReadResultLate;
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, int(left));
        if(r < 0 && errno == EINTR) continue;
        if(r < 0) return ReadResultClosed;
        if(r == 0) return ReadResultLate;
        char chunk[4096];
        ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
        if(n < 0 && errno == EINTR) continue;
        if(n <= 0) return ReadResultClosed;
        buffer->append(chunk, size_t(n));
    }
    return ReadResultDone;
}

HttpResponse plain(int status, const std::string& text) {
    HttpResponse response;
    response.status = status;
    response.body = text + "\n";
    return response;
}

std::string head_of(const HttpResponse& response, bool stream) {
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + http_status_text(response.status) + "\r\n";
    head += "Content-Type: " + response.content_type + "\r\n";
    // A stream's length is not known in advance; the end of the connection marks the end of its
    // body.
    if(stream)
        head += "Cache-Control: no-store\r\n";
    else
        head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    for(const auto& h : response.headers) head += h.first + ": " + h.second + "\r\n";
    head += "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
    return head;
}

bool is_loopback(const std::string& host) {
    // A test of the prefix only: "127.x" passes here and is turned down by inet_pton in listen().
    return host == "localhost" || host.compare(0, 4, "127.") == 0;
}

}  // namespace

std::string HttpRequest::header(const std::string& name) const {
    // http_parse_head stores the names in lower case, so the lookup ignores case. A missing header
    // and an empty one both give an empty string.
    auto it = headers.find(lower(name));
    return it == headers.end() ? std::string() : it->second;
}

bool HttpStream::write(const std::string& data) {
    size_t done = 0;
    while(done < data.size()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error, where SIGPIPE would by default end the process.
        ssize_t n = send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if(n < 0 && errno == EINTR) continue;
        if(n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

const char* http_status_text(int status) {
    switch(status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 308: return "Permanent Redirect";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 431: return "Request Header Fields Too Large";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

namespace {

// A header's name or a method: the characters HTTP allows in a token.
bool is_token(const std::string& text) {
    if(text.empty()) return false;
    for(unsigned char c : text)
        if(!(isalnum(c) || strchr("!#$%&'*+-.^_`|~", c))) return false;
    return true;
}

// No control characters but the tab (a line break inside a line ends it for some readers and
// not for others).
bool is_field_text(const std::string& text) {
    for(unsigned char c : text)
        if((c < 0x20 && c != '\t') || c == 0x7f) return false;
    return true;
}

}  // namespace

// `head` comes without the blank line that ends it. On false, `request` may be partly filled and
// must not be used.
bool http_parse_head(const std::string& head, HttpRequest* request) {
    size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    if(!is_field_text(first)) return false;
    // In "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, which gives the target "/a?x=1", the
    // path "/a" and the query "x=1".
    size_t s1 = first.find(' ');
    size_t s2 = s1 == std::string::npos ? std::string::npos : first.find(' ', s1 + 1);
    if(s2 == std::string::npos || first.compare(s2 + 1, 5, "HTTP/") != 0) return false;
    request->method = first.substr(0, s1);
    std::string target = first.substr(s1 + 1, s2 - s1 - 1);
    // Only targets that start with a slash are accepted, so an absolute URL or "*" is refused. Two
    // spaces after the method give an empty target and fail as well.
    if(!is_token(request->method) || target.empty() || target[0] != '/' || target.find(' ') != std::string::npos)
        return false;
    size_t q = target.find('?');
    request->path = target.substr(0, q);
    request->query = q == std::string::npos ? "" : target.substr(q + 1);
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while(pos < head.size()) {
        size_t end = head.find("\r\n", pos);
        if(end == std::string::npos) end = head.size();
        std::string line = head.substr(pos, end - pos);
        // After the last line this lies past the end of `head`, which ends the loop.
        pos = end + 2;
        size_t colon = line.find(':');
        if(colon == std::string::npos || colon == 0 || !is_field_text(line)) return false;
        std::string name = lower(line.substr(0, colon));
        // The name is checked untrimmed, so a space before the colon, or a continuation line that
        // starts with a space, makes the head invalid.
        if(!is_token(name)) return false;
        // Two Host headers could name this server and another at once: which one counts would
        // be a guess.
        if(name == "host" && request->headers.count(name)) return false;
        // Of other headers sent twice, the last value stays.
        request->headers[name] = trim(line.substr(colon + 1));
    }
    return true;
}

// Tells whether the buffer holds a whole head yet; `head_end` is set only when the blank line has
// been found, and is the offset where it starts.
HttpHeadState http_scan_head(const std::string& buffer, size_t* head_end) {
    size_t end = buffer.find("\r\n\r\n");
    if(end != std::string::npos) {
        *head_end = end;
        return end > kMaxHead ? HttpHeadStateTooLarge : HttpHeadStateComplete;
    }
    // An unfinished head may still fit with 16,384 bytes and the first three of the four that end
    // it, so 16,387 bytes are still incomplete and 16,388 are too large.
    return buffer.size() > kMaxHead + 3 ? HttpHeadStateTooLarge : HttpHeadStateIncomplete;
}

HttpServer::~HttpServer() {
    stop();
}

bool HttpServer::listen(const std::string& address, std::string* error) {
    std::string host = "127.0.0.1";
    std::string port_text = address;
    size_t colon = address.rfind(':');
    if(colon != std::string::npos) {
        host = address.substr(0, colon);
        port_text = address.substr(colon + 1);
    }
    if(!is_loopback(host)) {
        *error = "the panel serves on loopback only (127.0.0.1 or localhost), not " + host;
        return false;
    }
    char* end = nullptr;
    long port = strtol(port_text.c_str(), &end, 10);
    // `*end` is not zero when text follows the number, so "80a" is refused.
    if(port_text.empty() || !end || *end || port < 0 || port > 65535) {
        *error = "not a port: " + port_text;
        return false;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    // inet_pton reads numeric addresses and looks up no names, so localhost is replaced first.
    if(inet_pton(AF_INET, host == "localhost" ? "127.0.0.1" : host.c_str(), &sa.sin_addr) != 1) {
        *error = "not an address: " + host;
        return false;
    }
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Allows binding again soon after a restart, while old connections on the port are still in
    // TIME_WAIT.
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if(listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 ||
       ::listen(listen_fd_, 32) != 0) {
        *error = "cannot listen on " + address + ": " + strerror(errno);
        return false;
    }
    socklen_t length = sizeof(sa);
    // Reads the bound address back, so that port_ holds the real number when 0 was asked for.
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &length);
    port_ = ntohs(sa.sin_port);
    char text[INET_ADDRSTRLEN];
    host_ = inet_ntop(AF_INET, &sa.sin_addr, text, sizeof(text));
    return pipe2(wake_, O_CLOEXEC) == 0;
}

void HttpServer::start(HttpHandler handler) {
    // Set before the thread starts, since connections read it without a lock. The handler runs on
    // the connections' threads and must bear several calls at once.
    handler_ = std::move(handler);
    acceptor_ = std::thread([this] { accept_loop(); });
}

// Must not be called from the handler or a stream: that connection counts as active, so the wait
// below would never end. A second call returns at once.
void HttpServer::stop() {
    if(stopping_.exchange(true)) return;
    if(wake_[1] >= 0) {
        ssize_t n = write(wake_[1], "x", 1);
        (void)n;
    }
    // With the acceptor gone, no connection can be added while the open ones are ended.
    if(acceptor_.joinable()) acceptor_.join();
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // shutdown wakes threads blocked in recv or send but leaves the descriptors open; each
        // thread closes its own in finish_connection.
        for(int fd : open_fds_) shutdown(fd, SHUT_RDWR);
        idle_.wait(lock, [&] { return active_ == 0; });
    }
    if(listen_fd_ >= 0) close(listen_fd_);
    for(int fd : wake_)
        if(fd >= 0) close(fd);
    listen_fd_ = wake_[0] = wake_[1] = -1;
}

void HttpServer::accept_loop() {
    int backoff = -1;
    for(;;) {
        // Out of file descriptors the listening socket stays readable: the acceptor then waits.
        pollfd fds[2] = {{backoff < 0 ? listen_fd_ : -1, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if(poll(fds, 2, backoff) < 0 && errno != EINTR) return;
        if(fds[1].revents || stopping_) return;
        backoff = -1;
        if(!(fds[0].revents & POLLIN)) continue;
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if(fd < 0) {
            // Other errors, such as a client that left before it was accepted, need no pause.
            if(errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) backoff = kAcceptBackoffMs;
            continue;
        }
        start_connection(fd);
    }
}

namespace {

// Answers at once, without a thread, and closes.
void refuse(int fd, const std::string& text) {
    HttpResponse response = plain(503, text);
    response.headers.push_back({"Retry-After", "1"});
    std::string data = head_of(response, false) + response.body;
    // This runs on the acceptor thread, so a client that does not read must not hold it for long:
    // the send gives up after a second.
    timeval wait{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait));
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    (void)n;
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

// pthread_create passes a single pointer, so both values travel in a heap object. The new thread
// deletes it; when no thread was made, start_connection does.
struct ConnectionStart {
    HttpServer* server;
    int fd;
};

}  // namespace

void HttpServer::start_connection(int fd) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if(active_ >= limits_.max_connections) {
            refuse(fd, "too many connections at once");
            return;
        }
        // Registered before the thread exists, so stop() counts the connection from the start and
        // finish_connection finds it in the list.
        open_fds_.push_back(fd);
        active_++;
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // Nobody joins these threads; stop() waits for active_ to reach 0 instead.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // Fails for a size the system does not allow, and the connection is then refused below like
    // one whose thread could not be made.
    int made = pthread_attr_setstacksize(&attributes, limits_.thread_stack_bytes);
    pthread_t thread;
    auto* start = new ConnectionStart{this, fd};
    if(made == 0) {
        made = pthread_create(
            &thread, &attributes,
            [](void* context) -> void* {
                auto* s = static_cast<ConnectionStart*>(context);
                HttpServer* server = s->server;
                int connection = s->fd;
                delete s;
                server->serve(connection);
                return nullptr;
            },
            start);
    }
    pthread_attr_destroy(&attributes);
    if(made == 0) return;
    delete start;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Undoes the registration before refuse() closes the socket, so stop() cannot shut down a
        // number that has been given out again.
        open_fds_.erase(std::find(open_fds_.begin(), open_fds_.end(), fd));
        if(--active_ == 0) idle_.notify_all();
    }
    // The pthread calls return their error number, so `made` is used here and not errno.
    refuse(fd, std::string("no thread for this connection: ") + strerror(made));
}

void HttpServer::serve(int fd) {
    std::string buffer;
    HttpRequest request;
    HttpResponse response;
    // One deadline for head and body together: a head that took most of the time leaves the body
    // only the rest.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits_.head_timeout_ms);
    size_t head_end = 0;
    // No limit is needed here, as http_scan_head ends the read itself once the head is too large.
    ReadResult read = read_until(fd, &buffer, SIZE_MAX, deadline, [&](const std::string& b) {
        return http_scan_head(b, &head_end) != HttpHeadStateIncomplete;
    });
    HttpHeadState head = read == ReadResultDone ? http_scan_head(buffer, &head_end) : HttpHeadStateIncomplete;
    bool answer = true;
    bool head_only = false;
    if(read == ReadResultLate) {
        response = plain(408, "the request did not come in time");
    } else if(read != ReadResultDone) {
        answer = false;  // the client has gone
    } else if(head == HttpHeadStateTooLarge) {
        response = plain(431, "the request's head is larger than " + std::to_string(kMaxHead) + " bytes");
    } else if(!http_parse_head(buffer.substr(0, head_end), &request)) {
        response = plain(400, "bad request");
    } else {
        // Without the header this is 0, and the read below is done at once with an empty body.
        size_t length = size_t(strtoul(request.header("content-length").c_str(), nullptr, 10));
        // Removes the head and its four closing bytes; what is left is the part of the body that
        // came along with them.
        buffer.erase(0, head_end + 4);
        // An announced length over the limit is refused without reading any of the body.
        ReadResult body = length > kMaxBody ? ReadResultTooLarge
                                            : read_until(fd, &buffer, kMaxBody, deadline, [&](const std::string& b) {
                                                  return b.size() >= length;
                                              });
        if(body == ReadResultTooLarge) {
            response = plain(413, "request body too large");
        } else if(body == ReadResultLate) {
            response = plain(408, "the request did not come in time");
        } else if(body != ReadResultDone) {
            answer = false;
        } else {
            // Bytes after the announced length are dropped, since the connection carries no second
            // request.
            request.body = buffer.substr(0, length);
            // HEAD is GET without the body.
            head_only = request.method == "HEAD";
            // The handler sees a GET, so the head announces the length a GET would have; the body,
            // or the stream's callback, is then left out.
            if(head_only) request.method = "GET";
            response = handler_(request);
        }
    }
    HttpStream stream(fd);
    // When the head cannot be written the client is gone, and a stream is not started.
    if(answer && stream.write(head_of(response, bool(response.stream))) && !head_only) {
        if(response.stream)
            response.stream(stream);
        else
            stream.write(response.body);
    }
    finish_connection(fd);
}

void HttpServer::finish_connection(int fd) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Taken off the list and closed under one lock, so stop() never shuts down a number that
    // already belongs to another socket.
    open_fds_.erase(std::find(open_fds_.begin(), open_fds_.end(), fd));
    shutdown(fd, SHUT_RDWR);
    close(fd);
    // Signalled with the lock held: stop() goes on only after the lock is released, and the server
    // may be destroyed then, so nothing after this may use its members.
    if(--active_ == 0) idle_.notify_all();
}
