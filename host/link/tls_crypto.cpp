/*
 * Runs request and response calls over the TlsCrypto channel to fetch a certificate or have a
 * message signed. get_certificate() and sign() take a fresh id, encode a request and pass it to
 * call(), which claims the channel, lets exchange() send it and wait for the answer with the same
 * id, then releases the channel. open() comes first, as it opens the channel the calls use. One
 * deadline covers the claim, the send and the wait.
 */
#include "host/link/tls_crypto.h"

#include <string.h>

#include <random>

namespace hostlink {

namespace {

void put_u16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put_u32(uint8_t* p, uint32_t v) {
    // Low byte first, as get_u32() reads it: 800 (0x320) becomes 20 03 00 00.
    for(int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

uint32_t get_u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Offsets of the frames' fields.
constexpr size_t kRequestKeyId = 4;
// The message has bytes 8 to 807, 800 in all, and its length follows it at 808.
constexpr size_t kRequestMessage = 8;
constexpr size_t kRequestMessageLength = 808;
constexpr size_t kResponseBody = 4;
constexpr size_t kResponseCertificateLength = 804;
constexpr size_t kResponseSignatureLength = 84;

std::vector<uint8_t> request_header(TlsRequestType type, uint16_t id, TlsKeyId key) {
    // Zeroed, so fields a request does not set, such as the message length of a certificate
    // request, are 0.
    std::vector<uint8_t> request(kTlsRequestSize, 0);
    request[0] = uint8_t(type);
    put_u16(&request[2], id);
    request[kRequestKeyId] = uint8_t(key);
    return request;
}

const char* status_text(uint8_t status) {
    switch(TlsStatus(status)) {
    case TlsStatus::Ok: return "ok";
    case TlsStatus::ErrorTimeout: return "time-out";
    case TlsStatus::ErrorInternal: return "internal error (no such key or certificate, or the signing failed)";
    }
    return "unknown status";
}

}  // namespace

std::vector<uint8_t> tls_encode_get_certificate(uint16_t id, TlsKeyId key) {
    return request_header(TlsRequestType::GetCertificate, id, key);
}

bool tls_encode_sign_message(uint16_t id, TlsKeyId key, const uint8_t* message, size_t size,
                             std::vector<uint8_t>* request) {
    // Refused before anything is written: `*request` keeps its old content.
    if(size > kTlsMessageMax) return false;
    // Built apart, so that the message may lie in the vector it replaces.
    std::vector<uint8_t> frame = request_header(TlsRequestType::SignMessage, id, key);
    // With size 0 `message` may be null, which memcpy must not get.
    if(size) memcpy(&frame[kRequestMessage], message, size);
    put_u32(&frame[kRequestMessageLength], uint32_t(size));
    *request = std::move(frame);
    return true;
}

bool tls_decode_response(const uint8_t* data, size_t size, TlsResponse* response) {
    if(size != kTlsResponseSize) return false;
    response->type = data[0];
    response->status = data[1];
    response->id = uint16_t(data[2] | data[3] << 8);
    response->payload.clear();
    // An error answer is still a well-formed response, so this is true with an empty payload;
    // exchange() turns the status into an error.
    if(response->status != uint8_t(TlsStatus::Ok)) return true;
    uint32_t length = 0;
    if(response->type == uint8_t(TlsRequestType::GetCertificate)) {
        length = get_u32(data + kResponseCertificateLength);
        // The length comes from the device, so it is checked before the copy below reads that many
        // bytes; a larger one fails although type, status and id are already filled in.
        if(length > kTlsCertificateMax) return false;
    } else if(response->type == uint8_t(TlsRequestType::SignMessage)) {
        length = get_u32(data + kResponseSignatureLength);
        if(length > kTlsSignatureMax) return false;
    }
    // A type other than the two above has length 0 and gives an empty payload.
    response->payload.assign(data + kResponseBody, data + kResponseBody + length);
    return true;
}

// The first id is random: on a link that several commands share one after another, a late
// response to another command's request then does not carry the id of this one's.
TlsCryptoClient::TlsCryptoClient(LinkPort& link) : link_(link), next_id_(uint16_t(std::random_device()())) {}

bool TlsCryptoClient::open(uint32_t timeout_ms) {
    return link_.open_channel(ChannelTlsCrypto) && link_.wait_device_ready(ChannelTlsCrypto, timeout_ms);
}

bool TlsCryptoClient::call(const std::vector<uint8_t>& request, uint16_t id, TlsResponse* response,
                           std::string* error, uint32_t timeout_ms) {
    uint64_t deadline = deadline_after(link_.platform(), timeout_ms);
    // The device has room for one request: the channel is this side's until the answer is in.
    if(!link_.claim(ChannelTlsCrypto, timeout_ms)) {
        *error = link_.state() == LinkState::Failed ? "the link died" : "another command kept the TlsCrypto channel";
        return false;
    }
    bool answered = exchange(request, id, response, error, deadline);
    // Released whether or not an answer came, so that a failed call does not keep others out.
    link_.release(ChannelTlsCrypto);
    return answered;
}

bool TlsCryptoClient::exchange(const std::vector<uint8_t>& request, uint16_t id, TlsResponse* response,
                               std::string* error, uint64_t deadline) {
    if(link_.send(ChannelTlsCrypto, request.data(), request.size(), time_left(link_.platform(), deadline)) !=
       request.size()) {
        *error = "the device did not take the request";
        return false;
    }
    // Answers with another id are passed over without renewing the deadline: if request 7 timed
    // out and 8 is waiting, a late 7 is dropped and the loop waits on for 8.
    for(;;) {
        std::vector<uint8_t> frame;
        if(!link_.receive(ChannelTlsCrypto, &frame, time_left(link_.platform(), deadline))) {
            *error = link_.state() == LinkState::Failed ? "the link died" : "no response from the device";
            return false;
        }
        if(!tls_decode_response(frame.data(), frame.size(), response)) {
            *error = "the device sent a frame that is not a response (" + std::to_string(frame.size()) + " bytes)";
            return false;
        }
        // A response to an earlier request that timed out here is not this one's.
        if(response->id != id) continue;
        if(response->status != uint8_t(TlsStatus::Ok)) {
            *error = std::string("the device answered: ") + status_text(response->status);
            return false;
        }
        return true;
    }
}

bool TlsCryptoClient::get_certificate(TlsKeyId key, std::vector<uint8_t>* der, std::string* error,
                                      uint32_t timeout_ms) {
    // The id is 16 bits wide, so 65535 is followed by 0.
    uint16_t id = next_id_++;
    TlsResponse response;
    if(!call(tls_encode_get_certificate(id, key), id, &response, error, timeout_ms)) return false;
    *der = response.payload;
    return true;
}

// `signature` is written on success alone; a message that is too long fails before the channel is
// claimed.
bool TlsCryptoClient::sign(TlsKeyId key, const uint8_t* message, size_t size, std::vector<uint8_t>* signature,
                           std::string* error, uint32_t timeout_ms) {
    std::vector<uint8_t> request;
    uint16_t id = next_id_++;
    if(!tls_encode_sign_message(id, key, message, size, &request)) {
        *error = "a message of " + std::to_string(size) + " bytes is longer than the device signs (800)";
        return false;
    }
    TlsResponse response;
    if(!call(request, id, &response, error, timeout_ms)) return false;
    *signature = response.payload;
    return true;
}

}  // namespace hostlink
