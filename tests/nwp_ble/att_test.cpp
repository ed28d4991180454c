// The network processor's ATT server and the central's ATT client, back to back through a PDU
// queue (no air): discovery, long reads, the application's reads and writes, errors,
// notifications and indications.
#include <gtest/gtest.h>

#include <deque>

#include "rsi_ble.h"
#include "rsi_bt_common.h"
#include "sim/nwp/ble/central_att_client.h"
#include "sim/nwp/ble/nwp_att_server.h"

using namespace simble;
using simble::central::AttClient;
using simble::central::AttResult;
using simble::nwp::AttServer;
using simble::nwp::GattDb;

namespace {

// Joins one server and one client through two queues. Nothing moves by itself: a PDU waits in its
// queue until pump() runs, which lets a test look at the state in between. The server is built on
// db before any attribute exists and serves what the tests add later. The hooks capture this, so a
// Pair has to stay where it was constructed.
struct Pair {
    GattDb db;
    std::deque<Bytes> to_server, to_client;
    std::unique_ptr<AttServer> server;
    std::unique_ptr<AttClient> client;
    // What the server handed to the application.
    std::vector<std::string> app;
    uint16_t last_read = 0, last_read_offset = 0;
    Bytes last_write;
    int indications_done = 0;
    // Starts at a value other than 0, the status a confirmed indication reports, so a hook that
    // never ran cannot pass for success.
    uint16_t indication_status = 0xFFFF;
    uint16_t mtu_event = 0;
    std::vector<std::pair<uint16_t, Bytes>> pushed;

    Pair() {
        AttServer::Hooks h;
        h.send = [this](Bytes&& pdu) { to_client.push_back(std::move(pdu)); };
        h.read_event = [this](uint16_t handle, uint8_t type, uint16_t offset) {
            app.push_back("read " + std::to_string(handle) + " type " + std::to_string(type));
            last_read = handle;
            last_read_offset = offset;
        };
        h.write_event = [this](uint8_t pkt, uint16_t handle, const Bytes& v) {
            app.push_back("write " + std::to_string(handle) + " pkt " + std::to_string(pkt));
            last_write = v;
        };
        h.prepare_write_event = [this](uint16_t, uint16_t, const Bytes&) { app.push_back("prepare"); };
        h.execute_write_event = [this](uint8_t) { app.push_back("execute"); };
        h.mtu_event = [this](uint16_t mtu) { mtu_event = mtu; };
        h.indication_done = [this](uint16_t status) {
            indications_done++;
            indication_status = status;
        };
        // No time passes in these tests. Where a time-out matters, the test calls
        // indication_timeout() or timeout() itself.
        h.indication_timer = [](bool) {};
        // 240 is the most the server agrees to: a client that asks for 247 ends up with 240.
        server = std::make_unique<AttServer>(db, 240, std::move(h));
        AttClient::Hooks c;
        c.send = [this](Bytes&& pdu) { to_server.push_back(std::move(pdu)); };
        c.notification = [this](uint16_t handle, const Bytes& v) { pushed.emplace_back(handle, v); };
        c.indication = [this](uint16_t handle, const Bytes& v) { pushed.emplace_back(handle, v); };
        c.mtu_changed = [](uint16_t) {};
        c.timer = [](bool) {};
        client = std::make_unique<AttClient>(std::move(c));
    }

    // Carries PDUs both ways, one each per turn, until both queues are empty. Handling a PDU may
    // queue new ones, so the loop looks at both queues again each time. It also returns when a
    // request waits for the application, since nothing is in flight then; the test answers through
    // the server and pumps again.
    void pump() {
        while(!to_server.empty() || !to_client.empty()) {
            if(!to_server.empty()) {
                Bytes p = std::move(to_server.front());
                to_server.pop_front();
                server->on_pdu(p);
            }
            if(!to_client.empty()) {
                Bytes p = std::move(to_client.front());
                to_client.pop_front();
                client->on_pdu(p);
            }
        }
    }

