// The host's reading and writing of the Ble channel against the device's own structures (the two
// sides keep their codecs apart), and the host application's GATT definition file.
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <sstream>

#include "applications/services/ble/service/ble_protocol.h"
#include "applications/services/ble/service/ble_service.h"
#include "host/link/ble_format.h"
#include "host/link/ble_gatt_file.h"

namespace ble = hostlink::ble;

namespace {

// Encodes with the host's code and copies the bytes over the device's structure, so a difference
// in field order, width or byte order shows up. The bytes within 0x0405 and 0x0A0B0C0D all differ,
// which makes a swap visible.
TEST(BleFormat, FramesAgreeWithTheDevicesLayout) {
    ble::Frame frame;
    frame.result = true;
    frame.command = uint8_t(ble::ServiceCommand::Update);
    frame.service_index = 0x0405;
    frame.num = 0x0A0B0C0D;
    frame.source = ble::Source::Service;
    frame.frame_type = ble::FrameType::Response;
    frame.data = {1, 2, 3};
    std::vector<uint8_t> bytes = ble::encode_frame(frame);
    ASSERT_EQ(bytes.size(), BLE_INTERCOM_FRAME_HEADER_SIZE + 3);
    BleIntercomFrameGeneric device;
    // The structure has room for more than the 17 bytes copied here, so the rest is cleared first.
    memset(&device, 0, sizeof(device));
    memcpy(&device, bytes.data(), bytes.size());
    EXPECT_EQ(device.result, 1);
    EXPECT_EQ(device.command, BleServiceCommandUpdate);
    EXPECT_EQ(device.service_index, 0x0405);
    EXPECT_EQ(device.num, 0x0A0B0C0Du);
    EXPECT_EQ(device.source, BleIntercomFrameSourceService);
    EXPECT_EQ(device.frame_type, BleIntercomFrameTypeResponse);
    EXPECT_EQ(device.data_size, 3u);
    EXPECT_EQ(device.data[2], 3);
    ble::Frame back;
    std::string error;
    ASSERT_TRUE(ble::decode_frame(bytes.data(), bytes.size(), &back, &error)) << error;
    EXPECT_EQ(back.num, frame.num);
    EXPECT_EQ(back.data, frame.data);
    // A header that promises more than came, and one that is cut short.
    EXPECT_FALSE(ble::decode_frame(bytes.data(), bytes.size() - 1, &back, &error));
    // One byte less than the 14-byte header.
    EXPECT_FALSE(ble::decode_frame(bytes.data(), 13, &back, &error));
}

TEST(BleFormat, PacksAndStatus) {
    std::vector<ble::Item> items(2);
    items[0].index = 1;
    items[0].seq_num = 7;
    items[0].value = {0xAA, 0xBB};
    items[1].index = 0;
    items[1].frame_type = ble::FrameType::Response;
    items[1].seq_num = 3;
    items[1].value = {0x11};  // an acknowledgement carries no value
    std::vector<uint8_t> pack = ble::encode_pack(items);
    // Four leading bytes, a 9-byte header with its 2-byte value, then a header alone: 24 bytes.
    // The 0x11 given to the response must not be written.
    ASSERT_EQ(pack.size(), 4u + 9 + 2 + 9);
    BleCharacteristicDataHeader header;
    // The first item header starts after the four leading bytes; copying it out avoids an
    // unaligned read.
    memcpy(&header, pack.data() + 4, sizeof(header));
    EXPECT_EQ(header.index, 1);
    EXPECT_EQ(header.data_size, 2);
    EXPECT_EQ(header.frame_type, BleIntercomFrameTypeRequest);
    EXPECT_EQ(header.seq_num, 7u);
    // The device sizes its packs for whole values: a zero tail after the items is no item.
    pack.resize(pack.size() + 5, 0);
    std::vector<ble::Item> back;
    std::string error;
    ASSERT_TRUE(ble::decode_pack(pack, &back, &error)) << error;
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].value, items[0].value);
    EXPECT_TRUE(back[1].value.empty());
    // 14 bytes hold the leading four, the first header and only one of the two value bytes it
    // announces.
    std::vector<uint8_t> cut(pack.begin(), pack.begin() + 14);
    EXPECT_FALSE(ble::decode_pack(cut, &back, &error)) << "a value past the end";
    ble::StatusReport report{5, "AA:BB:CC:DD:EE:FF"};
    std::vector<uint8_t> status = ble::encode_status(report);
    // One status byte, 17 address characters and a terminating zero make 19 bytes, so the
    // terminator checked below sits at index 18.
    ASSERT_EQ(status.size(), sizeof(BleStatusPayload));
    EXPECT_EQ(status[0], 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(status.data() + 1)), "AA:BB:CC:DD:EE:FF");
    EXPECT_EQ(status[18], 0);
    ble::StatusReport decoded;
    ASSERT_TRUE(ble::decode_status(status, &decoded, &error));
    EXPECT_EQ(decoded.address, report.address);
    EXPECT_FALSE(ble::decode_status({1, 2}, &decoded, &error));
}

