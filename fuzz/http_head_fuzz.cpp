// Fuzzes the panel's reading of a request's head: the input is the first bytes of a connection.
// The scan must find the head's end or say that more must come or that it is too large, and a
// head that parses must be well formed: a method without spaces, a path that starts with '/',
// header names in lower case, and no line break in any name or value. The whole input is parsed
// as a head as well.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "host/panel/http_server.h"

namespace {

void check(bool condition) {
    if(!condition) abort();
}

void check_parsed(const std::string& head) {
    HttpRequest request;
    if(!http_parse_head(head, &request)) return;
    check(!request.method.empty() && request.method.find(' ') == std::string::npos);
    check(!request.path.empty() && request.path[0] == '/');
    check(request.path.find('?') == std::string::npos);
    for(const auto& [name, value] : request.headers) {
        check(!name.empty());
        for(char c : name) check(!(c >= 'A' && c <= 'Z') && c != '\r' && c != '\n');
        check(value.find("\r\n") == std::string::npos);
        check(request.header(name) == value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string buffer(reinterpret_cast<const char*>(data), size);
    size_t end = 0;
    switch(http_scan_head(buffer, &end)) {
    case HttpHeadStateComplete:
        check(end <= 16384 && buffer.compare(end, 4, "\r\n\r\n") == 0);
        check_parsed(buffer.substr(0, end));
        break;
    case HttpHeadStateIncomplete: check(buffer.find("\r\n\r\n") == std::string::npos && size <= 16384 + 3); break;
    case HttpHeadStateTooLarge: check(size > 16384); break;
    default: check(false);
    }
    check_parsed(buffer);
    return 0;
}
