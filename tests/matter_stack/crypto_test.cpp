// The stack's cryptography against published test vectors, and its P-256 work checked by OpenSSL.
#include <gtest/gtest.h>
#include <string.h>

#include "crypto/CHIPCryptoPAL.h"
#include "tests/matter_stack/stack_fixture.h"
#include "tests/support/fw_test.h"

using namespace chip;
using namespace chip::Crypto;

namespace {

// An assertion that fails inside a body returns from that body only; the failure is still
// recorded. The crash check afterwards prints the firmware log.
void run(const std::function<void()>& body) {
    FwTestResult result = fw_test_run([&] {
        stack_test_crypto_up();
        body();
    });
    ASSERT_FALSE(result.crashed) << result.log;
}

TEST(MatterCrypto, HashesMacsAndKeyDerivationsMatchTheirRfcVectors) {
    run([] {
        uint8_t digest[32];
        // The length 3 leaves out the terminator of the literal, which would otherwise change the
        // digest.
        ASSERT_EQ(Hash_SHA256(reinterpret_cast<const uint8_t*>("abc"), 3, digest), CHIP_NO_ERROR);
        EXPECT_EQ(tohex(digest, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

        // The same message is fed in pieces of one and two bytes. The result is compared with the
        // one-shot digest, so splitting the input must make no difference.
        Hash_SHA256_stream stream;
        ASSERT_EQ(stream.Begin(), CHIP_NO_ERROR);
        ASSERT_EQ(stream.AddData(ByteSpan(reinterpret_cast<const uint8_t*>("a"), 1)), CHIP_NO_ERROR);
        ASSERT_EQ(stream.AddData(ByteSpan(reinterpret_cast<const uint8_t*>("bc"), 2)), CHIP_NO_ERROR);
        uint8_t streamed[32];
        MutableByteSpan out(streamed);
        ASSERT_EQ(stream.Finish(out), CHIP_NO_ERROR);
        EXPECT_EQ(tohex(streamed, 32), tohex(digest, 32));

        // RFC 4231, test case 2.
        uint8_t mac[32];
        const char* data = "what do ya want for nothing?";
        ASSERT_EQ(HMAC_sha().HMAC_SHA256(reinterpret_cast<const uint8_t*>("Jefe"), 4,
                                         reinterpret_cast<const uint8_t*>(data), strlen(data), mac, sizeof(mac)),
                  CHIP_NO_ERROR);
        EXPECT_EQ(tohex(mac, 32), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");

        // RFC 5869, test case 1.
        Bytes ikm(22, 0x0b), salt = unhex("000102030405060708090a0b0c"), info = unhex("f0f1f2f3f4f5f6f7f8f9");
        // At 42 bytes the output is longer than one 32-byte hash, so the expansion needs a second
        // round and has to cut it to ten bytes.
        uint8_t okm[42];
        ASSERT_EQ(HKDF_sha().HKDF_SHA256(ikm.data(), ikm.size(), salt.data(), salt.size(), info.data(), info.size(), okm,
                                         sizeof(okm)),
                  CHIP_NO_ERROR);
        EXPECT_EQ(tohex(okm, 42),
                  "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");

        // RFC 7914, section 11 (PBKDF2-HMAC-SHA256).
        uint8_t dk[64];
        ASSERT_EQ(PBKDF2_sha256().pbkdf2_sha256(reinterpret_cast<const uint8_t*>("passwd"), 6,
                                                reinterpret_cast<const uint8_t*>("salt"), 4, 1, sizeof(dk), dk),
                  CHIP_NO_ERROR);
        EXPECT_EQ(tohex(dk, 64),
                  "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                  "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
    });
}

// RFC 3610, packet vector 1: 13-byte nonce, 8 bytes of associated data, an 8-byte tag.
TEST(MatterCrypto, AesCcmMatchesRfc3610AndRefusesAChangedTag) {
    run([] {
        Aes128KeyHandle key;
        // The cipher calls take a key handle, not bytes. The keystore fills the handle from the
        // raw key and has to release it when the test is done.
        RawKeySessionKeystore keystore;
        Bytes keyBytes = unhex("c0c1c2c3c4c5c6c7c8c9cacbcccdcecf");
        Aes128KeyByteArray raw;
        memcpy(raw, keyBytes.data(), 16);
        ASSERT_EQ(keystore.CreateKey(raw, key), CHIP_NO_ERROR);
        Bytes nonce = unhex("00000003020100a0a1a2a3a4a5");
        Bytes aad = unhex("0001020304050607");
        // The 23 bytes are one full AES block and a partial one of seven, so the handling of an
        // incomplete last block is covered.
        Bytes plain = unhex("08090a0b0c0d0e0f101112131415161718191a1b1c1d1e");
        // CCM does not pad: the ciphertext is as long as the plaintext, and the tag goes to a
        // buffer of its own.
        Bytes cipher(plain.size());
        uint8_t tag[8];
        ASSERT_EQ(AES_CCM_encrypt(plain.data(), plain.size(), aad.data(), aad.size(), key, nonce.data(), nonce.size(),
                                  cipher.data(), tag, sizeof(tag)),
                  CHIP_NO_ERROR);
        EXPECT_EQ(tohex(cipher), "588c979a61c663d2f066d0c2c0f989806d5f6b61dac384");
        EXPECT_EQ(tohex(tag, 8), "17e8d12cfdf926e0");
        Bytes back(plain.size());
        ASSERT_EQ(AES_CCM_decrypt(cipher.data(), cipher.size(), aad.data(), aad.size(), tag, sizeof(tag), key,
                                  nonce.data(), nonce.size(), back.data()),
                  CHIP_NO_ERROR);
        EXPECT_EQ(back, plain);
        // One flipped bit in the tag is enough. Ciphertext, nonce and associated data stay as they
        // were, so the refusal comes from the tag alone.
        tag[0] ^= 1;
        EXPECT_EQ(AES_CCM_decrypt(cipher.data(), cipher.size(), aad.data(), aad.size(), tag, sizeof(tag), key,
                                  nonce.data(), nonce.size(), back.data()),
                  CHIP_ERROR_INTEGRITY_CHECK_FAILED);
        keystore.DestroyKey(key);
    });
}

// The verifier of the standard's test passcode 20202021 with the salt "SPAKE2P Key Salt" and
// 1,000 iterations, as the test devices publish it.
TEST(MatterCrypto, Spake2pVerifierOfTheTestPasscode) {
    run([] {
        Spake2pVerifier verifier;
        const char* salt = "SPAKE2P Key Salt";
        // The salt is passed with its 16 characters and no terminator, which is also the shortest
        // length accepted.
        ASSERT_EQ(verifier.Generate(1000, ByteSpan(reinterpret_cast<const uint8_t*>(salt), 16), 20202021), CHIP_NO_ERROR);
        uint8_t serialized[kSpake2p_VerifierSerialized_Length];
        MutableByteSpan out(serialized);
        ASSERT_EQ(verifier.Serialize(out), CHIP_NO_ERROR);
        // The serialised form has 97 bytes: a 32-byte scalar, then an uncompressed P-256 point of
        // 65 bytes that begins with 04 on the second line.
        EXPECT_EQ(tohex(serialized, sizeof(serialized)),
                  "b96170aae803346884724fe9a3b287c30330c2a660375d17bb205a8cf1aecb35"
                  "0457f8ab79ee253ab6a8e46bb09e543ae422736de501e3db37d441fe344920d0"
                  "9548e4c18240630c4ff4913c53513839b7c07fcc0627a1b8573a149fcd1fa466cf");
        // One iteration below the minimum, and next a salt one byte below it. Both must be refused
        // as arguments, since every other input is the one that just worked.
        EXPECT_EQ(verifier.Generate(999, ByteSpan(reinterpret_cast<const uint8_t*>(salt), 16), 20202021),
                  CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(verifier.Generate(1000, ByteSpan(reinterpret_cast<const uint8_t*>(salt), 15), 20202021),
                  CHIP_ERROR_INVALID_ARGUMENT);
    });
}

// The example of the standard: root public key and fabric id 0x2906C908D115D362.
TEST(MatterCrypto, CompressedFabricIdOfTheStandardsExample) {
    run([] {
        // The key is given in uncompressed form, the byte 04 followed by the two 32-byte
        // coordinates, 65 bytes in all.
        Bytes root = unhex(
            "044a9f42b1ca4840d37292bbc7f6a7e11e22200c976fc900dbc98a7a383a641cb8254a2e56d4e295a847943b4e3897c4a773e9"
            "30277b4d9fbede8a052686bfacfa");
        P256PublicKey key(ByteSpan(root.data(), root.size()));
        // The result is always eight bytes, the size of the fabric id it stands in for.
        uint8_t id[8];
        MutableByteSpan out(id);
        ASSERT_EQ(GenerateCompressedFabricId(key, 0x2906C908D115D362ull, out), CHIP_NO_ERROR);
        EXPECT_EQ(tohex(id, 8), "87e1b004e235a130");
    });
}

// Signatures made here verify with OpenSSL, and a signature over a changed message does not.
TEST(MatterCrypto, P256SignaturesAgreeWithOpenSsl) {
    // The key pair is new in every run, so there is no fixed signature to compare with; the proof
    // is that two independent implementations accept it.
    run([] {
        P256Keypair keypair;
        ASSERT_EQ(keypair.Initialize(ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
        Bytes message = {1, 2, 3, 4, 5};
        P256ECDSASignature signature;
        ASSERT_EQ(keypair.ECDSA_sign_msg(message.data(), message.size(), signature), CHIP_NO_ERROR);
        EXPECT_EQ(keypair.Pubkey().ECDSA_validate_msg_signature(message.data(), message.size(), signature), CHIP_NO_ERROR);
        // The stack keeps a signature as two 32-byte numbers in a row, while OpenSSL expects DER.
        // The conversion shrinks the span, because the DER length varies with the leading bits of
        // both numbers.
        uint8_t der[kMax_ECDSA_Signature_Length_Der];
        MutableByteSpan derSpan(der);
        ASSERT_EQ(EcdsaRawSignatureToAsn1(kP256_FE_Length, signature.Span(), derSpan), CHIP_NO_ERROR);
        Bytes point(keypair.Pubkey().ConstBytes(), keypair.Pubkey().ConstBytes() + 65);
        EXPECT_TRUE(openssl_verify_p256(point, message, Bytes(der, der + derSpan.size())));
        // Back from DER to raw.
        uint8_t raw[64];
        MutableByteSpan rawSpan(raw);
        // DER drops leading zero bytes and may add one for the sign. The way back must restore
        // exactly 32 bytes for each number, or the comparison with the original fails.
        ASSERT_EQ(EcdsaAsn1SignatureToRaw(kP256_FE_Length, derSpan, rawSpan), CHIP_NO_ERROR);
        EXPECT_EQ(memcmp(raw, signature.ConstBytes(), 64), 0);

        // Only the message changes; the signature is the one that was accepted above.
        message[0] ^= 1;
        EXPECT_EQ(keypair.Pubkey().ECDSA_validate_msg_signature(message.data(), message.size(), signature),
                  CHIP_ERROR_INVALID_SIGNATURE);
    });
}

TEST(MatterCrypto, KeypairSerialisationAndEcdh) {
    run([] {
        P256Keypair a, b;
        ASSERT_EQ(a.Initialize(ECPKeyTarget::ECDH), CHIP_NO_ERROR);
        ASSERT_EQ(b.Initialize(ECPKeyTarget::ECDH), CHIP_NO_ERROR);
        // Each side combines its own private key with the other's public key, and both must reach
        // the same 32 bytes.
        P256ECDHDerivedSecret ab, ba;
        ASSERT_EQ(a.ECDH_derive_secret(b.Pubkey(), ab), CHIP_NO_ERROR);
        ASSERT_EQ(b.ECDH_derive_secret(a.Pubkey(), ba), CHIP_NO_ERROR);
        EXPECT_EQ(tohex(ab.ConstBytes(), 32), tohex(ba.ConstBytes(), 32));

        P256SerializedKeypair serialized;
        ASSERT_EQ(a.Serialize(serialized), CHIP_NO_ERROR);
        // The restored pair is checked through its public key only. It is used again below, where
        // it already holds a valid pair.
        P256Keypair restored;
        ASSERT_EQ(restored.Deserialize(serialized), CHIP_NO_ERROR);
        EXPECT_TRUE(restored.Pubkey().Matches(a.Pubkey()));
        // A pair whose public half does not belong to its private half is refused.
        serialized.Bytes()[10] ^= 1;
        EXPECT_EQ(restored.Deserialize(serialized), CHIP_ERROR_INVALID_ARGUMENT);
        // A failed load must not leave the earlier pair usable: the object ends up uninitialised
        // although it was valid before the call.
        EXPECT_FALSE(restored.IsInitialized());
    });
}

TEST(MatterCrypto, CertificateSigningRequestIsValidPkcs10) {
    run([] {
        P256Keypair keypair;
        ASSERT_EQ(keypair.Initialize(ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
        uint8_t csr[kMAX_CSR_Length];
        // The length works both ways: it gives the capacity going in and the size of the request
        // coming out, so what follows must use it and not the array size.
        size_t length = sizeof(csr);
        ASSERT_EQ(keypair.NewCertificateSigningRequest(csr, length), CHIP_NO_ERROR);
        Bytes der(csr, csr + length);
        Bytes point;
        // OpenSSL checks the request and returns the public point it contains, which must equal
        // the 65 bytes of the pair that signed it.
        ASSERT_TRUE(openssl_check_csr(der, &point));
        EXPECT_EQ(point, Bytes(keypair.Pubkey().ConstBytes(), keypair.Pubkey().ConstBytes() + 65));
        P256PublicKey fromCsr;
        ASSERT_EQ(VerifyCertificateSigningRequest(csr, length, fromCsr), CHIP_NO_ERROR);
        EXPECT_TRUE(fromCsr.Matches(keypair.Pubkey()));
        // The signature is the last part of the request, so changing a byte near the end leaves
        // the signed content as it was.
        csr[length - 5] ^= 1;  // inside the signature
        EXPECT_NE(VerifyCertificateSigningRequest(csr, length, fromCsr), CHIP_NO_ERROR);
        // The array itself is larger, but the call has to go by the capacity it is told.
        size_t small = 100;
        EXPECT_EQ(keypair.NewCertificateSigningRequest(csr, small), CHIP_ERROR_BUFFER_TOO_SMALL);
    });
}

TEST(MatterCrypto, RandomBytesNeedABufferAndALength) {
    run([] {
        // The buffer starts as zeros, so the final comparison shows that the generator wrote to
        // it. Sixteen random bytes could all be zero only with a chance of 1 in 2 to the power of
        // 128.
        uint8_t buffer[16] = {};
        EXPECT_EQ(DRBG_get_bytes(nullptr, 16), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(DRBG_get_bytes(buffer, 0), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(DRBG_get_bytes(buffer, sizeof(buffer)), CHIP_NO_ERROR);
        uint8_t zero[16] = {};
        EXPECT_NE(memcmp(buffer, zero, 16), 0);
    });
}

}  // namespace
