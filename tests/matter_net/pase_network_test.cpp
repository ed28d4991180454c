// PASE and a secured session over the network: the firmware joins the test network, its Matter
// stack listens on UDP 5540 of its own lwIP interface, and a commissioner on the LAN runs
// PBKDFParamRequest, Pake1 and Pake3 against the provisioned verifier, then talks over the new
// session with keys it derived itself (OpenSSL's HKDF and AES-CCM), acknowledgements and
// retransmissions included.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "app/server/Server.h"
#include "host/link/wifi.h"
#include "app-common/zap-generated/cluster-objects.h"
#include "lib/core/TLV.h"
#include "tests/matter_support/test_fabric_authority.h"
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/bn.h>
#include <openssl/obj_mac.h>
#include "sim/kernel/host_kernel.h"
#include "sim/nwp/nwp.h"
#include "sim/nwp/nwp_air.h"
#include "tests/matter/matter_fixture.h"
#include "tests/matter_net/lan_peer.h"
#include "tests/matter_support/spake2p_prover.h"
#include "transport/raw/MessageHeader.h"

using namespace chip;
using Bytes = std::vector<uint8_t>;

namespace {

// Set as the station's MAC before boot. The device's link-local address and its mDNS host name
// (025A52420001.local) both follow from it.
const uint8_t kStationMac[6] = {0x02, 0x5a, 0x52, 0x42, 0x00, 0x01};
// The commissioner sends from this port and the node answers to it, so it also selects the
// commissioner's datagrams in the LAN peer's queue.
constexpr uint16_t kPeerPort = 50540;
// Unsecured messages have no session id to tell peers apart. The commissioner names itself with
// this node id, and the node's answers must carry it as their destination.
constexpr uint64_t kEphemeralNode = 0x8877665544332211ull;

// The SSID and the open security have to agree with the connect request in `bring_up`, otherwise
// the station finds no network to join.
std::vector<NwpAccessPoint> open_air() {
    NwpAccessPoint ap;
    ap.ssid = "MatterNet";
    ap.security = SL_WIFI_OPEN;
    ap.passphrase = "";
    ap.rssi_dbm = -40;
    ap.channel = 6;
    nwp_air_bssid_for(ap.ssid, ap.bssid);
    return {ap};
}

// AES-128-CCM with a 13-byte nonce and a 16-byte tag, OpenSSL's; `encrypt` false checks the tag.
bool ccm(bool encrypt, const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& in, Bytes* out, Bytes* tag) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    out->assign(in.size(), 0);
    // The tag is an output when encrypting and an input when decrypting, so it is cleared only in
    // the first case.
    if(encrypt) tag->assign(16, 0);
    // The order matters to OpenSSL's CCM: nonce and tag lengths before the key and nonce, then the
    // total length, then the additional data, then the text. When decrypting, the expected tag
    // goes in before the text and the last update fails on a mismatch. The chain stops at the
    // first failure, and the context is still freed below.
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_ccm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_CCM_SET_IVLEN, 13, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_CCM_SET_TAG, 16, encrypt ? nullptr : tag->data()) == 1 &&
              EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data(), encrypt ? 1 : 0) == 1 &&
              EVP_CipherUpdate(ctx, nullptr, &len, nullptr, int(in.size())) == 1 &&
              (aad.empty() || EVP_CipherUpdate(ctx, nullptr, &len, aad.data(), int(aad.size())) == 1) &&
              EVP_CipherUpdate(ctx, out->data(), &len, in.data(), int(in.size())) == 1;
    if(ok && encrypt) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_CCM_GET_TAG, 16, tag->data()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

Bytes nonce_of(uint8_t flags, uint32_t counter, uint64_t node) {
    // One byte of flags, four of counter and eight of node id make the 13 bytes, the numbers low
    // byte first. Counter 5000 is 0x1388 and goes in as 88 13 00 00.
    Bytes n = {flags};
    for(int i = 0; i < 4; i++) n.push_back(uint8_t(counter >> (8 * i)));
    for(int i = 0; i < 8; i++) n.push_back(uint8_t(node >> (8 * i)));
    return n;
}

struct Message {
    // `body` is the application payload after decryption, while `raw` keeps the datagram as it
    // arrived, so that retransmissions can be compared byte for byte.
    PacketHeader packet;
    PayloadHeader payload;
    Bytes body;
    Bytes raw;
};

// The commissioner's end of the conversation.
struct Commissioner {
    // `run_pase` and `run_case` fill in the session half of this state; `send` and `receive` use
    // it. Until one of them succeeds the keys are empty and only unsecured messages can be
    // exchanged.
    LanPeer lan;
    uint8_t device_ip[16];
    // One counter serves unsecured and secured messages alike and grows with every frame built.
    // Sending the same number twice takes the same bytes again through `send_raw`.
    uint32_t counter = 5000;
    uint16_t exchange = 0x2A2A;
    // The node puts this id on the secured messages it sends here. `run_case` replaces it, so that
    // messages of the CASE session differ from those of the PASE session.
    uint16_t session_id = 0x3131;  // the commissioner's own
    // `i2r` encrypts what the commissioner sends and `r2i` opens what it receives, since the
    // commissioner is the initiator of both handshakes.
    Bytes i2r, r2i;
    // Chosen by the node and learnt from its PBKDFParamResponse or Sigma2. It addresses every
    // secured message sent to the node.
    uint16_t device_session = 0;
    // The node ids in the nonces of the secured session (0 for PASE).
    uint64_t local_node = 0, peer_node = 0;

    Commissioner() {
        uint8_t mac[6];
        memcpy(mac, kStationMac, 6);
        link_local_from_mac(mac, device_ip);
    }

    Bytes frame(bool secure, uint8_t type, uint16_t protocol, const Bytes& body, const uint32_t* ack, bool reliable,
                uint32_t* sent_counter = nullptr, bool initiator = true) {
        PacketHeader packet;
        // The counter is taken here even if the frame is not sent at once. It is handed out
        // through `sent_counter` so that a test can compare it with the counter in an
        // acknowledgement.
        packet.messageCounter = counter++;
        if(sent_counter) *sent_counter = packet.messageCounter;
        if(secure) {
            // A secured message is identified by the node's session id alone, an unsecured one by
            // the sender's ephemeral node id.
            packet.sessionId = device_session;
        } else {
            packet.sourceNodeId.SetValue(kEphemeralNode);
        }
        PayloadHeader payload;
        payload.exchangeFlags =
            uint8_t((initiator ? ExchangeFlags::kInitiator : 0) | (reliable ? ExchangeFlags::kNeedsAck : 0));
        payload.messageType = type;
        payload.exchangeId = exchange;
        payload.protocolId = protocol;
        if(ack) payload.SetAck(*ack);
        uint8_t header[64];
        size_t header_length = 0, payload_length = 0;
        EXPECT_EQ(packet.Encode(header, sizeof(header), &header_length), CHIP_NO_ERROR);
        uint8_t plain_header[32];
        EXPECT_EQ(payload.Encode(plain_header, sizeof(plain_header), &payload_length), CHIP_NO_ERROR);
        // The payload header is part of the plain text: exchange id, message type and
        // acknowledgement are encrypted together with the body on a secured session.
        Bytes plain(plain_header, plain_header + payload_length);
        plain.insert(plain.end(), body.begin(), body.end());
        Bytes out(header, header + header_length);
        if(!secure) {
            out.insert(out.end(), plain.begin(), plain.end());
            return out;
        }
        Bytes cipher, tag;
        // At this point `out` holds just the encoded packet header, which stays readable but is
        // authenticated as additional data. The nonce repeats the header's counter, with flags 0
        // and the local node id.
        EXPECT_TRUE(ccm(true, i2r, nonce_of(0, packet.messageCounter, local_node), out, plain, &cipher, &tag));
        out.insert(out.end(), cipher.begin(), cipher.end());
        out.insert(out.end(), tag.begin(), tag.end());
        return out;
    }

    void send_raw(const Bytes& bytes) { lan.send_udp(device_ip, kStationMac, kPeerPort, 5540, bytes); }

    // A message on an exchange the device began (no initiator flag), acknowledging `ack`.
    Bytes frame_response(uint8_t type, uint16_t protocol, const Bytes& body, uint32_t ack) {
        // The exchange id comes from the `exchange` member, so callers put the device's exchange
        // id there first and restore their own afterwards.
        Bytes out = frame(true, type, protocol, body, &ack, true, nullptr, false);
        return out;
    }

    uint32_t send(bool secure, uint8_t type, uint16_t protocol, const Bytes& body, const uint32_t* ack = nullptr,
                  bool reliable = true) {
        // The returned counter is what the node should name when it acknowledges this message.
        uint32_t sent = 0;
        send_raw(frame(secure, type, protocol, body, ack, reliable, &sent));
        return sent;
    }

    // The next message from the device; secured ones are decrypted with R2I. Standalone acks
    // are passed over unless `acks`.
    bool receive(Message* message, uint32_t timeout_ms = 5000, bool acks = false) {
        // The time spent on passed-over acknowledgements is taken off the next wait, so
        // `timeout_ms` limits the whole call. A message that cannot be decoded or decrypted ends
        // it with false as well.
        uint32_t start = hk_tick_count();
        for(;;) {
            uint32_t elapsed = hk_tick_count() - start;
            if(elapsed >= timeout_ms || !receive_one(message, timeout_ms - elapsed)) return false;
            // Protocol 0 with type 0x10 is the standalone acknowledgement.
            if(acks || message->payload.protocolId != 0 || message->payload.messageType != 0x10) return true;
        }
    }

    bool receive_one(Message* message, uint32_t timeout_ms) {
        UdpDatagram datagram;
        if(!lan.receive(kPeerPort, &datagram, timeout_ms)) return false;
        // The node must answer from its own service port whatever port the peer uses.
        EXPECT_EQ(datagram.src_port, 5540);
        message->raw = datagram.payload;
        size_t header_length = 0;
        if(message->packet.Decode(datagram.payload.data(), datagram.payload.size(), &header_length) != CHIP_NO_ERROR)
            return false;
        Bytes plain(datagram.payload.begin() + long(header_length), datagram.payload.end());
        if(!message->packet.IsUnsecured()) {
            // The last 16 bytes are the tag, so anything shorter cannot be a secured message.
            if(plain.size() < 16) return false;
            Bytes tag(plain.end() - 16, plain.end());
            Bytes cipher(plain.begin(), plain.end() - 16), decrypted;
            // The additional data is the packet header exactly as received. Encoding the decoded
            // header again might give other bytes and fail the tag.
            Bytes aad(datagram.payload.begin(), datagram.payload.begin() + long(header_length));
            // Flags and counter for the nonce come from the received header. The node id is the
            // sender's, `peer_node`, which is 0 during PASE.
            if(!ccm(false, r2i, nonce_of(message->packet.securityFlags, message->packet.messageCounter, peer_node), aad, cipher,
                    &decrypted, &tag))
                return false;
            plain = decrypted;
        }
        size_t payload_length = 0;
        if(message->payload.Decode(plain.data(), plain.size(), &payload_length) != CHIP_NO_ERROR) return false;
        message->body.assign(plain.begin() + long(payload_length), plain.end());
        return true;
    }
};

// Context-tagged fields of an anonymous structure.
struct Fields {
    // Both lists keep the order of the message, and a lookup returns the first field with the tag.
    std::vector<std::pair<uint8_t, Bytes>> octets;
    std::vector<std::pair<uint8_t, uint64_t>> numbers;
    Bytes octet(uint8_t tag) const {
        for(auto& f : octets)
            if(f.first == tag) return f.second;
        // A missing field gives an empty string here and the largest 64-bit number in `number`, so
        // a comparison with a real value fails instead of passing on a plausible zero.
        return {};
    }
    uint64_t number(uint8_t tag) const {
        for(auto& f : numbers)
            if(f.first == tag) return f.second;
        return ~0ull;
    }
};

// Reads one level of a structure, and descends into context tag `nested` when given.
bool read_fields(const Bytes& tlv, Fields* out, int nested = -1) {
    // With the default `nested` of -1 the outermost structure itself is read. Otherwise the reader
    // first enters the member with that tag.
    TLV::TLVReader reader;
    reader.Init(tlv.data(), tlv.size());
    TLV::TLVType outer, inner;
    if(reader.Next() != CHIP_NO_ERROR || reader.EnterContainer(outer) != CHIP_NO_ERROR) return false;
    if(nested >= 0) {
        CHIP_ERROR err;
        // The reader signals the end of the structure with an error, which ends this loop too, so
        // a missing member is told apart by `err` and gives false.
        while((err = reader.Next()).IsSuccess() && reader.GetTag() != TLV::ContextTag(uint8_t(nested))) {
        }
        if(err != CHIP_NO_ERROR || reader.EnterContainer(inner) != CHIP_NO_ERROR) return false;
    }
    while(reader.Next() == CHIP_NO_ERROR) {
        uint8_t tag = uint8_t(TLV::TagNumFromTag(reader.GetTag()));
        ByteSpan bytes;
        uint64_t number = 0;
        // Byte strings and unsigned numbers are collected. Members that are neither, such as a
        // nested container, fail both reads and are skipped without failing the call.
        if(reader.GetType() == TLV::kTLVType_ByteString && reader.Get(bytes) == CHIP_NO_ERROR) {
            out->octets.push_back({tag, Bytes(bytes.data(), bytes.data() + bytes.size())});
        } else if(reader.Get(number) == CHIP_NO_ERROR) {
            out->numbers.push_back({tag, number});
        }
    }
    return true;
}

