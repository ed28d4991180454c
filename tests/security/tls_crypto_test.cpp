// The TLS crypto service with the host-link library's client: certificates and signatures of the
// device's keys, the request id carried back, the failures the host sees and their log lines.
#include <gtest/gtest.h>

#include <string.h>

#include "applications/services/tls_crypto/tls_crypto.h"
#include "host/link/tls_crypto.h"
#include "tests/crypto/storage_fixture.h"
#include "tests/security/security_fixture.h"
#include "tests/support/fw_test.h"

namespace {

using hostlink::TlsKeyId;

const char* const kTag = "TlsCrypto";
constexpr uint32_t kTimeoutMs = 5000;

// Builds a P-256 private scalar: seed 5 gives 5, 8, 11 and so on up to 98, and larger sums wrap at
// 256. Neighbouring bytes differ by three, so the scalar is not zero and its first bytes cannot
// all be 0xFF, which keeps it below the order of the curve.
std::vector<uint8_t> scalar_of(uint8_t seed) {
    std::vector<uint8_t> scalar(32);
    for(size_t i = 0; i < scalar.size(); i++) scalar[i] = uint8_t(seed + 3 * i);
    return scalar;
}

// Seed 1 gives 1, 12, 27 and so on, cut to the low byte. As certificate contents these bytes are
// not real DER; the tests rely on a record being stored and returned unchanged, not parsed.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for(size_t i = 0; i < size; i++) bytes[i] = uint8_t(seed ^ (i * 13));
    return bytes;
}

// One response as the device sent it, for the fields the client does not show.
bool exchange(hostlink::HostLink& link, const std::vector<uint8_t>& request, hostlink::TlsResponse* response) {
    // A short send ends the exchange before the receive, and `response` then stays as the caller
    // made it. The tests ignore the return value and notice a failure through the fields they
    // check.
    if(link.send(hostlink::ChannelTlsCrypto, request.data(), request.size(), kTimeoutMs) != request.size()) return false;
    std::vector<uint8_t> frame;
    return link.receive(hostlink::ChannelTlsCrypto, &frame, kTimeoutMs) &&
           hostlink::tls_decode_response(frame.data(), frame.size(), response);
}

TEST(TlsCrypto, CertificatesOfBothKeysAndAMissingOne) {
    StorageFlashes flashes;
    const std::vector<uint8_t> device_cert = pattern(700, 1);
    std::vector<uint8_t> got_device, got_intermediate;
    std::string missing_error;
    hostlink::TlsResponse missing;
    bool opened = false;
    FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
        // Id 0x11 is the record that a request for the Device key reads. Nothing is stored under
        // 0x10, the one for Intermediate, so that request has to fail.
        security_test_put(VeskHalCryptoPartitionMain, VeskHalCryptoKeyTypeCrtDerEcdsa256, 0x11, device_cert);
        security_test_run_with_host([&](hostlink::HostLink& link) {
            hostlink::TlsCryptoClient client(link);
            opened = client.open(kTimeoutMs);
            std::string error;
            client.get_certificate(TlsKeyId::Device, &got_device, &error, kTimeoutMs);
            client.get_certificate(TlsKeyId::Intermediate, &got_intermediate, &missing_error, kTimeoutMs);
            // Repeats the failing request as a raw frame, because here the test picks the request
            // id and can look for it in the answer and in the log.
            exchange(link, hostlink::tls_encode_get_certificate(0x1234, TlsKeyId::Intermediate), &missing);
        });
    });
    // The firmware body hands its results out through captured variables. They are checked after
    // it has returned, with the crash check first, since after a crash the other values mean
    // little.
    ASSERT_FALSE(result.crashed) << result.log;
    ASSERT_TRUE(opened);
    EXPECT_EQ(got_device, device_cert);
    EXPECT_TRUE(got_intermediate.empty());
    EXPECT_NE(missing_error.find("internal error"), std::string::npos) << missing_error;
    EXPECT_EQ(missing.status, uint8_t(hostlink::TlsStatus::ErrorInternal));
    EXPECT_EQ(missing.id, 0x1234);
    // The log prints the id in decimal: 0x1234 is 4660. The count is therefore tied to the raw
    // exchange and not to the client's own failed request.
    EXPECT_EQ(count_of(result.log, log_line('E', kTag, "GetCertificate (4660) failed with error: 2")), 1u)
        << result.log;
    EXPECT_EQ(count_of(result.log, log_line('D', kTag, "GetCertificate OK")), 1u);
}