    // One raw request to the server; its answer.
    Bytes ask(const Bytes& pdu) {
        // Drops what earlier steps left behind, so that the front of the queue can only be a
        // reaction to this request.
        to_client.clear();
        server->on_pdu(pdu);
        // An empty result stands for no answer, which the error table uses for commands and
        // confirmations.
        if(to_client.empty()) return {};
        Bytes r = to_client.front();
        to_client.clear();
        return r;
    }

    uint16_t add_service(uint16_t uuid16) {
        size_t index;
        uint16_t start;
        EXPECT_EQ(db.add_service(Uuid::u16(uuid16), &index, &start), 0);
        return start;
    }
    uint16_t add_service128(const std::string& text) {
        Uuid u;
        EXPECT_TRUE(Uuid::parse(text, &u));
        size_t index;
        uint16_t start;
        EXPECT_EQ(db.add_service(u, &index, &start), 0);
        return start;
    }
    // Declaration, value and (for notify or indicate) a descriptor; returns the value handle.
    uint16_t add_char(Uuid uuid, uint8_t props, const Bytes& value, uint16_t config) {
        // The characteristic goes to the service added last, so a test adds each service right
        // before its characteristics. The service's own declaration also ensures that there is a
        // last attribute to count from.
        size_t service = db.services().size() - 1;
        uint16_t last = db.attributes().back().handle;
        // After a service at handle 1, the declaration gets 2, the value 3 and the descriptor, if
        // there is one, 4.
        uint16_t value_handle = uint16_t(last + 2);
        // The declaration holds the properties, the value handle with its low octet first, then
        // the UUID. Handle 3 is stored as 3, 0.
        Bytes decl{props, uint8_t(value_handle), uint8_t(value_handle >> 8)};
        uuid.put(decl);
        EXPECT_EQ(db.add_attribute(service, uint16_t(last + 1), Uuid::u16(gatt::kCharacteristic), RSI_BLE_ATT_PROPERTY_READ, 0,
                                   decl.data(), decl.size()),
                  0);
        // With config 0 the server answers from the value stored here. With 0x11 it passes
        // permitted reads and writes to the application.
        EXPECT_EQ(db.add_attribute(service, value_handle, uuid, props, config, value.data(), value.size()), 0);
        // 0x10 is the notify property and 0x20 is indicate; either one needs a client
        // configuration descriptor, which starts at zero.
        if(props & 0x30) {
            Bytes zero{0, 0};
            EXPECT_EQ(db.add_attribute(service, uint16_t(value_handle + 1), Uuid::u16(gatt::kClientCharacteristicConfiguration),
                                       RSI_BLE_ATT_PROPERTY_READ | RSI_BLE_ATT_PROPERTY_WRITE, 0x11, zero.data(), 2),
                      0);
        }
        return value_handle;
    }
};

Bytes long_value(size_t n) {
    Bytes v(n);
    // The product wraps at 256: index 36 gives 252 and index 37 gives 3. Octets repeat only after
    // 256 positions, so a part read from a wrong offset shows up in the comparison.
    for(size_t i = 0; i < n; i++) v[i] = uint8_t(i * 7);
    return v;
}

TEST(BleAtt, DiscoveryFindsServicesCharacteristicsAndDescriptors) {
    Pair p;
    // The handles run on without gaps. The first service takes 1 to 3, the second 4 to 10 (level
    // is 6 with its descriptor at 7, status is 9 with its descriptor at 10), and the third 11 to
    // 13.
    p.add_service(0x1800);
    uint16_t name = p.add_char(Uuid::u16(0x2A00), RSI_BLE_ATT_PROPERTY_READ, {'Z'}, 0);
    p.add_service(0x180F);
    uint16_t level = p.add_char(Uuid::u16(0x2A19), RSI_BLE_ATT_PROPERTY_READ | RSI_BLE_ATT_PROPERTY_NOTIFY, {1}, 0x11);
    uint16_t status = p.add_char(Uuid::u16(0x2BED), RSI_BLE_ATT_PROPERTY_READ | RSI_BLE_ATT_PROPERTY_NOTIFY, {1, 2, 3}, 0x11);
    p.add_service128("6E400001-B5A3-F393-E0A9-E50E24DCCA9E");
    Uuid rx;
    Uuid::parse("6E400002-B5A3-F393-E0A9-E50E24DCCA9E", &rx);
    uint16_t rx_handle = p.add_char(rx, RSI_BLE_ATT_PROPERTY_WRITE, {}, 0x11);
    // Discovery works on the smallest MTU: many round trips.
    AttResult result;
    p.client->discover([&](const AttResult& r) { result = r; });
    p.pump();
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.services.size(), 3u);
    EXPECT_EQ(result.services[0].uuid.text(), "1800");
    EXPECT_EQ(result.services[0].start, 1);
    EXPECT_EQ(result.services[0].end, 3);
    EXPECT_EQ(result.services[0].characteristics[0].value_handle, name);
    EXPECT_TRUE(result.services[0].characteristics[0].descriptors.empty());
    const auto& battery = result.services[1];
    ASSERT_EQ(battery.characteristics.size(), 2u);
    EXPECT_EQ(battery.characteristics[0].value_handle, level);
    EXPECT_EQ(battery.characteristics[1].value_handle, status);
    ASSERT_EQ(battery.characteristics[0].descriptors.size(), 1u);
    EXPECT_EQ(battery.characteristics[0].descriptors[0].handle, level + 1);
    EXPECT_EQ(battery.characteristics[1].descriptors[0].uuid.text(), "2902");
    EXPECT_EQ(result.services[2].uuid.text(), "6E400001-B5A3-F393-E0A9-E50E24DCCA9E");
    EXPECT_EQ(result.services[2].characteristics[0].uuid.text(), "6E400002-B5A3-F393-E0A9-E50E24DCCA9E");
    EXPECT_EQ(result.services[2].characteristics[0].value_handle, rx_handle);
    // A characteristic that can only be written gets no descriptor, so its value is the last
    // attribute of the service.
    EXPECT_EQ(result.services[2].end, rx_handle);
}

