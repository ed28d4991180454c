// The BLE peripheral from end to end in simulated time: the host defines the services over the
// link, a virtual central on the air connects, pairs, reads, writes and subscribes, and every
// value passes through the host.
#include <gtest/gtest.h>

#include "sim/nwp/ble/ble_central.h"
#include "tests/ble/ble_rig.h"
#include "tests/crypto/storage_fixture.h"

using namespace bletest;
namespace central = simble::central;
namespace ble = hostlink::ble;

namespace {

const char* kHm10Rx = "0000FFE2-0000-1000-8000-00805F9B34FB";
const char* kHm10Tx = "0000FFE1-0000-1000-8000-00805F9B34FB";

TEST(BleSystem, ConnectPairReadWriteNotify) {
    StorageFlashes flashes;
    central::remove_all();
    FwTestResult result = run([&](Rig& rig) {
        ASSERT_TRUE(rig.bring_up());
        json connected = rig.connect("phone", "rpa", 247);
        ASSERT_EQ(connected.value("type", ""), "connected") << connected.dump();
        auto handles = rig.discover("phone");
        ASSERT_EQ(handles.count(kHm10Tx), 1u);
        uint32_t op = central::pair("phone", true).op;
        json paired = rig.wait_op("phone", op);
        ASSERT_EQ(paired.value("type", ""), "paired") << paired.dump();
        ASSERT_TRUE(rig.wait_status(uint8_t(ble::Status::Connected)));
        op = central::read("phone", handles[kHm10Tx].value).op;
        EXPECT_EQ(rig.wait_op("phone", op).value("text", ""), "hello");
        op = central::write("phone", handles[kHm10Rx].value, bytes("hi"), true).op;
        json written = rig.wait_op("phone", op);
        EXPECT_TRUE(written.value("ok", false)) << written.dump();
        ASSERT_EQ(rig.writes().size(), 1u);
        EXPECT_EQ(rig.writes()[0].value, bytes("hi"));
        op = central::subscribe("phone", handles[kHm10Tx].value, "notify").op;
        EXPECT_TRUE(rig.wait_op("phone", op).value("ok", false));
        size_t mark = rig.mark();
        std::string error;
        ASSERT_TRUE(rig.client.update(5, 1, bytes("news"), 5000, &error)) << error;
        json note = rig.wait_event("phone", "notification", mark);
        EXPECT_EQ(note.value("text", ""), "news") << note.dump();
    });
    EXPECT_FALSE(result.crashed) << result.log;
    if(HasFailure()) fprintf(stderr, "%s\n", result.log.c_str());
}

}  // namespace