// Wraps what `fill` writes in an anonymous structure. The buffer of 1200 bytes is the upper limit,
// and it is cut to the written length because the bytes go into messages, hashes and signatures as
// they are.
Bytes tlv_struct(const std::function<void(TLV::TLVWriter&)>& fill) {
    Bytes out(1200);
    TLV::TLVWriter writer;
    writer.Init(out.data(), out.size());
    TLV::TLVType outer;
    EXPECT_EQ(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer), CHIP_NO_ERROR);
    fill(writer);
    EXPECT_EQ(writer.EndContainer(outer), CHIP_NO_ERROR);
    out.resize(writer.GetLengthWritten());
    return out;
}

// Protocol 0 is the secure channel: handshake messages, status reports and standalone
// acknowledgements.
bool is(const Message& m, uint8_t type) {
    return m.payload.protocolId == 0 && m.payload.messageType == type;
}

// Protocol 1 is the interaction model: reads, writes, invokes, subscriptions and their answers.
bool is_im(const Message& m, uint8_t type) {
    return m.payload.protocolId == 1 && m.payload.messageType == type;
}

// The firmware up, provisioned, on the open network, with its commissioning window open.
void bring_up(MatterHost& host) {
    host.init_and_wait_ready();
    // The Wi-Fi channel without a client object: its frames queue in the link, which outlives
    // this function (a client's receive handler would not).
    ASSERT_TRUE(host.link->open_channel(hostlink::ChannelWifiControl));
    // The device has to open its side of the channel as well before the connect request can be
    // delivered.
    ASSERT_TRUE(host.link->wait_device_ready(hostlink::ChannelWifiControl, 5000));
    std::vector<uint8_t> request = hostlink::wifi::make_connect_request("MatterNet", "", hostlink::wifi::SecurityOpen);
    ASSERT_EQ(host.link->send(hostlink::ChannelWifiControl, request.data(), request.size(), 5000), request.size());
    hostlink::wifi::Response response;
    bool answered = false;
    // Other frames may arrive on the channel before the answer to the request. Up to 20 are read
    // until one parses as a response and repeats the request's type in its first byte.
    for(int i = 0; i < 20 && !answered; i++) {
        std::vector<uint8_t> payload;
        if(!host.link->receive(hostlink::ChannelWifiControl, &payload, 20000)) break;
        answered = hostlink::wifi::parse_response(payload.data(), payload.size(), &response) &&
                   response.type == request[0];
    }
    ASSERT_TRUE(answered);
    ASSERT_EQ(response.status, hostlink::wifi::StatusOk);
    // A datagram sent before the stack listens would be lost, and the handshake's first message is
    // not repeated by this commissioner. The log line marks the moment from which the node can be
    // reached.
    ASSERT_NE(fw_system_wait_for_log("Listening on UDP port 5540", 10000), std::string::npos);
    host.on_matter([] { EXPECT_EQ(Server::GetInstance().GetCommissioningWindowManager().OpenBasicCommissioningWindow(),
                                  CHIP_NO_ERROR); });
}

FwSystemOptions lan_options() {
    // The hook runs before the firmware boots, so the access point is already on the air and the
    // station starts with the MAC from which the tests derive its address.
    FwSystemOptions options;
    options.before_boot = [] {
        nwp_air_set_all(open_air());
        nwp_set_mac(kStationMac);
    };
    return options;
}

// PBKDFParamRequest to Pake3; the keys in the commissioner. Returns the device's PASE session id.
// `between` runs once the PBKDFParamResponse is in, before Pake1 goes out.
void run_pase(Commissioner& c, const MatterProvisioning& items, uint32_t passcode, bool* established,
              const std::function<void(const Message& response)>& between = {}) {
    *established = false;
    // A fixed value is enough here, since the test needs only to see it echoed in the response.
    Bytes initiator_random(32, 0xA5);
    Bytes request = tlv_struct([&](TLV::TLVWriter& w) {
        // The fields are the initiator's random, its session id, the passcode id and whether it
        // already has the PBKDF parameters. False in the last makes the node include iterations
        // and salt in its answer, which are compared below.
        w.Put(TLV::ContextTag(1), ByteSpan(initiator_random.data(), initiator_random.size()));
        w.Put(TLV::ContextTag(2), c.session_id);
        w.Put(TLV::ContextTag(3), uint16_t(0));
        w.PutBoolean(TLV::ContextTag(4), false);
    });
    c.send(false, 0x20, 0, request);
    Message m;
    ASSERT_TRUE(c.receive(&m));
    ASSERT_TRUE(is(m, 0x21)) << int(m.payload.messageType);
    // The response acknowledges the request on the same exchange.
    ASSERT_TRUE(m.payload.ackMessageCounter.HasValue());
    EXPECT_EQ(m.payload.exchangeId, c.exchange);
    // The node replies on the commissioner's exchange, so its messages must not carry the
    // initiator flag.
    EXPECT_FALSE(m.payload.IsInitiator());
    ASSERT_TRUE(m.packet.destinationNodeId.HasValue());
    EXPECT_EQ(m.packet.destinationNodeId.Value(), kEphemeralNode);
    Fields response, pbkdf;
    // The same body is read twice: once for the outer fields, once inside member 4, where the
    // PBKDF parameters are.
    ASSERT_TRUE(read_fields(m.body, &response));
    ASSERT_TRUE(read_fields(m.body, &pbkdf, 4));
    EXPECT_EQ(response.octet(1), initiator_random);
    EXPECT_EQ(response.octet(2).size(), 32u);
    c.device_session = uint16_t(response.number(3));
    // Session id 0 marks unsecured messages, so the node may not choose it for a secured session.
    EXPECT_NE(c.device_session, 0);
    EXPECT_EQ(pbkdf.number(1), items.iterations);
    EXPECT_EQ(pbkdf.octet(2), items.salt);
    if(between) between(m);

    // Both sides hash this prefix and the exact bytes of request and response into the handshake.
    // A response altered on the way would give the two sides different keys, so the bytes are kept
    // as sent and received and not encoded anew.
    std::string prefix = "CHIP PAKE V1 Commissioning";
    Bytes context_input(prefix.begin(), prefix.end());
    context_input.insert(context_input.end(), request.begin(), request.end());
    context_input.insert(context_input.end(), m.body.begin(), m.body.end());
    Spake2pProver prover;
    ASSERT_TRUE(prover.begin(openssl_sha256(context_input), passcode, items.salt, items.iterations));
    Bytes X = prover.share();
    uint32_t ack = m.packet.messageCounter;
    // Pake1 carries the commissioner's share and acknowledges the response in the same message, so
    // no separate acknowledgement is needed.
    c.send(false, 0x22, 0, tlv_struct([&](TLV::TLVWriter& w) { w.Put(TLV::ContextTag(1), ByteSpan(X.data(), X.size())); }),
           &ack);
    ASSERT_TRUE(c.receive(&m));
    ASSERT_TRUE(is(m, 0x23)) << int(m.payload.messageType);
    Fields pake2;
    ASSERT_TRUE(read_fields(m.body, &pake2));
    Bytes cA, ke;
    // Pake2 brings the node's share and its confirmation value. With a wrong passcode that
    // confirmation does not verify and `finish` fails; a confirmation of zeros is then sent, so
    // that the node gets to refuse Pake3 itself.
    if(!prover.finish(pake2.octet(1), pake2.octet(2), &cA, &ke)) {
        cA.assign(32, 0);
    }
    ack = m.packet.messageCounter;
    c.send(false, 0x24, 0, tlv_struct([&](TLV::TLVWriter& w) { w.Put(TLV::ContextTag(1), ByteSpan(cA.data(), cA.size())); }),
           &ack);
    ASSERT_TRUE(c.receive(&m));
    ASSERT_TRUE(is(m, 0x40)) << int(m.payload.messageType);
    // A status report is at least 8 bytes: a general code of two, a protocol id of four and a
    // protocol code of two, low byte first. Hence the codes at offsets 0 and 6.
    ASSERT_GE(m.body.size(), 8u);
    const uint16_t general = uint16_t(m.body[0] | m.body[1] << 8);
    const uint16_t code = uint16_t(m.body[6] | m.body[7] << 8);
    // The status report needs its ack.
    EXPECT_TRUE(m.payload.NeedsAck());
    ack = m.packet.messageCounter;
    // The acknowledgement is itself not reliable, otherwise two sides could acknowledge each other
    // without end. Without it the node would send the report again.
    c.send(false, 0x10, 0, {}, &ack, false);
    // On a refusal the function leaves `*established` false and the keys as they were, and checks
    // that the node reported a failure.
    if(general != 0) {
        EXPECT_EQ(general, 1);
        EXPECT_EQ(code, 2);
        return;
    }
    EXPECT_EQ(code, 0);
    std::string info = "SessionKeys";
    // PASE derives its keys with an empty salt. Of the 48 bytes the first 16 are for messages from
    // the commissioner and the next 16 for those from the node; the remaining 16 are not needed
    // here.
    Bytes keys = openssl_hkdf(ke, {}, Bytes(info.begin(), info.end()), 48);
    c.i2r.assign(keys.begin(), keys.begin() + 16);
    c.r2i.assign(keys.begin() + 16, keys.begin() + 32);
    *established = true;
}

TEST(MatterNetwork, PaseOverLwipThenASecuredExchangeWithAcksAndDuplicates) {
    MatterSystem system;
    system.provision();
    FwSystemResult result = system.run(
        [&](MatterHost& host) {
            bring_up(host);
            Commissioner c;
            bool established = false;
            run_pase(c, system.provisioning(), system.provisioning().passcode, &established);
            ASSERT_TRUE(established);
            host.on_matter([] {
                Server& server = Server::GetInstance();
                // The handshake alone, with no command sent yet, must leave one session, an armed
                // fail-safe and the commissioning window aware of the PASE session.
                EXPECT_EQ(server.GetSecureSessionManager().ActiveSessionCount(), 1u);
                EXPECT_TRUE(server.GetFailSafeContext().IsFailSafeArmed());
                EXPECT_TRUE(server.GetCommissioningWindowManager().HasPASESession());
            });

            // A reliable message on the secured session (a protocol the node does not serve) is
            // acknowledged by an encrypted standalone ack that the commissioner's keys open.
            c.exchange = 0x2B2B;
            // The frame is built once and kept, because the steps below need the very same bytes
            // again. {0x15, 0x18} is an empty TLV structure.
            uint32_t sent = 0;
            Bytes secured = c.frame(true, 0x01, 0x0002, {0x15, 0x18}, nullptr, true, &sent);
            c.send_raw(secured);
            Message m;
            // `acks` is true because the awaited message is itself a standalone acknowledgement,
            // which `receive` would otherwise pass over.
            ASSERT_TRUE(c.receive(&m, 5000, true));
            EXPECT_FALSE(m.packet.IsUnsecured());
            EXPECT_EQ(m.packet.sessionId, c.session_id);
            EXPECT_TRUE(is(m, 0x10));
            ASSERT_TRUE(m.payload.ackMessageCounter.HasValue());
            EXPECT_EQ(m.payload.ackMessageCounter.Value(), sent);
            EXPECT_EQ(m.payload.exchangeId, 0x2B2B);
            // The same message again is a duplicate: acknowledged again, handled no more.
            c.send_raw(secured);
            // The second acknowledgement names the same counter. The sender of a repeated message
            // may have missed the first one and has to get another.
            ASSERT_TRUE(c.receive(&m, 5000, true));
            EXPECT_TRUE(is(m, 0x10));
            EXPECT_EQ(m.payload.ackMessageCounter.Value(), sent);
            // A changed byte fails authentication: no answer.
            Bytes forged = secured;
            // The last byte belongs to the tag, so the header and the encrypted text are still the
            // original ones.
            forged[forged.size() - 1] ^= 1;
            c.send_raw(forged);
            EXPECT_FALSE(c.receive(&m, 1000, true));
            host.on_matter([] {
                const auto& counters = Server::GetInstance().GetNetworkServer().GetSessionLayer().GetCounters();
                // The forged message repeats an old counter too, yet it is counted as an
                // authentication failure and not as a second duplicate.
                EXPECT_EQ(counters.duplicates, 1u);
                EXPECT_EQ(counters.authenticationFailures, 1u);
            });
        },
        lan_options());
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_NE(result.log.find("PASE session"), std::string::npos);
}

TEST(MatterNetwork, WrongPasscodeIsRefusedAndTheWindowStaysOpen) {
    MatterSystem system;
    system.provision();
    FwSystemResult result = system.run(
        [&](MatterHost& host) {
            bring_up(host);
            Commissioner c;
            // Starts as true so that the expectation below proves `run_pase` reported the failure.
            bool established = true;
            run_pase(c, system.provisioning(), system.provisioning().passcode + 1, &established);
            EXPECT_FALSE(established);
            host.on_matter([] {
                Server& server = Server::GetInstance();
                // The failed attempt must leave no session behind and must not use up the window.
                EXPECT_EQ(server.GetSecureSessionManager().ActiveSessionCount(), 0u);
                EXPECT_TRUE(server.GetCommissioningWindowManager().IsPASEAllowed());
            });
            // The right passcode afterwards succeeds.
            c.exchange++;
            // The same commissioner tries again on a new exchange, with its message counter
            // running on from the failed attempt.
            run_pase(c, system.provisioning(), system.provisioning().passcode, &established);
            EXPECT_TRUE(established);
        },
        lan_options());
    ASSERT_FALSE(result.crashed) << result.log;
}

