// The Matter platform layer on the runtime in virtual time: start-up, the event loop and its
// timers, the clock, the configuration store, the key-value store and its map, the migrations,
// connectivity events and the log sink.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "applications/services/nvm/nvm.h"
#include "matter_glue/platform/zrb/ConfigurationManagerImpl.h"
#include "matter_glue/platform/zrb/ConnectivityManagerImpl.h"
#include "matter_glue/platform/zrb/KeyValueStoreManagerImpl.h"
#include "matter_glue/platform/zrb/MigrationManager.h"
#include "matter_glue/platform/zrb/SilabsConfig.h"
#include "matter_glue/platform/zrb/SystemLayerImplVesk.h"
#include "matter_glue/platform/zrb/ZrbProviders.h"
#include "lib/support/KvsPersistentStorageDelegate.h"
#include "lib/support/logging/CHIPLogging.h"
#include "platform/ConfigurationManager.h"
#include "system/SystemLayer.h"
#include "tests/crypto/storage_fixture.h"
#include "tests/matter_platform/platform_fixture.h"
#include "tests/support/fw_test.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_record.h"

using namespace chip;
using namespace chip::DeviceLayer;
using chip::DeviceLayer::Internal::SilabsConfig;
using chip::DeviceLayer::PersistedStorage::KeyValueStoreMgrImpl;