TEST(BleAtt, LongReadsOfTheNwpAndOfTheApplication) {
    Pair p;
    p.add_service(0x180A);
    Bytes kept = long_value(100);
    uint16_t local = p.add_char(Uuid::u16(0x2A25), RSI_BLE_ATT_PROPERTY_READ, kept, 0);
    uint16_t app = p.add_char(Uuid::u16(0x2A26), RSI_BLE_ATT_PROPERTY_READ, {}, 0x11);

    AttResult r1;
    // At the default MTU of 23 an answer carries 22 octets, so 100 octets arrive as four full
    // parts and one of 12. The server has the value itself, and a single pump() completes the
    // read.
    p.client->read(local, [&](const AttResult& r) { r1 = r; });
    p.pump();
    ASSERT_TRUE(r1.ok) << r1.error;
    EXPECT_EQ(r1.value, kept);

    // The application answers each part: 22 octets at a time from the offset it is asked for.
    Bytes held = long_value(50);
    AttResult r2;
    bool finished = false;
    p.client->read(app, [&](const AttResult& r) {
        r2 = r;
        finished = true;
    });
    // 50 octets take three rounds, at offsets 0, 22 and 44. The limit of five keeps a read that
    // never finishes from looping for ever.
    for(int round = 0; round < 5 && !finished; round++) {
        p.pump();
        ASSERT_EQ(p.last_read, app);
        uint16_t offset = p.last_read_offset;
        // Hands over everything from the offset on (50, 28, then 6 octets) and leaves it to the
        // server to cut it to the MTU. The first argument is 0 for the initial read and 1 for the
        // later parts, like the type in the read event.
        ASSERT_EQ(p.server->read_response(offset ? 1 : 0, app, offset, held.data() + offset, held.size() - offset), 0);
        p.pump();
    }
    ASSERT_TRUE(finished);
    EXPECT_TRUE(r2.ok);
    EXPECT_EQ(r2.value, held);
    // Handle 5 follows from the layout: service 1, first characteristic 2 and 3, second 4 and 5.
    EXPECT_EQ(p.app, (std::vector<std::string>{"read 5 type 0", "read 5 type 1", "read 5 type 1"}));
    // Nothing waits any more.
    EXPECT_EQ(p.server->read_response(0, app, 0, held.data(), 1), RSI_BLE_ERROR_NO_REQUEST_PENDING);
}