// A reliable message that is not acknowledged comes again, the same bytes, after the back-off.
TEST(MatterNetwork, UnacknowledgedMessagesAreRetransmitted) {
    MatterSystem system;
    system.provision();
    FwSystemResult result = system.run(
        [&](MatterHost& host) {
            bring_up(host);
            Commissioner c;
            Bytes request = tlv_struct([&](TLV::TLVWriter& w) {
                // The local array may end with the lambda, since `Put` copies the bytes into the
                // writer's buffer.
                Bytes random(32, 1);
                w.Put(TLV::ContextTag(1), ByteSpan(random.data(), random.size()));
                w.Put(TLV::ContextTag(2), c.session_id);
                w.Put(TLV::ContextTag(3), uint16_t(0));
                w.PutBoolean(TLV::ContextTag(4), false);
            });
            // The handshake stops after this request: the node's response is left unacknowledged
            // on purpose to set off its retransmission.
            c.send(false, 0x20, 0, request);
            Message first, again;
            ASSERT_TRUE(c.receive(&first));
            const uint32_t t0 = hk_tick_count();
            ASSERT_TRUE(c.receive(&again, 2000));
            const uint32_t waited = hk_tick_count() - t0;
            // Equal bytes include the message counter, which is what lets a receiver recognise the
            // repetition.
            EXPECT_EQ(again.raw, first.raw);
            // 300 ms × 1.1, up to 25 % more.
            EXPECT_GE(waited, 320u);
            // The computed range is 330 to 412 ms. The limits are a little wider because both
            // times are taken by a receiver that polls in ticks.
            EXPECT_LE(waited, 420u);
            uint32_t ack = first.packet.messageCounter;
            c.send(false, 0x10, 0, {}, &ack, false);
            // Once acknowledged, the response must not come a third time. Three seconds are well
            // beyond the first back-off, and `acks` is true so that any message at all would fail
            // the check.
            EXPECT_FALSE(c.receive(&again, 3000, true));
        },
        lan_options());
    ASSERT_FALSE(result.crashed) << result.log;
}

}  // namespace

namespace {

// One attribute report of a ReportData message: its path, and its value (as TLV, tag 2) or
// its status.
struct AttributeReport {
    // `has_status` tells the two kinds apart: when it is set `value` is empty, and otherwise
    // `status` keeps its 0. The value is stored under an anonymous tag so that it can be read
    // later as a document of its own.
    uint16_t endpoint = 0;
    uint32_t cluster = 0, attribute = 0;
    bool has_status = false;
    uint8_t status = 0;
    Bytes value;  // the element as TLV, anonymous
};

struct Report {
    // `more` announces further chunks on the same exchange. `suppress` says that the node expects
    // no status response to this one.
    bool has_subscription = false;
    uint32_t subscription = 0;
    bool more = false, suppress = false;
    std::vector<AttributeReport> attributes;
};

bool read_path(TLV::TLVReader& reader, AttributeReport* out) {
    // Endpoint, cluster and attribute have tags 2, 3 and 4. Unknown tags are skipped, and leaving
    // the list puts the caller's reader back among the path's siblings.
    TLV::TLVType list;
    if(reader.EnterContainer(list) != CHIP_NO_ERROR) return false;
    while(reader.Next() == CHIP_NO_ERROR) {
        if(reader.GetTag() == TLV::ContextTag(2)) reader.Get(out->endpoint);
        if(reader.GetTag() == TLV::ContextTag(3)) reader.Get(out->cluster);
        if(reader.GetTag() == TLV::ContextTag(4)) reader.Get(out->attribute);
    }
    return reader.ExitContainer(list) == CHIP_NO_ERROR;
}

bool parse_report(const Bytes& body, Report* report) {
    // Walks the message in one pass: top-level fields, then the array of reports, then the single
    // member of each report. Every container entered is left again in reverse order, because the
    // loops above continue from the reader's position.
    TLV::TLVReader reader;
    reader.Init(body.data(), body.size());
    TLV::TLVType outer, array, ib, inner;
    if(reader.Next() != CHIP_NO_ERROR || reader.EnterContainer(outer) != CHIP_NO_ERROR) return false;
    while(reader.Next() == CHIP_NO_ERROR) {
        if(reader.GetTag() == TLV::ContextTag(0)) {
            report->has_subscription = reader.Get(report->subscription) == CHIP_NO_ERROR;
        } else if(reader.GetTag() == TLV::ContextTag(3)) {
            reader.Get(report->more);
        } else if(reader.GetTag() == TLV::ContextTag(4)) {
            reader.Get(report->suppress);
        } else if(reader.GetTag() == TLV::ContextTag(1)) {
            if(reader.EnterContainer(array) != CHIP_NO_ERROR) return false;
            while(reader.Next() == CHIP_NO_ERROR) {
                AttributeReport a;
                if(reader.EnterContainer(ib) != CHIP_NO_ERROR || reader.Next() != CHIP_NO_ERROR) return false;
                // Each array element holds either a data member (tag 1) or a status member (tag
                // 0). The tags inside mean different things in the two, hence `is_data` in every
                // branch below.
                const bool is_data = reader.GetTag() == TLV::ContextTag(1);
                if(reader.EnterContainer(inner) != CHIP_NO_ERROR) return false;
                while(reader.Next() == CHIP_NO_ERROR) {
                    if(is_data && reader.GetTag() == TLV::ContextTag(1)) {
                        if(!read_path(reader, &a)) return false;
                    } else if(is_data && reader.GetTag() == TLV::ContextTag(2)) {
                        Bytes out(1024);
                        TLV::TLVWriter w;
                        w.Init(out.data(), out.size());
                        // Copying the element keeps any type of value, lists and structures
                        // included, and replaces its tag by the anonymous one. A value beyond the
                        // 1024 bytes makes the parse fail.
                        if(w.CopyElement(TLV::AnonymousTag(), reader) != CHIP_NO_ERROR) return false;
                        out.resize(w.GetLengthWritten());
                        a.value = out;
                    } else if(!is_data && reader.GetTag() == TLV::ContextTag(0)) {
                        if(!read_path(reader, &a)) return false;
                    } else if(!is_data && reader.GetTag() == TLV::ContextTag(1)) {
                        TLV::TLVType status;
                        reader.EnterContainer(status);
                        // The status member contains a structure of its own, whose first field is
                        // the interaction model status code.
                        if(reader.Next(TLV::ContextTag(0)) == CHIP_NO_ERROR) reader.Get(a.status);
                        reader.ExitContainer(status);
                        a.has_status = true;
                    }
                }
                reader.ExitContainer(inner);
                reader.ExitContainer(ib);
                report->attributes.push_back(a);
            }
            reader.ExitContainer(array);
        }
    }
    return true;
}

uint64_t value_uint(const Bytes& tlv) {
    TLV::TLVReader reader;
    reader.Init(tlv.data(), tlv.size());
    // An unreadable value comes back as the largest number, so that it cannot be taken for a real
    // 0.
    uint64_t v = ~0ull;
    if(reader.Next() == CHIP_NO_ERROR) reader.Get(v);
    return v;
}

int value_bool(const Bytes& tlv) {
    TLV::TLVReader reader;
    reader.Init(tlv.data(), tlv.size());
    bool v = false;
    // -1 separates a value that is missing or not a boolean from a genuine false.
    if(reader.Next() != CHIP_NO_ERROR || reader.Get(v) != CHIP_NO_ERROR) return -1;
    return v ? 1 : 0;
}

std::string value_string(const Bytes& tlv) {
    TLV::TLVReader reader;
    reader.Init(tlv.data(), tlv.size());
    CharSpan v;
    if(reader.Next() != CHIP_NO_ERROR || reader.Get(v) != CHIP_NO_ERROR) return "<none>";
    return std::string(v.data(), v.size());
}

struct PathSpec {
    // -1 leaves the field out of the path, which makes it a wildcard. The 64-bit types hold any
    // 32-bit cluster or attribute id beside that marker.
    int endpoint = -1;
    int64_t cluster = -1, attribute = -1;
};

void put_path_tagged(TLV::TLVWriter& w, TLV::Tag tag, const PathSpec& p) {
    TLV::TLVType list;
    // The tag is a parameter because paths stand anonymously in the array of a read or subscribe
    // request, but under tag 1 inside a write.
    w.StartContainer(tag, TLV::kTLVType_List, list);
    if(p.endpoint >= 0) w.Put(TLV::ContextTag(2), uint16_t(p.endpoint));
    if(p.cluster >= 0) w.Put(TLV::ContextTag(3), uint32_t(p.cluster));
    if(p.attribute >= 0) w.Put(TLV::ContextTag(4), uint32_t(p.attribute));
    w.EndContainer(list);
}

void put_path(TLV::TLVWriter& w, const PathSpec& p) {
    put_path_tagged(w, TLV::AnonymousTag(), p);
}

std::string tohex_bytes(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for(uint8_t x : b) {
        out += digits[x >> 4];
        out += digits[x & 15];
    }
    return out;
}

Bytes read_request(const std::vector<PathSpec>& paths) {
    // Tag 0 is the list of paths and tag 3 the fabric filter, which is off. Tag 0xFF is the
    // interaction model revision that each request here ends with.
    return tlv_struct([&](TLV::TLVWriter& w) {
        TLV::TLVType array;
        w.StartContainer(TLV::ContextTag(0), TLV::kTLVType_Array, array);
        for(const PathSpec& p : paths) put_path(w, p);
        w.EndContainer(array);
        w.PutBoolean(TLV::ContextTag(3), false);
        w.Put(TLV::ContextTag(0xFF), uint8_t(11));
    });
}

Bytes status_response(uint8_t status) {
    // Status 0 in answer to a report means success and lets the node go on: to the next chunk of a
    // read, or to the SubscribeResponse.
    return tlv_struct([&](TLV::TLVWriter& w) {
        w.Put(TLV::ContextTag(0), status);
        w.Put(TLV::ContextTag(0xFF), uint8_t(11));
    });
}

// A read on a new exchange: every chunk, each answered with a status response (the last acked).
std::vector<Report> read(Commissioner& c, const std::vector<PathSpec>& paths) {
    std::vector<Report> chunks;
    // Each interaction has an exchange of its own, and all chunks of the read arrive on it.
    c.exchange++;
    c.send(true, 0x02, 1, read_request(paths));
    for(;;) {
        Message m;
        // A missing or unexpected message is recorded as a failure and ends the loop, so the
        // caller gets the chunks collected so far and the test does not hang.
        if(!c.receive(&m)) {
            ADD_FAILURE() << "no report";
            break;
        }
        if(!is_im(m, 0x05)) {
            ADD_FAILURE() << "not a report: " << int(m.payload.messageType);
            break;
        }
        Report r;
        EXPECT_TRUE(parse_report(m.body, &r));
        chunks.push_back(r);
        uint32_t ack = m.packet.messageCounter;
        // The last chunk suppresses the response, so a bare acknowledgement closes the read. The
        // earlier ones need the status response, which carries the acknowledgement along.
        if(!r.more) {
            EXPECT_TRUE(r.suppress);
            c.send(true, 0x10, 0, {}, &ack, false);
            break;
        }
        c.send(true, 0x01, 1, status_response(0), &ack);
    }
    return chunks;
}

}  // namespace

