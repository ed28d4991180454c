// The Bluetooth LE security functions both ends of the simulated air use: the AES-128 block
// cipher e(), AES-CMAC, the address hash ah() of resolvable private addresses, the LE Secure
// Connections functions f4, f5, f6 and g2, and P-256 key pairs with their Diffie-Hellman key.
// AES and the curve arithmetic are the host's OpenSSL libcrypto.
//
// Every value is written most significant octet first, as the Bluetooth standard writes them in
// its definitions and its sample data; the PDUs carry them the other way round (the protocol
// modules turn them at the wire).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <vector>

namespace simble::crypto {

using Block = std::array<uint8_t, 16>;
using Coordinate = std::array<uint8_t, 32>;

// e(key, plaintext): one AES-128 block.
Block aes128(const Block& key, const Block& plaintext);
// AES-CMAC (RFC 4493) of `message` under `key`.
Block cmac(const Block& key, const uint8_t* message, size_t size);

// ah(k, r): the 24-bit hash of a resolvable private address (`prand` is the 24-bit random part).
uint32_t ah(const Block& irk, uint32_t prand);

// f4(U, V, X, Z): the confirm value of LE Secure Connections.
Block f4(const Coordinate& u, const Coordinate& v, const Block& x, uint8_t z);

// A device address as f5 and f6 take it: 56 bits, the address type (0 public, 1 random) in the
// top octet, then the six address octets, most significant first.
using Address56 = std::array<uint8_t, 7>;

// f5(W, N1, N2, A1, A2): the MacKey and the LTK.
struct F5Keys {
    Block mac_key;
    Block ltk;
};
F5Keys f5(const Coordinate& dhkey, const Block& n1, const Block& n2, const Address56& a1, const Address56& a2);

// f6(W, N1, N2, R, IOcap, A1, A2): the DHKey check value. `io_cap` is AuthReq, OOB flag and IO
// capability, in that order.
Block f6(const Block& w, const Block& n1, const Block& n2, const Block& r, const std::array<uint8_t, 3>& io_cap,
         const Address56& a1, const Address56& a2);

// g2(U, V, X, Y): the numeric comparison value (32 bits; a user sees it modulo 1,000,000).
uint32_t g2(const Coordinate& u, const Coordinate& v, const Block& x, const Block& y);

// A P-256 key pair.
struct KeyPair {
    Coordinate private_key{};
    Coordinate x{};
    Coordinate y{};
};
// A new key pair from OpenSSL's random generator.
KeyPair p256_generate();
// The key pair of a given private key (false when the key is not a valid scalar).
bool p256_from_private(const Coordinate& private_key, KeyPair* out);
// The Diffie-Hellman key (the x coordinate of private * peer). False when the peer's public key
// is not a point of the curve.
bool p256_dhkey(const Coordinate& private_key, const Coordinate& peer_x, const Coordinate& peer_y, Coordinate* dhkey);

// Random octets from OpenSSL's generator.
void random_bytes(uint8_t* out, size_t size);

}  // namespace simble::crypto