// The host's picture of the services is the device's table.
TEST(BleFormat, TheServicesAgreeWithTheDevicesTable) {
    // Gives the device's binary UUIDs the host's text form: four upper-case digits for a 16-bit
    // one, or 32 digits with four dashes for a 128-bit one, taken in stored order without
    // reversing. The longest text needs 37 bytes with its terminator.
    auto uuid_text = [](const Char_UUID_t& uuid, uint8_t size) {
        char text[40];
        if(size == 2) {
            snprintf(text, sizeof(text), "%04X", uuid.Char_UUID_16);
        } else {
            const uint8_t* b = uuid.Char_UUID_128;
            snprintf(text, sizeof(text), "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                     b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
        }
        return std::string(text);
    };
    // Has to stop the test on a mismatch, because the loop indexes both tables with the same
    // number.
    ASSERT_EQ(ble::services().size(), size_t(BleServiceIndexCount));
    for(size_t s = 0; s < BleServiceIndexCount; s++) {
        const BleServiceConfig& device = service_config[s];
        const ble::ServiceInfo& host = ble::services()[s];
        EXPECT_STREQ(host.name, device.name);
        EXPECT_EQ(host.uuid, uuid_text(device.uuid, device.uuid_size)) << host.name;
        ASSERT_EQ(host.characteristics.size(), device.char_count) << host.name;
        for(size_t c = 0; c < device.char_count; c++) {
            const BleCharacteristicConfig& dc = device.char_configs[c];
            // The host lists characteristics by `intercom_index`, the number used in packs, which
            // may differ from the position in the device's table.
            const ble::CharacteristicInfo& hc = host.characteristics[dc.intercom_index];
            EXPECT_STREQ(hc.name, dc.name);
            EXPECT_EQ(hc.uuid, uuid_text(dc.uuid, dc.uuid_size)) << hc.name;
            EXPECT_EQ(hc.properties, dc.char_properties) << hc.name;
            // The host's capacity limits have to follow the device's buffer sizes, or it would
            // accept values the device refuses.
            EXPECT_EQ(hc.capacity, dc.initial_data_size) << hc.name;
        }
    }
}

TEST(BleFormat, TheExampleDefinitionAndItsValues) {
    ble::GattDefinition definition;
    std::string error;
    ASSERT_TRUE(ble::load_gatt_definition(ZORBEL_SOURCE_DIR "/examples/ble-gatt.json", &definition, &error)) << error;
    // Values are addressed as [service][characteristic], in the order of the services table.
    EXPECT_EQ(definition.values.size(), ble::kServiceCount);
    EXPECT_EQ(definition.values[0][0], std::vector<uint8_t>({'Z', 'o', 'r', 'b', 'e', 'l', ' ', 'd', 'e', 's', 'k', ' ',
                                                              'l', 'i', 'g', 'h', 't'}));
    // 0x0880 (2176) with its low byte first.
    EXPECT_EQ(definition.values[0][1], std::vector<uint8_t>({0x80, 0x08}));
    EXPECT_EQ(definition.values[3][0], std::vector<uint8_t>({87}));
    EXPECT_EQ(definition.values[4][2], std::vector<uint8_t>(4, 0));
    ble::CharacteristicRef uart_rx{4, 0}, uart_tx{4, 1};
    // Stops here if the entry is missing, since the lookup by [] below would otherwise insert a
    // default one.
    ASSERT_EQ(definition.echo.count(uart_rx), 1u);
    EXPECT_TRUE(definition.echo[uart_rx] == uart_tx);
}

// Each definition has one mistake, and the message must name it. Sizes are checked after
// conversion: a `u16` makes two bytes, too many for the one-byte Battery Level, while 300 already
// fails as a `u8`, whose largest value is 255.
TEST(BleFormat, DefinitionsThatAreRefused) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"[]", "not a JSON object"},
        {R"({"service": {}})", "unknown field 'service'"},
        {R"({"services": {"Heart Rate": {}}})", "no service 'Heart Rate'"},
        {R"({"services": {"Battery Service": {"Level": {"u8": 1}}}})", "Battery Service has no characteristic 'Level'"},
        {R"({"services": {"Battery Service": {"Battery Level": {"u16": 1}}}})", "a value of 1 to 1 bytes, not 2"},
        {R"({"services": {"Battery Service": {"Battery Level": {"u8": 300}}}})", "300 does not fit u8"},
        {R"({"services": {"Nordic UART": {"Uart Tx": ""}}})", "a value of 1 to 237 bytes, not 0"},
        {R"({"services": {"HM10 UART": {"HM10 Tx": {"hex": "0g"}}}})", "'0g' is not hexadecimal"},
        {R"({"echo": {"Uart Tx": "HM10 Tx"}})", "echo: the central cannot write Uart Tx"},
        {R"({"echo": {"Uart Rx": "Nothing"}})", "no characteristic 'Nothing'"},
    };
    for(const Case& c : cases) {
        ble::GattDefinition definition;
        std::string error;
        EXPECT_FALSE(ble::parse_gatt_definition(c.text, &definition, &error)) << c.text;
        // Compares only a part of the message, so the parser may add context around it.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
    }
    // By UUID and in any case.
    ble::GattDefinition definition;
    // 180f and 2a19 must reach the same slot as the names Battery Service and Battery Level,
    // service 3 and characteristic 0.
    std::string error;
    ASSERT_TRUE(ble::parse_gatt_definition(R"({"services": {"180f": {"2a19": {"u8": 5}}, "hm10 uart": {"hm10 tx": {"text": "x"}}}})",
                                           &definition, &error))
        << error;
    EXPECT_EQ(definition.values[3][0], std::vector<uint8_t>{5});
    EXPECT_EQ(definition.values[5][1], std::vector<uint8_t>{'x'});
}

