// Device addresses and resolvable private addresses.
#include <gtest/gtest.h>

#include "sim/nwp/ble/ble_address.h"
#include "tests/nwp_ble/test_bytes.h"

using namespace simble;
using testble::arr;

namespace {

TEST(BleAddress, TheStandardsSampleAddressResolves) {
    // prand 0x708194 and hash 0x0DFBAA of the sample IRK: the address 70:81:94:0D:FB:AA.
    crypto::Block irk = arr<16>("ec0234a3 57c8ad05 341010a6 0a397d9b");
    Address a;
    a.type = AddressTypeRandom;
    ASSERT_TRUE(parse_address("70:81:94:0D:FB:AA", &a.a));
    EXPECT_TRUE(a.is_rpa());
    EXPECT_TRUE(rpa_resolves(irk, a));
    // Changes 0xAA, the last octet of the text, to 0xAB. That octet belongs to the hash, so prand
    // stays the same and the hash no longer fits it.
    a.a[0] ^= 1;
    EXPECT_FALSE(rpa_resolves(irk, a));
}

TEST(BleAddress, NewPrivateAddressesResolveOnlyWithTheirKey) {
    crypto::Block irk = arr<16>("00112233 44556677 8899aabb ccddeeff");
    // Differs from irk in the last bit only.
    crypto::Block other = arr<16>("00112233 44556677 8899aabb ccddeefe");
    Address a = make_rpa(irk), b = make_rpa(irk);
    EXPECT_TRUE(a.is_rpa());
    EXPECT_FALSE(a.is_static());
    EXPECT_NE(a, b);
    EXPECT_TRUE(rpa_resolves(irk, a));
    EXPECT_TRUE(rpa_resolves(irk, b));
    EXPECT_FALSE(rpa_resolves(other, a));
    // A public address with the same octets is no private address.
    Address pub = a;
    // The octets still carry a matching hash, so only the type can make the address fail to
    // resolve.
    pub.type = AddressTypePublic;
    EXPECT_FALSE(rpa_resolves(irk, pub));
    Address s = make_static_address();
    EXPECT_TRUE(s.is_static());
    EXPECT_FALSE(rpa_resolves(irk, s));
}

TEST(BleAddress, TextFormsAndThe56BitForm) {
    std::array<uint8_t, 6> a;
    ASSERT_TRUE(parse_address("D4:17:9E:00:00:01", &a));
    // Text has the most significant octet first and storage the least significant, so D4 lands at
    // index 5.
    EXPECT_EQ(a, (std::array<uint8_t, 6>{0x01, 0x00, 0x00, 0x9E, 0x17, 0xD4}));
    Address addr{AddressTypeRandom, a};
    EXPECT_EQ(addr.text(), "D4:17:9E:00:00:01");
    // The 56-bit form puts the type in front, 1 for random, and keeps the octets in text order.
    EXPECT_EQ(addr.a56(), (crypto::Address56{1, 0xD4, 0x17, 0x9E, 0, 0, 1}));
    // Covers a missing octet, the wrong separator and a digit that is not hexadecimal.
    for(const char* bad : {"D4:17:9E:00:00", "D4-17-9E-00-00-01", "G4:17:9E:00:00:01", ""}) EXPECT_FALSE(parse_address(bad, &a)) << bad;
}

}  // namespace
