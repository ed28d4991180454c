// What the stack's tests share: the crypto platform and the random source brought up inside a
// firmware test, byte helpers, and OpenSSL's views of keys, signatures and certificates.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// In a firmware test body: Mbed TLS on the firmware heap, the board's random generator as the
// stack's entropy source, and micro-ECC's random function drawing from it.
void stack_test_crypto_up();

Bytes unhex(const std::string& text);
std::string tohex(const uint8_t* data, size_t size);
std::string tohex(const Bytes& data);

// OpenSSL: whether the DER signature verifies over `message` (SHA-256) with the uncompressed
// P-256 point.
bool openssl_verify_p256(const Bytes& point, const Bytes& message, const Bytes& der_signature);
// OpenSSL: the CSR's signature checked with its own key, and its public point.
bool openssl_check_csr(const Bytes& der, Bytes* point);

// OpenSSL: a DER certificate parsed, with its subject in OpenSSL's one-line form.
bool openssl_parse_x509(const Bytes& der, std::string* subject);
// OpenSSL: the chain leaf (-> intermediate) -> root verifies as X.509 path validation does it
// (CA flags, key usage, names, signatures), at the time `unix_time`. Empty intermediate: none.
// On failure, `error` is OpenSSL's reason.
bool openssl_verify_chain(const Bytes& root, const Bytes& intermediate, const Bytes& leaf, long unix_time,
                          std::string* error);