// A prefix chooses how the text is read, and text without one is taken as it stands. Numbers are
// stored low byte first: 2176 is 0x0880 and becomes 80 08. A `0x` number is accepted as well as a
// decimal one.
TEST(BleFormat, TypedValues) {
    struct Case {
        const char* text;
        std::vector<uint8_t> value;
    };
    const Case cases[] = {
        {"hello", {'h', 'e', 'l', 'l', 'o'}},
        {"hex:0a0B", {0x0A, 0x0B}},
        {"u8:255", {0xFF}},
        {"u16:2176", {0x80, 0x08}},
        {"u32:0x01020304", {4, 3, 2, 1}},
    };
    for(const Case& c : cases) {
        std::vector<uint8_t> value;
        std::string error;
        ASSERT_TRUE(ble::parse_value_text(c.text, &value, &error)) << c.text << ": " << error;
        EXPECT_EQ(value, c.value) << c.text;
    }
    std::vector<uint8_t> value;
    std::string error;
    // One above the largest `u8`; it must be refused, not wrapped to 0.
    EXPECT_FALSE(ble::parse_value_text("u8:256", &value, &error));
    // Three digits leave half a byte over.
    EXPECT_FALSE(ble::parse_value_text("hex:abc", &value, &error));
    // Printable bytes get their text after the hex digits; the bytes 0 and 1 below are shown as
    // hex alone.
    EXPECT_EQ(ble::describe_value({'h', 'i'}), "68 69 \"hi\"");
    EXPECT_EQ(ble::describe_value({0, 1}), "00 01");
    ble::CharacteristicRef ref;
    EXPECT_TRUE(ble::find_characteristic_ref("Nordic UART/Uart Tx", &ref, &error));
    EXPECT_EQ(ref.service, 4u);
    // HM10 Tx does exist, but under HM10 UART, so the search must stay within the service named
    // before the slash.
    EXPECT_FALSE(ble::find_characteristic_ref("Nordic UART/HM10 Tx", &ref, &error));
}

}  // namespace