// A certificate record may hold up to 996 bytes; a response carries 800.
TEST(TlsCrypto, ACertificateLongerThanAResponseIsRefused) {
    StorageFlashes flashes;
    hostlink::TlsResponse response;
    FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
        // One byte past what a response carries. Writing the record succeeds, so the refusal comes
        // from the service when the certificate is requested.
        security_test_put(VeskHalCryptoPartitionMain, VeskHalCryptoKeyTypeCrtDerEcdsa256, 0x10, pattern(801, 3));
        security_test_run_with_host([&](hostlink::HostLink& link) {
            // The client is a temporary that is gone after this statement. The channel it opened
            // stays usable on the link, which the raw exchange below depends on.
            hostlink::TlsCryptoClient(link).open(kTimeoutMs);
            exchange(link, hostlink::tls_encode_get_certificate(7, TlsKeyId::Intermediate), &response);
        });
    });
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_EQ(response.status, uint8_t(hostlink::TlsStatus::ErrorInternal));
    EXPECT_EQ(response.id, 7);
}

// Signatures verify with OpenSSL over the message as given (the device hashes it): with a wrapped
// key silently, with a plain one after one warning per request, for an empty message too, and
// the first signature of a boot and one after a certificate (whose bytes fill the response's
// buffer) alike.
TEST(TlsCrypto, SignaturesVerifyWithWrappedAndPlainKeys) {
    struct Case {
        const char* what;
        bool wrap;
        size_t message_size;
    };
    // The sizes include both ends of the range: 0 and 800 bytes must be signed, while
    // RequestsOutsideTheProtocol shows 801 refused.
    const Case cases[] = {
        {"wrapped key", true, 150},
        {"plain key", false, 130},
        {"empty message", true, 0},
        {"longest message", true, 800},
    };
    for(const Case& c : cases) {
        // Fresh flashes for each case, so that no key or certificate of the previous one is found.
        StorageFlashes flashes;
        // The seed differs from case to case: 151, 130, 1, and for the longest message 801, which
        // the cast cuts to 33. A signature made with another case's key would not verify.
        const std::vector<uint8_t> scalar = scalar_of(uint8_t(c.message_size + c.wrap));
        const std::vector<uint8_t> message = pattern(c.message_size, 9);
        std::vector<uint8_t> first, second;
        std::string error;
        FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
            security_test_put(VeskHalCryptoPartitionMain, VeskHalCryptoKeyTypeEcdsaPriv256, 0x11, scalar, c.wrap);
            // Shares partition and id with the private key above and differs from it in type. It
            // is read between the two signatures to fill the response's buffer with 790 bytes.
            security_test_put(VeskHalCryptoPartitionMain, VeskHalCryptoKeyTypeCrtDerEcdsa256, 0x11,
                              pattern(790, 0xEE));
            security_test_run_with_host([&](hostlink::HostLink& link) {
                hostlink::TlsCryptoClient client(link);
                client.open(kTimeoutMs);
                client.sign(TlsKeyId::Device, message.data(), message.size(), &first, &error, kTimeoutMs);
                std::vector<uint8_t> certificate;
                client.get_certificate(TlsKeyId::Device, &certificate, &error, kTimeoutMs);
                client.sign(TlsKeyId::Device, message.data(), message.size(), &second, &error, kTimeoutMs);
            });
        });
        ASSERT_FALSE(result.crashed) << c.what << "\n" << result.log;
        // The public key is computed by OpenSSL from the same scalar, so the check does not depend
        // on the device's own arithmetic.
        const std::vector<uint8_t> point = openssl_public_point("P-256", scalar);
        ASSERT_FALSE(first.empty()) << c.what << ": " << error << "\n" << result.log;
        // A DER signature for P-256 has a two-byte sequence header and two integers of at most 2 +
        // 33 bytes each, the extra byte being a leading zero: 2 + 35 + 35 = 72.
        EXPECT_LE(first.size(), 72u);
        EXPECT_TRUE(openssl_verify("P-256", point, "SHA256", message, first)) << c.what;
        // Both signatures are verified and not compared with each other, as ECDSA may give
        // different signatures for the same message and key.
        EXPECT_TRUE(openssl_verify("P-256", point, "SHA256", message, second)) << c.what;
        // Two signing requests with a plain key give two warnings; the certificate request between
        // them adds none.
        EXPECT_EQ(count_of(result.log, log_line('W', kTag, "Using unwrapped private key")), c.wrap ? 0u : 2u)
            << c.what;
        EXPECT_EQ(count_of(result.log, log_line('D', kTag, "SignMessage OK")), 2u) << c.what;
    }
}

