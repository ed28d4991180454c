// The interaction model's status codes.
#pragma once

#include <stdint.h>

namespace chip {
namespace Protocols {
namespace InteractionModel {

// Gives the outcome of an interaction as one byte, with Success as the only zero value. The
// numbers are written out, gaps included, because they are the Matter standard's codes and peers
// read them by value: renumbering an entry, or adding one with the next free number, would change
// what the other side understands.
enum class Status : uint8_t {
    Success = 0x00,
    Failure = 0x01,
    InvalidSubscription = 0x7D,
    UnsupportedAccess = 0x7E,
    UnsupportedEndpoint = 0x7F,
    InvalidAction = 0x80,
    UnsupportedCommand = 0x81,
    InvalidCommand = 0x85,
    UnsupportedAttribute = 0x86,
    ConstraintError = 0x87,
    UnsupportedWrite = 0x88,
    ResourceExhausted = 0x89,
    NotFound = 0x8B,
    UnreportableAttribute = 0x8C,
    InvalidDataType = 0x8D,
    UnsupportedRead = 0x8F,
    DataVersionMismatch = 0x92,
    Timeout = 0x94,
    Busy = 0x9C,
    AccessRestricted = 0x9D,
    UnsupportedCluster = 0xC3,
    NoUpstreamSubscription = 0xC5,
    NeedsTimedInteraction = 0xC6,
    UnsupportedEvent = 0xC7,
    PathsExhausted = 0xC8,
    TimedRequestMismatch = 0xC9,
    FailsafeRequired = 0xCA,
    InvalidInState = 0xCB,
    NoCommandResponse = 0xCC,
};

}  // namespace InteractionModel
}  // namespace Protocols
}  // namespace chip
