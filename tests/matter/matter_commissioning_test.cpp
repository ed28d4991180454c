// Commissioning on the booted firmware with the test controller: progress on the Matter channel,
// the fail-safe's roll-back, fabric removal, factory reset, the start-up behaviour after a power
// cycle, and Identify on the status light.
#include <gtest/gtest.h>

#include "app-common/zap-generated/attributes/Accessors.h"
#include "app/server/Server.h"
#include "platform/KeyValueStoreManager.h"
#include "tests/input/device_fixture.h"
#include "tests/matter/matter_fixture.h"

namespace {

using namespace hostlink::matter;
using namespace chip::app::Clusters;
using chip::Protocols::InteractionModel::Status;

uint8_t fabric_count_on_device(MatterHost& host) {
    uint8_t count = 0xFF;
    host.on_matter([&count] { count = chip::Server::GetInstance().GetFabricTable().FabricCount(); });
    return count;
}

// Whether the key-value store holds `key`.
bool stored(MatterHost& host, const char* key) {
    bool found = false;
    host.on_matter([&] {
        uint8_t byte;
        size_t size = 0;
        CHIP_ERROR err = chip::DeviceLayer::PersistedStorage::KeyValueStoreMgr().Get(key, &byte, 1, &size);
        found = err == CHIP_NO_ERROR || err == CHIP_ERROR_BUFFER_TOO_SMALL;
    });
    return found;
}

// Commissioning from PASE to complete: Started, then Complete with a fabric count of 1; the
// fabric survives a power cycle.
TEST(MatterCommissioning, CommissionReportsProgressAndTheFabricStays) {
    MatterSystem system;
    system.provision();
    FwSystemResult first = system.run([](MatterHost& host) {
        host.init_and_wait_ready();
        host.send(make_frame(FrameCommission));
        host.expect(FramePairingCodes);
        bool ok = false;
        TestController& controller = host.control();
        host.on_matter([&] { ok = controller.establish_pase(); });
        ASSERT_TRUE(ok);
        EXPECT_EQ(host.expect(FrameCommissionStatus).value, CommissioningStarted);
        host.on_matter([&] {
            EXPECT_EQ(controller.arm_fail_safe(60), GeneralCommissioning::CommissioningErrorEnum::kOk);
            EXPECT_EQ(controller.add_noc(), OperationalCredentials::NodeOperationalCertStatusEnum::kOk);
            ASSERT_TRUE(controller.establish_case());
            EXPECT_EQ(controller.commissioning_complete(), GeneralCommissioning::CommissioningErrorEnum::kOk);
        });
        // The CASE session gives no frame of its own.
        EXPECT_EQ(host.expect(FrameCommissionStatus).value, CommissioningComplete);
        EXPECT_EQ(host.expect(FrameFabricCountUpdate).value, 1);
        EXPECT_EQ(fabric_count_on_device(host), 1);
        host.on_matter([] {
            EXPECT_FALSE(chip::Server::GetInstance().GetCommissioningWindowManager().IsCommissioningWindowOpen());
            EXPECT_FALSE(chip::Server::GetInstance().GetFailSafeContext().IsFailSafeArmed());
        });
        // Past the key-value store's coalesced save.
        hk_task_delay(3000);
    });
    ASSERT_FALSE(first.crashed) << first.log;
    EXPECT_NE(first.log.find("[D][MatterSrv] \x1b[0mPASE established"), std::string::npos);
    EXPECT_NE(first.log.find("[D][MatterSrv] \x1b[0mCommissioning complete"), std::string::npos);

    FwSystemResult second = system.run([](MatterHost& host) {
        host.init();
        host.expect(FrameSwitchState);
        EXPECT_EQ(host.expect(FrameFabricCountUpdate).value, 1);
        host.expect(FrameBackendReady);
    });
    ASSERT_FALSE(second.crashed) << second.log;
}

// The fail-safe expires before commissioning completes: Started, then Failed; the pending
// fabric, its keys and its ACL are rolled back, also in storage.
TEST(MatterCommissioning, FailSafeExpiryRollsBack) {
    MatterSystem system;
    system.provision();
    FwSystemResult result = system.run([](MatterHost& host) {
        host.init_and_wait_ready();
        TestController& controller = host.control();
        host.on_matter([&] {
            ASSERT_EQ(controller.open_window(), CHIP_NO_ERROR);
            ASSERT_TRUE(controller.establish_pase());
            EXPECT_EQ(controller.arm_fail_safe(30), GeneralCommissioning::CommissioningErrorEnum::kOk);
            EXPECT_EQ(controller.add_noc(), OperationalCredentials::NodeOperationalCertStatusEnum::kOk);
            // The new fabric is there while the fail-safe runs.
            EXPECT_EQ(chip::Server::GetInstance().GetFabricTable().FabricCount(), 1);
        });
        EXPECT_EQ(host.expect(FrameCommissionStatus).value, CommissioningStarted);
        uint32_t before = hk_tick_count();
        EXPECT_EQ(host.expect(FrameCommissionStatus, 40000).value, CommissioningFailed);
        EXPECT_NEAR(double(hk_tick_count() - before), 30000.0, 1000.0);
        EXPECT_EQ(fabric_count_on_device(host), 0);
        hk_task_delay(3000);
        EXPECT_FALSE(stored(host, "f/1/n"));
        EXPECT_FALSE(stored(host, "f/1/r"));
        EXPECT_FALSE(stored(host, "f/1/k/0"));
        EXPECT_FALSE(stored(host, "g/fs/c"));
        host.on_matter([] {
            EXPECT_FALSE(chip::Server::GetInstance().GetFailSafeContext().IsFailSafeArmed());
            EXPECT_FALSE(chip::Server::GetInstance().GetCommissioningWindowManager().HasPASESession());
        });
    });
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_NE(result.log.find("[D][MatterSrv] \x1b[0mFail-safe expired"), std::string::npos);
}

// Removing the last fabric reports a count of 0 and clears its stored state.
TEST(MatterCommissioning, RemovingTheLastFabricReportsZero) {
    MatterSystem system;
    system.provision();
    FwSystemResult result = system.run([](MatterHost& host) {
        host.init_and_wait_ready();
        TestController& controller = host.control();
        bool ok = false;
        host.on_matter([&] { ok = controller.commission(); });
        ASSERT_TRUE(ok);
        host.expect(FrameCommissionStatus);  // Started
        host.expect(FrameCommissionStatus);  // Complete
        EXPECT_EQ(host.expect(FrameFabricCountUpdate).value, 1);
        chip::FabricIndex index = controller.fabric_index();
        host.on_matter([&] {
            EXPECT_EQ(controller.remove_fabric(index), OperationalCredentials::NodeOperationalCertStatusEnum::kOk);
        });
        EXPECT_EQ(host.expect(FrameFabricCountUpdate).value, 0);
        EXPECT_EQ(fabric_count_on_device(host), 0);
        hk_task_delay(3000);
        EXPECT_FALSE(stored(host, "f/1/n"));
        EXPECT_FALSE(stored(host, "f/1/ac/0/0"));
    });
    ASSERT_FALSE(result.crashed) << result.log;
}

// Factory reset: the fabric table and the stored Matter state are cleared, and after a power
// cycle the device starts as new (no fabric, the attribute defaults).
TEST(MatterCommissioning, FactoryResetClearsTheTableAndTheStoredState) {
    MatterSystem system;
    system.provision();
    FwSystemResult first = system.run([](MatterHost& host) {
        host.init_and_wait_ready();
        TestController& controller = host.control();
        bool ok = false;
        host.on_matter([&] { ok = controller.commission(); });
        ASSERT_TRUE(ok);
        EXPECT_EQ(host.expect(FrameCommissionStatus).value, CommissioningStarted);
        EXPECT_EQ(host.expect(FrameCommissionStatus).value, CommissioningComplete);
        EXPECT_EQ(host.expect(FrameFabricCountUpdate).value, 1);
        host.send(make_startup_mode(StartupOn));
        host.send(make_switch_state(true));
        EXPECT_EQ(host.expect(FrameSwitchState).value, SwitchOn);
        hk_task_delay(3000);
        EXPECT_TRUE(stored(host, "f/1/n"));
        host.send(make_frame(FrameReset));
        // The reset's removal of the fabric.
        EXPECT_EQ(host.expect(FrameFabricCountUpdate).value, 0);
        ASSERT_NE(fw_system_wait_for_log("Performing factory reset", 5000), std::string::npos);
        hk_task_delay(3000);
        EXPECT_EQ(fabric_count_on_device(host), 0);
        EXPECT_FALSE(stored(host, "f/1/n"));
        EXPECT_FALSE(stored(host, "g/fidx"));
        EXPECT_FALSE(stored(host, "g/a/1/6/4003"));
    });
    ASSERT_FALSE(first.crashed) << first.log;

    FwSystemResult second = system.run([](MatterHost& host) {
        host.init();
        EXPECT_EQ(host.expect(FrameSwitchState).value, SwitchOff);
        EXPECT_EQ(host.expect(FrameFabricCountUpdate).value, 0);
        host.expect(FrameBackendReady);
        host.on_matter([] {
            chip::app::DataModel::Nullable<OnOff::StartUpOnOffEnum> mode;
            EXPECT_EQ(OnOff::Attributes::StartUpOnOff::Get(1, mode), Status::Success);
            ASSERT_FALSE(mode.IsNull());
            EXPECT_EQ(mode.Value(), OnOff::StartUpOnOffEnum::kOff);
        });
    });
    ASSERT_FALSE(second.crashed) << second.log;
}

// The start-up behaviour decides the switch after a power cycle: off, on, toggle of the previous
// state, or the previous state (last).
TEST(MatterCommissioning, StartupModeAfterAPowerCycle) {
    struct Case {
        StartupMode mode;
        bool before;
        uint8_t after;
    };
    for(Case c : {Case{StartupOff, true, SwitchOff}, Case{StartupOn, false, SwitchOn}, Case{StartupToggle, true, SwitchOff},
                  Case{StartupToggle, false, SwitchOn}, Case{StartupLast, true, SwitchOn},
                  Case{StartupLast, false, SwitchOff}}) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + ", before " + (c.before ? "on" : "off"));
        MatterSystem system;
        system.provision();
        FwSystemResult first = system.run([&c](MatterHost& host) {
            host.init_and_wait_ready();
            host.send(make_startup_mode(c.mode));
            host.send(make_switch_state(c.before));
            if(c.before) {
                EXPECT_EQ(host.expect(FrameSwitchState).value, SwitchOn);
            }
            hk_task_delay(3000);
        });
        ASSERT_FALSE(first.crashed) << first.log;
        FwSystemResult second = system.run([&c](MatterHost& host) {
            EXPECT_EQ(host.init_and_wait_ready(), c.after);
            host.on_matter([] {
                uint16_t on_time = 1, off_wait = 1;
                bool scene = false;
                EXPECT_EQ(OnOff::Attributes::OnTime::Get(1, &on_time), Status::Success);
                EXPECT_EQ(OnOff::Attributes::OffWaitTime::Get(1, &off_wait), Status::Success);
                EXPECT_EQ(OnOff::Attributes::GlobalSceneControl::Get(1, &scene), Status::Success);
                EXPECT_EQ(on_time, 0);
                EXPECT_EQ(off_wait, 0);
                EXPECT_TRUE(scene);
            });
        });
        ASSERT_FALSE(second.crashed) << second.log;
    }
}

