// The Matter service on the booted firmware: its start-up after the host's Initialization,
// frames of the Matter channel in both directions, the pairing codes, and input outside the
// protocol.
#include <gtest/gtest.h>

#include "app-common/zap-generated/attributes/Accessors.h"
#include "app/server/Server.h"
#include "matter_glue/platform/zrb/ZrbProviders.h"
#include "setup_payload/QRCodeSetupPayloadParser.h"
#include "tests/matter/matter_fixture.h"

namespace {

using namespace hostlink::matter;
using chip::app::Clusters::OnOff::StartUpOnOffEnum;

// Every warning expected below starts with this text. The escape sequence resets the terminal
// colour and is part of the logged bytes, so a search that left it out would find nothing.
const char* const kWarn = "[W][MatterSrv] \x1b[0m";

// The start-up report comes in its order: SwitchState, FabricCountUpdate, BackendReady.
TEST(MatterService, StartsAfterInitializationAndReportsInOrder) {
    // `expect` fails the test on a frame of another type, so three calls in a row check the order
    // of the frames as well as their arrival.
    MatterSystem system;
    system.provision();
    FwSystemResult result = system.run([](MatterHost& host) {
        host.init();
        Event state = host.expect(FrameSwitchState);
        EXPECT_EQ(state.value, SwitchOff);
        Event fabrics = host.expect(FrameFabricCountUpdate);
        EXPECT_EQ(fabrics.value, 0);
        host.expect(FrameBackendReady);
        // The hardware version reached the device instance info provider.
        host.on_matter([] {
            // The provider belongs to the Matter stack, so it is read on the Matter thread under
            // the stack lock. The values 3 and "rev-C" are the defaults of `MatterHost::init`,
            // which was called without arguments.
            uint16_t version = 0;
            char text[32] = {};
            auto* info = chip::DeviceLayer::ZRB::GetDeviceInstanceInfoProvider();
            EXPECT_EQ(info->GetHardwareVersion(version), CHIP_NO_ERROR);
            EXPECT_EQ(version, 3);
            EXPECT_EQ(info->GetHardwareVersionString(text, sizeof(text)), CHIP_NO_ERROR);
            EXPECT_STREQ(text, "rev-C");
            EXPECT_TRUE(chip::Credentials::ZRB::GetDeviceAttestationCredentialsProvider()->HasCertificationDeclaration());
        });
    });
    // The crash check comes first and ends the test, because the log of a crashed run says little
    // about the searches that follow it.
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_NE(result.log.find("Initializing subscription resumption storage..."), std::string::npos) << result.log;
    EXPECT_EQ(result.log.find("Initialization failed"), std::string::npos) << result.log;
}

// Initialization later than 5000 ms: the timeout is logged with 0x32, BackendReady never comes,
// the Matter loop runs on, and the late frame still sets declaration and hardware version (a
// 20-character text keeps 19).
TEST(MatterService, LateInitializationFailsTheStartButIsStillTaken) {
    // The body holds Initialization back until the firmware has given up on it. The wait of 7000
    // ms leaves two seconds of margin over the 5000 ms limit.
    MatterSystem system;
    system.provision();
    FwSystemResult result = system.run([](MatterHost& host) {
        ASSERT_NE(fw_system_wait_for_log("Initialization failed: 0x32", 7000), std::string::npos);
        host.init(7, "ABCDEFGHIJKLMNOPQRST");
        // Neither the start-up report nor any other frame may follow the late Initialization, so
        // three seconds of silence are required here.
        EXPECT_TRUE(host.quiet_for(3000));
        // That this work runs at all shows the Matter thread still serving its queue after the
        // failed start. The text went in as A to T, 20 characters, and the final T is the one cut
        // off.
        host.on_matter([] {
            uint16_t version = 0;
            char text[32] = {};
            auto* info = chip::DeviceLayer::ZRB::GetDeviceInstanceInfoProvider();
            EXPECT_EQ(info->GetHardwareVersion(version), CHIP_NO_ERROR);
            EXPECT_EQ(version, 7);
            EXPECT_EQ(info->GetHardwareVersionString(text, sizeof(text)), CHIP_NO_ERROR);
            EXPECT_STREQ(text, "ABCDEFGHIJKLMNOPQRS");
            EXPECT_TRUE(chip::Credentials::ZRB::GetDeviceAttestationCredentialsProvider()->HasCertificationDeclaration());
        });
        // Without a server the switch frames still reach the Matter thread, and Commission and
        // Reset are dropped.
        host.send(make_frame(FrameCommission));
        host.send(make_frame(FrameReset));
        // With a running server a Commission frame would bring PairingCodes. Here silence is the
        // right outcome, and the two warnings are looked up in the log after the run.
        EXPECT_TRUE(host.quiet_for(1000));
    });
    ASSERT_FALSE(result.crashed) << result.log;
    // Exactly one error line is wanted: the late frame must not restart the wait and log the
    // timeout a second time.
    EXPECT_EQ(count_of(result.log, "[E][MatterSrv] \x1b[0mInitialization failed: 0x32"), 1u) << result.log;
    EXPECT_NE(result.log.find(std::string(kWarn) + "Dropping a Commission frame: the Matter server is not running"),
              std::string::npos);
    EXPECT_NE(result.log.find(std::string(kWarn) + "Dropping a Reset frame: the Matter server is not running"),
              std::string::npos);
}

// A declaration of length 0 leaves it missing; the start goes on.
TEST(MatterService, InitializationWithoutDeclaration) {
    MatterSystem system;
    system.provision();
    FwSystemResult result = system.run([](MatterHost& host) {
        // An empty vector passed by pointer asks for a declaration of length 0, whereas the
        // default null pointer makes `init` use the built-in test declaration.
        std::vector<uint8_t> none;
        host.init(1, "A", &none);
        host.expect(FrameSwitchState);
        host.expect(FrameFabricCountUpdate);
        host.expect(FrameBackendReady);
        host.on_matter([] {
            // The buffer is larger than the longest declaration a frame may carry (512 bytes), so
            // the expected error cannot come from a lack of space.
            uint8_t buffer[600];
            chip::MutableByteSpan span(buffer);
            EXPECT_FALSE(chip::Credentials::ZRB::GetDeviceAttestationCredentialsProvider()->HasCertificationDeclaration());
            EXPECT_NE(chip::Credentials::ZRB::GetDeviceAttestationCredentialsProvider()->GetCertificationDeclaration(span),
                      CHIP_NO_ERROR);
        });
    });
    ASSERT_FALSE(result.crashed) << result.log;
}

// SwitchState from the host: Unknown and Off switch off, On switches on; every change comes back
// as a SwitchState frame, and a frame that changes nothing gives none.
TEST(MatterService, SwitchStateFromTheHostIsEchoed) {
    MatterSystem system;
    system.provision();
    FwSystemResult result = system.run([](MatterHost& host) {
        // The sequence starts from Off, so the first On is a real change. From there the states
        // sent are On, Unknown, Off, On, and the third of these changes nothing because Unknown
        // has already switched off.
        EXPECT_EQ(host.init_and_wait_ready(), SwitchOff);
        host.send(make_switch_state(true));
        EXPECT_EQ(host.expect(FrameSwitchState).value, SwitchOn);
        std::vector<uint8_t> unknown = make_frame(FrameSwitchState);  // state 0
        host.send(unknown);
        EXPECT_EQ(host.expect(FrameSwitchState).value, SwitchOff);
        host.send(make_switch_state(false));
        EXPECT_TRUE(host.quiet_for(500));
        host.send(make_switch_state(true));
        EXPECT_EQ(host.expect(FrameSwitchState).value, SwitchOn);
        // The echo alone shows what the service reported. Reading the OnOff attribute of endpoint
        // 1 shows that the data model holds the same state.
        host.on_matter([] {
            bool on = false;
            EXPECT_EQ(chip::app::Clusters::OnOff::Attributes::OnOff::Get(1, &on),
                      chip::Protocols::InteractionModel::Status::Success);
            EXPECT_TRUE(on);
        });
    });
    ASSERT_FALSE(result.crashed) << result.log;
    // Four frames were sent and three were echoed, so the log must count the one without effect
    // too: it was received and handled, not lost.
    EXPECT_EQ(count_of(result.log, "[D][MatterSrv] \x1b[0mSwitchState frame"), 4u);
}

// SwitchStartupMode: 0 to 2 set the enumeration, 3 and anything above set null.
TEST(MatterService, StartupModeFrames) {
    MatterSystem system;
    system.provision();
    FwSystemResult result = system.run([](MatterHost& host) {
        host.init_and_wait_ready();
        // `value` counts for the cases with `null` false. In the null cases kOff merely fills the
        // field.
        struct Case {
            uint8_t mode;
            bool null;
            StartUpOnOffEnum value;
        };
        // Mode 1 follows mode 3 to show that a null attribute can be set again, and 200 stands for
        // the values far above 3.
        for(Case c : {Case{0, false, StartUpOnOffEnum::kOff}, Case{1, false, StartUpOnOffEnum::kOn},
                      Case{2, false, StartUpOnOffEnum::kToggle}, Case{3, true, StartUpOnOffEnum::kOff},
                      Case{1, false, StartUpOnOffEnum::kOn}, Case{200, true, StartUpOnOffEnum::kOff}}) {
            std::vector<uint8_t> frame = make_frame(FrameSwitchStartupMode);
            // `make_frame` gives a frame of the full length with the type set. The mode is written
            // straight into byte 2.
            frame[2] = c.mode;
            host.send(frame);
            // The test waits for no answer to this frame, so it gives the service 50 ms of virtual
            // time to apply the mode before reading the attribute.
            hk_task_delay(50);
            host.on_matter([c] {
                chip::app::DataModel::Nullable<StartUpOnOffEnum> value;
                EXPECT_EQ(chip::app::Clusters::OnOff::Attributes::StartUpOnOff::Get(1, value),
                          chip::Protocols::InteractionModel::Status::Success);
                EXPECT_EQ(value.IsNull(), c.null) << "mode " << int(c.mode);
                // `Value()` may be read only when the attribute is not null. A wrong null has
                // already been reported by the expectation above.
                if(!c.null && !value.IsNull()) {
                    EXPECT_EQ(value.Value(), c.value) << "mode " << int(c.mode);
                }
            });
        }
    });
    ASSERT_FALSE(result.crashed) << result.log;
}

// Commission: the codes come at once (twice for two requests), hyphenated, and decode to the
// provisioned items; the window opens on the Matter thread.
TEST(MatterService, CommissionReturnsTheCodes) {
    MatterSystem system;
    MatterProvisioning items;
    // All three values differ from the defaults of `MatterProvisioning`, so codes built from
    // defaults instead of key storage would fail the comparison.
    items.discriminator = 0xA5C;
    items.passcode = 34567890;
    items.product_id = 0x8003;
    system.provision(items);
    FwSystemResult result = system.run([&items](MatterHost& host) {
        host.init_and_wait_ready();
        host.send(make_frame(FrameCommission));
        host.send(make_frame(FrameCommission));
        for(int i = 0; i < 2; i++) {
            Event codes = host.expect(FramePairingCodes);
            EXPECT_TRUE(codes.success);
            // Eleven digits and two hyphens make 13 characters, grouped 4-3-4, which puts the
            // hyphens at indexes 4 and 8. The assertion also guards the two index reads below it.
            ASSERT_EQ(codes.manual_code.size(), 13u) << codes.manual_code;
            EXPECT_EQ(codes.manual_code[4], '-');
            EXPECT_EQ(codes.manual_code[8], '-');
            EXPECT_EQ(codes.qr_code.substr(0, 3), "MT:");
            host.on_matter([&] {
                // The lambda can capture `codes` by reference and the spans can point into its
                // strings, because `on_matter` waits for the work to finish.
                chip::SetupPayload qr, manual;
                ASSERT_EQ(chip::QRCodeSetupPayloadParser(chip::CharSpan(codes.qr_code.data(), codes.qr_code.size()))
                              .populatePayload(qr),
                          CHIP_NO_ERROR);
                EXPECT_EQ(qr.vendorID, items.vendor_id);
                EXPECT_EQ(qr.productID, items.product_id);
                EXPECT_EQ(qr.setUpPINCode, items.passcode);
                EXPECT_EQ(qr.discriminator.GetLongValue(), items.discriminator);
                ASSERT_TRUE(qr.rendezvousInformation.HasValue());
                EXPECT_EQ(qr.rendezvousInformation.Value().Raw(),
                          uint8_t(chip::RendezvousInformationFlag::kOnNetwork));
                ASSERT_EQ(chip::ManualSetupPayloadParser(
                              chip::CharSpan(codes.manual_code.data(), codes.manual_code.size()))
                              .populatePayload(manual),
                          CHIP_NO_ERROR);
                EXPECT_EQ(manual.setUpPINCode, items.passcode);
                // The manual code carries just the upper four of the twelve discriminator bits:
                // 0xA5C >> 8 is 0xA.
                EXPECT_EQ(manual.discriminator.GetShortValue(), items.discriminator >> 8);
            });
        }
        host.on_matter([] {
            EXPECT_TRUE(chip::Server::GetInstance().GetCommissioningWindowManager().IsCommissioningWindowOpen());
        });
    });
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_EQ(count_of(result.log, "[D][MatterSrv] \x1b[0mCommission frame"), 2u);
}

// Frames outside the protocol are dropped with a warning that names what came; the service and
// the link go on.
TEST(MatterService, FramesOutsideTheProtocolAreDropped) {
    MatterSystem system;
    system.provision();
    FwSystemResult result = system.run([](MatterHost& host) {
        host.init_and_wait_ready();
        // The type and content are those of a valid SwitchState frame, so the length of 100 is the
        // one thing wrong with it.
        std::vector<uint8_t> shorter = make_switch_state(true);
        shorter.resize(100);
        host.send(shorter);
        // The first four types are defined but travel from the device to the host; 9 and 200 are
        // not defined at all. Each is sent at full length, so the type decides.
        for(uint8_t type : {uint8_t(FrameBackendReady), uint8_t(FramePairingCodes), uint8_t(FrameCommissionStatus),
                            uint8_t(FrameFabricCountUpdate), uint8_t(9), uint8_t(200)}) {
            host.send(make_frame(FrameType(type)));
        }
        // A second Initialization and one whose declaration is longer than the frame holds.
        host.init(9, "again");
        // The last two of the frame's 538 bytes hold the declaration length, low byte first: 0x01
        // and 0x02 give 0x0201, or 513, one more than the limit.
        std::vector<uint8_t> oversized = make_initialization(1, "x", {});
        oversized[536] = 0x01;
        oversized[537] = 0x02;  // 513 bytes
        host.send(oversized);
        EXPECT_TRUE(host.quiet_for(500));
        // A valid frame after the rejected ones must still work. Its echo is also the first frame
        // to arrive since the start-up report.
        host.send(make_switch_state(true));
        EXPECT_EQ(host.expect(FrameSwitchState).value, SwitchOn);
        host.on_matter([] {
            uint16_t version = 0;
            EXPECT_EQ(chip::DeviceLayer::ZRB::GetDeviceInstanceInfoProvider()->GetHardwareVersion(version), CHIP_NO_ERROR);
            // The hardware version is still 3 from the first Initialization, neither the 9 of the
            // repeated one nor the 1 of the oversized one.
            EXPECT_EQ(version, 3);
        });
        EXPECT_EQ(host.link->state(), hostlink::LinkState::Up);
    });
    ASSERT_FALSE(result.crashed) << result.log;
    std::string w = kWarn;
    // Each warning is searched for by itself in the whole log, so their order is not checked here.
    for(const std::string& line :
        {w + "Dropping a frame of 100 bytes (a frame has 538)", w + "Dropping a frame of type 1 (BackendReady), which the host does not send",
         w + "Dropping a frame of type 6 (PairingCodes), which the host does not send",
         w + "Dropping a frame of type 7 (CommissionStatus), which the host does not send",
         w + "Dropping a frame of type 8 (FabricCountUpdate), which the host does not send",
         w + "Dropping a frame of type 9 (unknown), which the host does not send",
         w + "Dropping a frame of type 200 (unknown), which the host does not send",
         w + "Dropping a repeated Initialization frame: the declaration is set once per boot",
         w + "Dropping an Initialization frame with a declaration of 513 bytes (at most 512)"}) {
        EXPECT_NE(result.log.find(line), std::string::npos) << line << "\n" << result.log;
    }
}

}  // namespace
