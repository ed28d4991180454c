// The Ble channel's protocol as the host speaks it, frame by frame: the system commands and
// their answers, the services' Init and Update exchanges with their sequence numbers, and frames
// outside the protocol, which the device logs and drops.
#include <gtest/gtest.h>

#include "applications/services/ble/service/ble.h"
#include "tests/ble/ble_rig.h"
#include "tests/crypto/storage_fixture.h"
#include "vesk/core/vesk_record.h"

using namespace bletest;
namespace ble = hostlink::ble;
using ble::Frame;
using ble::FrameType;
using ble::Item;
using ble::ServiceCommand;
using ble::Source;
using ble::SystemCommand;

namespace {

RunOptions raw() {
    RunOptions o;
    o.open_client = false;
    return o;
}

// Sends a request and returns the next frame (an answer is expected).
Frame ask(Rig& rig, const Frame& request) {
    Frame answer;
    EXPECT_TRUE(send_frame(rig.link, request));
    EXPECT_TRUE(receive_frame(rig.link, &answer)) << "no answer to command " << int(request.command);
    return answer;
}

// Initialises every service with no values (a pack of no items), reading the answers.
void init_all(Rig& rig) {
    ask(rig, system_request(SystemCommand::Init));
    for(size_t s = 0; s < ble::kServiceCount; s++) ask(rig, service_frame(s, ServiceCommand::Init, {}));
}

uint8_t status_of(Rig& rig) {
    Frame answer = ask(rig, system_request(SystemCommand::GetStatus));
    return answer.data.empty() ? 0xFF : answer.data[0];
}

TEST(BleProtocol, SystemCommandsAndTheirAnswers) {
    StorageFlashes flashes;
    FwTestResult result = run(
        [&](Rig& rig) {
            // Before anything: Reset and no central.
            Frame status = ask(rig, system_request(SystemCommand::GetStatus));
            EXPECT_EQ(status.source, Source::System);
            EXPECT_EQ(status.frame_type, FrameType::Response);
            EXPECT_TRUE(status.result);
            EXPECT_EQ(status.data, std::vector<uint8_t>(19, 0));
            // Enable and Disable before Init are refused; nothing changes.
            Frame enable = ask(rig, system_request(SystemCommand::Enable));
            EXPECT_FALSE(enable.result);
            EXPECT_EQ(enable.data, std::vector<uint8_t>{0});
            Frame disable = ask(rig, system_request(SystemCommand::Disable));
            EXPECT_FALSE(disable.result);
            EXPECT_EQ(status_of(rig), 0);
            // ForgetPairing before Init: nothing stored, nothing deleted; it does not block.
            Frame forget = ask(rig, system_request(SystemCommand::ForgetPairing));
            EXPECT_EQ(forget.frame_type, FrameType::Response);
            EXPECT_FALSE(forget.result);
            // Init is answered with the frame as it came.
            Frame init_request = system_request(SystemCommand::Init);
            init_request.data = {1, 2, 3};
            Frame init = ask(rig, init_request);
            EXPECT_EQ(init.command, uint8_t(SystemCommand::Init));
            EXPECT_EQ(init.frame_type, FrameType::Response);
            EXPECT_EQ(init.data, (std::vector<uint8_t>{1, 2, 3}));
            EXPECT_EQ(status_of(rig), 0) << "Ready waits for the six services";
            for(size_t s = 0; s < ble::kServiceCount; s++) ask(rig, service_frame(s, ServiceCommand::Init, {}));
            EXPECT_EQ(status_of(rig), uint8_t(ble::Status::Ready));
            // Enable without a bond: Advertising (3); Disable: Ready again, no data.
            enable = ask(rig, system_request(SystemCommand::Enable));
            EXPECT_TRUE(enable.result);
            EXPECT_EQ(enable.data, std::vector<uint8_t>{3});
            EXPECT_EQ(status_of(rig), 3);
            disable = ask(rig, system_request(SystemCommand::Disable));
            EXPECT_TRUE(disable.result);
            EXPECT_TRUE(disable.data.empty());
            EXPECT_EQ(status_of(rig), uint8_t(ble::Status::Ready));
            // Deinit is never answered and makes the status Error; a second one changes nothing.
            ASSERT_TRUE(send_frame(rig.link, system_request(SystemCommand::Deinit)));
            Frame none;
            EXPECT_FALSE(receive_frame(rig.link, &none, 300));
            EXPECT_EQ(status_of(rig), uint8_t(ble::Status::Error));
            ASSERT_TRUE(send_frame(rig.link, system_request(SystemCommand::Deinit)));
            EXPECT_FALSE(receive_frame(rig.link, &none, 300));
            EXPECT_EQ(status_of(rig), uint8_t(ble::Status::Error));
            // Disable while the status is Error has no answer.
            ASSERT_TRUE(send_frame(rig.link, system_request(SystemCommand::Disable)));
            EXPECT_FALSE(receive_frame(rig.link, &none, 300));
            Ble* instance = static_cast<Ble*>(vesk_record_open(BLE_RECORD_NAME));
            EXPECT_STREQ(vesk_string_get_cstr(instance->error), "Intercom error");
            vesk_record_close(BLE_RECORD_NAME);
        },
        raw());
    EXPECT_FALSE(result.crashed) << result.log;
}

// Init of the Battery Service with one value: every characteristic is acknowledged with its
// count, in a pack sized for the full values; counts move on with each exchange.
TEST(BleProtocol, ServiceInitAndUpdateSequenceNumbers) {
    StorageFlashes flashes;
    FwTestResult result = run(
        [&](Rig& rig) {
            ask(rig, system_request(SystemCommand::Init));
            Frame answer = ask(rig, service_frame(3, ServiceCommand::Init, {request_item(0, {57})}));
            EXPECT_EQ(answer.source, Source::Service);
            EXPECT_EQ(answer.command, uint8_t(ServiceCommand::Init));
            EXPECT_EQ(answer.frame_type, FrameType::Response);
            EXPECT_EQ(answer.service_index, 3);
            EXPECT_TRUE(answer.result);
            ASSERT_EQ(answer.data.size(), 26u) << "4 + 9 + 9 + 1 + 3";
            std::vector<Item> items;
            std::string error;
            ASSERT_TRUE(ble::decode_pack(answer.data, &items, &error)) << error;
            ASSERT_EQ(items.size(), 2u);
            for(uint16_t i = 0; i < 2; i++) {
                EXPECT_EQ(items[i].index, i);
                EXPECT_EQ(items[i].frame_type, FrameType::Response);
                EXPECT_EQ(items[i].seq_num, 0u);
                EXPECT_TRUE(items[i].value.empty());
            }
            // The tail left for the values is zero.
            EXPECT_EQ(std::vector<uint8_t>(answer.data.end() - 4, answer.data.end()), std::vector<uint8_t>(4, 0));
            Ble* instance = static_cast<Ble*>(vesk_record_open(BLE_RECORD_NAME));
            BleServiceObject* battery = instance->services[3];
            EXPECT_EQ(battery->chars[0]->sequence_num, 1u);
            EXPECT_EQ(battery->chars[1]->sequence_num, 1u);
            EXPECT_EQ(battery->sequence_num, 1u) << "one Service frame sent";
            EXPECT_TRUE(ble_service_is_ready(battery));
            // An Update whose count is off is applied anyway, with a warning.
            answer = ask(rig, service_frame(3, ServiceCommand::Update, {request_item(0, {42}, 5)}));
            EXPECT_EQ(answer.command, uint8_t(ServiceCommand::Update));
            ASSERT_TRUE(ble::decode_pack(answer.data, &items, &error)) << error;
            ASSERT_EQ(items.size(), 1u);
            EXPECT_EQ(items[0].seq_num, 1u);
            EXPECT_EQ(battery->chars[0]->data[0], 42);
            EXPECT_EQ(battery->chars[0]->sequence_num, 2u);
            EXPECT_EQ(answer.num, 1u) << "the service's own count of frames";
            // Capacity: Uart Tx holds 237 bytes; 238 are refused (no answer), 10 taken.
            ask(rig, service_frame(4, ServiceCommand::Init, {}));
            ASSERT_TRUE(send_frame(rig.link, service_frame(4, ServiceCommand::Update,
                                                           {request_item(1, std::vector<uint8_t>(238, 'x'), 1)})));
            Frame none;
            EXPECT_FALSE(receive_frame(rig.link, &none, 400));
            answer = ask(rig, service_frame(4, ServiceCommand::Update, {request_item(1, std::vector<uint8_t>(10, 'y'), 1)}));
            ASSERT_TRUE(ble::decode_pack(answer.data, &items, &error)) << error;
            ASSERT_EQ(items.size(), 1u);
            EXPECT_EQ(instance->services[4]->chars[1]->data_size, 10u);
            // Device Name: the first value fixes the capacity; a longer one is refused.
            ask(rig, service_frame(0, ServiceCommand::Init, {request_item(0, bytes("Desk"))}));
            BleCharacteristicObject* name = instance->services[0]->chars[0];
            EXPECT_EQ(name->max_data_size, 4u);
            ASSERT_TRUE(send_frame(rig.link, service_frame(0, ServiceCommand::Update, {request_item(0, bytes("Desk 2"), 1)})));
            EXPECT_FALSE(receive_frame(rig.link, &none, 400));
            answer = ask(rig, service_frame(0, ServiceCommand::Update, {request_item(0, bytes("Lamp"), 1)}));
            EXPECT_EQ(std::string(name->data, name->data + name->data_size), "Lamp");
            vesk_record_close(BLE_RECORD_NAME);
        },
        raw());
    EXPECT_FALSE(result.crashed) << result.log;
    EXPECT_NE(result.log.find(line('W', "BleChar", "Battery Level - sequence mismatch 5 != 1")), std::string::npos)
        << result.log;
    EXPECT_NE(result.log.find(line('W', "BleChar", "Uart Tx - Unable to set data, wrong size!")), std::string::npos);
    EXPECT_NE(result.log.find(line('W', "BleChar", "Device Name - Unable to set data, wrong size!")), std::string::npos);
}

// A service whose host reports an error (result 0) is not ready until a new Init; the device
// reports Ready only when all six are. A later Init keeps the service's registration.
TEST(BleProtocol, AServiceErrorHoldsReadyBackUntilANewInit) {
    StorageFlashes flashes;
    FwTestResult result = run(
        [&](Rig& rig) {
            ask(rig, system_request(SystemCommand::Init));
            Ble* instance = static_cast<Ble*>(vesk_record_open(BLE_RECORD_NAME));
            for(size_t s = 0; s < ble::kServiceCount; s++) ask(rig, service_frame(s, ServiceCommand::Init, {}));
            ASSERT_EQ(status_of(rig), uint8_t(ble::Status::Ready));
            // A new round: the host's Init, then an error reported for one service.
            ask(rig, system_request(SystemCommand::Init));
            Frame error = service_frame(2, ServiceCommand::Update, {});
            error.result = false;
            ASSERT_TRUE(send_frame(rig.link, error));
            rig.sleep_ms(50);
            EXPECT_FALSE(ble_service_is_ready(instance->services[2]));
            EXPECT_STREQ(ble_service_get_error(instance->services[2]), "Error, frame_type: 1, cmd: 4");
            uint16_t handle = instance->services[2]->chars[0]->handle;
            EXPECT_NE(handle, 0);
            Frame answer = ask(rig, service_frame(2, ServiceCommand::Init, {request_item(0, bytes("SN-2"))}));
            EXPECT_TRUE(answer.result);
            EXPECT_TRUE(ble_service_is_ready(instance->services[2]));
            EXPECT_EQ(instance->services[2]->chars[0]->handle, handle) << "registered once";
            vesk_record_close(BLE_RECORD_NAME);
        },
        raw());
    EXPECT_FALSE(result.crashed) << result.log;
    FwTestResult before_ready = run(
        [&](Rig& rig) {
            ask(rig, system_request(SystemCommand::Init));
            Frame error = service_frame(2, ServiceCommand::Update, {});
            error.result = false;
            ASSERT_TRUE(send_frame(rig.link, error));
            for(size_t s = 0; s < ble::kServiceCount; s++) {
                if(s != 2) ask(rig, service_frame(s, ServiceCommand::Init, {}));
            }
            EXPECT_EQ(status_of(rig), uint8_t(ble::Status::Reset));
            ask(rig, service_frame(2, ServiceCommand::Init, {}));
            EXPECT_EQ(status_of(rig), uint8_t(ble::Status::Ready));
        },
        raw());
    EXPECT_FALSE(before_ready.crashed) << before_ready.log;
}

// Frames outside the protocol are logged, naming what came, and dropped; the service goes on.
TEST(BleProtocol, FramesOutsideTheProtocolAreDropped) {
    StorageFlashes flashes;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* log;
    };
    auto encoded = [](Frame f) { return ble::encode_frame(f); };
    Frame service6 = service_frame(6, ServiceCommand::Update, {});
    Frame unknown_source = system_request(SystemCommand::GetStatus);
    unknown_source.source = Source::Unknown;
    Frame unknown_type = system_request(SystemCommand::GetStatus);
    unknown_type.frame_type = FrameType::Unknown;
    Frame command9 = system_request(SystemCommand::GetStatus);
    command9.command = 9;
    Frame set_status_response = system_request(SystemCommand::SetStatus);
    set_status_response.frame_type = FrameType::Response;
    set_status_response.data = std::vector<uint8_t>(19, 0);
    Frame set_status_request = system_request(SystemCommand::SetStatus);
    set_status_request.data = {5};
    Frame deinit_response = system_request(SystemCommand::Deinit);
    deinit_response.frame_type = FrameType::Response;
    Frame service_command7 = service_frame(1, ServiceCommand::Update, {});
    service_command7.command = 7;
    std::vector<uint8_t> short_data = encoded(system_request(SystemCommand::GetStatus));
    short_data[10] = 5;  // says five data bytes, none follow
    Frame big = system_request(SystemCommand::GetStatus);
    big.data.assign(1000, 0);
    const Case cases[] = {
        {"service 6", encoded(service6), "Service frame dropped: service 6 of 6, command 4"},
        {"unknown source", encoded(unknown_source), "Frame dropped: source 0, type 1, command 5"},
        {"unknown type", encoded(unknown_type), "Frame dropped: source 1, type 0, command 5"},
        {"command 9", encoded(command9), "Unknown frame: command 9, type 1, 0 bytes; dropped"},
        {"SetStatus response", encoded(set_status_response),
         "System frame dropped: SetStatus Response comes from the co-processor only"},
        {"SetStatus request", encoded(set_status_request),
         "System frame dropped: SetStatus Request comes from the co-processor only"},
        {"Deinit response", encoded(deinit_response), "Unknown frame: command 2, type 2, 0 bytes; dropped"},
        {"service command 7", encoded(service_command7), "Generic Attribute - command 7 is no service command"},
        {"size mismatch", short_data, "System frame dropped: command 5 says 5 data bytes, 0 arrived"},
        {"over 1,004 bytes", encoded(big), "Frame of 1014 bytes dropped: a frame is 14 to 1004 bytes"},
        {"shorter than a header", {1, 2, 3}, "Frame of 3 bytes dropped"},
    };
    FwTestResult result = run(
        [&](Rig& rig) {
            init_all(rig);
            for(const Case& c : cases) {
                ASSERT_TRUE(send_bytes(rig.link, c.bytes)) << c.what;
                Frame none;
                EXPECT_FALSE(receive_frame(rig.link, &none, 200)) << c.what << " was answered";
            }
            EXPECT_EQ(status_of(rig), uint8_t(ble::Status::Ready)) << "the service still answers";
        },
        raw());
    ASSERT_FALSE(result.crashed) << result.log;
    for(const Case& c : cases) EXPECT_NE(result.log.find(c.log), std::string::npos) << c.what << "\n" << result.log;
}

}  // namespace