// Identify from a controller blinks the status light orange while IdentifyTime counts down, and
// switches it off at the end.
TEST(MatterCommissioning, IdentifyBlinksTheStatusLight) {
    MatterSystem system;
    system.provision();
    std::vector<Light> changes;
    FwSystemResult result = system.run([&changes](MatterHost& host) {
        host.init_and_wait_ready();
        TestController& controller = host.control();
        bool ok = false;
        host.on_matter([&] { ok = controller.commission(); });
        ASSERT_TRUE(ok);
        Timeline timeline;
        host.on_matter([&] {
            Identify::Commands::Identify::Type request;
            request.identifyTime = 3;
            EXPECT_EQ(controller.invoke(controller.case_session(), 1, request).status, Status::Success);
        });
        hk_task_delay(1500);
        host.on_matter([] {
            uint16_t left = 0;
            EXPECT_EQ(Identify::Attributes::IdentifyTime::Get(1, &left), Status::Success);
            EXPECT_GE(left, 1);
            EXPECT_LE(left, 2);
        });
        hk_task_delay(3000);
        changes = timeline.changes();
        host.on_matter([] {
            uint16_t left = 9;
            EXPECT_EQ(Identify::Attributes::IdentifyTime::Get(1, &left), Status::Success);
            EXPECT_EQ(left, 0);
        });
    });
    ASSERT_FALSE(result.crashed) << result.log;
    Light orange = light_of(rgb(255, 170, 0), 1.0f);
    size_t on = 0, dark = 0;
    for(const Light& l : changes) {
        if(l == orange) on++;
        // The blink's dark phase drives all three channels at 0; Off stops the PWM.
        if(l == kLightOff || (l.r == 0 && l.g == 0 && l.b == 0)) dark++;
    }
    // Blinking: the light goes orange and dark more than once, and ends off.
    EXPECT_GE(on, 2u) << show(changes);
    EXPECT_GE(dark, 2u) << show(changes);
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back(), kLightOff) << show(changes);
}

}  // namespace
