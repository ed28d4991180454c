// The virtual central's Security Manager: the initiator of LE Secure Connections pairing (Just
// Works) with bonding and the exchange of identity keys. Written apart from the network
// processor's responder; the two meet only in the PDUs.
#pragma once

#include <stdint.h>

#include <functional>

#include "sim/nwp/ble/ble_address.h"
#include "sim/nwp/ble/ble_crypto.h"
#include "sim/nwp/ble/ble_wire.h"

namespace simble::central {

// What a completed pairing leaves with the central.
struct PairingResult {
    std::array<uint8_t, 16> ltk{};  // least significant first
    bool bonded = false;            // both sides asked for bonding
    bool authenticated = false;     // MITM protection (never, with Just Works)
    bool has_peer_irk = false;
    std::array<uint8_t, 16> peer_irk{};
    bool has_peer_identity = false;
    Address peer_identity;
};

class SmpInitiator {
public:
    struct Hooks {
        std::function<void(Bytes&& pdu)> send;
        // Phase 2 is over: encrypt the link with this key (least significant first).
        std::function<void(const std::array<uint8_t, 16>& ltk)> start_encryption;
        std::function<void(const PairingResult& result)> paired;
        // `reason` is the SMP reason; `by_peer` when the peripheral sent it.
        std::function<void(uint8_t reason, bool by_peer)> failed;
        // The peripheral asked for security (its AuthReq).
        std::function<void(uint8_t auth_req)> security_request;
        std::function<void(bool run)> timer;
    };
    struct Setup {
        uint8_t io_capability = smp::NoInputNoOutput;
        bool bond = true;
        bool mitm = false;
        std::array<uint8_t, 16> irk{};  // own identity key, least significant first
        Address identity;               // own identity address
    };

    explicit SmpInitiator(Hooks hooks) : hooks_(std::move(hooks)) {}

    void set_addresses(const Address& initiator, const Address& responder) {
        initiator_ = initiator;
        responder_ = responder;
    }
    // Starts pairing (false when one is running already).
    bool pair(const Setup& setup);
    void on_pdu(const Bytes& pdu);
    void encryption_changed(bool on);
    void timeout();
    bool busy() const { return state_ != State::Idle && state_ != State::Dead; }

private:
    enum class State { Idle, WaitResponse, WaitPublicKey, WaitConfirm, WaitRandom, WaitCheck, WaitEncryption, WaitKeys, Dead };

    void fail(uint8_t reason);
    void finish();
    void send(Bytes&& pdu) { hooks_.send(std::move(pdu)); }

    Hooks hooks_;
    State state_ = State::Idle;
    Setup setup_;
    Address initiator_, responder_;
    smp::Features request_, response_;
    crypto::KeyPair keys_;
    crypto::Coordinate peer_x_{}, peer_y_{}, dhkey_{};
    crypto::Block na_{}, nb_{}, cb_{}, mac_key_{}, ltk_{};
    uint8_t expected_keys_ = 0;
    PairingResult result_;
};

}  // namespace simble::central