namespace {

using namespace hostlink::matter;

TEST(MatterNetwork, ReadsWildcardsInChunksInvokesWritesAndSubscribes) {
    MatterSystem system;
    system.provision();
    FwSystemResult result = system.run(
        [&](MatterHost& host) {
            bring_up(host);
            Commissioner c;
            bool established = false;
            run_pase(c, system.provisioning(), system.provisioning().passcode, &established);
            ASSERT_TRUE(established);

            // Basic Information with a wildcard attribute: the provisioned identity.
            std::vector<Report> basic = read(c, {{0, 0x28, -1}});
            // The attributes of this cluster are expected to fit in one message, unlike those of
            // the whole node further down.
            ASSERT_EQ(basic.size(), 1u);
            std::map<uint32_t, Bytes> values;
            for(const AttributeReport& a : basic[0].attributes) {
                EXPECT_EQ(a.endpoint, 0);
                EXPECT_EQ(a.cluster, 0x28u);
                EXPECT_FALSE(a.has_status);
                values[a.attribute] = a.value;
            }
            // Attribute ids of the cluster: 1 is the vendor name, 2 the vendor id, 3 the product
            // name and 4 the product id.
            EXPECT_EQ(value_uint(values[2]), system.provisioning().vendor_id);
            EXPECT_EQ(value_uint(values[4]), system.provisioning().product_id);
            EXPECT_EQ(value_string(values[1]), system.provisioning().vendor_name);
            EXPECT_EQ(value_string(values[3]), system.provisioning().product_name);
            EXPECT_TRUE(values.count(0xFFFB));  // the attribute list

            // Everything: several chunks, each attribute exactly once.
            std::vector<Report> all = read(c, {{}});
            // The empty path leaves out endpoint, cluster and attribute, so it selects the whole
            // node, and that does not fit into one message.
            EXPECT_GT(all.size(), 1u);
            // The set drops repetitions while `total` counts every report. Equal sizes mean that
            // no attribute was sent twice, for example at the border between two chunks.
            std::set<std::tuple<uint16_t, uint32_t, uint32_t>> seen;
            size_t total = 0;
            for(const Report& r : all) {
                for(const AttributeReport& a : r.attributes) {
                    // Attributes that a wildcard cannot read are to be left out silently. A status
                    // is the answer to a concrete path, as in the next read.
                    EXPECT_FALSE(a.has_status);
                    seen.insert({a.endpoint, a.cluster, a.attribute});
                    total++;
                }
            }
            EXPECT_EQ(seen.size(), total);
            EXPECT_TRUE(seen.count({1, 6, 0}));       // On/Off
            EXPECT_TRUE(seen.count({0, 0x3E, 0}));    // operational credentials: NOCs
            EXPECT_TRUE(seen.count({0, 0x1D, 0}));    // descriptor: device types

            // Concrete paths that do not exist report why.
            std::vector<Report> missing = read(c, {{1, 0x0300, 0}, {7, 6, 0}, {1, 6, 0x7777}});
            ASSERT_EQ(missing.size(), 1u);
            // The results come in the order of the requested paths, which is what ties each index
            // below to its error.
            ASSERT_EQ(missing[0].attributes.size(), 3u);
            EXPECT_EQ(missing[0].attributes[0].status, 0xC3);  // unsupported cluster
            EXPECT_EQ(missing[0].attributes[1].status, 0x7F);  // unsupported endpoint
            EXPECT_EQ(missing[0].attributes[2].status, 0x86);  // unsupported attribute

            // Subscribe to On/Off: the priming report, then the subscribe response.
            c.exchange++;
            // The SubscribeResponse has to arrive on this same exchange, so the id is kept for the
            // comparison.
            const uint16_t subscribe_exchange = c.exchange;
            // Tag 0 false drops earlier subscriptions, tags 1 and 2 are the shortest and longest
            // interval in seconds (0 and 60), tag 3 holds the paths and tag 7 is the fabric
            // filter. A shortest interval of 0 lets a change be reported at once.
            c.send(true, 0x03, 1, tlv_struct([&](TLV::TLVWriter& w) {
                       w.PutBoolean(TLV::ContextTag(0), false);
                       w.Put(TLV::ContextTag(1), uint16_t(0));
                       w.Put(TLV::ContextTag(2), uint16_t(60));
                       TLV::TLVType array;
                       w.StartContainer(TLV::ContextTag(3), TLV::kTLVType_Array, array);
                       put_path(w, {1, 6, 0});
                       w.EndContainer(array);
                       w.PutBoolean(TLV::ContextTag(7), false);
                       w.Put(TLV::ContextTag(0xFF), uint8_t(11));
                   }));
            Message m;
            ASSERT_TRUE(c.receive(&m));
            ASSERT_TRUE(is_im(m, 0x05));
            Report priming;
            ASSERT_TRUE(parse_report(m.body, &priming));
            ASSERT_TRUE(priming.has_subscription);
            ASSERT_EQ(priming.attributes.size(), 1u);
            // The light starts switched off, so the toggle below has a known result.
            EXPECT_EQ(value_bool(priming.attributes[0].value), 0);
            uint32_t ack = m.packet.messageCounter;
            // The node completes the subscription only after the priming report has been accepted
            // with a success status.
            c.send(true, 0x01, 1, status_response(0), &ack);
            ASSERT_TRUE(c.receive(&m));
            ASSERT_TRUE(is_im(m, 0x04));
            EXPECT_EQ(m.payload.exchangeId, subscribe_exchange);
            Fields subscribed;
            ASSERT_TRUE(read_fields(m.body, &subscribed));
            // The response must name the subscription id already given in the priming report; tag
            // 2 is the longest interval the node settled on.
            EXPECT_EQ(subscribed.number(0), priming.subscription);
            EXPECT_EQ(subscribed.number(2), 60u);
            ack = m.packet.messageCounter;
            c.send(true, 0x10, 0, {}, &ack, false);

            // Toggle from the controller: the host hears of it, the subscription reports it.
            c.exchange++;
            // The request holds one command: endpoint 1, cluster 6 (On/Off), command 2 (Toggle).
            // Toggle has no arguments, yet the structure for them is written, empty, under tag 1.
            c.send(true, 0x08, 1, tlv_struct([&](TLV::TLVWriter& w) {
                       w.PutBoolean(TLV::ContextTag(0), false);
                       w.PutBoolean(TLV::ContextTag(1), false);
                       TLV::TLVType array, command, path, fields;
                       w.StartContainer(TLV::ContextTag(2), TLV::kTLVType_Array, array);
                       w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, command);
                       w.StartContainer(TLV::ContextTag(0), TLV::kTLVType_List, path);
                       w.Put(TLV::ContextTag(0), uint16_t(1));
                       w.Put(TLV::ContextTag(1), uint32_t(6));
                       w.Put(TLV::ContextTag(2), uint32_t(2));
                       w.EndContainer(path);
                       w.StartContainer(TLV::ContextTag(1), TLV::kTLVType_Structure, fields);
                       w.EndContainer(fields);
                       w.EndContainer(command);
                       w.EndContainer(array);
                       w.Put(TLV::ContextTag(0xFF), uint8_t(11));
                   }));
            // The answer to the invoke and the subscription's report travel on different exchanges
            // and may arrive in either order, so the loop accepts both and stops when it has seen
            // each.
            bool invoked = false, reported = false;
            for(int i = 0; i < 4 && !(invoked && reported); i++) {
                ASSERT_TRUE(c.receive(&m));
                ack = m.packet.messageCounter;
                if(is_im(m, 0x09)) {
                    // InvokeResponses (1): one status IB (1) with status Success.
                    EXPECT_NE(tohex_bytes(m.body).find("3501"), std::string::npos);
                    invoked = true;
                    c.send(true, 0x10, 0, {}, &ack, false);
                } else if(is_im(m, 0x05)) {
                    Report change;
                    ASSERT_TRUE(parse_report(m.body, &change));
                    EXPECT_EQ(change.subscription, priming.subscription);
                    ASSERT_EQ(change.attributes.size(), 1u);
                    EXPECT_EQ(value_bool(change.attributes[0].value), 1);
                    // The node opens a new exchange for a later report, so here it is the
                    // initiator. The priming report came on the commissioner's exchange.
                    EXPECT_TRUE(m.payload.IsInitiator());
                    reported = true;
                    // The reply belongs to the node's exchange. Its id is put in place for this
                    // one frame and the commissioner's own is restored after it, so that later
                    // increments go on from there.
                    const uint16_t mine = c.exchange;
                    c.exchange = m.payload.exchangeId;
                    PayloadHeader reply;
                    c.send_raw(c.frame_response(0x01, 1, status_response(0), ack));
                    c.exchange = mine;
                }
            }
            EXPECT_TRUE(invoked);
            EXPECT_TRUE(reported);
            // (Commissioning progress frames from PASE come first.)
            Event event;
            // `next_of` takes the next SwitchState and passes over other types, where `expect`
            // would fail on them.
            ASSERT_TRUE(host.matter->next_of(FrameSwitchState, &event, 5000));
            EXPECT_EQ(event.value, SwitchOn);

            // The host switches off: the subscription sees it.
            host.send(make_switch_state(false));
            // The host gets its own change echoed, and the subscriber gets a report of it: one
            // change reaches both sides whichever of them made it.
            ASSERT_TRUE(host.matter->next_of(FrameSwitchState, &event, 5000));
            EXPECT_EQ(event.value, SwitchOff);
            ASSERT_TRUE(c.receive(&m));
            ASSERT_TRUE(is_im(m, 0x05));
            Report off;
            ASSERT_TRUE(parse_report(m.body, &off));
            ASSERT_EQ(off.attributes.size(), 1u);
            EXPECT_EQ(value_bool(off.attributes[0].value), 0);
            ack = m.packet.messageCounter;
            {
                // This report arrives on yet another exchange of the node. It is answered the same
                // way, otherwise the node would send it again and disturb the steps that follow.
                const uint16_t mine = c.exchange;
                c.exchange = m.payload.exchangeId;
                c.send_raw(c.frame_response(0x01, 1, status_response(0), ack));
                c.exchange = mine;
            }

            // Write StartUpOnOff (1 = on), then read it back.
            c.exchange++;
            // Tag 2 is the list of writes, each with its path under tag 1 and the new value under
            // tag 2. Attribute 0x4003 of On/Off is StartUpOnOff.
            c.send(true, 0x06, 1, tlv_struct([&](TLV::TLVWriter& w) {
                       w.PutBoolean(TLV::ContextTag(0), false);
                       TLV::TLVType array, data;
                       w.StartContainer(TLV::ContextTag(2), TLV::kTLVType_Array, array);
                       w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, data);
                       put_path_tagged(w, TLV::ContextTag(1), {1, 6, 0x4003});
                       w.Put(TLV::ContextTag(2), uint8_t(1));
                       w.EndContainer(data);
                       w.EndContainer(array);
                       w.Put(TLV::ContextTag(0xFF), uint8_t(11));
                   }));
            ASSERT_TRUE(c.receive(&m));
            ASSERT_TRUE(is_im(m, 0x07));
            ack = m.packet.messageCounter;
            c.send(true, 0x10, 0, {}, &ack, false);
            std::vector<Report> startup = read(c, {{1, 6, 0x4003}});
            ASSERT_EQ(startup.size(), 1u);
            ASSERT_EQ(startup[0].attributes.size(), 1u);
            // Reading the value back shows the effect of the write, since the content of the
            // WriteResponse is not looked at above.
            EXPECT_EQ(value_uint(startup[0].attributes[0].value), 1u);
            host.on_matter([] {
                // The reads, the invoke and the write in between must leave the one subscription
                // in place.
                EXPECT_EQ(Server::GetInstance().GetNetworkServer().GetInteractionModel().ActiveSubscriptionCount(), 1u);
            });
        },
        lan_options());
    ASSERT_FALSE(result.crashed) << result.log;
}

}  // namespace

namespace {

namespace OC = chip::app::Clusters::OperationalCredentials;
namespace GC = chip::app::Clusters::GeneralCommissioning;

// One invoke's answer: a response (command id and fields) or a status.
struct InvokeResult {
    // `ok` says that an answer was received and parsed, not that the command succeeded. Success
    // shows in `status`, or in the code inside `fields`; a status of 0xFF means that the answer
    // held none.
    bool ok = false;
    bool has_response = false;
    uint32_t command = 0;
    uint8_t status = 0xFF;
    Bytes fields;
};

template <typename Request>
InvokeResult invoke(Commissioner& c, uint32_t cluster, const Request& request, uint16_t endpoint = 0) {
    InvokeResult result;
    // Sends one command with its arguments, acknowledges the answer and unpacks it. Cluster and
    // arguments come from the generated request type, so the same function serves every command in
    // these tests.
    c.exchange++;
    c.send(true, 0x08, 1, tlv_struct([&](TLV::TLVWriter& w) {
               w.PutBoolean(TLV::ContextTag(0), false);
               w.PutBoolean(TLV::ContextTag(1), false);
               TLV::TLVType array, command, path;
               w.StartContainer(TLV::ContextTag(2), TLV::kTLVType_Array, array);
               w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, command);
               w.StartContainer(TLV::ContextTag(0), TLV::kTLVType_List, path);
               w.Put(TLV::ContextTag(0), endpoint);
               w.Put(TLV::ContextTag(1), cluster);
               w.Put(TLV::ContextTag(2), uint32_t(Request::GetCommandId()));
               w.EndContainer(path);
               // The generated type encodes its own arguments as the structure under tag 1.
               EXPECT_EQ(request.Encode(w, TLV::ContextTag(1)), CHIP_NO_ERROR);
               w.EndContainer(command);
               w.EndContainer(array);
               w.Put(TLV::ContextTag(0xFF), uint8_t(11));
           }));
    Message m;
    // A timeout or a message of another kind returns the result with `ok` still false.
    if(!c.receive(&m) || !is_im(m, 0x09)) return result;
    uint32_t ack = m.packet.messageCounter;
    c.send(true, 0x10, 0, {}, &ack, false);
    // InvokeResponses (1) [ InvokeResponseIB { command (0) { path (0), fields (1) } | status (1) { path, status (1) } } ]
    TLV::TLVReader r;
    r.Init(m.body.data(), m.body.size());
    TLV::TLVType outer, array, ib, inner;
    if(r.Next() != CHIP_NO_ERROR || r.EnterContainer(outer) != CHIP_NO_ERROR) return result;
    while(r.Next() == CHIP_NO_ERROR) {
        // Other top-level fields are passed over until the list of responses.
        if(r.GetTag() != TLV::ContextTag(1)) continue;
        r.EnterContainer(array);
        if(r.Next() != CHIP_NO_ERROR) return result;
        r.EnterContainer(ib);
        if(r.Next() != CHIP_NO_ERROR) return result;
        // Tag 0 marks a response command with data, tag 1 a bare status. In both the inner tag 0
        // is the path, while the inner tag 1 holds arguments in the first and a status in the
        // second.
        result.has_response = r.GetTag() == TLV::ContextTag(0);
        r.EnterContainer(inner);
        while(r.Next() == CHIP_NO_ERROR) {
            if(r.GetTag() == TLV::ContextTag(0)) {
                TLV::TLVType path;
                r.EnterContainer(path);
                while(r.Next() == CHIP_NO_ERROR)
                    if(r.GetTag() == TLV::ContextTag(2)) r.Get(result.command);
                r.ExitContainer(path);
            } else if(r.GetTag() == TLV::ContextTag(1) && result.has_response) {
                // The arguments are copied out, since `m` and its buffer end with this call.
                Bytes out(1100);
                TLV::TLVWriter w;
                w.Init(out.data(), out.size());
                w.CopyElement(TLV::AnonymousTag(), r);
                out.resize(w.GetLengthWritten());
                result.fields = out;
            } else if(r.GetTag() == TLV::ContextTag(1)) {
                TLV::TLVType status;
                r.EnterContainer(status);
                if(r.Next(TLV::ContextTag(0)) == CHIP_NO_ERROR) r.Get(result.status);
                r.ExitContainer(status);
            }
        }
        result.ok = true;
        // One command was sent, so the first response is the whole answer.
        break;
    }
    return result;
}

template <typename Decodable>
bool decode_fields(const InvokeResult& result, Decodable& out) {
    // Byte spans in the decoded object point into `result.fields`, so `result` has to stay alive
    // for as long as `out` is used.
    TLV::TLVReader r;
    r.Init(result.fields.data(), result.fields.size());
    return r.Next().IsSuccess() && out.Decode(r).IsSuccess();
}

