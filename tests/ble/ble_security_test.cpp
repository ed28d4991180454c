// The bond: its stored record, its use across power cycles (anonymous advertising from a private
// address, only the bonded central let in and resolved), the identity key, pairing refused while
// bonded, and ForgetPairing.
#include <gtest/gtest.h>
#include <string.h>

#include "applications/services/ble/worker/ble_device.h"
#include "applications/services/ble/worker/ble_security.h"
#include "applications/services/ble/worker/ble_worker.h"
#include "applications/services/nvm/nvm.h"
#include "sim/nwp/ble/ble_address.h"
#include "sim/nwp/ble/ble_central.h"
#include "sim/nwp/ble/ble_crypto.h"
#include "sim/nwp/ble/ble_world.h"
#include "sim/nwp/ble/nwp_host.h"
#include "tests/ble/ble_rig.h"
#include "tests/crypto/storage_fixture.h"
#include "vesk/core/vesk_record.h"

using namespace bletest;
namespace central = simble::central;
namespace ble = hostlink::ble;

namespace {

// The stored record as it is in the object store (empty when there is none).
std::vector<uint8_t> stored_bond() {
    // Call it from a run's body, while the firmware's storage is up. Each open is paired with a
    // close on the single way out.
    Nvm* nvm = static_cast<Nvm*>(vesk_record_open(NVM_RECORD_NAME));
    size_t length = 0;
    std::vector<uint8_t> out;
    if(nvm_exists(nvm, NvmKeyBlePairingData, &length)) {
        out.resize(length);
        // A failed read gives the same empty result as a missing record.
        if(!nvm_read(nvm, NvmKeyBlePairingData, out.data(), length)) out.clear();
    }
    vesk_record_close(NVM_RECORD_NAME);
    return out;
}

// A copy of the network processor's privacy state, so that a test can compare it after the state
// has changed or the run has ended.
struct NwpView {
    std::array<uint8_t, 16> local_irk{};
    size_t resolving = 0;
    simble::Address first_identity;
    bool resolution = false;
};

NwpView nwp_view() {
    // Held until the return, so that the key, the list and the flag all belong to the same moment.
    simble::WorldLock lock;
    simble::nwp::Host& host = simble::nwp::Host::get();
    NwpView v;
    v.local_irk = host.local_irk;
    v.resolving = host.resolving.size();
    // With an empty resolving list the identity keeps its default, so check the count before
    // relying on it.
    if(!host.resolving.empty()) v.first_identity = host.resolving[0].identity;
    v.resolution = host.resolution_enabled;
    return v;
}

std::string public_address_of(const std::string& name) {
    return central::describe(name).data["public_address"].get<std::string>();
}

// The record holds its keys in the opposite byte order to the one the crypto functions take: byte
// 15 of the input becomes byte 0 of the block. The input must have at least 16 bytes.
simble::crypto::Block reversed(const uint8_t* bytes) {
    simble::crypto::Block b;
    for(int i = 0; i < 16; i++) b[size_t(i)] = bytes[15 - i];
    return b;
}

// The bond is stored as the raw bytes of this struct, so a moved field would make records already
// in flash read wrongly. The offsets follow from the sizes: local_irk at 8 plus 16 bytes gives
// remote_irk at 24, and another 16 gives remote_ediv at 40.
TEST(BleSecurity, RecordLayout) {
    struct Field {
        const char* name;
        size_t offset, expected;
    };
    const Field fields[] = {
        {"version", offsetof(BleSecurityData, version), 0},
        {"irk.dev_addr", offsetof(BleSecurityData, irk.dev_addr), 2},
        {"irk.local_irk", offsetof(BleSecurityData, irk.local_irk), 8},
        {"irk.remote_irk", offsetof(BleSecurityData, irk.remote_irk), 24},
        {"irk.remote_ediv", offsetof(BleSecurityData, irk.remote_ediv), 40},
        {"irk.remote_ltk", offsetof(BleSecurityData, irk.remote_ltk), 58},
        {"irk.Identity_addr_type", offsetof(BleSecurityData, irk.Identity_addr_type), 74},
        {"irk.Identity_addr", offsetof(BleSecurityData, irk.Identity_addr), 75},
        {"irk.dev_addr_type", offsetof(BleSecurityData, irk.dev_addr_type), 81},
        {"ltk.dev_addr", offsetof(BleSecurityData, ltk.dev_addr), 82},
        {"ltk.enabled", offsetof(BleSecurityData, ltk.enabled), 88},
        {"ltk.sc_enable", offsetof(BleSecurityData, ltk.sc_enable), 89},
        {"ltk.localediv", offsetof(BleSecurityData, ltk.localediv), 90},
        {"ltk.localrand", offsetof(BleSecurityData, ltk.localrand), 92},
        {"ltk.localltk", offsetof(BleSecurityData, ltk.localltk), 100},
        {"ltk.dev_addr_type", offsetof(BleSecurityData, ltk.dev_addr_type), 116},
    };
    // The field's name goes with each failure, and the loop carries on, so one run shows every
    // offset that moved.
    for(const Field& f : fields) EXPECT_EQ(f.offset, f.expected) << f.name;
    EXPECT_EQ(sizeof(BleSecurityData), 118u);
}

// Pairing stores the bond; after a power cycle the device advertises anonymously from a private
// address that its identity key resolves, lets only the bonded central in (with a new private
// address of its own, resolved to its identity) and encrypts with the stored key; ForgetPairing
// while that central is connected ends its connection and opens the device to everyone.
TEST(BleSecurity, BondAcrossAPowerCycleAndForget) {
    // Declared outside both runs so that the second one boots from the flash contents the first
    // one left.
    StorageFlashes flashes;
    // Centrals outlive a run, so a "phone" left by another test could bring its old bond along.
    central::remove_all();
    std::vector<uint8_t> bond;
    NwpView before{};
    FwTestResult first = run([&](Rig& rig) {
        ASSERT_TRUE(rig.bring_up());
        ASSERT_EQ(rig.connect("phone", "rpa", 247).value("type", ""), "connected");
        ASSERT_EQ(rig.wait_op("phone", central::pair("phone", true).op).value("type", ""), "paired");
        // The store is read only after this status, when the pairing is expected to have been
        // saved.
        ASSERT_TRUE(rig.wait_status(uint8_t(ble::Status::Connected)));
        bond = stored_bond();
        before = nwp_view();
        ASSERT_TRUE(central::disconnect("phone").ok);
        // A bonded device that waits for its central reports Connectable, while an unbonded one
        // reports Advertising. The checks below rely on that difference.
        ASSERT_TRUE(rig.wait_status(uint8_t(ble::Status::Connectable)));
    });
    ASSERT_FALSE(first.crashed) << first.log;
    // This must stop the test on a mismatch, because the copy below reads the full size of the
    // record from the vector.
    ASSERT_EQ(bond.size(), 118u);
    BleSecurityData record;
    memcpy(&record, bond.data(), sizeof(record));
    EXPECT_EQ(record.version, 1);
    EXPECT_TRUE(ble_security_key_is_present(record.ltk.localltk, 16));
    EXPECT_EQ(record.ltk.sc_enable, 1);
    simble::Address identity;
    memcpy(identity.a.data(), record.irk.Identity_addr, 6);
    EXPECT_EQ(identity.text(), public_address_of("phone"));
    // Compared without reversal, since the network processor's copy and the record use the same
    // byte order.
    EXPECT_EQ(memcmp(before.local_irk.data(), record.irk.local_irk, 16), 0) << "the identity key the pairing gave";
    EXPECT_EQ(before.resolving, 1u);
    EXPECT_TRUE(before.resolution);
    EXPECT_NE(first.log.find(line('I', "BleDevice", "Security data saved")), std::string::npos);
    EXPECT_NE(first.log.find(line('I', "BleDevice", "RPA keys saved")), std::string::npos);

    json anonymous, stranger, back, forgotten_adv, stranger_after;
    NwpView after_boot{}, after_forget{};
    std::vector<uint8_t> after_forget_store;
    BleSecurityData ram_after_forget{};
    uint8_t enable_status = 0;
    FwTestResult second = run([&](Rig& rig) {
        // The steps of bring_up are done one by one here, because the test needs the state between
        // init and enable and also the status that enable returns.
        std::string error;
        ASSERT_TRUE(rig.client.init(5000, &error)) << error;
        // Read before the services and enable, which shows that init alone restores the identity
        // key and the resolving list from the store.
        after_boot = nwp_view();
        for(size_t s = 0; s < ble::kServiceCount; s++) ASSERT_TRUE(rig.client.init_service(s, Rig::default_values()[s], 5000, &error));
        ASSERT_TRUE(rig.client.enable(15000, &enable_status, &error)) << error;
        size_t mark = rig.mark();
        central::scan("stranger", true, 2000, false);
        anonymous = rig.wait_event("stranger", "advertisement", mark);
        central::scan_stop("stranger");
        // The stranger cannot connect to it.
        central::ConnectOptions o;
        // The device now advertises from a private address, so the stranger has to take the
        // address from the advertisement instead of using Rig::connect, which aims at the public
        // one.
        o.address = anonymous.value("address", "");
        o.address_type = "random";
        o.timeout_ms = 2000;
        // Marked anew before each action, so that the wait cannot be satisfied by an event from an
        // earlier step.
        mark = rig.mark();
        central::connect("stranger", o);
        stranger = rig.wait_event("stranger", "connect_failed", mark);
        // The bonded central finds it by its identity, from a new private address.
        size_t from = rig.statuses().size();
        back = rig.connect("phone", "rpa");
        ASSERT_TRUE(rig.wait_status(uint8_t(ble::Status::Connected), from));
        EXPECT_EQ(rig.statuses().back().address, public_address_of("phone")) << "reported by its identity";
        // Forget while it is connected.
        bool deleted = false;
        // Taken before the call because the disconnection may come before forget returns.
        mark = rig.mark();
        ASSERT_TRUE(rig.client.forget(15000, &deleted, &error)) << error;
        EXPECT_TRUE(deleted);
        EXPECT_FALSE(rig.wait_event("phone", "disconnected", mark).is_null());
        // The older position still works here: while bonded, the device reports Connectable or
        // Connected, so an Advertising report can only come from the forgetting.
        ASSERT_TRUE(rig.wait_status(uint8_t(ble::Status::Advertising), from));
        after_forget = nwp_view();
        after_forget_store = stored_bond();
        // The worker belongs to the running firmware, so its RAM record has to be copied before
        // the body ends.
        memcpy(&ram_after_forget, ble_worker_instance->device->security_data, sizeof(ram_after_forget));
        mark = rig.mark();
        central::scan("stranger", true, 2000, false);
        forgotten_adv = rig.wait_event("stranger", "advertisement", mark);
        central::scan_stop("stranger");
        // The stranger has no bond and uses its public address, so a connection shows that the
        // device no longer filters centrals.
        stranger_after = rig.connect("stranger");
    });
    ASSERT_FALSE(second.crashed) << second.log;
    EXPECT_NE(second.log.find(line('I', "BleSecurity", "RPA init done")), std::string::npos) << second.log;
    EXPECT_EQ(after_boot.resolving, 1u);
    EXPECT_EQ(after_boot.first_identity.text(), public_address_of("phone"));
    EXPECT_EQ(memcmp(after_boot.local_irk.data(), record.irk.local_irk, 16), 0) << "the stored identity key is set";
    EXPECT_EQ(enable_status, uint8_t(ble::Status::Connectable));
    // Anonymous: flags and the service UUID, no scan response, a private address of the stored key.
    ASSERT_FALSE(anonymous.is_null());
    // The whole payload is compared, so a device name or any other added field would fail here.
    EXPECT_EQ(anonymous["data"], "02010603028a30");
    EXPECT_FALSE(anonymous.contains("scan_response"));
    EXPECT_TRUE(anonymous.value("private", false));
    simble::Address rpa;
    ASSERT_TRUE(simble::parse_address(anonymous.value("address", ""), &rpa.a));
    // Parsing fills in only the address bytes, so the type must be set before the address can be
    // recognised as a resolvable private one.
    rpa.type = simble::AddressTypeRandom;
    EXPECT_TRUE(rpa.is_rpa());
    // ah() as the standard's sample data gives it, then the device's own address with its key.
    simble::crypto::Block sample_irk = {0xec, 0x02, 0x34, 0xa3, 0x57, 0xc8, 0xad, 0x05,
                                        0x34, 0x10, 0x10, 0xa6, 0x0a, 0x39, 0x7d, 0x9b};
    EXPECT_EQ(simble::crypto::ah(sample_irk, 0x708194), 0x0dfbaau);
    // The key comes from the record saved in the first run, so a match shows that the address
    // after the power cycle was made with the stored key and not a fresh one.
    EXPECT_TRUE(simble::rpa_resolves(reversed(record.irk.local_irk), rpa));
    EXPECT_EQ(stranger.value("reason", 0), 0x3E) << stranger.dump();
    EXPECT_EQ(back.value("type", ""), "connected") << back.dump();
    EXPECT_NE(second.log.find(line('I', "BleDevice", "Encryption start with previously paired device")), std::string::npos);
    // Counted over the log of the second run alone, as the first run did pair.
    EXPECT_EQ(count(second.log, "Request pairing..."), 0u) << "the stored key, no new pairing";
    // Forgotten: nothing stored, the RAM record zero but its version, the list empty, open again.
    EXPECT_TRUE(after_forget_store.empty());
    EXPECT_EQ(ram_after_forget.version, 1);
    BleSecurityData zero{};
    zero.version = 1;
    // Compares the whole struct, so a single key byte left behind would fail. The version is set
    // to 1 in the reference because forgetting keeps it.
    EXPECT_EQ(memcmp(&ram_after_forget, &zero, sizeof(zero)), 0);
    EXPECT_EQ(after_forget.resolving, 0u);
    EXPECT_FALSE(after_forget.resolution);
    // With the old key gone, the forgotten central can no longer recognise the device's private
    // addresses.
    EXPECT_NE(memcmp(after_forget.local_irk.data(), record.irk.local_irk, 16), 0) << "a new identity key";
    // The name given to service 0 is advertised again, unlike in the anonymous advertisement
    // above.
    EXPECT_EQ(forgotten_adv.value("name", ""), "Zorbel test") << forgotten_adv.dump();
    EXPECT_EQ(stranger_after.value("type", ""), "connected") << stranger_after.dump();
    EXPECT_NE(second.log.find(line('I', "BleDevice", "Security data removed")), std::string::npos);
    EXPECT_NE(second.log.find(line('I', "BleSecurity", "RPA disabled")), std::string::npos);
}

// A stored record of the wrong size is not taken: the device starts unbonded.
TEST(BleSecurity, AWrongSizedRecordLeavesTheDeviceUnbonded) {
    StorageFlashes flashes;
    uint8_t status = 0;
    FwTestResult result = run([&](Rig& rig) {
        Nvm* nvm = static_cast<Nvm*>(vesk_record_open(NVM_RECORD_NAME));
        // One byte short of the 118 that RecordLayout expects. It has to be written before
        // bring_up, since init is the step that loads the bond.
        std::vector<uint8_t> short_record(117, 0x5A);
        ASSERT_TRUE(nvm_write(nvm, NvmKeyBlePairingData, short_record.data(), short_record.size()));
        vesk_record_close(NVM_RECORD_NAME);
        std::string error;
        ASSERT_TRUE(rig.bring_up());
        // bring_up keeps its enable status to itself, so enable is called again to obtain one.
        ASSERT_TRUE(rig.client.enable(5000, &status, &error)) << error;
        EXPECT_FALSE(ble_security_pairing_present(ble_worker_instance->device->security_data));
    });
    EXPECT_FALSE(result.crashed) << result.log;
    EXPECT_EQ(status, uint8_t(ble::Status::Advertising));
    EXPECT_NE(result.log.find(line('W', "BleSecurity", "Wrong entity size 117 != 118")), std::string::npos) << result.log;
}

// Unbonded, the identity key is new at every start.
TEST(BleSecurity, AnUnbondedDeviceHasANewIdentityKeyEachStart) {
    // Both runs share the same flash, so a key that was wrongly saved while unbonded would come
    // back and make the two equal.
    StorageFlashes flashes;
    std::array<uint8_t, 16> keys[2];
    for(int i = 0; i < 2; i++) {
        FwTestResult result = run([&](Rig& rig) {
            std::string error;
            ASSERT_TRUE(rig.client.init(5000, &error)) << error;
            // Init alone is enough, as the identity key is already set when it returns.
            keys[i] = nwp_view().local_irk;
        });
        ASSERT_FALSE(result.crashed) << result.log;
    }
    EXPECT_NE(keys[0], keys[1]);
    // Two different keys could still include one that was never set, which this rules out for the
    // first run.
    EXPECT_NE(keys[0], (std::array<uint8_t, 16>{}));
}

// A bonded device refuses a new pairing: the central that asks is disconnected.
TEST(BleSecurity, PairingWhileBondedIsRefused) {
    StorageFlashes flashes;
    central::remove_all();
    json refused;
    FwTestResult result = run([&](Rig& rig) {
        ASSERT_TRUE(rig.bring_up());
        ASSERT_EQ(rig.connect("phone", "rpa").value("type", ""), "connected");
        ASSERT_EQ(rig.wait_op("phone", central::pair("phone", true).op).value("type", ""), "paired");
        // The first pairing must be complete on the device's side before the central leaves, or
        // the second attempt would not meet a bonded device.
        ASSERT_TRUE(rig.wait_status(uint8_t(ble::Status::Connected)));
        size_t mark = rig.mark();
        central::disconnect("phone");
        // The link must be down before the central drops its keys and looks for the device again.
        ASSERT_FALSE(rig.wait_event("phone", "disconnected", mark).is_null());
        // The central forgets its side and pairs again; its private address still resolves.
        central::forget("phone", "");
        mark = rig.mark();
        central::scan("phone", false, 2000, false);
        json adv = rig.wait_event("phone", "advertisement", mark);
        central::scan_stop("phone");
        // After forgetting, the central cannot find the device by its identity, so it connects to
        // the private address it has just seen in the advertisement.
        central::ConnectOptions o;
        o.address = adv.value("address", "");
        o.address_type = "random";
        o.own_address = "rpa";
        ASSERT_EQ(rig.wait_op("phone", central::connect("phone", o).op).value("type", ""), "connected");
        mark = rig.mark();
        // The reply is not checked, because the expected outcome is a disconnection and not an
        // ended pairing.
        central::pair("phone", true);
        refused = rig.wait_event("phone", "disconnected", mark);
    });
    EXPECT_FALSE(result.crashed) << result.log;
    EXPECT_FALSE(refused.is_null());
    // Exactly one warning: the first pairing must not cause it, and the refused one must cause it
    // once.
    EXPECT_EQ(count(result.log, line('W', "BleSMPEvent", "Device is paired, remove previous pairing!")), 1u) << result.log;
}

}  // namespace
