// The test profile's certificate authorities and Matter items, made with OpenSSL: a test root and
// an intermediate that issue the device's TLS certificates, a Matter product attestation
// authority (PAA) and intermediate (PAI) for a test vendor id that issue its attestation
// certificate, and the SPAKE2+ verifier of a setup passcode.
//
// The authorities live in a folder of their own (mode 0700; private keys 0600), made once and
// used again for every device provisioned from it.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

// The Matter test vendor id and the product id of this device in the test profile.
constexpr uint16_t kProvisionTestVendorId = 0xFFF1;
constexpr uint16_t kProvisionTestProductId = 0x8000;

class ProvisionAuthority;

class ProvisionAuthorities {
public:
    ProvisionAuthorities();
    ~ProvisionAuthorities();
    // Loads the authorities of `dir`, making the folder and each missing one (with its issuer).
    // False with a message when a file cannot be read or written, or a certificate in it was not
    // issued by the folder's own issuer.
    bool open(const std::string& dir, std::string* error);

    std::vector<uint8_t> root_der() const;
    std::vector<uint8_t> intermediate_der() const;
    std::vector<uint8_t> paa_der() const;
    std::vector<uint8_t> pai_der() const;

    // A TLS client certificate issued by the intermediate for a certificate request (DER),
    // after the request's own signature is checked. Its subject is the request's.
    bool issue_for_request(const std::vector<uint8_t>& csr_der, std::vector<uint8_t>* certificate,
                           std::string* error) const;
    // A TLS client certificate issued by the intermediate for a public point (65-byte
    // uncompressed P-256) with the subject CN=`common_name`.
    bool issue_for_point(const std::vector<uint8_t>& point, const std::string& common_name,
                         std::vector<uint8_t>* certificate, std::string* error) const;
    // A Matter device attestation certificate issued by the PAI for a public point.
    bool issue_dac(const std::vector<uint8_t>& point, const std::string& serial, std::vector<uint8_t>* certificate,
                   std::string* error) const;

private:
    std::unique_ptr<ProvisionAuthority> root_, intermediate_, paa_, pai_;
};

// The SPAKE2+ verifier (w0, 32 bytes, then L = w1·G uncompressed, 65 bytes) of a passcode, as
// the Matter standard derives it: PBKDF2-HMAC-SHA256 of the passcode (4 bytes, little-endian)
// with the salt and the iteration count gives 80 bytes; w0 and w1 are its halves reduced modulo
// the order of P-256.
bool provision_spake2p_verifier(uint32_t passcode, const std::vector<uint8_t>& salt, uint32_t iterations,
                                std::vector<uint8_t>* verifier);

// Whether a setup passcode may be used (1 to 99,999,998, none of the trivial ones).
bool provision_passcode_is_valid(uint32_t passcode);

// Random bytes from OpenSSL's generator.
std::vector<uint8_t> provision_random(size_t size);
