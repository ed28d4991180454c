// The commissioner's side of SPAKE2+ (the prover), written on OpenSSL's big numbers and curve
// points, apart from the stack's own code: it derives w0 and w1 from the passcode, sends
// X = x × G + w0 × M, and from the device's Y computes Z = x × (Y − w0 × N) and
// V = w1 × (Y − w0 × N), the transcript, the confirmations and Ke.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

class Spake2pProver {
public:
    using Bytes = std::vector<uint8_t>;

    // w0 and w1 from PBKDF2-HMAC-SHA-256 over the passcode (4 bytes little-endian), each of its
    // two 40-byte halves reduced mod n.
    bool begin(const Bytes& context, uint32_t passcode, const Bytes& salt, uint32_t iterations);
    // X, the prover's share.
    Bytes share();
    // Checks cB; on success the prover's confirmation cA and the key Ke.
    bool finish(const Bytes& Y, const Bytes& cB, Bytes* cA, Bytes* ke);

    const Bytes& w0() const { return w0_; }
    const Bytes& X() const { return X_; }

private:
    Bytes context_, w0_, w1_, x_, X_;
};

// HKDF-SHA-256 and HMAC-SHA-256 as OpenSSL computes them.
std::vector<uint8_t> openssl_hkdf(const std::vector<uint8_t>& ikm, const std::vector<uint8_t>& salt,
                                  const std::vector<uint8_t>& info, size_t length);
std::vector<uint8_t> openssl_hmac(const std::vector<uint8_t>& key, const std::vector<uint8_t>& data);
std::vector<uint8_t> openssl_sha256(const std::vector<uint8_t>& data);
