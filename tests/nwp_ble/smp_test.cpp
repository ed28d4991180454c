// The network processor's SMP responder and the central's SMP initiator, back to back through a
// PDU queue that can tamper with what passes: LE Secure Connections Just Works with bonding, and
// the failures the standard gives reasons for.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "rsi_bt_common.h"
#include "sim/nwp/ble/central_smp.h"
#include "sim/nwp/ble/nwp_smp.h"

using namespace simble;
using simble::central::PairingResult;
using simble::central::SmpInitiator;
using simble::nwp::PeerKeys;
using simble::nwp::SmpResponder;

namespace {

struct Pair {
    std::deque<Bytes> to_responder, to_initiator;
    std::unique_ptr<SmpResponder> responder;
    std::unique_ptr<SmpInitiator> initiator;
    // Changes a PDU on its way (from the responder when `from_responder`).
    std::function<void(Bytes&, bool from_responder)> tamper;
    bool answer_request = true;
    bool requested = false;
    std::array<uint8_t, 16> encryption_key{};
    bool encrypting = false;
    PairingResult result;
    bool paired = false;
    int initiator_failed = -1, responder_failed = -1;
    bool failure_by_peer = false;
    PeerKeys keys;
    bool keys_done = false;
    Address central_address, device_address;

    Pair() {
        central_address = make_rpa(crypto::Block{1, 2, 3});
        device_address.a = {1, 0, 0, 0x9E, 0x17, 0xD4};
        SmpResponder::Hooks r;
        r.send = [this](Bytes&& pdu) {
            if(tamper) tamper(pdu, true);
            to_initiator.push_back(std::move(pdu));
        };
        r.pairing_request = [this](const smp::Features&) { requested = true; };
        r.failed = [this](uint8_t reason) { responder_failed = reason; };
        r.keys = [this](const PeerKeys& k) {
            keys = k;
            keys_done = true;
        };
        r.timer = [](bool) {};
        responder = std::make_unique<SmpResponder>(std::move(r));
        SmpResponder::Identity id;
        id.irk.fill(0x5A);
        id.address = device_address;
        responder->set_identity(id);
        responder->set_addresses(central_address, device_address);

        SmpInitiator::Hooks i;
        i.send = [this](Bytes&& pdu) {
            if(tamper) tamper(pdu, false);
            to_responder.push_back(std::move(pdu));
        };
        i.start_encryption = [this](const std::array<uint8_t, 16>& ltk) {
            encryption_key = ltk;
            encrypting = true;
        };
        i.paired = [this](const PairingResult& res) {
            result = res;
            paired = true;
        };
        i.failed = [this](uint8_t reason, bool by_peer) {
            initiator_failed = reason;
            failure_by_peer = by_peer;
        };
        i.security_request = [](uint8_t) {};
        i.timer = [](bool) {};
        initiator = std::make_unique<SmpInitiator>(std::move(i));
        initiator->set_addresses(central_address, device_address);
    }

    // Runs the exchange; the link layer's part (encryption with the initiator's key, accepted
    // only when the responder derived the same) is played here.
    void pump() {
        for(int guard = 0; guard < 100; guard++) {
            if(requested && answer_request) {
                requested = false;
                EXPECT_EQ(responder->pair_response(smp::NoInputNoOutput, true), 0);
            }
            if(encrypting) {
                encrypting = false;
                crypto::Block ltk;
                bool same = responder->pairing_ltk(&ltk) && reversed<16>(ltk.data()) == encryption_key;
                responder->encryption_changed(same);
                initiator->encryption_changed(same);
            }
            if(to_responder.empty() && to_initiator.empty()) return;
            if(!to_responder.empty()) {
                Bytes p = std::move(to_responder.front());
                to_responder.pop_front();
                responder->on_pdu(p);
            }
            if(!to_initiator.empty()) {
                Bytes p = std::move(to_initiator.front());
                to_initiator.pop_front();
                initiator->on_pdu(p);
            }
        }
    }

