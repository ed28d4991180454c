/*
 * Drives pairing from the initiator's side as a state machine fed by received PDUs. pair sends the
 * request; on_pdu then walks through features, public keys, the confirm value, nonces and the key
 * checks, and hands the derived key to start_encryption. The owner reports the outcome through
 * encryption_changed, after which the responder's identity is collected and finish sends our own
 * and calls paired. set_addresses has to come before the key derivation. A failure returns to
 * Idle, while a time-out ends the object's use.
 */
#include "sim/nwp/ble/central_smp.h"

#include <string.h>

namespace simble::central {

namespace {

// A 128-bit value in a PDU, least significant octet first.
void put_block(Bytes& pdu, const crypto::Block& msb_first) {
    for(size_t i = 0; i < 16; i++) pdu.push_back(msb_first[15 - i]);
}

// The crypto values have the most significant octet first, so p[0] lands in b[15]. The caller must
// have checked that 16 octets are there.
crypto::Block get_block(const uint8_t* p) {
    crypto::Block b{};
    for(size_t i = 0; i < 16; i++) b[15 - i] = p[i];
    return b;
}

crypto::Coordinate get_coordinate(const uint8_t* p) {
    crypto::Coordinate c{};
    for(size_t i = 0; i < 32; i++) c[31 - i] = p[i];
    return c;
}

}  // namespace

bool SmpInitiator::pair(const Setup& setup) {
    if(busy() || state_ == State::Dead) return false;
    setup_ = setup;
    request_.io_capability = setup.io_capability;
    request_.oob = 0;
    request_.auth_req = uint8_t((setup.bond ? smp::kAuthBonding : 0) | (setup.mitm ? smp::kAuthMitm : 0) | smp::kAuthSc);
    request_.max_key_size = 16;
    // Without bonding no keys are asked for or offered, and pairing ends as soon as the link is
    // encrypted.
    request_.initiator_keys = setup.bond ? smp::kKeyId : 0;
    request_.responder_keys = setup.bond ? uint8_t(smp::kKeyId | smp::kKeyEnc) : 0;
    result_ = PairingResult{};
    state_ = State::WaitResponse;
    hooks_.timer(true);
    send(Bytes{smp::PairingRequest, request_.io_capability, request_.oob, request_.auth_req, request_.max_key_size,
               request_.initiator_keys, request_.responder_keys});
    return true;
}

void SmpInitiator::fail(uint8_t reason) {
    send(Bytes{smp::PairingFailed, reason});
    state_ = State::Idle;
    hooks_.timer(false);
    hooks_.failed(reason, false);
}

void SmpInitiator::on_pdu(const Bytes& pdu) {
    if(pdu.empty() || state_ == State::Dead) return;
    // Ends the pairing when a PDU comes in the wrong state or with the wrong size, opcode
    // included. fail has already run when this returns false, so the caller just returns.
    auto expect = [&](State state, size_t size) {
        if(state_ != state) {
            fail(smp::UnspecifiedReason);
            return false;
        }
        if(pdu.size() != size) {
            fail(smp::InvalidParameters);
            return false;
        }
        return true;
    };
    switch(pdu[0]) {
    case smp::SecurityRequest:
        if(pdu.size() == 2 && !busy()) hooks_.security_request(pdu[1]);
        return;
    case smp::PairingResponse: {
        if(!expect(State::WaitResponse, 7)) return;
        response_ = smp::Features{pdu[1], pdu[2], pdu[3], pdu[4], pdu[5], pdu[6]};
        if(!(response_.auth_req & smp::kAuthSc)) return fail(smp::AuthenticationRequirements);
        if(response_.max_key_size < 7 || response_.max_key_size > 16) return fail(smp::EncryptionKeySize);
        bool mitm = ((request_.auth_req | response_.auth_req) & smp::kAuthMitm) != 0;
        if(!smp::just_works(request_.io_capability, response_.io_capability, mitm)) return fail(smp::PairingNotSupported);
        // Keys the responder may send are only those asked for.
        if((response_.initiator_keys & ~request_.initiator_keys) || (response_.responder_keys & ~request_.responder_keys))
            return fail(smp::InvalidParameters);
        // The encryption key is not waited for although it was asked for, since this pairing
        // derives its own; the identity alone can hold up finish.
        expected_keys_ = response_.responder_keys & smp::kKeyId;
        keys_ = crypto::p256_generate();
        Bytes key{smp::PairingPublicKey};
        for(size_t i = 0; i < 32; i++) key.push_back(keys_.x[31 - i]);
        for(size_t i = 0; i < 32; i++) key.push_back(keys_.y[31 - i]);
        send(std::move(key));
        state_ = State::WaitPublicKey;
        return;
    }
    case smp::PairingPublicKey:
        if(!expect(State::WaitPublicKey, 65)) return;
        peer_x_ = get_coordinate(&pdu[1]);
        peer_y_ = get_coordinate(&pdu[33]);
        // A public key with our own X coordinate is refused, as is one for which p256_dhkey
        // reports failure.
        if(peer_x_ == keys_.x || !crypto::p256_dhkey(keys_.private_key, peer_x_, peer_y_, &dhkey_))
            return fail(smp::InvalidParameters);
        state_ = State::WaitConfirm;
        return;
    case smp::PairingConfirm: {
        if(!expect(State::WaitConfirm, 17)) return;
        // This value binds the responder to its nonce before it sees ours, so na_ is sent only
        // now.
        cb_ = get_block(&pdu[1]);
        crypto::random_bytes(na_.data(), na_.size());
        Bytes random{smp::PairingRandom};
        put_block(random, na_);
        send(std::move(random));
        state_ = State::WaitRandom;
        return;
    }
    case smp::PairingRandom: {
        if(!expect(State::WaitRandom, 17)) return;
        nb_ = get_block(&pdu[1]);
        if(crypto::f4(peer_x_, keys_.x, nb_, 0) != cb_) return fail(smp::ConfirmValueFailed);
        // Both sides must feed in the same nonces and addresses in the same order, initiator
        // first, or the keys differ and the checks below fail.
        crypto::F5Keys k = crypto::f5(dhkey_, na_, nb_, initiator_.a56(), responder_.a56());
        mac_key_ = k.mac_key;
        ltk_ = k.ltk;
        crypto::Block zero{};
        // Each side's check starts with its own nonce and uses its own features and address first;
        // the responder's check below swaps them. The zero block is what Just Works uses in place
        // of a passkey.
        crypto::Block ea = crypto::f6(mac_key_, na_, nb_, zero, {request_.auth_req, request_.oob, request_.io_capability},
                                      initiator_.a56(), responder_.a56());
        Bytes check{smp::PairingDhKeyCheck};
        put_block(check, ea);
        send(std::move(check));
        state_ = State::WaitCheck;
        return;
    }
    case smp::PairingDhKeyCheck: {
        if(!expect(State::WaitCheck, 17)) return;
        crypto::Block zero{};
        crypto::Block eb = crypto::f6(mac_key_, nb_, na_, zero, {response_.auth_req, response_.oob, response_.io_capability},
                                      responder_.a56(), initiator_.a56());
        if(get_block(&pdu[1]) != eb) return fail(smp::DhKeyCheckFailed);
        for(size_t i = 0; i < 16; i++) result_.ltk[i] = ltk_[15 - i];
        // Set before the hook, since encryption_changed ignores calls in any other state.
        state_ = State::WaitEncryption;
        hooks_.start_encryption(result_.ltk);
        return;
    }
    case smp::PairingFailed:
        if(!busy()) return;
        state_ = State::Idle;
        hooks_.timer(false);
        hooks_.failed(pdu.size() >= 2 ? pdu[1] : uint8_t(smp::UnspecifiedReason), true);
        return;
    case smp::IdentityInformation:
        if(!expect(State::WaitKeys, 17)) return;
        result_.has_peer_irk = true;
        memcpy(result_.peer_irk.data(), &pdu[1], 16);
        return;
    case smp::IdentityAddressInformation:
        if(!expect(State::WaitKeys, 8)) return;
        result_.has_peer_identity = true;
        result_.peer_identity.type = pdu[1] & 1;
        memcpy(result_.peer_identity.a.data(), &pdu[2], 6);
        // The address completes the identity, so the IRK alone does not end the wait.
        expected_keys_ &= uint8_t(~smp::kKeyId);
        if(!expected_keys_) finish();
        return;
    case smp::EncryptionInformation:
    case smp::CentralIdentification:
        // LE Secure Connections derives the key; a responder's legacy key is not used.
        if(state_ != State::WaitKeys) fail(smp::UnspecifiedReason);
        return;
    default:
        if(busy()) fail(smp::CommandNotSupported);
        return;
    }
}

void SmpInitiator::encryption_changed(bool on) {
    if(state_ != State::WaitEncryption) return;
    if(!on) return fail(smp::UnspecifiedReason);
    state_ = State::WaitKeys;
    // A responder that distributes no identity has nothing more to send.
    if(!expected_keys_) finish();
}

void SmpInitiator::finish() {
    // The responder has sent its keys; now ours.
    if(response_.initiator_keys & smp::kKeyId) {
        Bytes info{smp::IdentityInformation};
        append(info, setup_.irk.data(), 16);
        send(std::move(info));
        Bytes address{smp::IdentityAddressInformation, setup_.identity.type};
        append(address, setup_.identity.a.data(), 6);
        send(std::move(address));
    }
    result_.bonded = (request_.auth_req & response_.auth_req & smp::kAuthBonding) != 0;
    result_.authenticated = false;
    // Idle again before paired runs, so that hook can start another pairing.
    state_ = State::Idle;
    hooks_.timer(false);
    hooks_.paired(result_);
}

// Final for this object: in Dead, pair returns false and PDUs are ignored. Nothing is sent to the
// peer, and failed gets reason 0.
void SmpInitiator::timeout() {
    if(!busy()) return;
    state_ = State::Dead;
    hooks_.failed(0, false);
}

}  // namespace simble::central
