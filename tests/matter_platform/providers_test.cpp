// The credential providers read what provisioning wrote into key storage, every time anew, and
// keep what the host hands over; attestation signatures come from the network processor.
#include <gtest/gtest.h>
#include <string.h>

#include "crypto/CHIPCryptoPAL.h"
#include "matter_glue/platform/zrb/ZrbCryptoStorage.h"
#include "matter_glue/platform/zrb/ZrbProviders.h"
#include "sim/flash/sim_flash.h"
#include "targets/vesk_hal/vesk_hal_crypto.h"
#include "targets/vesk_hal/vesk_hal_crypto_storage.h"
#include "tests/crypto/storage_fixture.h"
#include "tests/support/fw_test.h"

using namespace chip;
using namespace chip::DeviceLayer;

namespace {

// Writes one credential into the main partition under the given id, the way provisioning would
// leave it. The assertions return only from this helper, so after a failure the calling test body
// still runs on, with the failure recorded.
void store(VeskHalCryptoKeyType type, uint32_t id, const std::vector<uint8_t>& data, bool wrap = false) {
    VeskHalCryptoKey* key = nullptr;
    ASSERT_EQ(vesk_hal_crypto_key_init_raw(&key, type, data.data(), data.size()), VeskHalCryptoStatusOk);
    // The raw key is freed as soon as its wrapped copy exists and the pointer moves to the copy,
    // so the single free at the end releases whichever key was written.
    if(wrap) {
        VeskHalCryptoKey* wrapped = nullptr;
        ASSERT_EQ(vesk_hal_crypto_wrap_key(key, &wrapped), VeskHalCryptoStatusOk);
        vesk_hal_crypto_key_free(key);
        key = wrapped;
    }
    ASSERT_EQ(vesk_hal_crypto_storage_write_ex(key, VeskHalCryptoPartitionMain, id, nullptr), VeskHalCryptoStatusOk);
    vesk_hal_crypto_key_free(key);
}

// Numbers are stored lowest byte first: 0xF00 in two bytes becomes 00 0F, and 20202021
// (0x01344225) in four becomes 25 42 34 01. Keep the byte count at four or less, since a larger
// one would shift a 32-bit value by its full width.
std::vector<uint8_t> le(uint32_t value, size_t bytes) {
    std::vector<uint8_t> out;
    for(size_t i = 0; i < bytes; i++) out.push_back(uint8_t(value >> (8 * i)));
    return out;
}

// Each call builds its own flashes, which outlive the firmware run, so records stored by one test
// or loop round are not there in the next. Storage is brought up before the body because the body
// writes keys at once. The result goes back to the caller, which has to check for a crash and can
// search the log.
FwTestResult run(const std::function<void()>& body) {
    StorageFlashes flashes;
    return fw_test_run([&] {
        storage_test_firmware_up();
        body();
    });
}

// The same provider pointer is asked before and after the records are written. The first answer is
// an error and the second a value, so a failed lookup must not be remembered.
TEST(MatterProviders, CommissionableDataComesFromKeyStorage) {
    FwTestResult result = run([] {
        CommissionableDataProvider* p = ZRB::GetCommissionableDataProvider();
        uint16_t discriminator = 0;
        EXPECT_EQ(p->GetSetupDiscriminator(discriminator), CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);

        // The record id selects the value within the setup type: 3 is the discriminator, 4 the
        // passcode, 2 the iteration count, 0 the salt and 1 the verifier. Changing an id here
        // without the provider makes the matching read fail.
        store(VeskHalCryptoKeyTypeMatterSetup, 3, le(0xF00, 2));
        store(VeskHalCryptoKeyTypeMatterSetup, 4, le(20202021, 4));
        store(VeskHalCryptoKeyTypeMatterSetup, 2, le(1000, 4));
        store(VeskHalCryptoKeyTypeMatterSetup, 0, std::vector<uint8_t>(16, 0x53));
        store(VeskHalCryptoKeyTypeMatterSetup, 1, std::vector<uint8_t>(97, 0x04));
        EXPECT_EQ(p->GetSetupDiscriminator(discriminator), CHIP_NO_ERROR);
        EXPECT_EQ(discriminator, 0xF00);
        uint32_t passcode = 0, iterations = 0;
        EXPECT_EQ(p->GetSetupPasscode(passcode), CHIP_NO_ERROR);
        EXPECT_EQ(passcode, 20202021u);
        EXPECT_EQ(p->GetSpake2pIterationCount(iterations), CHIP_NO_ERROR);
        EXPECT_EQ(iterations, 1000u);
        // The buffer is larger than the 16 stored bytes on purpose: the read must shrink the span
        // to the length of the record.
        uint8_t salt[32];
        MutableByteSpan saltSpan(salt);
        EXPECT_EQ(p->GetSpake2pSalt(saltSpan), CHIP_NO_ERROR);
        EXPECT_EQ(saltSpan.size(), 16u);
        uint8_t verifier[Crypto::kSpake2p_VerifierSerialized_Length];
        // The verifier reports its length twice, through the span and through the separate output.
        // The 97 filler bytes are no real verifier, which shows that the provider passes the
        // record on without examining its content.
        MutableByteSpan verifierSpan(verifier);
        size_t verifierLength = 0;
        EXPECT_EQ(p->GetSpake2pVerifier(verifierSpan, verifierLength), CHIP_NO_ERROR);
        EXPECT_EQ(verifierLength, 97u);
        // Eight bytes cannot hold the 16-byte salt, and the read must fail instead of handing out
        // a shortened salt.
        uint8_t small[8];
        MutableByteSpan smallSpan(small);
        EXPECT_EQ(p->GetSpake2pSalt(smallSpan), CHIP_ERROR_BUFFER_TOO_SMALL);
        // Setting is refused through this interface; the values can only come from key storage.
        EXPECT_EQ(p->SetSetupPasscode(1), CHIP_ERROR_NOT_IMPLEMENTED);
        EXPECT_EQ(p->SetSetupDiscriminator(1), CHIP_ERROR_NOT_IMPLEMENTED);
    });
    ASSERT_FALSE(result.crashed) << result.log;
}

// A number stored with more bytes than its destination is refused; one with fewer fills only
// its own bytes.
TEST(MatterProviders, NumbersOfTheWrongSize) {
    FwTestResult result = run([] {
        // Three bytes for a 16-bit discriminator, one more than fits. The low two would read as
        // 0x1234, but the record is refused and not cut down.
        store(VeskHalCryptoKeyTypeMatterSetup, 3, {0x34, 0x12, 0x01});
        store(VeskHalCryptoKeyTypeMatterDeviceInfo, 0, {0xF1});
        uint16_t discriminator = 0;
        EXPECT_EQ(ZRB::GetCommissionableDataProvider()->GetSetupDiscriminator(discriminator), CHIP_ERROR_BUFFER_TOO_SMALL);
        // Starting from 0 matters: the single stored byte F1 fills the low half, and the expected
        // 0x00F1 needs the high half to be zero already.
        uint16_t vendor = 0;
        EXPECT_EQ(ZRB::GetDeviceInstanceInfoProvider()->GetVendorId(vendor), CHIP_NO_ERROR);
        EXPECT_EQ(vendor, 0xF1);
    });
    ASSERT_FALSE(result.crashed) << result.log;
}

TEST(MatterProviders, IdentityIsCopiedAsStored) {
    FwTestResult result = run([] {
        // The terminator is part of the record, so the name is stored as five bytes and the copy
        // is a valid C string without the provider adding anything.
        store(VeskHalCryptoKeyTypeMatterDeviceInfo, 2, {'Z', 'o', 'r', 'b', 0});
        // The date takes four bytes: the year with its low byte first, so EA 07 is 0x07EA or 2026,
        // then month 6 and day 15.
        store(VeskHalCryptoKeyTypeMatterDeviceInfo, 8, {0xEA, 0x07, 6, 15});
        char name[16];
        // The fill pattern makes any write past the stored bytes visible; with a zeroed buffer,
        // padding by the provider would go unnoticed.
        memset(name, 0x7E, sizeof(name));
        EXPECT_EQ(ZRB::GetDeviceInstanceInfoProvider()->GetVendorName(name, sizeof(name)), CHIP_NO_ERROR);
        EXPECT_STREQ(name, "Zorb");
        EXPECT_EQ(name[5], 0x7E) << "exactly the five stored bytes are filled";
        uint16_t year;
        uint8_t month, day;
        EXPECT_EQ(ZRB::GetDeviceInstanceInfoProvider()->GetManufacturingDate(year, month, day), CHIP_NO_ERROR);
        EXPECT_EQ(year, 2026);
        EXPECT_EQ(month, 6);
        EXPECT_EQ(day, 15);
        // No product name was stored, so the lookup reports a missing value although other records
        // of the same type exist.
        char product[8];
        EXPECT_EQ(ZRB::GetDeviceInstanceInfoProvider()->GetProductName(product, sizeof(product)),
                  CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
    });
    ASSERT_FALSE(result.crashed) << result.log;
}

TEST(MatterProviders, HardwareVersionAndDeclarationFromTheHost) {
    FwTestResult result = run([] {
        ZRB::DeviceInstanceInfoProviderImpl* info = ZRB::GetDeviceInstanceInfoProvider();
        uint16_t version = 0;
        char text[32];
        // Until the host has handed the version over, both getters report a wrong state, not a
        // default value.
        EXPECT_EQ(info->GetHardwareVersion(version), CHIP_ERROR_INCORRECT_STATE);
        EXPECT_EQ(info->GetHardwareVersionString(text, sizeof(text)), CHIP_ERROR_INCORRECT_STATE);
        // The array has no terminator and is exactly 20 characters long. The expected text keeps
        // 19 of them, which leaves the last place of a 20-byte field for the terminator.
        const char twenty[20] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9',
                                 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
        EXPECT_EQ(info->SetHardwareVersion(7, twenty), CHIP_NO_ERROR);
        EXPECT_EQ(info->GetHardwareVersion(version), CHIP_NO_ERROR);
        EXPECT_EQ(version, 7);
        EXPECT_EQ(info->GetHardwareVersionString(text, sizeof(text)), CHIP_NO_ERROR);
        EXPECT_STREQ(text, "0123456789abcdefghi") << "the first 19 characters";

        Credentials::ZRB::ZRBDACProvider* dac = Credentials::ZRB::GetDeviceAttestationCredentialsProvider();
        uint8_t cd[600];
        MutableByteSpan cdSpan(cd);
        EXPECT_EQ(dac->GetCertificationDeclaration(cdSpan), CHIP_ERROR_CERT_NOT_FOUND);
        const uint8_t declaration[] = {0x30, 0x03, 0x02, 0x01, 0x01};
        // A zero length is accepted without using up the one permitted call, so the real
        // declaration can still be set afterwards.
        EXPECT_EQ(dac->SetCertificationDeclaration(declaration, 0), CHIP_NO_ERROR);
        EXPECT_EQ(dac->GetCertificationDeclaration(cdSpan), CHIP_ERROR_CERT_NOT_FOUND) << "length 0 leaves it unset";
        EXPECT_EQ(dac->SetCertificationDeclaration(declaration, sizeof(declaration)), CHIP_NO_ERROR);
        // The refused second call must also leave the first declaration intact; the read that
        // follows compares all five bytes and the length.
        EXPECT_EQ(dac->SetCertificationDeclaration(declaration, 1), CHIP_ERROR_INCORRECT_STATE) << "once per boot";
        EXPECT_EQ(dac->GetCertificationDeclaration(cdSpan), CHIP_NO_ERROR);
        EXPECT_TRUE(cdSpan.data_equal(ByteSpan(declaration)));
        // Firmware information is optional: the call succeeds and shrinks the span from 600 bytes
        // to none.
        MutableByteSpan firmware(cd);
        EXPECT_EQ(dac->GetFirmwareInformation(firmware), CHIP_NO_ERROR);
        EXPECT_EQ(firmware.size(), 0u);
    });
    ASSERT_FALSE(result.crashed) << result.log;
}

// Signing with the attestation key: a plain key warns, a wrapped one does not; both give a
// signature that the public key of the scalar verifies.
TEST(MatterProviders, AttestationSignaturesPlainAndWrapped) {
    // Each round starts with fresh flashes, so the plain and the wrapped key can both use id 0
    // without meeting each other.
    for(bool wrapped : {false, true}) {
        FwTestResult result = run([&] {
            std::vector<uint8_t> scalar = unhex("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
            store(VeskHalCryptoKeyTypeMatterAttestation, 0, scalar, wrapped);
            // OpenSSL derives the public point from the same scalar on its own, so a signature
            // made with a wrongly unwrapped key would not verify.
            std::vector<uint8_t> point = openssl_public_point("P-256", scalar);
            // The size of this array includes the terminating zero. Signing and verification both
            // use that size, and they must stay the same.
            const uint8_t message[] = "attestation elements";
            uint8_t raw[64];
            MutableByteSpan signature(raw);
            ASSERT_EQ(Credentials::ZRB::GetDeviceAttestationCredentialsProvider()->SignWithDeviceAttestationKey(
                          ByteSpan(message, sizeof(message)), signature),
                      CHIP_NO_ERROR);
            ASSERT_EQ(signature.size(), 64u);
            Crypto::P256PublicKey key(ByteSpan(point.data(), point.size()));
            Crypto::P256ECDSASignature sig;
            // Copying into the signature object does not tell it how much it holds, so the length
            // has to be set before validation.
            memcpy(sig.Bytes(), raw, 64);
            sig.SetLength(64);
            EXPECT_EQ(key.ECDSA_validate_msg_signature(message, sizeof(message), sig), CHIP_NO_ERROR);
        });
        ASSERT_FALSE(result.crashed) << result.log;
        // Both sides are booleans, so this checks both directions: the warning must be present for
        // the plain key and absent for the wrapped one.
        EXPECT_EQ(result.log.find("WARNING: Using unwrapped private key") != std::string::npos, !wrapped) << result.log;
    }
}

TEST(MatterProviders, AttestationKeyOfTheWrongLengthIsRefused) {
    FwTestResult result = run([] {
        // One byte longer than the 32 bytes of a P-256 private key. The message content does not
        // matter, as the key is refused.
        store(VeskHalCryptoKeyTypeMatterAttestation, 0, std::vector<uint8_t>(33, 0x11));
        uint8_t raw[64];
        MutableByteSpan signature(raw);
        EXPECT_EQ(Credentials::ZRB::GetDeviceAttestationCredentialsProvider()->SignWithDeviceAttestationKey(
                      ByteSpan(raw, 8), signature),
                  CHIP_ERROR_UNKNOWN_KEY_TYPE);
    });
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_NE(result.log.find("Wrong ECDSA-256 private key length"), std::string::npos);
}

// A damaged record reaches the stack as an integrity error, a missing one as value-not-found.
TEST(MatterProviders, DamagedRecordIsAnIntegrityError) {
    // The flashes are created here and not through run, because the body needs to reach the
    // network processor's flash image.
    StorageFlashes flashes;
    FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
        store(VeskHalCryptoKeyTypeMatterSetup, 4, le(20202021, 4));
        // The image is taken after the store, changed by one bit and put back while the firmware
        // is still up. The provider must therefore go to flash again to notice the damage.
        std::string image = sim_flash_image(flashes.nwp());
        image[28] = char(image[28] ^ 0x01);  // the first data byte of the first record
        sim_flash_set_image(flashes.nwp(), image);
        uint32_t passcode = 0;
        EXPECT_EQ(ZRB::GetCommissionableDataProvider()->GetSetupPasscode(passcode), CHIP_ERROR_INTEGRITY_CHECK_FAILED);
    });
    ASSERT_FALSE(result.crashed) << result.log;
}

// The translation needs neither flash nor running firmware, so it is called directly.
TEST(MatterProviders, StatusTranslation) {
    struct Case {
        VeskHalCryptoStatus status;
        uint32_t error;
    };
    // Several statuses share one error: a general failure and an unavailable store both give 0x9F,
    // while driver errors, access errors and the end marker of the enumeration all give 0xAC.
    const Case cases[] = {
        {VeskHalCryptoStatusOk, 0},          {VeskHalCryptoStatusFail, 0x9F},
        {VeskHalCryptoStatusFailWrite, 0xAF}, {VeskHalCryptoStatusStorageFull, 0x0B},
        {VeskHalCryptoStatusDuplicate, 0x1A}, {VeskHalCryptoStatusNotFound, 0xA0},
        {VeskHalCryptoStatusErrorCrc, 0x13},  {VeskHalCryptoStatusUnavailable, 0x9F},
        {VeskHalCryptoStatusInvalidParameter, 0x2F}, {VeskHalCryptoStatusDriverError, 0xAC},
        {VeskHalCryptoStatusErrorAccess, 0xAC},      {VeskHalCryptoStatusMax, 0xAC},
    };
    for(const Case& c : cases) {
        // The status number is printed on failure, because the compared error values alone do not
        // tell which row was wrong.
        EXPECT_EQ(ZRB::TranslateVeskHalCryptoStatus(c.status).AsInteger(), c.error) << int(c.status);
    }
}

}  // namespace