    void pair() {
        SmpInitiator::Setup s;
        s.irk.fill(0xC3);
        s.identity.a = {6, 5, 4, 3, 2, 1};
        ASSERT_TRUE(initiator->pair(s));
        pump();
    }
};

TEST(BleSmp, SecureConnectionsJustWorksBondsAndExchangesIdentities) {
    Pair p;
    p.pair();
    ASSERT_TRUE(p.paired);
    EXPECT_TRUE(p.result.bonded);
    EXPECT_FALSE(p.result.authenticated);
    crypto::Block ltk;
    ASSERT_TRUE(p.responder->pairing_ltk(&ltk));
    EXPECT_EQ(reversed<16>(ltk.data()), p.result.ltk);
    // The device's identity reached the central, the central's the device.
    EXPECT_TRUE(p.result.has_peer_irk);
    EXPECT_EQ(p.result.peer_irk[0], 0x5A);
    EXPECT_EQ(p.result.peer_identity, p.device_address);
    ASSERT_TRUE(p.keys_done);
    EXPECT_TRUE(p.keys.has_irk && p.keys.has_identity);
    EXPECT_EQ(p.keys.irk[15], 0xC3);
    EXPECT_EQ(p.keys.identity.a, (std::array<uint8_t, 6>{6, 5, 4, 3, 2, 1}));
    EXPECT_FALSE(p.keys.has_ltk);
    // Two pairings never share a key.
    Pair q;
    q.pair();
    ASSERT_TRUE(q.paired);
    EXPECT_NE(q.result.ltk, p.result.ltk);
}

TEST(BleSmp, FailuresCarryTheirReasons) {
    struct Case {
        const char* what;
        uint8_t code;         // the PDU to change
        bool from_responder;
        size_t offset;        // the octet flipped
        int initiator_reason; // -1: none reported
        int responder_reason;
    } cases[] = {
        {"the device's random does not match its confirm", smp::PairingRandom, true, 5, smp::ConfirmValueFailed,
         smp::ConfirmValueFailed},
        {"the central's check value is wrong", smp::PairingDhKeyCheck, false, 1, smp::DhKeyCheckFailed,
         smp::DhKeyCheckFailed},
        {"the device's check value is wrong", smp::PairingDhKeyCheck, true, 16, smp::DhKeyCheckFailed,
         smp::DhKeyCheckFailed},
        {"the central's public key is off the curve", smp::PairingPublicKey, false, 40, smp::InvalidParameters,
         smp::InvalidParameters},
        {"the central offers no Secure Connections", smp::PairingRequest, false, 3, smp::AuthenticationRequirements,
         smp::AuthenticationRequirements},
    };
    for(const Case& c : cases) {
        Pair p;
        p.tamper = [&](Bytes& pdu, bool from_responder) {
            if(pdu[0] != c.code || from_responder != c.from_responder) return;
            if(c.code == smp::PairingRequest)
                pdu[c.offset] &= uint8_t(~smp::kAuthSc);
            else
                pdu[c.offset] ^= 0x01;
        };
        p.pair();
        EXPECT_FALSE(p.paired) << c.what;
        EXPECT_EQ(p.initiator_failed, c.initiator_reason) << c.what;
        EXPECT_EQ(p.responder_failed, c.responder_reason) << c.what;
        crypto::Block ltk;
        EXPECT_FALSE(p.responder->pairing_ltk(&ltk)) << c.what;
    }
}

TEST(BleSmp, AnUnansweredRequestTimesOutAndNothingMoreIsAnswered) {
    Pair p;
    p.answer_request = false;
    p.pair();
    EXPECT_FALSE(p.paired);
    EXPECT_TRUE(p.responder->busy());
    p.responder->timeout();
    EXPECT_EQ(p.responder_failed, 0);
    EXPECT_EQ(p.responder->pair_response(smp::NoInputNoOutput, true), RSI_BLE_ERROR_PAIRING_NOT_EXPECTED);
}

TEST(BleSmp, JustWorksFollowsTheCapabilityMapping) {
    EXPECT_TRUE(smp::just_works(smp::KeyboardDisplay, smp::KeyboardDisplay, false));
    EXPECT_TRUE(smp::just_works(smp::DisplayYesNo, smp::NoInputNoOutput, true));
    EXPECT_TRUE(smp::just_works(smp::DisplayOnly, smp::DisplayYesNo, true));
    EXPECT_FALSE(smp::just_works(smp::DisplayYesNo, smp::DisplayYesNo, true));
    EXPECT_FALSE(smp::just_works(smp::KeyboardOnly, smp::DisplayOnly, true));
}

}  // namespace