namespace {

// One call is one boot of the device. The runner is a local of the lambda, so its destructor stops
// the event loop and joins the thread before the firmware test ends. The body is skipped after a
// failed init, because on_matter would then wait for a loop that is not running. A StorageFlashes
// declared outside the call carries the flash contents from one boot to the next.
FwTestResult run(const std::function<void(MatterPlatformRunner&)>& body) {
    return fw_test_run([&] {
        platform_test_services_up();
        MatterPlatformRunner runner;
        EXPECT_EQ(runner.init_result(), CHIP_NO_ERROR);
        if(runner.init_result().IsSuccess()) body(runner);
    });
}

// Gives raw access to the store beneath SilabsConfig, for writing old layouts and reading what is
// really saved. It has to be called inside a firmware run, after platform_test_services_up.
Nvm* nvm() {
    return static_cast<Nvm*>(vesk_record_open(NVM_RECORD_NAME));
}

TEST(MatterPlatform, StartUpCountsBootsAndKeepsAUniqueId) {
    StorageFlashes flashes;
    std::string first_id;
    // Both boots share the flashes declared above, so the reboot count has to equal the loop
    // variable: 1, then 2.
    for(uint32_t boot = 1; boot <= 2; boot++) {
        FwTestResult result = run([&](MatterPlatformRunner& runner) {
            runner.on_matter([&] {
                uint32_t count = 0;
                EXPECT_EQ(ConfigurationMgr().GetRebootCount(count), CHIP_NO_ERROR);
                EXPECT_EQ(count, boot);
                char id[33];
                ASSERT_EQ(ConfigurationMgr().GetUniqueId(id, sizeof(id)), CHIP_NO_ERROR);
                EXPECT_EQ(strlen(id), 16u);
                // In boot 1 the comparison below is with the id just taken; it proves something in
                // boot 2, when first_id still holds the value from the earlier run.
                if(boot == 1) first_id = id;
                EXPECT_EQ(first_id, id) << "the unique id survives a power cycle";
                uint32_t version;
                EXPECT_EQ(ConfigurationMgr().GetSoftwareVersion(version), CHIP_NO_ERROR);
                EXPECT_EQ(version, 3u);
                char text[8];
                EXPECT_EQ(ConfigurationMgr().GetSoftwareVersionString(text, sizeof(text)), CHIP_NO_ERROR);
                EXPECT_STREQ(text, "3");
                // "Test Kitchen" has 12 characters, so 13 bytes is the exact fit with the
                // terminator, and the call with 12 below is one byte short.
                char name[13];
                EXPECT_EQ(ConfigurationMgr().GetCommissionableDeviceName(name, sizeof(name)), CHIP_NO_ERROR);
                EXPECT_STREQ(name, "Test Kitchen");
                EXPECT_EQ(ConfigurationMgr().GetCommissionableDeviceName(name, 12), CHIP_ERROR_BUFFER_TOO_SMALL);
                uint8_t mac[6];
                EXPECT_EQ(ConfigurationMgr().GetPrimaryWiFiMACAddress(mac), CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE);
            });
        });
        ASSERT_FALSE(result.crashed) << result.log;
    }
}

// What timer_a saw: the state pointer read back as a small number, and the tick at which it fired.
struct TimerLog {
    std::vector<std::pair<int, uint32_t>> fired;  // id, tick
};
// The timer callback is a plain function whose state argument is already used as the id, so it
// finds the log through this pointer. A test that lets timers fire points it at its own log before
// starting them.
TimerLog* timer_log;
void timer_a(System::Layer*, void* state) {
    timer_log->fired.push_back({int(intptr_t(state)), vesk_get_tick()});
}

// A timer is identified by its callback and state together. Id 2 is started for 100 ms and again
// for 200 ms, id 1 for 300 ms, and id 3 is cancelled, so the log has to be id 2 at about 200 and
// id 1 at about 300.
TEST(MatterPlatform, TimersFireInOrderAndARestartKeepsOne) {
    StorageFlashes flashes;
    TimerLog log;
    timer_log = &log;
    uint32_t start = 0;
    FwTestResult result = run([&](MatterPlatformRunner& runner) {
        runner.on_matter([&] {
            start = vesk_get_tick();
            System::Layer& layer = SystemLayer();
            EXPECT_EQ(layer.StartTimer(System::Clock::Milliseconds32(300), timer_a, (void*)1), CHIP_NO_ERROR);
            EXPECT_EQ(layer.StartTimer(System::Clock::Milliseconds32(100), timer_a, (void*)2), CHIP_NO_ERROR);
            // The same callback and state again: one timer, with the second delay.
            EXPECT_EQ(layer.StartTimer(System::Clock::Milliseconds32(200), timer_a, (void*)2), CHIP_NO_ERROR);
            EXPECT_TRUE(layer.IsTimerActive(timer_a, (void*)2));
            // The shortest delay of all: if the cancel on the next line had no effect, id 3 would
            // be the first entry in the log.
            EXPECT_EQ(layer.StartTimer(System::Clock::Milliseconds32(50), timer_a, (void*)3), CHIP_NO_ERROR);
            layer.CancelTimer(timer_a, (void*)3);
        });
        // The wait is on the test's thread, which leaves the Matter thread free to run its timers.
        // At 500 ms the longest delay, 300 ms, is well past, so a stray third firing would be in
        // the log too.
        vesk_delay_ms(500);
    });
    ASSERT_FALSE(result.crashed) << result.log;
    ASSERT_EQ(log.fired.size(), 2u);
    EXPECT_EQ(log.fired[0].first, 2);
    // One tick is taken as one millisecond here, with 2 ticks of slack for the time between
    // reading start and arming the timer.
    EXPECT_NEAR(double(log.fired[0].second - start), 200, 2);
    EXPECT_EQ(log.fired[1].first, 1);
    EXPECT_NEAR(double(log.fired[1].second - start), 300, 2);
}

// A timer started from another thread while the loop waits for ever is picked up (the no-op
// event makes the loop compute its wait again).
TEST(MatterPlatform, TimerStartedFromAnotherThreadWakesTheLoop) {
    StorageFlashes flashes;
    TimerLog log;
    timer_log = &log;
    uint32_t start = 0;
    FwTestResult result = run([&](MatterPlatformRunner&) {
        // Gives the event loop time to finish its start-up work and go to sleep, so the timer
        // below really has to wake it.
        vesk_delay_ms(100);
        // This code is not on the Matter thread, so it takes the stack lock before it touches the
        // timers and lets it go before the delay, since the loop needs the lock to run the
        // callback.
        PlatformMgr().LockChipStack();
        start = vesk_get_tick();
        // The operational-hours timer is armed for an hour; this one comes first.
        EXPECT_EQ(SystemLayer().StartTimer(System::Clock::Milliseconds32(40), timer_a, (void*)7), CHIP_NO_ERROR);
        PlatformMgr().UnlockChipStack();
        vesk_delay_ms(100);
    });
    ASSERT_FALSE(result.crashed) << result.log;
    ASSERT_EQ(log.fired.size(), 1u);
    EXPECT_NEAR(double(log.fired[0].second - start), 40, 2);
}

// The pool has 32 nodes. One is in use after start-up and the loop takes 31 more, 1 + 31 = 32, so
// the next start has to report no memory instead of dropping an armed timer.
TEST(MatterPlatform, TheThirtyThirdTimerFindsNoNode) {
    StorageFlashes flashes;
    FwTestResult result = run([&](MatterPlatformRunner& runner) {
        runner.on_matter([&] {
            // One node is the operational-hours timer's.
            size_t armed = System::SystemLayerImpl().ArmedTimerCount();
            EXPECT_EQ(armed, 1u);
            for(intptr_t i = 0; i < 31; i++) {
                EXPECT_EQ(SystemLayer().StartTimer(System::Clock::Seconds32(10), timer_a, (void*)(100 + i)), CHIP_NO_ERROR);
            }
            EXPECT_EQ(SystemLayer().StartTimer(System::Clock::Seconds32(10), timer_a, (void*)999), CHIP_ERROR_NO_MEMORY);
            // Cancelled so that timer_a does not run here: this test sets up no TimerLog for it.
            // The ids match those armed above, 100 to 130.
            for(intptr_t i = 0; i < 31; i++) SystemLayer().CancelTimer(timer_a, (void*)(100 + i));
        });
    });
    ASSERT_FALSE(result.crashed) << result.log;
}

TEST(MatterPlatform, OperationalHoursGrowEveryHour) {
    StorageFlashes flashes;
    FwTestResult result = run([&](MatterPlatformRunner& runner) {
        // The hourly timer is due at 3600 s and again at 7200 s. The extra second puts the check
        // safely after the second firing and far from a third, so the count has to be exactly 2.
        vesk_delay_ms(2 * 3600 * 1000 + 1000);
        runner.on_matter([&] {
            uint32_t hours = 0;
            EXPECT_EQ(ConfigurationMgr().GetTotalOperationalHours(hours), CHIP_NO_ERROR);
            EXPECT_EQ(hours, 2u);
        });
    });
    ASSERT_FALSE(result.crashed) << result.log;
}

TEST(MatterPlatform, ClockStartsAtTheMatterEpoch) {
    StorageFlashes flashes;
    FwTestResult result = run([&](MatterPlatformRunner& runner) {
        // An up time clearly above zero, so the check below can tell the epoch plus the up time
        // from the bare epoch.
        vesk_delay_ms(1234);
        runner.on_matter([&] {
            System::Clock::Milliseconds64 now;
            ASSERT_EQ(System::Clock::SystemClock().GetClock_RealTimeMS(now), CHIP_NO_ERROR);
            uint64_t uptime = System::Clock::SystemClock().GetMonotonicMilliseconds64().count();
            // 946684800000 is 2000-01-01 00:00:00 UTC in Unix milliseconds. With an up time of
            // 1234 ms the clock should read about 946684801234. The up time is read just after the
            // clock, hence the slack of 2 ms.
            EXPECT_NEAR(double(now.count()), 946684800000.0 + double(uptime), 2);
            System::Clock::Microseconds64 us;
            // The real time is offered in milliseconds; the microsecond call reports that it is
            // unsupported, even while the time is known.
            EXPECT_EQ(System::Clock::SystemClock().GetClock_RealTime(us), CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE);
            // A time before the device's own up time leaves the real time unknown.
            EXPECT_EQ(System::Clock::SystemClock().SetClock_RealTime(System::Clock::Microseconds64(1)), CHIP_NO_ERROR);
            // Setting the time reported success, so a caller learns that the real time is unknown
            // from this read and not from the set.
            EXPECT_EQ(System::Clock::SystemClock().GetClock_RealTimeMS(now), CHIP_ERROR_REAL_TIME_NOT_SYNCED);
        });
    });
    ASSERT_FALSE(result.crashed) << result.log;
}

TEST(MatterPlatform, ConfigurationStoreEncodings) {
    StorageFlashes flashes;
    FwTestResult result = run([&](MatterPlatformRunner& runner) {
        runner.on_matter([&] {
            // The country code key serves as a string slot for the empty, the short-buffer and the
            // exact-fit cases in turn.
            const SilabsConfig::Key key = SilabsConfig::kConfigKey_CountryCode;
            ASSERT_EQ(SilabsConfig::WriteConfigValueStr(key, "", 0), CHIP_NO_ERROR);
            size_t stored = 0;
            EXPECT_TRUE(SilabsConfig::ConfigValueExists(key, stored));
            EXPECT_EQ(stored, 1u) << "an empty string is one 0 byte";
            char text[4];
            // Starts at a value the read cannot produce here, so the 0 checked below must have
            // been written by the call.
            size_t length = 99;
            EXPECT_EQ(SilabsConfig::ReadConfigValueStr(key, text, sizeof(text), length), CHIP_NO_ERROR);
            EXPECT_EQ(length, 0u);
            ASSERT_EQ(SilabsConfig::WriteConfigValueStr(key, "XX", 2), CHIP_NO_ERROR);
            // "XX" needs 3 bytes with its terminator: a buffer of 2 is refused, and the 3 on the
            // next line is the smallest that works.
            EXPECT_EQ(SilabsConfig::ReadConfigValueStr(key, text, 2, length), CHIP_ERROR_BUFFER_TOO_SMALL);
            EXPECT_EQ(SilabsConfig::ReadConfigValueStr(key, text, 3, length), CHIP_NO_ERROR);
            EXPECT_STREQ(text, "XX");
            uint16_t narrow;
            // The value is stored with 4 bytes and read into 2. The size has to match the type, so
            // the read fails instead of cutting the number short, even though 1 would fit.
            ASSERT_EQ(SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_RegulatoryLocation, uint32_t(1)), CHIP_NO_ERROR);
            EXPECT_EQ(SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_RegulatoryLocation, narrow),
                      CHIP_ERROR_INVALID_ARGUMENT);
            uint32_t value;
            EXPECT_EQ(SilabsConfig::ReadConfigValue(0x88000, value), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND) << "outside the domain";
            // Nothing has written this key in the fresh store. Reading it is an error, while
            // clearing it counts as success, so callers can clear without looking first.
            EXPECT_EQ(SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_FailSafeArmed, value),
                      CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
            EXPECT_EQ(SilabsConfig::ClearConfigValue(SilabsConfig::kConfigKey_FailSafeArmed), CHIP_NO_ERROR)
                << "deleting what is not there";
            // Counters have a not-found code of their own, different from the CONFIG_NOT_FOUND
            // that SilabsConfig gives above. Callers that start a counter on its first use have to
            // test for this one.
            EXPECT_EQ(ConfigurationMgr().ReadPersistedStorageValue(9, value), CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
            EXPECT_EQ(ConfigurationMgr().WritePersistedStorageValue(9, 77), CHIP_NO_ERROR);
            EXPECT_EQ(ConfigurationMgr().ReadPersistedStorageValue(9, value), CHIP_NO_ERROR);
            EXPECT_EQ(value, 77u);
        });
    });
    ASSERT_FALSE(result.crashed) << result.log;
}