// OpenSSL's P-256 helpers for the CASE initiator.
struct EcKey {
    // Owns the OpenSSL key and frees it. It is passed by reference throughout, because a copy
    // would free the same key a second time.
    EC_KEY* key = nullptr;
    ~EcKey() { EC_KEY_free(key); }
    Bytes public_point() const {
        // The uncompressed form is the byte 0x04 followed by X and Y of 32 bytes each.
        Bytes out(65);
        EC_POINT_point2oct(EC_KEY_get0_group(key), EC_KEY_get0_public_key(key), POINT_CONVERSION_UNCOMPRESSED, out.data(),
                           out.size(), nullptr);
        return out;
    }
};

void ec_generate(EcKey& k) {
    k.key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
    EC_KEY_generate_key(k.key);
}

void ec_from_private(EcKey& k, const Bytes& scalar) {
    k.key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
    // The public point is the scalar times the curve's generator. OpenSSL's setters copy both
    // values, so the temporaries are freed here.
    BIGNUM* d = BN_bin2bn(scalar.data(), int(scalar.size()), nullptr);
    EC_POINT* q = EC_POINT_new(EC_KEY_get0_group(k.key));
    EC_POINT_mul(EC_KEY_get0_group(k.key), q, d, nullptr, nullptr, nullptr);
    EC_KEY_set_private_key(k.key, d);
    EC_KEY_set_public_key(k.key, q);
    EC_POINT_free(q);
    BN_free(d);
}

Bytes ecdh(const EcKey& mine, const Bytes& peer) {
    const EC_GROUP* group = EC_KEY_get0_group(mine.key);
    EC_POINT* p = EC_POINT_new(group);
    Bytes out(32);
    // The shared secret is the 32-byte X coordinate. A point that does not decode, or one off the
    // curve, gives an empty result, which the caller sees by its size.
    if(EC_POINT_oct2point(group, p, peer.data(), peer.size(), nullptr) != 1 ||
       ECDH_compute_key(out.data(), out.size(), p, mine.key, nullptr) != 32)
        out.clear();
    EC_POINT_free(p);
    return out;
}

Bytes ecdsa_sign_raw(const EcKey& k, const Bytes& message) {
    // The signature is the plain pair r and s, 32 bytes each, instead of OpenSSL's usual DER form.
    // `BN_bn2binpad` fills up with leading zeros, so a short r cannot shift s.
    Bytes digest = openssl_sha256(message);
    ECDSA_SIG* sig = ECDSA_do_sign(digest.data(), int(digest.size()), k.key);
    Bytes out(64);
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), out.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), out.data() + 32, 32);
    ECDSA_SIG_free(sig);
    return out;
}

