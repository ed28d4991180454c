// The TlsCrypto channel as the host uses it: the device holds the TLS keys and their
// certificates; the host asks for a certificate (DER) or for an ECDSA signature over a message
// (the device hashes it with SHA-256 itself, so the host hands it the content to sign, up to 800
// bytes). Requests are 812 bytes, responses 808, little-endian; each response carries its
// request's id. One request at a time: the device has room for one.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "host/link/link_port.h"

namespace hostlink {

constexpr size_t kTlsRequestSize = 812;
constexpr size_t kTlsResponseSize = 808;
constexpr size_t kTlsMessageMax = 800;
constexpr size_t kTlsCertificateMax = 800;
constexpr size_t kTlsSignatureMax = 80;

enum class TlsKeyId : uint8_t { Intermediate = 0, Device = 1 };
enum class TlsRequestType : uint8_t { GetCertificate = 0, SignMessage = 1 };
enum class TlsStatus : uint8_t { Ok = 0, ErrorTimeout = 1, ErrorInternal = 2 };

std::vector<uint8_t> tls_encode_get_certificate(uint16_t id, TlsKeyId key);
// False for a message longer than 800 bytes.
bool tls_encode_sign_message(uint16_t id, TlsKeyId key, const uint8_t* message, size_t size,
                             std::vector<uint8_t>* request);

struct TlsResponse {
    uint8_t type = 0;
    uint8_t status = 0;
    uint16_t id = 0;
    // With status Ok: the certificate or the signature, as long as its length field says.
    std::vector<uint8_t> payload;
};

// False for a frame of another size, or a response whose length field is beyond its field.
bool tls_decode_response(const uint8_t* data, size_t size, TlsResponse* response);

// The device's TLS keys through the channel. Not for several threads at once.
class TlsCryptoClient {
public:
    explicit TlsCryptoClient(LinkPort& link);
    // Opens the channel and waits for the device's announcement of it.
    bool open(uint32_t timeout_ms);
    bool get_certificate(TlsKeyId key, std::vector<uint8_t>* der, std::string* error, uint32_t timeout_ms);
    // The DER signature of `message` under the key.
    bool sign(TlsKeyId key, const uint8_t* message, size_t size, std::vector<uint8_t>* signature, std::string* error,
              uint32_t timeout_ms);

private:
    // Claims the channel for the request and its response (LinkPort::claim), then releases it.
    bool call(const std::vector<uint8_t>& request, uint16_t id, TlsResponse* response, std::string* error,
              uint32_t timeout_ms);
    bool exchange(const std::vector<uint8_t>& request, uint16_t id, TlsResponse* response, std::string* error,
                  uint64_t deadline);

    LinkPort& link_;
    uint16_t next_id_;
};

}  // namespace hostlink