// What breaks the protocol: the host hears of it (or, for a frame that is no request at all, the
// log does) and the next request is served as usual.
TEST(TlsCrypto, RequestsOutsideTheProtocol) {
    StorageFlashes flashes;
    hostlink::TlsResponse too_long, unknown_type, unknown_key, last;
    std::vector<uint8_t> signature;
    std::string error;
    FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
        security_test_put(VeskHalCryptoPartitionMain, VeskHalCryptoKeyTypeEcdsaPriv256, 0x11, scalar_of(5), true);
        security_test_run_with_host([&](hostlink::HostLink& link) {
            hostlink::TlsCryptoClient(link).open(kTimeoutMs);
            std::vector<uint8_t> request;
            // Encodes an empty message to get a frame of the right size and then changes its
            // length field by hand, because the encoder itself refuses 801 bytes. The id 0xFFFF is
            // the 65535 expected in the log.
            hostlink::tls_encode_sign_message(0xFFFF, TlsKeyId::Device, nullptr, 0, &request);
            // The length is stored low byte first: 0x21 + 0x03 * 256 = 33 + 768 = 801, one more
            // than a message may have.
            request[808] = 0x21;  // 801 bytes
            request[809] = 0x03;
            exchange(link, request, &too_long);
            request = hostlink::tls_encode_get_certificate(0x0102, TlsKeyId::Device);
            // The first byte is the request type. The answer is expected to repeat the unknown
            // type 2 together with the request's id.
            request[0] = 2;
            exchange(link, request, &unknown_type);
            exchange(link, hostlink::tls_encode_get_certificate(0x0304, hostlink::TlsKeyId(2)), &unknown_key);
            // A frame of the wrong size gets no answer: the next one answers the next request.
            link.send(hostlink::ChannelTlsCrypto, request.data(), 811, kTimeoutMs);
            const std::vector<uint8_t> message = pattern(64, 0x55);
            hostlink::tls_encode_sign_message(0x0505, TlsKeyId::Device, message.data(), message.size(), &request);
            // Had the frame of 811 bytes been answered, that answer would be received here in
            // place of this one. The check for id 0x0505 shows that it was not.
            exchange(link, request, &last);
        });
    });
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_EQ(too_long.status, uint8_t(hostlink::TlsStatus::ErrorInternal));
    EXPECT_EQ(too_long.id, 0xFFFF);
    EXPECT_EQ(count_of(result.log, log_line('E', kTag, "SignMessage (65535) failed with error: 2")), 1u) << result.log;
    EXPECT_EQ(unknown_type.type, 2);
    EXPECT_EQ(unknown_type.status, uint8_t(hostlink::TlsStatus::ErrorInternal));
    EXPECT_EQ(unknown_type.id, 0x0102);
    EXPECT_EQ(unknown_key.status, uint8_t(hostlink::TlsStatus::ErrorInternal));
    EXPECT_EQ(count_of(result.log, log_line('W', kTag, "Frame of 811 bytes is not a request, dropped")), 1u);
    EXPECT_EQ(last.status, uint8_t(hostlink::TlsStatus::Ok));
    EXPECT_EQ(last.id, 0x0505);
    EXPECT_FALSE(last.payload.empty());
}

// The host's and the firmware's view of the frames agree field by field.
TEST(TlsCrypto, HostAndFirmwareFramesAgree) {
    const uint8_t message[3] = {1, 2, 3};
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(hostlink::tls_encode_sign_message(0xBEEF, TlsKeyId::Device, message, sizeof(message), &bytes));
    ASSERT_EQ(bytes.size(), sizeof(TlsCryptoRequest));
    TlsCryptoRequest request;
    // The size check before this makes the copy exact. A copy, unlike a cast of the byte buffer,
    // also gives the struct its proper alignment.
    memcpy(&request, bytes.data(), sizeof(request));
    EXPECT_EQ(request.type, TlsCryptoRequestTypeSignMessage);
    EXPECT_EQ(request.id, 0xBEEF);
    EXPECT_EQ(request.sign_message.key_id, TlsCryptoKeyIdDevice);
    EXPECT_EQ(request.sign_message.message.length, 3u);
    EXPECT_EQ(request.sign_message.message.bytes[2], 3);
    EXPECT_FALSE(hostlink::tls_encode_sign_message(1, TlsKeyId::Device, bytes.data(), 801, &bytes));

    // Now the other direction: the firmware's struct is filled in and its raw bytes go to the
    // host's decoder.
    TlsCryptoResponse response = {};
    response.type = TlsCryptoRequestTypeGetCertificate;
    response.id = 0x4321;
    response.get_certificate.certificate.length = 5;
    memcpy(response.get_certificate.certificate.bytes, "\x30\x03\x02\x01\x07", 5);
    hostlink::TlsResponse decoded;
    ASSERT_TRUE(hostlink::tls_decode_response((const uint8_t*)&response, sizeof(response), &decoded));
    EXPECT_EQ(decoded.id, 0x4321);
    EXPECT_EQ(decoded.payload, (std::vector<uint8_t>{0x30, 0x03, 0x02, 0x01, 0x07}));
    // A length beyond the 800 bytes of the field must be refused, or the decoder would read past
    // the certificate.
    response.get_certificate.certificate.length = 801;
    EXPECT_FALSE(hostlink::tls_decode_response((const uint8_t*)&response, sizeof(response), &decoded));
    // The type selects which payload and which limit the decoder applies: 81 bytes are too many
    // for a signature, though few for a certificate.
    response.type = TlsCryptoRequestTypeSignMessage;
    response.sign_message.signature.length = 81;
    EXPECT_FALSE(hostlink::tls_decode_response((const uint8_t*)&response, sizeof(response), &decoded));
    EXPECT_FALSE(hostlink::tls_decode_response((const uint8_t*)&response, sizeof(response) - 1, &decoded));
}

}  // namespace