TEST(MatterPlatform, KeyValueStorePutGetDeleteAndTheFullMap) {
    StorageFlashes flashes;
    FwTestResult result = run([&](MatterPlatformRunner& runner) {
        runner.on_matter([&] {
            PersistedStorage::KeyValueStoreManager& kvs = PersistedStorage::KeyValueStoreMgr();
            ASSERT_EQ(kvs.Put("g/a", "first", 5), CHIP_NO_ERROR);
            ASSERT_EQ(kvs.Put("g/a", "second!", 7), CHIP_NO_ERROR);
            EXPECT_EQ(KeyValueStoreMgrImpl().UsedSlots(), 1u) << "a put of an existing key rewrites its slot";
            char value[16] = {};
            size_t read = 0;
            EXPECT_EQ(kvs.Get("g/a", value, sizeof(value), &read), CHIP_NO_ERROR);
            EXPECT_EQ(std::string(value, read), "second!");
            // A short buffer is an error, yet it is filled as far as it goes: 3 bytes are copied
            // and read is set to 3, which the next line relies on.
            EXPECT_EQ(kvs.Get("g/a", value, 3, &read), CHIP_ERROR_BUFFER_TOO_SMALL);
            EXPECT_EQ(std::string(value, read), "sec");
            // The last argument is an offset into the stored value. Skipping 3 of the 7 bytes of
            // "second!" leaves the 4 bytes "ond!", and reaching the end this way counts as a
            // complete read.
            EXPECT_EQ(kvs.Get("g/a", value, sizeof(value), &read, 3), CHIP_NO_ERROR);
            EXPECT_EQ(std::string(value, read), "ond!");
            // This also gives the slot back, which the fill below depends on: with "g/a" still in
            // the map there would be room for 254 more keys and the last put of the loop would
            // fail.
            EXPECT_EQ(kvs.Delete("g/a"), CHIP_NO_ERROR);
            EXPECT_EQ(kvs.Get("g/a", value, sizeof(value), &read), CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
            EXPECT_EQ(kvs.Delete("g/a"), CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);

            char key[16];
            // 255 is the number of slots in the map, so each of these keys takes one and the put
            // after the loop finds none free.
            for(int i = 0; i < 255; i++) {
                snprintf(key, sizeof(key), "k/%d", i);
                ASSERT_EQ(kvs.Put(key, &i, sizeof(i)), CHIP_NO_ERROR) << key;
            }
            EXPECT_EQ(kvs.Put("k/one-too-many", "x", 1), CHIP_ERROR_PERSISTED_STORAGE_FAILED);
            // Samples the full map after the refused put: 0, 17, 34 and so on up to 238, 15 keys
            // in all, to show that the failure did not disturb stored entries.
            for(int i = 0; i < 255; i += 17) {
                snprintf(key, sizeof(key), "k/%d", i);
                // No key stores -1, so a read that leaves the variable untouched shows up as a
                // mismatch.
                int back = -1;
                EXPECT_EQ(kvs.Get(key, &back, sizeof(back)), CHIP_NO_ERROR);
                EXPECT_EQ(back, i);
            }
        });
    });
    ASSERT_FALSE(result.crashed) << result.log;
}

// Two keys whose hashes are equal take two slots and are told apart by their stored text.
TEST(MatterPlatform, KeysWithTheSameHash) {
    std::string a, b;
    // The last key seen for each hash; a second key that lands on an entry gives the pair.
    std::map<uint16_t, std::string> seen;
    FwTestResult found = fw_test_run([&] {
        platform_test_services_up();
        // Ends when a pair is found. A hash has 16 bits, so 65537 different keys are sure to
        // contain a match; with an even spread a few hundred are usually enough. No Matter stack
        // is started for the search, and nothing is stored.
        for(int i = 0; a.empty(); i++) {
            std::string key = "c/" + std::to_string(i);
            uint16_t hash = KeyValueStoreMgrImpl().HashKey(key.c_str());
            auto it = seen.find(hash);
            if(it != seen.end()) {
                a = it->second;
                b = key;
            }
            seen[hash] = key;
        }
    });
    ASSERT_FALSE(found.crashed);
    StorageFlashes flashes;
    FwTestResult result = run([&](MatterPlatformRunner& runner) {
        runner.on_matter([&] {
            PersistedStorage::KeyValueStoreManager& kvs = PersistedStorage::KeyValueStoreMgr();
            ASSERT_EQ(kvs.Put(a.c_str(), "A", 1), CHIP_NO_ERROR);
            ASSERT_EQ(kvs.Put(b.c_str(), "B", 1), CHIP_NO_ERROR);
            // Matching by hash alone would have made the second put overwrite the first and left
            // one slot in use.
            EXPECT_EQ(KeyValueStoreMgrImpl().UsedSlots(), 2u);
            char value = 0;
            EXPECT_EQ(kvs.Get(b.c_str(), &value, 1), CHIP_NO_ERROR);
            EXPECT_EQ(value, 'B');
            EXPECT_EQ(kvs.Get(a.c_str(), &value, 1), CHIP_NO_ERROR);
            EXPECT_EQ(value, 'A');
            // The risky case for equal hashes: a delete that stopped at the first slot with this
            // hash, without comparing the text, could take the wrong key. The other key has to
            // remain readable.
            EXPECT_EQ(kvs.Delete(a.c_str()), CHIP_NO_ERROR);
            EXPECT_EQ(kvs.Get(b.c_str(), &value, 1), CHIP_NO_ERROR);
        });
    });
    ASSERT_FALSE(result.crashed) << result.log;
}

// A new key is in the saved map when its put returns, so a power cycle right after it finds the
// key; deletions are saved two seconds after the last change, and a power cycle before that
// leaves a hash whose object is gone, which the clean-up task drops.
TEST(MatterPlatform, NewKeysSurviveAPowerCycleAtOnceAndDeletionsAreCoalesced) {
    StorageFlashes flashes;
    // Reads the map from the NVM and not from the manager's memory, so it shows what a power cut
    // at this moment would leave. The map is 255 hashes of 2 bytes, 510 in all, and 0 marks a free
    // slot. Call it inside a run, where the record exists.
    auto saved_hashes = [] {
        std::vector<uint16_t> map(255, 0);
        EXPECT_TRUE(nvm_read(nvm(), SilabsConfig::kConfigKey_KvsStringKeyMap, map.data(), map.size() * 2));
        return size_t(std::count_if(map.begin(), map.end(), [](uint16_t h) { return h != 0; }));
    };
    FwTestResult result = run([&](MatterPlatformRunner& runner) {
        runner.on_matter([&] {
            EXPECT_EQ(PersistedStorage::KeyValueStoreMgr().Put("g/x", "1", 1), CHIP_NO_ERROR);
            EXPECT_EQ(PersistedStorage::KeyValueStoreMgr().Put("g/y", "22", 2), CHIP_NO_ERROR);
            EXPECT_EQ(PersistedStorage::KeyValueStoreMgr().Put("g/z", "3", 1), CHIP_NO_ERROR);
        });
        EXPECT_EQ(saved_hashes(), 3u) << "every new key is in the saved map at once";
        // The power goes now, before any save delay has passed.
    });
    ASSERT_FALSE(result.crashed) << result.log;
    FwTestResult deleting = run([&](MatterPlatformRunner& runner) {
        runner.on_matter([&] {
            char value[2];
            EXPECT_EQ(PersistedStorage::KeyValueStoreMgr().Get("g/x", value, 1), CHIP_NO_ERROR);
            EXPECT_EQ(PersistedStorage::KeyValueStoreMgr().Get("g/y", value, 2), CHIP_NO_ERROR);
            EXPECT_EQ(memcmp(value, "22", 2), 0);
            EXPECT_EQ(PersistedStorage::KeyValueStoreMgr().Get("g/z", value, 1), CHIP_NO_ERROR);
            EXPECT_EQ(PersistedStorage::KeyValueStoreMgr().Delete("g/x"), CHIP_NO_ERROR);
        });
        // The deletions are timed around the two-second save delay. "g/x" goes at 0 ms and "g/z"
        // at 1500, which starts the delay again. At 3000 the map is still the old one with 3
        // hashes, as 1500 ms have passed since the last change; at 3600 it is 2100 ms and the map
        // is saved with 1.
        vesk_delay_ms(1500);
        runner.on_matter([&] { EXPECT_EQ(PersistedStorage::KeyValueStoreMgr().Delete("g/z"), CHIP_NO_ERROR); });
        vesk_delay_ms(1500);
        EXPECT_EQ(saved_hashes(), 3u) << "the timer restarted with the second deletion";
        vesk_delay_ms(600);
        EXPECT_EQ(saved_hashes(), 1u);
        // A deletion whose map save the power cut: the slot's object is gone, its hash is saved.
        runner.on_matter([&] { EXPECT_EQ(PersistedStorage::KeyValueStoreMgr().Delete("g/y"), CHIP_NO_ERROR); });
        // The run ends here, well within the two seconds, so the next boot starts with the hash of
        // "g/y" in the map but no object behind it.
        EXPECT_EQ(saved_hashes(), 1u);
    });
    ASSERT_FALSE(deleting.crashed) << deleting.log;
    FwTestResult again = run([&](MatterPlatformRunner& runner) {
        vesk_delay_ms(10);  // the clean-up task runs at the lowest priority
        runner.on_matter([&] {
            char value[2];
            EXPECT_EQ(PersistedStorage::KeyValueStoreMgr().Get("g/y", value, 2),
                      CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
            EXPECT_EQ(KeyValueStoreMgrImpl().UsedSlots(), 0u) << "the missing object's hash was dropped";
        });
        // Read some 10 ms after start-up, so the clean-up has saved its result without waiting for
        // the two-second delay that deletions get.
        EXPECT_EQ(saved_hashes(), 0u);
    });
    ASSERT_FALSE(again.crashed) << again.log;
}

// Factory reset: the configuration and the key-value store are empty, the unique id is made
// anew at the next start; the factory range and the counters stay.
TEST(MatterPlatform, FactoryResetClearsTheMatterData) {
    StorageFlashes flashes;
    std::string id_before;
    FwTestResult result = run([&](MatterPlatformRunner& runner) {
        runner.on_matter([&] {
            PersistedStorage::KeyValueStoreMgr().Put("f/1/n", "noc", 3);
            // Stands for the factory range: this value has to outlive the reset, unlike the
            // key-value entry written above.
            SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_HardwareVersion, uint16_t(5));
            char id[33];
            ConfigurationMgr().GetUniqueId(id, sizeof(id));
            // Copied out of the run, since the new id does not exist until the next boot.
            id_before = id;
            EXPECT_TRUE(ConfigurationMgr().CanFactoryReset());
            ConfigurationMgr().InitiateFactoryReset();
        });
        // The checks are a second piece of work, so that anything the reset itself puts on the
        // event loop gets its turn first.
        runner.on_matter([&] {
            char value[4];
            EXPECT_EQ(PersistedStorage::KeyValueStoreMgr().Get("f/1/n", value, 3),
                      CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
            uint32_t count;
            // The reset removes the count and nothing writes it again until the next start, so it
            // is missing here instead of 0.
            EXPECT_EQ(ConfigurationMgr().GetRebootCount(count), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
            uint16_t version = 0;
            EXPECT_EQ(SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_HardwareVersion, version), CHIP_NO_ERROR);
            EXPECT_EQ(version, 5);
        });
    });
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_NE(result.log.find("Performing factory reset"), std::string::npos);
    FwTestResult again = run([&](MatterPlatformRunner& runner) {
        runner.on_matter([&] {
            char id[33];
            ASSERT_EQ(ConfigurationMgr().GetUniqueId(id, sizeof(id)), CHIP_NO_ERROR);
            EXPECT_NE(id_before, id);
            uint32_t count = 0;
            EXPECT_EQ(ConfigurationMgr().GetRebootCount(count), CHIP_NO_ERROR);
            // Counting starts afresh: two boots without a reset between them would give 2.
            EXPECT_EQ(count, 1u);
        });
    });
    ASSERT_FALSE(again.crashed) << again.log;
}

// A device with data in the old layout: every migration runs once, the counter becomes 4, and
// the next start runs none.
TEST(MatterPlatform, MigrationsRunOnceFromTheOldLayout) {
    StorageFlashes flashes;
    // Starts the services but no runner. The old data has to be in the store before the first
    // InitChipStack, because the migrations run during start-up.
    FwTestResult setup = fw_test_run([&] {
        platform_test_services_up();
        Nvm* store = nvm();
        // The old map is a table of 120 names, 33 bytes each, and the name's index picks the key
        // of its value: 0x87501 plus the index. "g/one" at index 0 belongs to 0x87501, "g/seven"
        // at index 7 to 0x87508. The zero fill ends the names, as the copies below leave out the
        // terminator.
        std::vector<char> names(120 * 33, 0);
        memcpy(&names[0 * 33], "g/one", 5);
        memcpy(&names[7 * 33], "g/seven", 7);
        ASSERT_TRUE(nvm_write(store, 0x87500, names.data(), names.size()));
        ASSERT_TRUE(nvm_write(store, 0x87501, "v1", 2));
        ASSERT_TRUE(nvm_write(store, 0x87508, "v7", 2));
        uint32_t dac = 0xDAC;
        ASSERT_TRUE(nvm_write(store, 0x87322, &dac, 4));  // legacy attestation data, second value
        uint32_t boots = 41;
        ASSERT_TRUE(nvm_write(store, 0x87400, &boots, 4));
        uint16_t hw = 3;
        ASSERT_TRUE(nvm_write(store, 0x87308, &hw, 2));
    });
    ASSERT_FALSE(setup.crashed) << setup.log;
    FwTestResult result = run([&](MatterPlatformRunner& runner) {
        runner.on_matter([&] {
            // Zeroed because the reads fetch 2 bytes without a terminator, and the string
            // comparison needs one after "v7".
            char value[4] = {};
            EXPECT_EQ(PersistedStorage::KeyValueStoreMgr().Get("g/seven", value, 2), CHIP_NO_ERROR);
            EXPECT_STREQ(value, "v7");
            EXPECT_EQ(PersistedStorage::KeyValueStoreMgr().Get("g/one", value, 2), CHIP_NO_ERROR);
            uint32_t dac = 0, boots = 0, counter = 0;
            // The attestation value written under 0x87322 is expected at its new key, 0x87221.
            EXPECT_EQ(SilabsConfig::ReadConfigValue(0x87221, dac), CHIP_NO_ERROR);
            EXPECT_EQ(dac, 0xDACu);
            EXPECT_EQ(ConfigurationMgr().GetRebootCount(boots), CHIP_NO_ERROR);
            // 41 was stored under the old key. The migration has to come before start-up adds its
            // one: in the other order the count would not be 42.
            EXPECT_EQ(boots, 42u) << "the moved boot count, plus this start";
            uint16_t hw = 0;
            EXPECT_EQ(SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_HardwareVersion, hw), CHIP_NO_ERROR);
            EXPECT_EQ(hw, 3);
            // The value is moved, not copied, so the old key has to be gone. The second run below
            // uses this to detect a repeated migration.
            EXPECT_FALSE(SilabsConfig::ConfigValueExists(0x87308));
            EXPECT_EQ(SilabsConfig::ReadConfigValueCounter(3, counter), CHIP_NO_ERROR);
            EXPECT_EQ(counter, 4u);
        });
    });
    ASSERT_FALSE(result.crashed) << result.log;
    // Data in an old key now stays: no migration runs again.
    FwTestResult again = run([&](MatterPlatformRunner& runner) {
        runner.on_matter([&] {
            // Puts a value back under an old key and calls the migrations directly, on top of the
            // call at start-up. If the stored counter of 4 did not hold them back, the value would
            // be moved away as it was in the first run.
            SilabsConfig::WriteConfigValue(0x87308, uint16_t(9));
            Silabs::MigrationManager::applyMigrations();
            EXPECT_TRUE(SilabsConfig::ConfigValueExists(0x87308));
        });
    });
    ASSERT_FALSE(again.crashed) << again.log;
}

// Holds copies of the events, so they can be examined after the firmware run has ended.
struct EventLog {
    std::vector<ChipDeviceEvent> events;
};
// Lets the plain function below reach the log of the running test; the test sets it before it
// registers the handler.
EventLog* event_log;
// No-op events are left out because they serve to wake the loop and can arrive at any time, which
// would upset the exact count and order checked below.
void record_event(const ChipDeviceEvent* event, intptr_t) {
    if(event->Type != DeviceEventType::kNoOp) event_log->events.push_back(*event);
}

TEST(MatterPlatform, WifiStatesBecomeConnectivityEvents) {
    StorageFlashes flashes;
    EventLog log;
    event_log = &log;
    FwTestResult result = run([&](MatterPlatformRunner& runner) {
        // Registered on the Matter thread, and before the first publish, so that no event of the
        // first change is missed.
        runner.on_matter([&] { PlatformMgr().AddEventHandler(record_event, 0); });
        runner.publish_wifi_state(1);
        // The state is published from the test's thread. Looking at the result through on_matter
        // puts the check behind the work that the publish queued for the loop.
        runner.on_matter([&] { EXPECT_TRUE(ConnectivityMgr().IsWiFiStationConnected()); });
        runner.publish_wifi_state(2);
        runner.on_matter([&] { EXPECT_FALSE(ConnectivityMgr().IsWiFiStationConnected()); });
    });
    ASSERT_FALSE(result.crashed) << result.log;
    // Two state changes with four events each: 0 to 3 come from state 1 and 4 to 7 from state 2.
    // Both use the same order of types, so i % 4 picks the expected one; event 6, for example, is
    // the third of the second group, an address change.
    ASSERT_EQ(log.events.size(), 8u);
    const uint16_t order[] = {DeviceEventType::kWiFiConnectivityChange, DeviceEventType::kInternetConnectivityChange,
                              DeviceEventType::kInterfaceIpAddressChanged, DeviceEventType::kDnssdRestartNeeded};
    for(size_t i = 0; i < 8; i++) EXPECT_EQ(log.events[i].Type, order[i % 4]) << i;
    EXPECT_EQ(log.events[0].WiFiConnectivityChange.Result, kConnectivity_Established);
    // The connection is announced for IPv6 alone, so IPv4 is reported as unchanged, not as lost.
    EXPECT_EQ(log.events[1].InternetConnectivityChange.IPv4, kConnectivity_NoChange);
    EXPECT_EQ(log.events[1].InternetConnectivityChange.IPv6, kConnectivity_Established);
    EXPECT_EQ(log.events[2].InterfaceIpAddress.Type, InterfaceIpChangeType::kIpV6_Assigned);
    EXPECT_EQ(log.events[4].WiFiConnectivityChange.Result, kConnectivity_Lost) << "reconnecting counts as lost";
    EXPECT_EQ(log.events[6].InterfaceIpAddress.Type, InterfaceIpChangeType::kIpV6_Lost);
    EXPECT_NE(result.log.find("ConnectivityManagerImpl::WifiEvent(2)"), std::string::npos);
}

TEST(MatterPlatform, LogLinesCarryTheModuleAndALevelByCategory) {
    StorageFlashes flashes;
    FwTestResult result = run([&](MatterPlatformRunner&) {
        // The three calls run on the test's own thread, which shows that the log sink does not
        // need the Matter thread.
        ChipLogError(Zcl, "an error %d", 1);
        ChipLogProgress(AppServer, "progress");
        ChipLogDetail(DeviceLayer, "detail");
    });
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_NE(result.log.find("[E][Matter] \x1b[0m\b[ZCL] an error 1"), std::string::npos) << result.log;
    EXPECT_NE(result.log.find("[I][Matter] \x1b[0m\b[SVR] progress"), std::string::npos);
    // This line depends on the debug log level that platform_test_services_up sets.
    EXPECT_NE(result.log.find("[D][Matter] \x1b[0m\b[DL] detail"), std::string::npos);
}

TEST(MatterPlatform, UserLabelsLocalesAndCalendars) {
    StorageFlashes flashes;
    FwTestResult result = run([&](MatterPlatformRunner& runner) {
        runner.on_matter([&] {
            // Static, so the delegate outlives this lambda: the provider is a shared object that
            // is handed a pointer to it.
            static KvsPersistentStorageDelegate storage;
            storage.Init(&PersistedStorage::KeyValueStoreMgr());
            DeviceInfoProvider* info = ZRB::GetDeviceInfoProvider();
            info->SetStorageDelegate(&storage);
            // One entry more than the limit of 10, so the same array serves the valid call with 2
            // labels and the refused one with 11.
            DeviceInfoProvider::UserLabelType labels[11];
            for(auto& l : labels) l = {CharSpan("room", 4), CharSpan("desk", 4)};
            EXPECT_EQ(info->SetUserLabelList(1, labels, 2), CHIP_NO_ERROR);
            EXPECT_NE(info->SetUserLabelList(1, labels, 11), CHIP_NO_ERROR) << "an 11th label is beyond the limit";
            DeviceInfoProvider::UserLabelIterator* it = info->IterateUserLabel(1);
            DeviceInfoProvider::UserLabelType label;
            size_t count = 0;
            while(it->Next(label)) {
                EXPECT_EQ(std::string(label.label.data(), label.label.size()), "room");
                count++;
            }
            // Iterators come from the provider and go back to it through Release; they are not
            // deleted by the caller.
            it->Release();
            EXPECT_GE(count, 2u);
            std::vector<std::string> locales;
            DeviceInfoProvider::SupportedLocalesIterator* locale = info->IterateSupportedLocales();
            CharSpan text;
            while(locale->Next(text)) locales.emplace_back(text.data(), text.size());
            locale->Release();
            // Compares the order as well as the contents, so adding or moving a locale in the
            // provider means changing this list.
            EXPECT_EQ(locales, (std::vector<std::string>{"en-US", "zh-CN", "ru-RU"}));
            DeviceInfoProvider::SupportedCalendarTypesIterator* calendar = info->IterateSupportedCalendarTypes();
            DeviceInfoProvider::CalendarType type;
            ASSERT_TRUE(calendar->Next(type));
            EXPECT_EQ(type, DeviceInfoProvider::CalendarType::kGregorian);
            // The Gregorian calendar is the whole list, so the second call has to report the end.
            EXPECT_FALSE(calendar->Next(type));
            calendar->Release();
        });
    });
    ASSERT_FALSE(result.crashed) << result.log;
}

}  // namespace