TEST(BleAtt, ErrorsAsTheStandardHasThem) {
    Pair p;
    p.add_service(0x180F);
    uint16_t ro = p.add_char(Uuid::u16(0x2A19), RSI_BLE_ATT_PROPERTY_READ, {1}, 0);
    uint16_t wo = p.add_char(Uuid::u16(0x2A1A), RSI_BLE_ATT_PROPERTY_WRITE, {}, 0x11);
    // Builds the answer to expect: the opcode that was refused, the handle with its low octet
    // first, and the reason.
    auto err = [](uint8_t op, uint16_t handle, uint8_t code) {
        return Bytes{att::ErrorRsp, op, uint8_t(handle), uint8_t(handle >> 8), code};
    };
    struct Case {
        const char* what;
        Bytes request;
        Bytes answer;
    } cases[] = {
        {"read of a write-only value", {att::ReadReq, uint8_t(wo), 0}, err(att::ReadReq, wo, att::ReadNotPermitted)},
        {"write of a read-only value", {att::WriteReq, uint8_t(ro), 0, 9}, err(att::WriteReq, ro, att::WriteNotPermitted)},
        {"read of no attribute", {att::ReadReq, 0x40, 0}, err(att::ReadReq, 0x40, att::InvalidHandle)},
        {"blob beyond the end", {att::ReadBlobReq, uint8_t(ro), 0, 5, 0}, err(att::ReadBlobReq, ro, att::InvalidOffset)},
        {"a range from 0", {att::FindInformationReq, 0, 0, 0xFF, 0xFF}, err(att::FindInformationReq, 0, att::InvalidHandle)},
        {"nothing in the range", {att::FindInformationReq, 0x30, 0, 0x40, 0}, err(att::FindInformationReq, 0x30, att::AttributeNotFound)},
        {"grouping by a characteristic", {att::ReadByGroupTypeReq, 1, 0, 0xFF, 0xFF, 0x03, 0x28},
         err(att::ReadByGroupTypeReq, 1, att::UnsupportedGroupType)},
        {"a queued write", {att::PrepareWriteReq, uint8_t(wo), 0, 0, 0, 1}, err(att::PrepareWriteReq, wo, att::RequestNotSupported)},
        {"an unknown request", {0x20, 1, 0}, err(0x20, 0, att::RequestNotSupported)},
        {"a malformed read", {att::ReadReq, 1}, err(att::ReadReq, 0, att::InvalidPdu)},
        {"a write command to a read-only value", {att::WriteCmd, uint8_t(ro), 0, 1}, {}},
        {"a stray confirmation", {att::HandleValueCfm}, {}},
    };
    // The requests go straight to the server, because some of them are malformed. They share one
    // Pair, so no case may leave a request open with the application: the server would not answer
    // the next one.
    for(const Case& c : cases) EXPECT_EQ(p.ask(c.request), c.answer) << c.what;
    // Only the queued write got as far as the application, and it was refused all the same. The
    // server settled the other cases alone, even the read of the application's write-only value.
    EXPECT_EQ(p.app, std::vector<std::string>{"prepare"});
    // A write command to an application-kept value is reported and never answered.
    EXPECT_EQ(p.ask({att::WriteCmd, uint8_t(wo), 0, 7}), Bytes{});
    EXPECT_EQ(p.app.back(), "write " + std::to_string(wo) + " pkt 1");
    // While the application has a request, another one is not answered.
    EXPECT_EQ(p.ask({att::WriteReq, uint8_t(wo), 0, 5}), Bytes{});
    EXPECT_EQ(p.ask({att::ReadReq, uint8_t(ro), 0}), Bytes{});
    // Closes the open write. Its response lands in to_client, where the next ask() clears it, so
    // the comparison below sees the read's answer alone.
    EXPECT_EQ(p.server->write_response(), 0);
    EXPECT_EQ(p.ask({att::ReadReq, uint8_t(ro), 0}), (Bytes{att::ReadRsp, 1}));
}