bool ecdsa_verify_raw(const Bytes& point, const Bytes& message, const Bytes& raw) {
    EcKey k;
    k.key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
    EC_POINT* p = EC_POINT_new(EC_KEY_get0_group(k.key));
    bool ok = EC_POINT_oct2point(EC_KEY_get0_group(k.key), p, point.data(), point.size(), nullptr) == 1 &&
              EC_KEY_set_public_key(k.key, p) == 1;
    EC_POINT_free(p);
    // The temporary point is already free at this return, and the key is freed by its destructor.
    if(!ok || raw.size() != 64) return false;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // `ECDSA_SIG_set0` takes over the two numbers, so freeing `sig` frees them as well.
    ECDSA_SIG_set0(sig, BN_bin2bn(raw.data(), 32, nullptr), BN_bin2bn(raw.data() + 32, 32, nullptr));
    Bytes digest = openssl_sha256(message);
    ok = ECDSA_do_verify(digest.data(), int(digest.size()), sig, k.key) == 1;
    ECDSA_SIG_free(sig);
    return ok;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for(const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes le64(uint64_t v) {
    Bytes out;
    // Low byte first: the fabric id 0xFAB000000000001D becomes 1D 00 00 00 00 00 B0 FA.
    for(int i = 0; i < 8; i++) out.push_back(uint8_t(v >> (8 * i)));
    return out;
}

Bytes tbs(const Bytes& noc, const Bytes& icac, const Bytes& sender, const Bytes& receiver) {
    // What a side signs in CASE: its certificates, then its own ephemeral key, then the other
    // side's. Sigma2 and Sigma3 therefore use the two keys in opposite order, and a signature from
    // one direction does not verify in the other.
    return tlv_struct([&](TLV::TLVWriter& w) {
        w.Put(TLV::ContextTag(1), ByteSpan(noc.data(), noc.size()));
        if(!icac.empty()) w.Put(TLV::ContextTag(2), ByteSpan(icac.data(), icac.size()));
        w.Put(TLV::ContextTag(3), ByteSpan(sender.data(), sender.size()));
        w.Put(TLV::ContextTag(4), ByteSpan(receiver.data(), receiver.size()));
    });
}

// What the administrator holds for the fabric: its authority, its own NOC and key, the IPK.
struct Admin {
    // The administrator's node id, the one given to the device, and the fabric both belong to. The
    // certificates, the destination identifier, the CASE nonces and the mDNS name all build on
    // these values.
    static constexpr uint64_t kNode = 0x000000000000A11CULL;
    static constexpr uint64_t kDevice = 0x00000000DE1CE001ULL;
    static constexpr uint64_t kFabric = 0xFAB000000000001DULL;
    // Made on the Matter thread by `make_admin` and used there again when the device's certificate
    // is issued.
    std::unique_ptr<TestFabricAuthority> authority;
    Bytes rcac, icac, noc, root_public, private_key;
    // The key sent to the device in AddNOC. Neither side uses it directly: `run_case` derives the
    // operational key from it.
    Bytes epoch_key = Bytes(16, 0x1A);
};

// The device's CSR and the certificates for it, made on the Matter thread (the stack's crypto).
void make_admin(MatterHost& host, Admin& admin) {
    host.on_matter([&admin] {
        admin.authority = std::make_unique<TestFabricAuthority>(Admin::kFabric, 1, true);
        admin.rcac = admin.authority->rcac();
        admin.icac = admin.authority->icac();
        // The uncompressed point of 65 bytes is kept whole. Parts of CASE need it in this form,
        // others without the leading byte.
        admin.root_public.assign(admin.authority->root_public_key().ConstBytes(),
                                 admin.authority->root_public_key().ConstBytes() + 65);
        Crypto::P256Keypair key;
        ASSERT_EQ(key.Initialize(Crypto::ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
        admin.noc = admin.authority->issue_noc(Admin::kNode, key.Pubkey());
        Crypto::P256SerializedKeypair serialized;
        ASSERT_EQ(key.Serialize(serialized), CHIP_NO_ERROR);
        // The serialized pair is the public point of 65 bytes followed by the 32-byte private
        // scalar, so bytes 65 to 96 are the scalar that `ec_from_private` expects.
        admin.private_key.assign(serialized.ConstBytes() + 65, serialized.ConstBytes() + 97);
    });
}

// PASE, then the commissioning commands over it; true when AddNOC succeeded.
bool commission_over_pase(MatterHost& host, Commissioner& c, const MatterProvisioning& items, Admin& admin) {
    bool established = false;
    run_pase(c, items, items.passcode, &established);
    // `run_pase` returns nothing, so a failed assertion inside it shows up here through the flag,
    // and no command is sent without keys.
    if(!established) return false;
    GC::Commands::ArmFailSafe::Type arm;
    // The changes made from here on are provisional until CommissioningComplete; the 60 seconds
    // cover the remaining commands and the CASE handshake.
    arm.expiryLengthSeconds = 60;
    InvokeResult armed = invoke(c, GC::Id, arm);
    GC::Commands::ArmFailSafeResponse::DecodableType armResponse;
    EXPECT_TRUE(armed.has_response && decode_fields(armed, armResponse));
    EXPECT_EQ(armResponse.errorCode, GC::CommissioningErrorEnum::kOk);

    Bytes nonce(32, 0x42);
    OC::Commands::CSRRequest::Type csrRequest;
    csrRequest.CSRNonce = ByteSpan(nonce.data(), nonce.size());
    InvokeResult csr = invoke(c, OC::Id, csrRequest);
    OC::Commands::CSRResponse::DecodableType csrResponse;
    if(!csr.has_response || !decode_fields(csr, csrResponse)) return false;
    // The elements are a TLV structure of their own inside the response: tag 1 is the certificate
    // signing request and tag 2 the nonce, which must be the one just sent.
    Bytes elements(csrResponse.NOCSRElements.data(), csrResponse.NOCSRElements.data() + csrResponse.NOCSRElements.size());
    Fields nocsr;
    EXPECT_TRUE(read_fields(elements, &nocsr));
    EXPECT_EQ(nocsr.octet(2), nonce);
    Bytes csr_der = nocsr.octet(1);
    Bytes device_noc;
    host.on_matter([&] {
        Crypto::P256PublicKey nodeKey;
        // Checking the request's signature proves that the device holds the private key, and
        // yields the public key for which its certificate is issued.
        ASSERT_EQ(Crypto::VerifyCertificateSigningRequest(csr_der.data(), csr_der.size(), nodeKey), CHIP_NO_ERROR);
        device_noc = admin.authority->issue_noc(Admin::kDevice, nodeKey);
    });

    // The root goes first, because the node checks the certificate chain of AddNOC against it.
    OC::Commands::AddTrustedRootCertificate::Type root;
    root.rootCACertificate = ByteSpan(admin.rcac.data(), admin.rcac.size());
    InvokeResult rooted = invoke(c, OC::Id, root);
    // This command is answered with a bare status, unlike the others here, which have response
    // commands.
    EXPECT_EQ(rooted.status, 0);
    OC::Commands::AddNOC::Type addNoc;
    addNoc.NOCValue = ByteSpan(device_noc.data(), device_noc.size());
    addNoc.ICACValue.SetValue(ByteSpan(admin.icac.data(), admin.icac.size()));
    addNoc.IPKValue = ByteSpan(admin.epoch_key.data(), admin.epoch_key.size());
    // This subject gets administrative access on the new fabric. It must be the node id in the
    // administrator's own certificate, or the commands over CASE would be refused.
    addNoc.caseAdminSubject = Admin::kNode;
    addNoc.adminVendorId = static_cast<VendorId>(0xFFF1);
    InvokeResult added = invoke(c, OC::Id, addNoc);
    OC::Commands::NOCResponse::DecodableType nocResponse;
    if(!added.has_response || !decode_fields(added, nocResponse)) return false;
    EXPECT_EQ(nocResponse.statusCode, OC::NodeOperationalCertStatusEnum::kOk);
    return nocResponse.statusCode == OC::NodeOperationalCertStatusEnum::kOk;
}

// CASE as the administrator; on success the commissioner's session keys and node ids are the
// CASE session's. `tamper` changes the destination identifier.
bool run_case(MatterHost& host, Commissioner& c, const Admin& admin, bool tamper = false) {
    (void) host;
    // The operational IPK: HKDF of the epoch key with the compressed fabric id as salt.
    Bytes xy(admin.root_public.begin() + 1, admin.root_public.end());
    // The compressed fabric id is derived from the root key without its leading 0x04, salted with
    // the fabric id high byte first. This byte order is the reverse of the one in the destination
    // identifier below.
    Bytes fabric_be;
    for(int i = 7; i >= 0; i--) fabric_be.push_back(uint8_t(Admin::kFabric >> (8 * i)));
    const std::string cf = "CompressedFabric", gk = "GroupKey v1.0";
    Bytes compressed = openssl_hkdf(xy, fabric_be, Bytes(cf.begin(), cf.end()), 8);
    Bytes ipk = openssl_hkdf(admin.epoch_key, compressed, Bytes(gk.begin(), gk.end()), 16);

    EcKey eph;
    ec_generate(eph);
    Bytes eph_pub = eph.public_point();
    Bytes random(32, 0x77);
    // The node recomputes this identifier for its fabrics to find the one that is meant. Both the
    // root key and the operational IPK go into it, so a caller who lacks the IPK cannot address
    // the node.
    Bytes destination = openssl_hmac(ipk, concat({random, admin.root_public, le64(Admin::kFabric), le64(Admin::kDevice)}));
    // One changed bit is enough for the identifier to match no fabric.
    if(tamper) destination[0] ^= 1;
    c.session_id = 0x4444;
    Bytes sigma1 = tlv_struct([&](TLV::TLVWriter& w) {
        w.Put(TLV::ContextTag(1), ByteSpan(random.data(), random.size()));
        w.Put(TLV::ContextTag(2), c.session_id);
        w.Put(TLV::ContextTag(3), ByteSpan(destination.data(), destination.size()));
        w.Put(TLV::ContextTag(4), ByteSpan(eph_pub.data(), eph_pub.size()));
    });
    c.exchange++;
    // The handshake is sent unsecured, with the ephemeral node id, even while a PASE session
    // exists.
    c.send(false, 0x30, 0, sigma1);
    Message m;
    EXPECT_TRUE(c.receive(&m));
    uint32_t ack = m.packet.messageCounter;
    // A status report in place of Sigma2 is a refusal. It is acknowledged and the function returns
    // with keys and node ids untouched, so the earlier session's keys are still there.
    if(is(m, 0x40)) {
        c.send(false, 0x10, 0, {}, &ack, false);
        EXPECT_TRUE(tamper);
        // No shared trust root.
        EXPECT_EQ(m.body.size(), 8u);
        if(m.body.size() >= 8) {
            EXPECT_EQ(m.body[6], 0x01);
        }
        return false;
    }
    EXPECT_TRUE(is(m, 0x31)) << int(m.payload.messageType);
    // The exact bytes are kept, because the keys of Sigma3 and of the session are bound to hashes
    // of the messages so far.
    Bytes sigma2 = m.body;
    Fields s2;
    EXPECT_TRUE(read_fields(sigma2, &s2));
    // Tag 1 is the responder's random, 2 its session id, 3 its ephemeral key and 4 the encrypted
    // part with certificates and signature.
    Bytes responder_random = s2.octet(1), responder_eph = s2.octet(3), encrypted2 = s2.octet(4);
    const uint16_t device_session = uint16_t(s2.number(2));
    Bytes shared = ecdh(eph, responder_eph);
    EXPECT_EQ(shared.size(), 32u);
    const std::string i2 = "Sigma2", i3 = "Sigma3", sk = "SessionKeys";
    const std::string n2 = "NCASE_Sigma2N", n3 = "NCASE_Sigma3N";
    // The salt ties the key to the fabric's IPK, to the responder's random and ephemeral key and
    // to the Sigma1 it answers. A node without the IPK could not produce a Sigma2 that opens with
    // it.
    Bytes s2k = openssl_hkdf(shared, concat({ipk, responder_random, responder_eph, openssl_sha256(sigma1)}),
                             Bytes(i2.begin(), i2.end()), 16);
    if(encrypted2.size() < 16) return false;
    Bytes tag2(encrypted2.end() - 16, encrypted2.end()), cipher2(encrypted2.begin(), encrypted2.end() - 16), tbe2;
    // The nonces are fixed texts of exactly 13 characters. That works because each key here is
    // fresh and encrypts one message.
    EXPECT_TRUE(ccm(false, s2k, Bytes(n2.begin(), n2.end()), {}, cipher2, &tbe2, &tag2));
    Fields t2;
    EXPECT_TRUE(read_fields(tbe2, &t2));
    Bytes device_noc = t2.octet(1), device_icac = t2.octet(2), signature2 = t2.octet(3);
    EXPECT_EQ(t2.octet(4).size(), 16u);  // a resumption id
    EXPECT_EQ(device_icac, admin.icac);
    Bytes device_key;
    host.on_matter([&] {
        Crypto::P256PublicKey key;
        ASSERT_EQ(Credentials::ExtractPublicKeyFromChipCert(ByteSpan(device_noc.data(), device_noc.size()), key),
                  CHIP_NO_ERROR);
        device_key.assign(key.ConstBytes(), key.ConstBytes() + 65);
    });
    // Verifying with the key from the presented certificate shows that the sender holds the
    // matching private key. The responder's ephemeral key comes first here, as it is the signer.
    EXPECT_TRUE(ecdsa_verify_raw(device_key, tbs(device_noc, device_icac, responder_eph, eph_pub), signature2));

    EcKey admin_key;
    ec_from_private(admin_key, admin.private_key);
    // The mirror image of the check above: the administrator signs with its own ephemeral key
    // first.
    Bytes signature3 = ecdsa_sign_raw(admin_key, tbs(admin.noc, admin.icac, eph_pub, responder_eph));
    Bytes tbe3 = tlv_struct([&](TLV::TLVWriter& w) {
        w.Put(TLV::ContextTag(1), ByteSpan(admin.noc.data(), admin.noc.size()));
        w.Put(TLV::ContextTag(2), ByteSpan(admin.icac.data(), admin.icac.size()));
        w.Put(TLV::ContextTag(3), ByteSpan(signature3.data(), signature3.size()));
    });
    // The salt for Sigma3 covers both messages so far, so a difference in either would make the
    // node fail to decrypt it.
    Bytes s3k = openssl_hkdf(shared, concat({ipk, openssl_sha256(concat({sigma1, sigma2}))}), Bytes(i3.begin(), i3.end()), 16);
    Bytes cipher3, tag3;
    EXPECT_TRUE(ccm(true, s3k, Bytes(n3.begin(), n3.end()), {}, tbe3, &cipher3, &tag3));
    Bytes encrypted3 = concat({cipher3, tag3});
    Bytes sigma3 = tlv_struct([&](TLV::TLVWriter& w) { w.Put(TLV::ContextTag(1), ByteSpan(encrypted3.data(), encrypted3.size())); });
    // Sigma3 acknowledges Sigma2. `ack` still holds that message's counter.
    c.send(false, 0x32, 0, sigma3, &ack);
    EXPECT_TRUE(c.receive(&m));
    EXPECT_TRUE(is(m, 0x40));
    ack = m.packet.messageCounter;
    c.send(false, 0x10, 0, {}, &ack, false);
    // Success needs a general code of 0 and a zero in the low byte of the protocol code. On
    // anything else the session fields stay as they were.
    if(m.body.size() < 8 || m.body[0] != 0 || m.body[6] != 0) return false;
    // The hash now covers all three messages, so both sides arrive at these keys only if they saw
    // the same handshake.
    Bytes keys = openssl_hkdf(shared, concat({ipk, openssl_sha256(concat({sigma1, sigma2, sigma3}))}),
                              Bytes(sk.begin(), sk.end()), 48);
    c.i2r.assign(keys.begin(), keys.begin() + 16);
    c.r2i.assign(keys.begin() + 16, keys.begin() + 32);
    c.device_session = device_session;
    // Nonces of a CASE session contain the senders' operational node ids, where PASE uses 0. From
    // here on `frame` and `receive_one` work with the new session.
    c.local_node = Admin::kNode;
    c.peer_node = Admin::kDevice;
    return true;
}

TEST(MatterNetwork, CommissionsOverPaseAndCompletesOverCase) {
    MatterSystem system;
    system.provision();
    FwSystemResult result = system.run(
        [&](MatterHost& host) {
            bring_up(host);
            Admin admin;
            make_admin(host, admin);
            Commissioner c;
            ASSERT_TRUE(commission_over_pase(host, c, system.provisioning(), admin));
            // A Sigma1 for a fabric the node does not have is refused.
            EXPECT_FALSE(run_case(host, c, admin, true));
            ASSERT_TRUE(run_case(host, c, admin));
            GC::Commands::CommissioningComplete::Type complete;
            // The command goes over the CASE session, because `run_case` has replaced the keys and
            // the session id in `c`.
            InvokeResult done = invoke(c, GC::Id, complete);
            GC::Commands::CommissioningCompleteResponse::DecodableType doneResponse;
            ASSERT_TRUE(done.has_response && decode_fields(done, doneResponse));
            EXPECT_EQ(doneResponse.errorCode, GC::CommissioningErrorEnum::kOk);
            Event event;
            // Commissioning progress frames may lie in between, so `next_of` looks for the fabric
            // count by type.
            ASSERT_TRUE(host.matter->next_of(FrameFabricCountUpdate, &event, 5000));
            EXPECT_EQ(event.value, 1);
            host.on_matter([] {
                Server& server = Server::GetInstance();
                EXPECT_EQ(server.GetFabricTable().FabricCount(), 1u);
                EXPECT_FALSE(server.GetFailSafeContext().IsFailSafeArmed());
                EXPECT_FALSE(server.GetCommissioningWindowManager().IsCommissioningWindowOpen());
                // The PASE session ended with commissioning; the CASE session stays.
                EXPECT_EQ(server.GetSecureSessionManager().ActiveSessionCount(), 1u);
            });
            // The administrator reads over CASE: its fabric, fabric-filtered.
            std::vector<Report> fabrics = read(c, {{0, OC::Id, 1}});
            ASSERT_EQ(fabrics.size(), 1u);
            ASSERT_EQ(fabrics[0].attributes.size(), 1u);
            EXPECT_FALSE(fabrics[0].attributes[0].has_status);
            // The value is a list of structures. The test looks for the fabric id's eight bytes,
            // low byte first as TLV stores them, and does not decode the whole list.
            EXPECT_NE(tohex_bytes(fabrics[0].attributes[0].value).find(tohex_bytes(le64(Admin::kFabric))), std::string::npos);
            // RemoveFabric of its own fabric, over that fabric's session: answered before the
            // session ends.
            OC::Commands::RemoveFabric::Type remove;
            // The node's first fabric has index 1.
            remove.fabricIndex = 1;
            InvokeResult removed = invoke(c, OC::Id, remove);
            OC::Commands::NOCResponse::DecodableType removeResponse;
            ASSERT_TRUE(removed.has_response && decode_fields(removed, removeResponse));
            EXPECT_EQ(removeResponse.statusCode, OC::NodeOperationalCertStatusEnum::kOk);
            ASSERT_TRUE(host.matter->next_of(FrameFabricCountUpdate, &event, 5000));
            EXPECT_EQ(event.value, 0);
            host.on_matter([] {
                Server& server = Server::GetInstance();
                EXPECT_EQ(server.GetFabricTable().FabricCount(), 0u);
                // The response came over the session that the command ends, and afterwards neither
                // the fabric nor a session is left.
                EXPECT_EQ(server.GetSecureSessionManager().ActiveSessionCount(), 0u);
            });
        },
        lan_options());
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_NE(result.log.find("CASE session"), std::string::npos);
}

}  // namespace

namespace {

const uint8_t kMdnsGroup[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xfb};
// The multicast MAC for an IPv6 group is 33:33 and the last four bytes of the address, for
// ff02::fb thus 00:00:00:fb.
const uint8_t kMdnsMac[6] = {0x33, 0x33, 0, 0, 0, 0xfb};

struct DnsRecord {
    // `rdata_offset` is where the data begins in the message, the origin from which compression
    // pointers are counted.
    std::string name;
    uint16_t type = 0;
    Bytes rdata;
    size_t rdata_offset = 0;
};

struct DnsMessage {
    uint16_t id = 0;
    // The few records of the authority section are put with the additional ones.
    std::vector<DnsRecord> answers, additional;
};

bool dns_name(const Bytes& m, size_t& offset, std::string* out) {
    // On success `offset` stands behind the name as it was stored, that is behind the first
    // pointer if there was one. The rest is read through `at`, and a failure leaves `offset`
    // unchanged.
    size_t at = offset;
    bool jumped = false;
    out->clear();
    // Each label and each pointer takes one round. The limit of 32 ends the walk when pointers
    // lead in a circle.
    for(int hops = 0; hops < 32 && at < m.size(); hops++) {
        uint8_t len = m[at];
        if(len == 0) {
            if(!jumped) offset = at + 1;
            return true;
        }
        if((len & 0xC0) == 0xC0) {
            if(!jumped) offset = at + 2;
            jumped = true;
            // The low 14 bits are an offset from the start of the message: C0 0C leads to byte 12,
            // the first name after the header.
            at = size_t((len & 0x3F) << 8 | m[at + 1]);
            continue;
        }
        if(at + 1 + len > m.size()) return false;
        if(!out->empty()) *out += ".";
        out->append(reinterpret_cast<const char*>(&m[at + 1]), len);
        at += 1 + len;
    }
    return false;
}

bool parse_dns(const Bytes& m, DnsMessage* out) {
    if(m.size() < 12) return false;
    out->id = uint16_t(m[0] << 8 | m[1]);
    const size_t qd = size_t(m[4] << 8 | m[5]), an = size_t(m[6] << 8 | m[7]), ns = size_t(m[8] << 8 | m[9]),
                 ar = size_t(m[10] << 8 | m[11]);
    size_t offset = 12;
    std::string name;
    for(size_t i = 0; i < qd; i++) {
        if(!dns_name(m, offset, &name)) return false;
        // A question has a type and a class behind its name, two bytes each.
        offset += 4;
    }
    for(size_t i = 0; i < an + ns + ar; i++) {
        DnsRecord r;
        // Ten bytes stand between name and data: type and class of two each, a time to live of
        // four and the data length of two.
        if(!dns_name(m, offset, &r.name) || offset + 10 > m.size()) return false;
        r.type = uint16_t(m[offset] << 8 | m[offset + 1]);
        size_t length = size_t(m[offset + 8] << 8 | m[offset + 9]);
        offset += 10;
        if(offset + length > m.size()) return false;
        r.rdata.assign(m.begin() + long(offset), m.begin() + long(offset + length));
        r.rdata_offset = offset;
        offset += length;
        (i < an ? out->answers : out->additional).push_back(r);
    }
    return true;
}

Bytes dns_query(uint16_t id, const std::string& name, uint16_t type) {
    // The header has flags 0 and a count of one question, so it is a plain query.
    Bytes q = {uint8_t(id >> 8), uint8_t(id), 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    size_t start = 0;
    // Each label is written with its length in front and a zero ends the name: _matter._tcp.local
    // becomes 7 _matter 4 _tcp 5 local 0.
    while(start <= name.size()) {
        size_t dot = name.find('.', start);
        if(dot == std::string::npos) dot = name.size();
        q.push_back(uint8_t(dot - start));
        q.insert(q.end(), name.begin() + long(start), name.begin() + long(dot));
        start = dot + 1;
    }
    q.push_back(0);
    q.push_back(uint8_t(type >> 8));
    q.push_back(uint8_t(type));
    q.push_back(0);
    q.push_back(1);
    return q;
}

// A query from `port` (5353: an mDNS querier, answered by multicast; any other: answered to it).
bool mdns_ask(Commissioner& c, uint16_t port, const std::string& name, uint16_t type, DnsMessage* answer,
              uint32_t timeout_ms = 2000) {
    c.lan.send_udp(reinterpret_cast<const uint8_t(&)[16]>(kMdnsGroup), kMdnsMac, port, 5353, dns_query(0x1234, name, type));
    for(;;) {
        // The timeout applies to each datagram anew, so announcements in between extend the total
        // wait.
        UdpDatagram d;
        if(!c.lan.receive(port, &d, timeout_ms)) return false;
        if(d.src_port != 5353) continue;
        DnsMessage m;
        if(!parse_dns(d.payload, &m)) return false;
        if(m.answers.empty()) continue;
        // Announcements may come between; the answer names what was asked.
        bool matches = false;
        // The comparison is by exact spelling, so `name` has to be written the way the node writes
        // it.
        for(const DnsRecord& r : m.answers) matches = matches || r.name == name;
        if(!matches) continue;
        // A querier on port 5353 takes part in mDNS and is answered through the group. Any other
        // port is a one-shot querier, which gets its answer by unicast.
        EXPECT_EQ(memcmp(d.dst_ip, port == 5353 ? kMdnsGroup : LanPeer::kIp, 16), 0);
        if(port != 5353) {
            // The one-shot querier matches answers by the id, as in ordinary DNS, so the node has
            // to repeat it.
            EXPECT_EQ(m.id, 0x1234);
        }
        *answer = m;
        return true;
    }
}

const DnsRecord* find(const std::vector<DnsRecord>& records, uint16_t type) {
    // The pointer leads into the given vector and is valid until the message is changed or parsed
    // anew.
    for(const DnsRecord& r : records)
        if(r.type == type) return &r;
    return nullptr;
}

std::vector<std::string> txt_entries(const Bytes& rdata) {
    std::vector<std::string> out;
    for(size_t i = 0; i < rdata.size();) {
        size_t n = rdata[i];
        // Each entry has its length in front: 4 and then CM=1. The length is clipped to what is
        // left of the data.
        out.emplace_back(reinterpret_cast<const char*>(&rdata[i + 1]), std::min(n, rdata.size() - i - 1));
        i += 1 + n;
    }
    return out;
}

// The operational instance name of the administrator's fabric: compressed fabric id and node id.
std::string operational_instance(const Admin& admin) {
    Bytes xy(admin.root_public.begin() + 1, admin.root_public.end());
    Bytes fabric_be;
    for(int i = 7; i >= 0; i--) fabric_be.push_back(uint8_t(Admin::kFabric >> (8 * i)));
    const std::string cf = "CompressedFabric";
    Bytes compressed = openssl_hkdf(xy, fabric_be, Bytes(cf.begin(), cf.end()), 8);
    // The second half is `Admin::kDevice` written as 16 hex digits, so the two have to be changed
    // together. The name is put in capitals below, as the node advertises it.
    std::string name = tohex_bytes(compressed) + "-00000000de1ce001";
    for(char& ch : name) ch = char(toupper(ch));
    return name;
}

TEST(MatterNetwork, AdvertisesTheOperationalServiceOnceAFabricIsAdded) {
    MatterSystem system;
    system.provision();
    FwSystemResult result = system.run(
        [&](MatterHost& host) {
            bring_up(host);
            Admin admin;
            make_admin(host, admin);
            Commissioner c;
            DnsMessage m;
            // Before a fabric exists the operational service must not be advertised. Record type
            // 12 is PTR, and port 50002 makes this a one-shot query.
            EXPECT_FALSE(mdns_ask(c, 50002, "_matter._tcp.local", 12, &m, 1000));
            ASSERT_TRUE(commission_over_pase(host, c, system.provisioning(), admin));
            ASSERT_TRUE(run_case(host, c, admin));
            GC::Commands::CommissioningComplete::Type complete;
            EXPECT_TRUE(invoke(c, GC::Id, complete).has_response);
            const std::string instance = operational_instance(admin) + "._matter._tcp.local";
            ASSERT_TRUE(mdns_ask(c, 50002, "_matter._tcp.local", 12, &m));
            const DnsRecord* ptr = find(m.answers, 12);
            ASSERT_NE(ptr, nullptr);
            std::string target;
            size_t at = 0;
            // The name is read from the record data alone, starting at 0. This relies on the node
            // writing the target in full, since a compression pointer would count from the start
            // of the message.
            ASSERT_TRUE(dns_name(ptr->rdata, at, &target));
            EXPECT_EQ(target, instance);
            const DnsRecord* srv = find(m.additional, 33);
            ASSERT_NE(srv, nullptr);
            EXPECT_EQ(srv->name, instance);
            // SRV data starts with priority and weight of two bytes each, so the port is in bytes
            // 4 and 5.
            EXPECT_EQ(uint16_t(srv->rdata[4] << 8 | srv->rdata[5]), 5540);
            // By the fabric's subtype too; the commissionable service is gone with the window.
            ASSERT_TRUE(mdns_ask(c, 50002, "_I" + operational_instance(admin).substr(0, 16) + "._sub._matter._tcp.local", 12, &m));
            // The fabric subtype above uses the first 16 digits of the instance name, the
            // compressed fabric id. The commissionable service must be silent for a whole second.
            EXPECT_FALSE(mdns_ask(c, 50002, "_matterc._udp.local", 12, &m, 1000));
        },
        lan_options());
    ASSERT_FALSE(result.crashed) << result.log;
}

TEST(MatterNetwork, AdvertisesTheCommissionableServiceWhileTheWindowIsOpen) {
    MatterSystem system;
    system.provision();
    FwSystemResult result = system.run(
        [&](MatterHost& host) {
            bring_up(host);
            Commissioner c;
            DnsMessage m;
            // The long discriminator appears in decimal: 0xF00 gives _L3840.
            const std::string subtype = "_L" + std::to_string(system.provisioning().discriminator) + "._sub._matterc._udp.local";
            ASSERT_TRUE(mdns_ask(c, 5353, subtype, 12, &m));
            const DnsRecord* ptr = find(m.answers, 12);
            ASSERT_NE(ptr, nullptr);
            std::string instance;
            size_t at = 0;
            ASSERT_TRUE(dns_name(ptr->rdata, at, &instance));
            // The instance name is 16 characters long in front of the service type. The test
            // checks its length and not its value.
            EXPECT_EQ(instance.size(), 16 + std::string("._matterc._udp.local").size());
            const DnsRecord* srv = find(m.additional, 33);
            ASSERT_NE(srv, nullptr);
            EXPECT_EQ(srv->name, instance);
            EXPECT_EQ(uint16_t(srv->rdata[4] << 8 | srv->rdata[5]), 5540);
            std::string target;
            // The target name follows priority, weight and port, so it starts at byte 6. It is the
            // MAC as twelve hex digits.
            at = 6;
            ASSERT_TRUE(dns_name(srv->rdata, at, &target));
            EXPECT_EQ(target, "025A52420001.local");
            const DnsRecord* txt = find(m.additional, 16);
            ASSERT_NE(txt, nullptr);
            std::vector<std::string> entries = txt_entries(txt->rdata);
            // The order of the TXT entries is left open, so each expected entry is searched for in
            // the whole list.
            auto has = [&](const std::string& e) { return std::find(entries.begin(), entries.end(), e) != entries.end(); };
            // With the default items this is D=3840, and the vendor and product ids below make
            // VP=65521+32769.
            EXPECT_TRUE(has("D=" + std::to_string(system.provisioning().discriminator)));
            EXPECT_TRUE(has("CM=1"));
            EXPECT_TRUE(has("VP=" + std::to_string(system.provisioning().vendor_id) + "+" +
                            std::to_string(system.provisioning().product_id)));
            const DnsRecord* aaaa = find(m.additional, 28);
            ASSERT_NE(aaaa, nullptr);
            EXPECT_EQ(aaaa->name, target);
            // The advertised address must be the one that `link_local_from_mac` derives, the same
            // the commissioner sends to.
            EXPECT_EQ(Bytes(aaaa->rdata), Bytes(c.device_ip, c.device_ip + 16));

            // The short discriminator and the SRV alone, asked by a one-shot querier.
            ASSERT_TRUE(mdns_ask(c, 50001, "_S" + std::to_string(system.provisioning().discriminator >> 8) +
                                               "._sub._matterc._udp.local", 12, &m));
            ASSERT_TRUE(mdns_ask(c, 50001, instance, 33, &m));
            EXPECT_NE(find(m.answers, 33), nullptr);
            // A question for SRV (33) must not bring the TXT record (16) among its answers.
            EXPECT_EQ(find(m.answers, 16), nullptr);
            // Another discriminator is not ours.
            EXPECT_FALSE(mdns_ask(c, 50001, "_L1._sub._matterc._udp.local", 12, &m, 1000));

            // Closed, the window is no longer advertised.
            host.on_matter([] { Server::GetInstance().GetCommissioningWindowManager().CloseCommissioningWindow(); });
            // The same question was answered while the window was open, so the silence is due to
            // closing it.
            EXPECT_FALSE(mdns_ask(c, 50001, subtype, 12, &m, 1000));
        },
        lan_options());
    ASSERT_FALSE(result.crashed) << result.log;
}

}  // namespace

namespace {

// The node's unsecured sessions when its four slots are taken: a slot whose handshake has ended
// (quiet 1 s, every message acknowledged) or that has been quiet a minute goes to a new peer;
// otherwise the new peer's message is dropped.

const char kNoRoom[] = "No room for another unsecured session";

// One of several peers at the LAN peer's address, each from a UDP port of its own with an
// ephemeral node id of its own, so that each has its own unsecured session on the node. It
// shares the commissioner's LAN peer, and its counters start where the commissioner's do: a
// slot that kept an earlier peer's counters would take the next peer's messages for repeats.
struct SlotPeer {
    // Borrowed from the commissioner, which therefore has to outlive the peer. The port selects
    // this peer's datagrams from the shared queue.
    LanPeer* lan;
    uint8_t device_ip[16];
    uint16_t port;
    uint64_t node;
    uint32_t counter = 5000;
    uint16_t exchange;

    SlotPeer(Commissioner& c, uint16_t port_, uint64_t node_) : lan(&c.lan), port(port_), node(node_) {
        memcpy(device_ip, c.device_ip, sizeof(device_ip));
        // The port serves as exchange id as well, so each peer has its own until a test changes it
        // deliberately.
        exchange = port;
    }

    // An unsecured message on the peer's exchange (it began it); returns its counter.
    uint32_t send(uint8_t type, const Bytes& body, const uint32_t* ack = nullptr, bool reliable = true) {
        // Much like `Commissioner::frame` for an unsecured message, but with the peer's own node
        // id, port and counter.
        PacketHeader packet;
        packet.messageCounter = counter++;
        packet.sourceNodeId.SetValue(node);
        PayloadHeader payload;
        payload.exchangeFlags = uint8_t(ExchangeFlags::kInitiator | (reliable ? ExchangeFlags::kNeedsAck : 0));
        payload.messageType = type;
        payload.exchangeId = exchange;
        payload.protocolId = 0;
        if(ack) payload.SetAck(*ack);
        uint8_t header[64], plain[32];
        size_t header_length = 0, payload_length = 0;
        EXPECT_EQ(packet.Encode(header, sizeof(header), &header_length), CHIP_NO_ERROR);
        EXPECT_EQ(payload.Encode(plain, sizeof(plain), &payload_length), CHIP_NO_ERROR);
        Bytes out(header, header + header_length);
        out.insert(out.end(), plain, plain + payload_length);
        out.insert(out.end(), body.begin(), body.end());
        lan->send_udp(device_ip, kStationMac, port, 5540, out);
        return packet.messageCounter;
    }

    // The next message from the node to this peer's port; standalone acks are passed over
    // unless `acks`.
    bool receive(Message* m, uint32_t timeout_ms, bool acks = false) {
        const uint32_t start = hk_tick_count();
        for(;;) {
            const uint32_t elapsed = hk_tick_count() - start;
            UdpDatagram datagram;
            // The comparison lets a wait of exactly the remaining zero through, so a timeout of 0
            // still takes a datagram that is already queued.
            if(elapsed > timeout_ms || !lan->receive(port, &datagram, timeout_ms - elapsed)) return false;
            size_t header_length = 0, payload_length = 0;
            // These peers hold no keys, so a secured message at this port counts as a failure.
            if(m->packet.Decode(datagram.payload.data(), datagram.payload.size(), &header_length) != CHIP_NO_ERROR ||
               !m->packet.IsUnsecured())
                return false;
            const uint8_t* plain = datagram.payload.data() + header_length;
            const size_t plain_length = datagram.payload.size() - header_length;
            if(m->payload.Decode(plain, plain_length, &payload_length) != CHIP_NO_ERROR) return false;
            m->body.assign(plain + payload_length, plain + plain_length);
            m->raw = datagram.payload;
            if(acks || !is(*m, 0x10)) return true;
        }
    }

    // Datagrams from the node to this peer's port within `ms`, taken.
    size_t drain(uint32_t ms) {
        size_t count = 0;
        UdpDatagram datagram;
        // The elapsed time is capped at `ms`, because the unsigned subtraction would otherwise
        // wrap to a huge wait. With `ms` 0 the loop takes what is queued and returns.
        const uint32_t start = hk_tick_count();
        while(lan->receive(port, &datagram, ms - std::min(ms, hk_tick_count() - start))) count++;
        return count;
    }
};

Bytes pbkdf_request(uint16_t session_id, uint16_t passcode_id) {
    // `passcode_id` steers the outcome: 0 names the provisioned passcode, while 1 is unknown to
    // the node and ends the attempt.
    return tlv_struct([&](TLV::TLVWriter& w) {
        Bytes random(32, 0x5A);
        w.Put(TLV::ContextTag(1), ByteSpan(random.data(), random.size()));
        w.Put(TLV::ContextTag(2), session_id);
        w.Put(TLV::ContextTag(3), passcode_id);
        w.PutBoolean(TLV::ContextTag(4), false);
    });
}

// A commissioning attempt that ends at once: a PBKDFParamRequest for a passcode id the node
// does not have (or while another commissioner's handshake runs) gets a status report. The
// peer acknowledges it unless `acknowledge` is false; the report then waits for its ack.
void ended_attempt(SlotPeer& p, bool acknowledge) {
    p.send(0x20, pbkdf_request(uint16_t(p.port), 1));
    Message m;
    ASSERT_TRUE(p.receive(&m, 1000)) << "peer " << p.port;
    ASSERT_TRUE(is(m, 0x40)) << int(m.payload.messageType);
    ASSERT_TRUE(m.packet.destinationNodeId.HasValue());
    EXPECT_EQ(m.packet.destinationNodeId.Value(), p.node);
    // The report asks for an acknowledgement. Leaving it out keeps a message pending on the slot,
    // which is how the tests make a slot busy.
    ASSERT_TRUE(m.payload.NeedsAck());
    if(acknowledge) {
        const uint32_t ack = m.packet.messageCounter;
        p.send(0x10, {}, &ack, false);
    }
}

// The ephemeral node ids of the peers in the node's unsecured slots, in slot order.
std::vector<uint64_t> slot_owners(MatterHost& host) {
    // The slots belong to the session layer, so they are read on the Matter thread. The position
    // in the result is the slot number, which the tests compare directly.
    std::vector<uint64_t> owners;
    host.on_matter([&] {
        Messaging::SessionLayer& layer = Server::GetInstance().GetNetworkServer().GetSessionLayer();
        for(uint16_t i = 0; i < Messaging::SessionLayer::kMaxUnsecuredSessions; i++) {
            owners.push_back(layer.GetPeerNodeId(Messaging::SessionRef{false, i}));
        }
    });
    return owners;
}

uint32_t dropped(MatterHost& host) {
    // The count covers the whole run, so callers compare it with an earlier reading.
    uint32_t count = 0;
    host.on_matter([&] { count = Server::GetInstance().GetNetworkServer().GetSessionLayer().GetCounters().dropped; });
    return count;
}

// `peer`'s PBKDFParamRequest is dropped for want of a slot: the node logs it, counts it and
// answers nothing.
void expect_refused(MatterHost& host, SlotPeer& peer) {
    // The search starts at the present end of the log, so a refusal logged earlier in the test
    // cannot satisfy it.
    const size_t mark = fw_system_log().size();
    const uint32_t before = dropped(host);
    peer.send(0x20, pbkdf_request(uint16_t(peer.port), 0));
    EXPECT_NE(fw_system_wait_for_log(kNoRoom, 500, mark), std::string::npos) << "peer " << peer.port;
    EXPECT_EQ(dropped(host), before + 1);
    Message m;
    // With `acks` true even a bare acknowledgement would fail the check: a dropped message gets no
    // reaction at all.
    EXPECT_FALSE(peer.receive(&m, 50, true));
}

// `peer`'s PBKDFParamRequest gets a slot: the answer (the PBKDFParamResponse, or the status
// report of a node that has a PASE session already) comes to it, and is acknowledged.
void expect_taken(SlotPeer& peer, uint8_t answer = 0x21) {
    // The mark limits the later search to what this request causes, since a test may have provoked
    // refusals before.
    const size_t mark = fw_system_log().size();
    peer.send(0x20, pbkdf_request(uint16_t(peer.port), 0));
    Message m;
    ASSERT_TRUE(peer.receive(&m, 1000)) << "peer " << peer.port;
    EXPECT_TRUE(is(m, answer)) << int(m.payload.messageType);
    ASSERT_TRUE(m.packet.destinationNodeId.HasValue());
    EXPECT_EQ(m.packet.destinationNodeId.Value(), peer.node);
    EXPECT_EQ(fw_system_log().find(kNoRoom, mark), std::string::npos);
    const uint32_t ack = m.packet.messageCounter;
    // Acknowledged, so the slot does not keep a message pending on behalf of this peer.
    peer.send(0x10, {}, &ack, false);
}

using SlotBody = std::function<void(MatterSystem&, MatterHost&, Commissioner&, std::vector<SlotPeer>&, SlotPeer&)>;

// Runs `body` on a provisioned node on the LAN with a commissioner, `count` peers for the slots
// and a late peer, all at the commissioner's address with ports and node ids of their own.
void run_with_slot_peers(uint16_t count, const SlotBody& body) {
    MatterSystem system;
    system.provision();
    FwSystemResult result = system.run(
        [&](MatterHost& host) {
            bring_up(host);
            // The commissioner is declared before the peers because they point to its LAN peer,
            // and it is destroyed after them.
            Commissioner c;
            std::vector<SlotPeer> peers;
            // Consecutive node ids and ports from 50600 on, so a failing comparison shows which
            // peer was in which slot.
            for(uint16_t i = 0; i < count; i++) peers.emplace_back(c, uint16_t(50600 + i), 0x0123456789AB0000ull + i);
            SlotPeer late(c, 50700, 0x0FEDCBA987650000ull);
            body(system, host, c, peers, late);
        },
        lan_options());
    ASSERT_FALSE(result.crashed) << result.log;
}

TEST(MatterUnsecuredSlots, FinishedQuietSessionsGiveTheirSlotToANewPeerThatTheOldPeerCannotReach) {
    // The commissioner is the new peer here.
    run_with_slot_peers(4, [&](MatterSystem& system, MatterHost& host, Commissioner& c,
                               std::vector<SlotPeer>& old, SlotPeer&) {
        // Each attempt takes the next free slot, so peer i ends up in slot i and peer 0 has been
        // quiet longest.
        for(SlotPeer& p : old) ended_attempt(p, true);
        ASSERT_EQ(slot_owners(host), (std::vector<uint64_t>{old[0].node, old[1].node, old[2].node, old[3].node}));
        // One second is the quiet time after which a finished slot may be given away.
        hk_task_delay(1000);

        // The new peer takes the slot quiet longest and runs PASE on it with counters the
        // first peer had used there. Midway, that first peer speaks again on the new peer's
        // exchange: it is a stranger to that handshake, told so on a slot of its own, and
        // the new peer's handshake goes on.
        const uint32_t before = dropped(host);
        bool established = false;
        run_pase(c, system.provisioning(), system.provisioning().passcode, &established, [&](const Message&) {
            EXPECT_EQ(slot_owners(host),
                      (std::vector<uint64_t>{kEphemeralNode, old[1].node, old[2].node, old[3].node}));
            // The node's answer went to the new owner of slot 0. Nothing may have gone to the
            // address of the old one.
            EXPECT_EQ(old[0].drain(0), 0u);
            // The old peer uses the exchange id of the running handshake with its own node id. If
            // the node looked at the exchange id alone, this Pake1 would break into the
            // commissioner's handshake.
            old[0].exchange = c.exchange;
            old[0].send(0x22, tlv_struct([](TLV::TLVWriter& w) {
                            // 65 bytes is the length of an uncompressed point, so the message has
                            // the shape of a real Pake1.
                            Bytes x(65, 0x04);
                            w.Put(TLV::ContextTag(1), ByteSpan(x.data(), x.size()));
                        }));
            Message m;
            ASSERT_TRUE(old[0].receive(&m, 1000));
            ASSERT_TRUE(is(m, 0x40)) << int(m.payload.messageType);
            EXPECT_EQ(m.body.at(0), 1);  // failure
            EXPECT_EQ(m.packet.destinationNodeId.Value(), old[0].node);
            // Peer 0 lost slot 0, so its message needed a new one and took slot 1, by then the one
            // quiet longest. The commissioner's slot is unchanged.
            EXPECT_EQ(slot_owners(host), (std::vector<uint64_t>{kEphemeralNode, old[0].node, old[2].node, old[3].node}));
            const uint32_t ack = m.packet.messageCounter;
            old[0].send(0x10, {}, &ack, false);
        });
        ASSERT_TRUE(established);
        // The changes of owner went through without a single message being turned away.
        EXPECT_EQ(dropped(host), before);
        EXPECT_EQ(fw_system_log().find(kNoRoom), std::string::npos);

        // What the node sends on the new peer's session goes to the new peer alone: an
        // acknowledgement of a secured message, encrypted with the new session's keys.
        c.exchange = 0x2B2B;
        uint32_t sent = 0;
        c.send_raw(c.frame(true, 0x01, 0x0002, {0x15, 0x18}, nullptr, true, &sent));
        Message m;
        ASSERT_TRUE(c.receive(&m, 1000, true));
        EXPECT_TRUE(is(m, 0x10));
        EXPECT_EQ(m.payload.ackMessageCounter.Value(), sent);
        // Half a second for each peer leaves time for a stray retransmission to show up at one of
        // the old addresses.
        for(SlotPeer& p : old) EXPECT_EQ(p.drain(500), 0u) << "peer " << p.port;
    });
}

// Four slots, three of them with a status report awaiting its acknowledgement and the youngest
// acknowledged: nothing is taken until that one has been quiet 1 s, and then it is that one,
// not the older slots still waiting.
TEST(MatterUnsecuredSlots, ASlotIsNotTakenBeforeItIsQuietASecondNorWhileAMessageAwaitsItsAck) {
    run_with_slot_peers(4, [&](MatterSystem&, MatterHost& host, Commissioner&,
                               std::vector<SlotPeer>& old, SlotPeer& late) {
        // Only the last report is acknowledged, so slot 3 is the one candidate although it is the
        // youngest.
        for(uint16_t i = 0; i < 4; i++) ended_attempt(old[i], i == 3);

        expect_refused(host, late);
        hk_task_delay(600);
        // Slot 3 has now been quiet for about 650 ms, which is still under the second.
        expect_refused(host, late);
        // Retransmissions of the three reports go on for more than 3 s.
        hk_task_delay(500);
        // The pauses now add up to about 1200 ms. Were the pending reports ignored, slot 0 would
        // be taken as the one quiet longest.
        expect_taken(late);
        EXPECT_EQ(slot_owners(host), (std::vector<uint64_t>{old[0].node, old[1].node, old[2].node, late.node}));
    });
}

// A minute's silence frees a slot even with a message of the node still awaiting its ack; the
// message is not sent again, neither to the peer that had the slot nor to the new one.
TEST(MatterUnsecuredSlots, ASlotQuietAMinuteIsTakenEvenWithAMessageAwaitingItsAck) {
    run_with_slot_peers(4, [&](MatterSystem&, MatterHost& host, Commissioner&,
                               std::vector<SlotPeer>& old, SlotPeer& late) {
        for(SlotPeer& p : old) ended_attempt(p, true);
        // The sessions are finished and quiet, so any of them could be taken now. The messages
        // sent next make them busy again, just short of the minute.
        hk_task_delay(59000);
        // The node speaks first on each session, reliably; no peer answers.
        host.on_matter([] {
            Messaging::SessionLayer& layer = Server::GetInstance().GetNetworkServer().GetSessionLayer();
            const uint8_t report[8] = {0, 0, 0, 0, 0, 0, 0, 0};
            for(uint16_t i = 0; i < Messaging::SessionLayer::kMaxUnsecuredSessions; i++) {
                // An exchange opened by the node with the reliable flag set: the message stays
                // pending because no peer acknowledges it.
                EXPECT_EQ(layer.SendMessage(Messaging::SessionRef{false, i}, layer.NewExchangeId(), true,
                                            Protocols::Id::kSecureChannel, 0x40, report, sizeof(report)),
                          CHIP_NO_ERROR);
            }
        });
        // Each peer gets its own message once. The four waits of 50 ms are over before the first
        // retransmission is due.
        for(SlotPeer& p : old) EXPECT_EQ(p.drain(50), 1u) << "peer " << p.port;
        // The slots have been quiet for more than 59 s, but each has a message pending and the
        // minute is not yet full.
        expect_refused(host, late);
        // The minute runs from the peers' last messages. What the node sent itself at 59 s does
        // not start it again, otherwise no slot would be free after this pause.
        hk_task_delay(1000);
        // Now quiet for a minute; the reports have been sent three or four times each.
        expect_taken(late);
        EXPECT_EQ(slot_owners(host), (std::vector<uint64_t>{late.node, old[1].node, old[2].node, old[3].node}));
        // Empties the old peer's queue, so that the check at the end sees only what was sent after
        // its slot had changed hands.
        EXPECT_GE(old[0].drain(0), 1u);
        // Until the last retransmissions of the others are over.
        for(size_t i = 1; i < old.size(); i++) EXPECT_GE(old[i].drain(3000), 1u) << "peer " << old[i].port;
        // The other peers were watched for nine seconds in the meantime. Had the pending message
        // survived the change of owner, it would have come to one of these two ports.
        EXPECT_EQ(old[0].drain(0), 0u);
        EXPECT_EQ(late.drain(0), 0u);
    });
}

// A handshake under way holds its slot: a commissioner that is quiet for more than a second
// between the PBKDFParamResponse and its Pake1 (with the response acknowledged) keeps its
// session while the other slots are busy, and another peer is turned away meanwhile. Once the
// handshake is over, its slot is a finished one like any other.
TEST(MatterUnsecuredSlots, AHandshakeUnderWayKeepsItsSlot) {
    run_with_slot_peers(3, [&](MatterSystem& system, MatterHost& host, Commissioner& c,
                               std::vector<SlotPeer>& others, SlotPeer& late) {
        // Three peers and the commissioner fill the four slots, with the commissioner in slot 0 as
        // the first to speak.
        bool established = false;
        run_pase(c, system.provisioning(), system.provisioning().passcode, &established, [&](const Message& response) {
            // The response's ack, then a pause; the others are told busy and do not answer.
            const uint32_t ack = response.packet.messageCounter;
            // With the response acknowledged nothing is pending on slot 0, so the unfinished
            // handshake is the one reason left to keep it.
            c.send(false, 0x10, 0, {}, &ack, false);
            for(SlotPeer& p : others) ended_attempt(p, false);
            // Longer than the second after which a finished session would lose its slot.
            hk_task_delay(1200);
            expect_refused(host, late);
            EXPECT_EQ(slot_owners(host), (std::vector<uint64_t>{kEphemeralNode, others[0].node, others[1].node,
                                                                others[2].node}));
        });
        ASSERT_TRUE(established);
        hk_task_delay(1000);
        // The node has a PASE session by now and refuses the new handshake with a status report
        // (0x40). That the report arrives shows that the late peer did get a slot.
        expect_taken(late, 0x40);
        // The late peer is in slot 0, while the other three keep theirs because of their
        // unacknowledged reports.
        EXPECT_EQ(slot_owners(host), (std::vector<uint64_t>{late.node, others[0].node, others[1].node, others[2].node}));
    });
}

}  // namespace
