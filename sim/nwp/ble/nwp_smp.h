// The network processor's Security Manager: the responder of LE Secure Connections pairing
// (Just Works: the NWP has no input and no output) and its key distribution. The application
// accepts a central's pairing request (rsi_ble_smp_pair_response) or asks a central to pair
// (rsi_ble_smp_pair_request). One instance per connection.
#pragma once

#include <stdint.h>

#include <functional>

#include "sim/nwp/ble/ble_address.h"
#include "sim/nwp/ble/ble_crypto.h"
#include "sim/nwp/ble/ble_wire.h"

namespace simble::nwp {

// What the central distributed in the key distribution.
struct PeerKeys {
    bool has_irk = false;
    std::array<uint8_t, 16> irk{};  // least significant first, as on air
    bool has_identity = false;
    Address identity;
    bool has_ltk = false;
    std::array<uint8_t, 16> ltk{};
    uint16_t ediv = 0;
    std::array<uint8_t, 8> rand{};
};

class SmpResponder {
public:
    struct Hooks {
        std::function<void(Bytes&& pdu)> send;
        // The central's pairing request arrived; the application is to answer it.
        std::function<void(const smp::Features& request)> pairing_request;
        // Pairing ended without success: `reason` is the SMP reason (0 for the 30 s time-out).
        std::function<void(uint8_t reason)> failed;
        // The key distribution is over (the keys of both sides are known).
        std::function<void(const PeerKeys& keys)> keys;
        // The SMP transaction timer (30 s).
        std::function<void(bool run)> timer;
    };
    struct Identity {
        std::array<uint8_t, 16> irk{};  // least significant first
        Address address;
    };

    SmpResponder(Hooks hooks) : hooks_(std::move(hooks)) {}

    // The addresses of this connection (f5 and f6 use them).
    void set_addresses(const Address& initiator, const Address& responder) {
        initiator_ = initiator;
        responder_ = responder;
    }
    void set_identity(const Identity& identity) { identity_ = identity; }

    void on_pdu(const Bytes& pdu);
    // RSI statuses.
    int32_t pair_response(uint8_t io_capability, bool mitm);
    int32_t security_request(uint8_t io_capability, bool mitm);
    // The link was encrypted (with this pairing's key when one is ready): the keys go out.
    void encryption_changed(bool on);
    void timeout();

    // The LTK of this pairing, once the DHKey checks have passed (most significant first).
    bool pairing_ltk(crypto::Block* ltk) const;
    bool busy() const { return state_ != State::Idle && state_ != State::Done && state_ != State::Dead; }

private:
    enum class State {
        Idle,
        WaitApplication,  // the pairing request was reported
        WaitPublicKey,
        WaitRandom,
        WaitCheck,
        WaitEncryption,
        WaitKeys,
        Done,
        Dead,  // after a time-out no SMP traffic is answered on this link
    };

    void fail(uint8_t reason);
    void send_keys();
    void finish_if_keys_complete();
    void send(Bytes&& pdu) { hooks_.send(std::move(pdu)); }

    Hooks hooks_;
    State state_ = State::Idle;
    Address initiator_, responder_;
    Identity identity_;
    smp::Features request_, response_;
    crypto::KeyPair keys_;
    crypto::Coordinate peer_x_{}, peer_y_{}, dhkey_{};
    crypto::Block nb_{}, na_{}, mac_key_{}, ltk_{};
    bool ltk_ready_ = false;
    uint8_t expected_keys_ = 0;  // what the central still has to send
    PeerKeys peer_;
};

}  // namespace simble::nwp
