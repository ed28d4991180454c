// What the two ends of the simulated air say to each other: L2CAP channels, ATT and SMP codes,
// and little-endian octet helpers. Both the network processor's BLE host and the virtual
// centrals speak these PDUs; each side has its own logic.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <array>
#include <string>
#include <vector>

namespace simble {

using Bytes = std::vector<uint8_t>;

// L2CAP fixed channels of an LE link.
constexpr uint16_t kCidAtt = 0x0004;
constexpr uint16_t kCidSmp = 0x0006;

constexpr uint16_t kAttDefaultMtu = 23;
constexpr uint16_t kAttMaxMtu = 517;

namespace att {
enum Opcode : uint8_t {
    ErrorRsp = 0x01,
    ExchangeMtuReq = 0x02,
    ExchangeMtuRsp = 0x03,
    FindInformationReq = 0x04,
    FindInformationRsp = 0x05,
    FindByTypeValueReq = 0x06,
    FindByTypeValueRsp = 0x07,
    ReadByTypeReq = 0x08,
    ReadByTypeRsp = 0x09,
    ReadReq = 0x0A,
    ReadRsp = 0x0B,
    ReadBlobReq = 0x0C,
    ReadBlobRsp = 0x0D,
    ReadMultipleReq = 0x0E,
    ReadMultipleRsp = 0x0F,
    ReadByGroupTypeReq = 0x10,
    ReadByGroupTypeRsp = 0x11,
    WriteReq = 0x12,
    WriteRsp = 0x13,
    PrepareWriteReq = 0x16,
    PrepareWriteRsp = 0x17,
    ExecuteWriteReq = 0x18,
    ExecuteWriteRsp = 0x19,
    HandleValueNtf = 0x1B,
    HandleValueInd = 0x1D,
    HandleValueCfm = 0x1E,
    WriteCmd = 0x52,
    SignedWriteCmd = 0xD2,
};
enum Error : uint8_t {
    InvalidHandle = 0x01,
    ReadNotPermitted = 0x02,
    WriteNotPermitted = 0x03,
    InvalidPdu = 0x04,
    InsufficientAuthentication = 0x05,
    RequestNotSupported = 0x06,
    InvalidOffset = 0x07,
    AttributeNotFound = 0x0A,
    AttributeNotLong = 0x0B,
    InvalidAttributeValueLength = 0x0D,
    UnlikelyError = 0x0E,
    UnsupportedGroupType = 0x10,
};
// Requests get a response; commands (bit 6) and notifications do not.
inline bool is_command(uint8_t opcode) { return (opcode & 0x40) != 0; }
// The ATT transaction time-out in milliseconds.
constexpr uint32_t kTransactionTimeoutMs = 30000;
}  // namespace att

namespace gatt {
constexpr uint16_t kPrimaryService = 0x2800;
constexpr uint16_t kSecondaryService = 0x2801;
constexpr uint16_t kInclude = 0x2802;
constexpr uint16_t kCharacteristic = 0x2803;
constexpr uint16_t kClientCharacteristicConfiguration = 0x2902;
}  // namespace gatt

namespace smp {
enum Code : uint8_t {
    PairingRequest = 0x01,
    PairingResponse = 0x02,
    PairingConfirm = 0x03,
    PairingRandom = 0x04,
    PairingFailed = 0x05,
    EncryptionInformation = 0x06,
    CentralIdentification = 0x07,
    IdentityInformation = 0x08,
    IdentityAddressInformation = 0x09,
    SigningInformation = 0x0A,
    SecurityRequest = 0x0B,
    PairingPublicKey = 0x0C,
    PairingDhKeyCheck = 0x0D,
    PairingKeypressNotification = 0x0E,
};
enum Reason : uint8_t {
    PasskeyEntryFailed = 0x01,
    OobNotAvailable = 0x02,
    AuthenticationRequirements = 0x03,
    ConfirmValueFailed = 0x04,
    PairingNotSupported = 0x05,
    EncryptionKeySize = 0x06,
    CommandNotSupported = 0x07,
    UnspecifiedReason = 0x08,
    RepeatedAttempts = 0x09,
    InvalidParameters = 0x0A,
    DhKeyCheckFailed = 0x0B,
    NumericComparisonFailed = 0x0C,
};
enum IoCapability : uint8_t {
    DisplayOnly = 0,
    DisplayYesNo = 1,
    KeyboardOnly = 2,
    NoInputNoOutput = 3,
    KeyboardDisplay = 4,
};
// AuthReq bits.
constexpr uint8_t kAuthBonding = 0x01;
constexpr uint8_t kAuthMitm = 0x04;
constexpr uint8_t kAuthSc = 0x08;
constexpr uint8_t kAuthKeypress = 0x10;
// Key distribution bits.
constexpr uint8_t kKeyEnc = 0x01;
constexpr uint8_t kKeyId = 0x02;
constexpr uint8_t kKeySign = 0x04;
constexpr uint8_t kKeyLink = 0x08;
constexpr uint32_t kTimeoutMs = 30000;

// The six parameters of a pairing request or response (after the code).
struct Features {
    uint8_t io_capability = NoInputNoOutput;
    uint8_t oob = 0;
    uint8_t auth_req = 0;
    uint8_t max_key_size = 16;
    uint8_t initiator_keys = 0;
    uint8_t responder_keys = 0;
};
// Whether the two devices' capabilities lead to Just Works under LE Secure Connections (no user
// confirmation or passkey on either side): always without MITM protection, else by the
// standard's mapping of the two IO capabilities.
inline bool just_works(uint8_t initiator_io, uint8_t responder_io, bool mitm) {
    if(!mitm || initiator_io > KeyboardDisplay || responder_io > KeyboardDisplay) return true;
    // Rows: initiator, columns: responder. true = Just Works.
    static const bool table[5][5] = {
        {true, true, false, true, false},    // DisplayOnly
        {true, false, false, true, false},   // DisplayYesNo
        {false, false, false, true, false},  // KeyboardOnly
        {true, true, true, true, true},      // NoInputNoOutput
        {false, false, false, true, false},  // KeyboardDisplay
    };
    return table[initiator_io][responder_io];
}
}  // namespace smp

// ---- octets

inline void put_u16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline uint16_t get_u16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline void append(Bytes& b, const uint8_t* p, size_t n) { b.insert(b.end(), p, p + n); }

// A 16-octet value turned around (the standard's most-significant-first form to the air's order
// and back).
template <size_t N>
std::array<uint8_t, N> reversed(const uint8_t* p) {
    std::array<uint8_t, N> out{};
    for(size_t i = 0; i < N; i++) out[i] = p[N - 1 - i];
    return out;
}

// A UUID as the air carries it: 2 or 16 octets, least significant first.
struct Uuid {
    uint8_t size = 2;
    std::array<uint8_t, 16> le{};  // only the first `size` octets count

    static Uuid u16(uint16_t v) {
        Uuid u;
        u.size = 2;
        u.le[0] = uint8_t(v);
        u.le[1] = uint8_t(v >> 8);
        return u;
    }
    static Uuid from_le(const uint8_t* p, size_t n) {
        Uuid u;
        u.size = uint8_t(n);
        memcpy(u.le.data(), p, n);
        return u;
    }
    bool is16() const { return size == 2; }
    uint16_t value16() const { return uint16_t(le[0] | (le[1] << 8)); }
    // The 128-bit form (a 16-bit UUID placed in the Bluetooth base UUID).
    std::array<uint8_t, 16> full() const;
    bool operator==(const Uuid& other) const { return full() == other.full(); }
    void put(Bytes& b) const { append(b, le.data(), size); }
    // "2A00" or "6E400001-B5A3-F393-E0A9-E50E24DCCA9E".
    std::string text() const;
    // Parses either form (false when it is neither).
    static bool parse(const std::string& text, Uuid* out);
};

std::string hex_text(const uint8_t* p, size_t n);
bool parse_hex(const std::string& text, Bytes* out);

}  // namespace simble
