// What the key-storage and crypto-engine tests share: fresh flashes for the network processor and
// the object store, the firmware pieces that key storage needs (the crypto platform, the board's
// random generator, the record "wifi" and the NVM service), byte helpers, and OpenSSL's view of
// keys, signatures and requests.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "sim/flash/sim_flash.h"
#include "targets/vesk_hal/vesk_hal_crypto_storage.h"

// Host side (the gtest thread): the network processor's common flash and the object store's
// region, erased, in memory, for as long as the object lives.
class StorageFlashes {
public:
    StorageFlashes();
    ~StorageFlashes();
    SimFlash* nwp() const { return nwp_; }
    SimFlash* nvm() const { return nvm_; }

private:
    SimFlash* nwp_;
    SimFlash* nvm_;
};

// In a firmware test body: the crypto platform, the random generator, the record "wifi" (which
// the Wi-Fi service creates on the device) and the NVM service's start-up hook.
void storage_test_firmware_up();
// The same without the NVM service.
void storage_test_platform_up();

std::vector<uint8_t> unhex(const std::string& text);
std::string hex(const uint8_t* data, size_t size);
std::string hex(const std::vector<uint8_t>& data);

// A record of `type` with `length` bytes of a pattern that depends on `seed`.
VeskHalCryptoKey* storage_test_key(VeskHalCryptoKeyType type, size_t length, uint8_t seed);

// One log line as the firmware prints it: "[E][Tag] \x1b[0mtext\r\n".
std::string log_line(char level, const std::string& tag, const std::string& message);
size_t count_of(const std::string& text, const std::string& what);

// OpenSSL: the uncompressed public point of a private scalar (curve "P-224" or "P-256").
std::vector<uint8_t> openssl_public_point(const std::string& curve, const std::vector<uint8_t>& scalar);
// OpenSSL: whether `signature` (DER) verifies over `message` with the public point and the digest
// ("SHA256", "SHA384", "SHA512").
bool openssl_verify(const std::string& curve, const std::vector<uint8_t>& point, const std::string& digest,
                    const std::vector<uint8_t>& message, const std::vector<uint8_t>& signature);
// OpenSSL's reading of a DER certificate request: its signature checked with its own key, its
// subject in OpenSSL's one-line form, and its public point.
struct OpensslCsr {
    bool parsed = false;
    bool signature_ok = false;
    std::string subject;
    std::vector<uint8_t> point;
    std::string signature_algorithm;
};
OpensslCsr openssl_read_csr(const std::vector<uint8_t>& der);
