/*
 * Runs the responder's side of LE Secure Connections pairing with Just Works as a state machine:
 * WaitApplication, WaitPublicKey, WaitRandom, WaitCheck, WaitEncryption, WaitKeys, Done. The
 * central's PDUs drive it, except that the application's pair_response leaves the first state and
 * the host's encryption_changed leaves WaitEncryption. A pairing step that comes in the wrong
 * state or size ends the pairing through fail. Values for the crypto functions are held most
 * significant byte first and reversed on their way in and out.
 */
#include "sim/nwp/ble/nwp_smp.h"

#include <string.h>

#include "rsi_bt_common.h"

namespace simble::nwp {

namespace {

Bytes block_pdu(uint8_t code, const crypto::Block& value_msb) {
    Bytes pdu{code};
    for(int i = 15; i >= 0; i--) pdu.push_back(value_msb[size_t(i)]);
    return pdu;
}

}  // namespace

// Tells the peer, withdraws the key so that pairing_ltk stops offering it, and stops the timer.
// The state is already Idle when the failed hook runs, so a new pairing can follow.
void SmpResponder::fail(uint8_t reason) {
    send(Bytes{smp::PairingFailed, reason});
    state_ = State::Idle;
    ltk_ready_ = false;
    hooks_.timer(false);
    hooks_.failed(reason);
}

void SmpResponder::on_pdu(const Bytes& pdu) {
    if(pdu.empty() || state_ == State::Dead) return;
    uint8_t code = pdu[0];
    auto sized = [&](size_t n) {
        if(pdu.size() == n) return true;
        fail(smp::InvalidParameters);
        return false;
    };
    switch(code) {
    case smp::PairingRequest: {
        // A repeated request is accepted while the application has not answered yet, and starts
        // over with the new features.
        if(busy() && state_ != State::WaitApplication) return fail(smp::UnspecifiedReason);
        if(!sized(7)) return;
        request_ = smp::Features{pdu[1], pdu[2], pdu[3], pdu[4], pdu[5], pdu[6]};
        if(request_.max_key_size < 7 || request_.max_key_size > 16) return fail(smp::EncryptionKeySize);
        ltk_ready_ = false;
        peer_ = PeerKeys{};
        state_ = State::WaitApplication;
        hooks_.timer(true);
        hooks_.pairing_request(request_);
        return;
    }
    case smp::PairingPublicKey: {
        if(state_ != State::WaitPublicKey) return fail(smp::UnspecifiedReason);
        if(!sized(65)) return;
        peer_x_ = reversed<32>(&pdu[1]);
        peer_y_ = reversed<32>(&pdu[33]);
        // A peer that returns our own key, or a point off the curve, is not paired with.
        if(peer_x_ == keys_.x || !crypto::p256_dhkey(keys_.private_key, peer_x_, peer_y_, &dhkey_))
            return fail(smp::InvalidParameters);
        Bytes key{smp::PairingPublicKey};
        for(int i = 31; i >= 0; i--) key.push_back(keys_.x[size_t(i)]);
        for(int i = 31; i >= 0; i--) key.push_back(keys_.y[size_t(i)]);
        send(std::move(key));
        crypto::random_bytes(nb_.data(), nb_.size());
        // The confirm value commits this side to nb_ before the central shows its random. nb_
        // itself goes out only once that random has arrived, so neither side can fit its random to
        // the other's.
        send(block_pdu(smp::PairingConfirm, crypto::f4(keys_.x, peer_x_, nb_, 0)));
        state_ = State::WaitRandom;
        return;
    }
    case smp::PairingRandom: {
        if(state_ != State::WaitRandom) return fail(smp::UnspecifiedReason);
        if(!sized(17)) return;
        na_ = reversed<16>(&pdu[1]);
        send(block_pdu(smp::PairingRandom, nb_));
        // Both sides must feed f5 in the same order, the initiator's random and address before the
        // responder's, or their keys differ.
        crypto::F5Keys k = crypto::f5(dhkey_, na_, nb_, initiator_.a56(), responder_.a56());
        mac_key_ = k.mac_key;
        ltk_ = k.ltk;
        state_ = State::WaitCheck;
        return;
    }
    case smp::PairingDhKeyCheck: {
        if(state_ != State::WaitCheck) return fail(smp::UnspecifiedReason);
        if(!sized(17)) return;
        crypto::Block zero{};
        crypto::Block ea = crypto::f6(mac_key_, na_, nb_, zero, {request_.auth_req, request_.oob, request_.io_capability},
                                      initiator_.a56(), responder_.a56());
        // A match proves that the central derived the same keys. Only then does this side's own
        // check go out, with randoms and addresses swapped, and the LTK become available to
        // pairing_ltk.
        if(reversed<16>(&pdu[1]) != ea) return fail(smp::DhKeyCheckFailed);
        crypto::Block eb = crypto::f6(mac_key_, nb_, na_, zero, {response_.auth_req, response_.oob, response_.io_capability},
                                      responder_.a56(), initiator_.a56());
        send(block_pdu(smp::PairingDhKeyCheck, eb));
        ltk_ready_ = true;
        state_ = State::WaitEncryption;
        return;
    }
    case smp::PairingFailed:
        if(!busy()) return;
        state_ = State::Idle;
        ltk_ready_ = false;
        hooks_.timer(false);
        hooks_.failed(pdu.size() >= 2 ? pdu[1] : uint8_t(smp::UnspecifiedReason));
        return;
    case smp::EncryptionInformation:
    case smp::CentralIdentification:
    case smp::IdentityInformation:
    case smp::IdentityAddressInformation:
        if(state_ != State::WaitKeys) return fail(smp::UnspecifiedReason);
        if(code == smp::EncryptionInformation && sized(17)) {
            peer_.has_ltk = true;
            memcpy(peer_.ltk.data(), &pdu[1], 16);
        } else if(code == smp::CentralIdentification && sized(11)) {
            peer_.ediv = get_u16(&pdu[1]);
            memcpy(peer_.rand.data(), &pdu[3], 8);
        } else if(code == smp::IdentityInformation && sized(17)) {
            peer_.has_irk = true;
            memcpy(peer_.irk.data(), &pdu[1], 16);
        } else if(code == smp::IdentityAddressInformation && sized(8)) {
            peer_.has_identity = true;
            peer_.identity.type = pdu[1] & 1;
            memcpy(peer_.identity.a.data(), &pdu[2], 6);
            expected_keys_ &= uint8_t(~smp::kKeyId);
        }
        // A wrong size above has already failed the pairing and set Idle; finishing then would
        // report keys after the failure.
        if(state_ == State::WaitKeys) finish_if_keys_complete();
        return;
    default:
        // Outside a pairing the command is only answered: there is no state to undo and no failure
        // event to raise.
        if(busy()) return fail(smp::CommandNotSupported);
        send(Bytes{smp::PairingFailed, smp::CommandNotSupported});
        return;
    }
}

// Takes the application's answer to the pairing_request hook. A peer without Secure Connections,
// or a pairing that needs more than Just Works, is failed before a response goes out or a key pair
// is made. The call still returns RSI_SUCCESS then, as the failure is reported through the failed
// hook.
int32_t SmpResponder::pair_response(uint8_t io_capability, bool mitm) {
    if(state_ != State::WaitApplication) return RSI_BLE_ERROR_PAIRING_NOT_EXPECTED;
    if(io_capability > smp::KeyboardDisplay) return RSI_ERROR_INVALID_PARAM;
    response_.io_capability = io_capability;
    response_.oob = 0;
    response_.auth_req = uint8_t((request_.auth_req & smp::kAuthBonding) | (mitm ? smp::kAuthMitm : 0) | smp::kAuthSc);
    response_.max_key_size = 16;
    // LE Secure Connections derives the LTK; only identity keys are exchanged.
    response_.initiator_keys = request_.initiator_keys & smp::kKeyId;
    response_.responder_keys = request_.responder_keys & smp::kKeyId;
    if(!(request_.auth_req & smp::kAuthSc)) {
        fail(smp::AuthenticationRequirements);
        return RSI_SUCCESS;
    }
    bool want_mitm = ((request_.auth_req | response_.auth_req) & smp::kAuthMitm) != 0;
    if(!smp::just_works(request_.io_capability, io_capability, want_mitm)) {
        fail(smp::PairingNotSupported);
        return RSI_SUCCESS;
    }
    send(Bytes{smp::PairingResponse, response_.io_capability, response_.oob, response_.auth_req, response_.max_key_size,
               response_.initiator_keys, response_.responder_keys});
    // The identity bit keeps WaitKeys open until the identity address PDU clears it. If it is not
    // set, the pairing finishes as soon as the link is encrypted.
    expected_keys_ = response_.initiator_keys;
    keys_ = crypto::p256_generate();
    state_ = State::WaitPublicKey;
    return RSI_SUCCESS;
}

// Only asks the central to start pairing; the state does not change until its PairingRequest
// arrives.
int32_t SmpResponder::security_request(uint8_t io_capability, bool mitm) {
    if(state_ == State::Dead) return RSI_BT_ERROR_COMMAND_DISALLOWED;
    if(busy()) return RSI_BT_ERROR_COMMAND_DISALLOWED;
    if(io_capability > smp::KeyboardDisplay) return RSI_ERROR_INVALID_PARAM;
    send(Bytes{smp::SecurityRequest, uint8_t(smp::kAuthBonding | (mitm ? smp::kAuthMitm : 0) | smp::kAuthSc)});
    return RSI_SUCCESS;
}

void SmpResponder::encryption_changed(bool on) {
    if(!on || state_ != State::WaitEncryption) return;
    // This side's identity goes out first, because the central sends its keys after the
    // responder's.
    send_keys();
    state_ = State::WaitKeys;
    finish_if_keys_complete();
}

void SmpResponder::send_keys() {
    if(!(response_.responder_keys & smp::kKeyId)) return;
    Bytes info{smp::IdentityInformation};
    append(info, identity_.irk.data(), 16);
    send(std::move(info));
    Bytes address{smp::IdentityAddressInformation, identity_.address.type};
    append(address, identity_.address.a.data(), 6);
    send(std::move(address));
}

void SmpResponder::finish_if_keys_complete() {
    if(expected_keys_ & smp::kKeyId) return;
    state_ = State::Done;
    hooks_.timer(false);
    hooks_.keys(peer_);
}

// Dead is final for this responder: on_pdu ignores later PDUs and security_request is refused, so
// pairing again takes a new connection. Nothing is sent to the peer.
void SmpResponder::timeout() {
    if(!busy()) return;
    state_ = State::Dead;
    ltk_ready_ = false;
    hooks_.failed(0);
}

// Gives the key only after the DHKey check has passed, and leaves the output untouched otherwise.
bool SmpResponder::pairing_ltk(crypto::Block* ltk) const {
    if(!ltk_ready_) return false;
    *ltk = ltk_;
    return true;
}

}  // namespace simble::nwp