TEST(BleAtt, MtuNotificationsAndIndications) {
    Pair p;
    p.add_service(0x180F);
    uint16_t v = p.add_char(Uuid::u16(0x2A19), RSI_BLE_ATT_PROPERTY_READ | RSI_BLE_ATT_PROPERTY_INDICATE, {1}, 0x11);
    Bytes big = long_value(100);
    // A notification spends 3 octets on opcode and handle: 100 + 3 does not fit the initial MTU of
    // 23. The same call succeeds below once the MTU is 240.
    EXPECT_EQ(p.server->notify(v, big.data(), big.size()), RSI_BLE_ERROR_VALUE_TOO_LONG);
    AttResult m;
    p.client->exchange_mtu(247, [&](const AttResult& r) { m = r; });
    p.pump();
    EXPECT_EQ(m.mtu, 240);
    EXPECT_EQ(p.mtu_event, 240);
    EXPECT_EQ(p.client->mtu(), 240);
    EXPECT_EQ(p.server->notify(v, big.data(), big.size()), 0);
    EXPECT_EQ(p.server->notify(0x55, big.data(), 1), RSI_BLE_ERROR_INVALID_HANDLE);
    p.pump();
    // Of the three notify() calls only the accepted one produced a PDU.
    ASSERT_EQ(p.pushed.size(), 1u);
    EXPECT_EQ(p.pushed[0].second, big);

    EXPECT_EQ(p.server->indicate(v, big.data(), 3), 0);
    // The server allows one unconfirmed indication at a time.
    EXPECT_EQ(p.server->indicate(v, big.data(), 3), RSI_ERROR_BLE_ATT_CMD_IN_PROGRESS);
    p.pump();
    // The indication has arrived, but the client holds back the confirmation until confirm() is
    // called, so the server still counts it as open.
    EXPECT_TRUE(p.client->indication_waiting());
    EXPECT_EQ(p.indications_done, 0);
    EXPECT_TRUE(p.client->confirm());
    EXPECT_FALSE(p.client->confirm());
    // confirm() only queues the confirmation; the server learns of it here.
    p.pump();
    EXPECT_EQ(p.indications_done, 1);
    EXPECT_EQ(p.indication_status, 0);
    // One that is never confirmed ends with the transaction time-out.
    EXPECT_EQ(p.server->indicate(v, big.data(), 3), 0);
    p.server->indication_timeout();
    EXPECT_EQ(p.indication_status, RSI_BLE_ERROR_ATT_TIMEOUT);
    // The time-out has freed the place, so a new indication is accepted without any confirmation.
    EXPECT_EQ(p.server->indicate(v, big.data(), 3), 0);
}

TEST(BleAtt, ClientWritesAndATimeoutEndsIt) {
    Pair p;
    p.add_service(0x180F);
    uint16_t w = p.add_char(Uuid::u16(0x2A1A), RSI_BLE_ATT_PROPERTY_WRITE, {}, 0x11);
    AttResult r1, r2, r3;
    p.client->write(w, {1, 2, 3}, true, [&](const AttResult& r) { r1 = r; });
    p.client->write(w, long_value(30), true, [&](const AttResult& r) { r2 = r; });
    p.pump();
    EXPECT_EQ(p.last_write, (Bytes{1, 2, 3}));
    // The write has reached the application, but the client reports success only after
    // write_response() has sent the answer back.
    EXPECT_FALSE(r1.ok);  // not confirmed yet
    p.server->write_response();
    p.pump();
    EXPECT_TRUE(r1.ok);
    EXPECT_FALSE(r2.ok);
    EXPECT_NE(r2.error.find("MTU"), std::string::npos);  // 30 octets do not fit an MTU of 23
    // A request the server never answers: the client gives up and is finished.
    p.client->write(w, {9}, true, [&](const AttResult& r) { r3 = r; });
    // The server passes the write on and waits, as nobody calls write_response() this time.
    p.pump();
    p.client->timeout();
    EXPECT_FALSE(r3.ok);
    AttResult after;
    // There is no pump() after this read: the client refuses it on the spot and runs the callback
    // before read() returns. The time-out ended the client for good, not just the write that was
    // waiting.
    p.client->read(w, [&](const AttResult& r) { after = r; });
    EXPECT_FALSE(after.ok);
    EXPECT_NE(after.error.find("30 s"), std::string::npos);
}

}  // namespace
