// The security functions against the Bluetooth standard's sample data (and RFC 4493's for
// AES-CMAC), so that neither end of the air can agree with the other on a wrong value.
#include <gtest/gtest.h>

#include "sim/nwp/ble/ble_crypto.h"
#include "tests/nwp_ble/test_bytes.h"

using namespace simble::crypto;
using testble::arr;
using testble::hex;
using testble::to_hex;

namespace {

// The f4, f5, g2 and key-pair tests share these constants, so a changed digit fails several tests
// at once. arr<32> takes eight groups of four bytes; the spaces are there for reading.
const char kPrivateA[] = "3f49f6d4 a3c55f38 74c9b3e3 d2103f50 4aff607b eb40b799 5899b8a6 cd3c1abd";
const char kPrivateB[] = "55188b3d 32f6bb9a 900afcfb eed4e72a 59cb9ac2 f19d7cfb 6b4fdd49 f47fc5fd";
const char kPublicAx[] = "20b003d2 f297be2c 5e2c83a7 e9f9a5b9 eff49111 acf4fddb cc030148 0e359de6";
const char kPublicAy[] = "dc809c49 652aeb6d 63329abf 5a52155c 766345c2 8fed3024 741c8ed0 1589d28b";
const char kPublicBx[] = "1ea1f0f0 1faf1d96 09592284 f19e4c00 47b58afd 8615a69f 559077b2 2faaa190";
const char kPublicBy[] = "4c55f33e 429dad37 7356703a 9ab85160 472d1130 e28e3676 5f89aff9 15b1214a";
const char kDhKey[] = "ec0234a3 57c8ad05 341010a6 0a397d9b 99796b13 b4f866f1 868d34f3 73bfa698";

TEST(BleCrypto, CmacMatchesRfc4493) {
    // The 64 message bytes are used as prefixes. Length 0 is the empty message, 16 fills exactly
    // one AES block, 40 ends in a half block that CMAC has to pad, and 64 ends on a block boundary
    // again, so both ways of treating the last block are covered.
    Block key = arr<16>("2b7e1516 28aed2a6 abf71588 09cf4f3c");
    std::vector<uint8_t> m = hex("6bc1bee2 2e409f96 e93d7e11 7393172a ae2d8a57 1e03ac9c 9eb76fac 45af8e51"
                                 "30c81c46 a35ce411 e5fbc119 1a0a52ef f69f2445 df4f9b17 ad2b417b e66c3710");
    struct Case {
        size_t length;
        const char* mac;
    } cases[] = {
        {0, "bb1d6929e95937287fa37d129b756746"},
        {16, "070a16b46b4d4144f79bdd9dd04a287c"},
        {40, "dfa66747de9ae63030ca32611497c827"},
        {64, "51f0bebf7e3b9d92fc49741779363cfe"},
    };
    // The streamed length names the failing case, since the loop shares one expectation.
    for(const Case& c : cases) EXPECT_EQ(to_hex(cmac(key, m.data(), c.length)), c.mac) << c.length;
}

TEST(BleCrypto, AhGivesTheSampleHash) {
    Block irk = arr<16>("ec0234a3 57c8ad05 341010a6 0a397d9b");
    // The raw AES block is checked first, so that a failure in ah can be told from one in the
    // cipher. The 24-bit input sits in the last three bytes, behind 13 zero bytes.
    EXPECT_EQ(to_hex(aes128(irk, arr<16>("00000000 00000000 00000000 00708194"))), "159d5fb72ebe2311a48c1bdcc40dfbaa");
    // The hash is the end of the block above: ...c40dfbaa gives 0x0dfbaa.
    EXPECT_EQ(ah(irk, 0x708194), 0x0dfbaau);
}

TEST(BleCrypto, F4GivesTheSampleConfirm) {
    // The sample's second 32-byte input has the same digits as kPrivateB, hence the constant. With
    // kPublicBx in its place the expected value would no longer come out.
    Block r = f4(arr<32>(kPublicAx), arr<32>(kPrivateB), arr<16>("d5cb8454 d177733e ffffb2ec 712baeab"), 0);
    EXPECT_EQ(to_hex(r), "f2c916f107a9bd1cf1eda1bea974872d");
}

TEST(BleCrypto, F5GivesTheSampleKeys) {
    // The two 7-byte inputs are an address type byte followed by six address bytes. One call
    // yields both keys.
    F5Keys k = f5(arr<32>(kDhKey), arr<16>("d5cb8454 d177733e ffffb2ec 712baeab"),
                  arr<16>("a6e8e7cc 25a75f6e 216583f7 ff3dc4cf"), arr<7>("00 561237 37bfce"), arr<7>("00 a71370 2dcfc1"));
    EXPECT_EQ(to_hex(k.mac_key), "2965f176a1084a02fd3f6a20ce636e20");
    EXPECT_EQ(to_hex(k.ltk), "6986791169d7cd23980522b594750a38");
}

TEST(BleCrypto, F6GivesTheSampleCheck) {
    // The first argument is the mac_key that the f5 test expects, and the nonces and addresses are
    // the same too, so the two tests follow one sample exchange.
    Block e = f6(arr<16>("2965f176 a1084a02 fd3f6a20 ce636e20"), arr<16>("d5cb8454 d177733e ffffb2ec 712baeab"),
                 arr<16>("a6e8e7cc 25a75f6e 216583f7 ff3dc4cf"), arr<16>("12a3343b b453bb54 08da42d2 0c2d0fc8"),
                 arr<3>("010102"), arr<7>("00 561237 37bfce"), arr<7>("00 a71370 2dcfc1"));
    EXPECT_EQ(to_hex(e), "e3c473989cd0e8c5d26c0b09da958f61");
}

TEST(BleCrypto, G2GivesTheSampleValue) {
    uint32_t v = g2(arr<32>(kPublicAx), arr<32>(kPrivateB), arr<16>("d5cb8454 d177733e ffffb2ec 712baeab"),
                    arr<16>("a6e8e7cc 25a75f6e 216583f7 ff3dc4cf"));
    // g2 returns the full 32 bits; cutting it down to six decimal digits is left to the caller.
    EXPECT_EQ(v, 0x2f9ed5bau);
    EXPECT_EQ(v % 1000000, 938554u);  // 0x2f9ed5ba = 798,938,554
}

TEST(BleCrypto, P256SampleKeysAndDhKey) {
    KeyPair a, b;
    // These are assertions because the points in a and b feed the key agreement below.
    ASSERT_TRUE(p256_from_private(arr<32>(kPrivateA), &a));
    ASSERT_TRUE(p256_from_private(arr<32>(kPrivateB), &b));
    EXPECT_EQ(to_hex(a.x), to_hex(arr<32>(kPublicAx)));
    EXPECT_EQ(to_hex(a.y), to_hex(arr<32>(kPublicAy)));
    EXPECT_EQ(to_hex(b.x), to_hex(arr<32>(kPublicBx)));
    EXPECT_EQ(to_hex(b.y), to_hex(arr<32>(kPublicBy)));
    Coordinate ab, ba;
    // Each side combines its own private key with the other's public point, and both must reach
    // kDhKey.
    ASSERT_TRUE(p256_dhkey(a.private_key, b.x, b.y, &ab));
    ASSERT_TRUE(p256_dhkey(b.private_key, a.x, a.y, &ba));
    EXPECT_EQ(to_hex(ab), to_hex(arr<32>(kDhKey)));
    EXPECT_EQ(to_hex(ba), to_hex(arr<32>(kDhKey)));
}

TEST(BleCrypto, P256RefusesAPointOffTheCurve) {
    Coordinate dh;
    Coordinate y = arr<32>(kPublicBy);
    // One flipped bit in y, with x unchanged, leaves a point that does not satisfy the curve
    // equation.
    y[31] ^= 1;
    EXPECT_FALSE(p256_dhkey(arr<32>(kPrivateA), arr<32>(kPublicBx), y, &dh));
    // Zero is outside the range of P-256 private keys, which starts at 1.
    Coordinate zero{};
    KeyPair k;
    EXPECT_FALSE(p256_from_private(zero, &k));
}

TEST(BleCrypto, GeneratedKeysAgree) {
    KeyPair a = p256_generate(), b = p256_generate();
    Coordinate ab, ba;
    ASSERT_TRUE(p256_dhkey(a.private_key, b.x, b.y, &ab));
    ASSERT_TRUE(p256_dhkey(b.private_key, a.x, a.y, &ba));
    // No expected value exists for random keys, so the two results are held against each other;
    // the differing x values show that the generator does not repeat one pair.
    EXPECT_EQ(ab, ba);
    EXPECT_NE(a.x, b.x);
}

}  // namespace
