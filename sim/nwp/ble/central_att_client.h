// The virtual central's ATT client: MTU exchange, discovery of services, characteristics and
// descriptors, reads (long values read on from an offset), writes with and without response,
// and the values the server pushes. Operations run one at a time in the order they are asked.
// Written apart from the network processor's ATT server; the two meet only in the PDUs.
#pragma once

#include <stdint.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "sim/nwp/ble/ble_wire.h"

namespace simble::central {

struct Descriptor {
    uint16_t handle = 0;
    Uuid uuid;
};

struct Characteristic {
    uint16_t declaration = 0;
    uint16_t value_handle = 0;
    uint8_t properties = 0;
    Uuid uuid;
    std::vector<Descriptor> descriptors;
};

struct DiscoveredService {
    uint16_t start = 0;
    uint16_t end = 0;
    Uuid uuid;
    std::vector<Characteristic> characteristics;
};

struct AttResult {
    bool ok = false;
    std::string error;        // what went wrong, for people
    uint8_t att_error = 0;    // the server's ATT error code, when it sent one
    Bytes value;              // reads
    uint16_t mtu = 0;         // MTU exchange
    std::vector<DiscoveredService> services;  // discovery
};

class AttClient {
public:
    using Done = std::function<void(const AttResult& result)>;
    struct Hooks {
        std::function<void(Bytes&& pdu)> send;
        std::function<void(uint16_t handle, const Bytes& value)> notification;
        std::function<void(uint16_t handle, const Bytes& value)> indication;  // confirm() answers it
        std::function<void(uint16_t mtu)> mtu_changed;
        // The transaction timer (30 s) for the request in flight.
        std::function<void(bool run)> timer;
    };

    explicit AttClient(Hooks hooks) : hooks_(std::move(hooks)) {}

    void exchange_mtu(uint16_t mtu, Done done);
    void discover(Done done);
    void read(uint16_t handle, Done done);
    void write(uint16_t handle, const Bytes& value, bool with_response, Done done);
    // Confirms the indication received last (false when none waits).
    bool confirm();

    void on_pdu(const Bytes& pdu);
    // The request in flight got no answer in 30 s: this client is finished (every operation fails).
    void timeout();
    // The link went away: every operation fails.
    void close(const std::string& why);

    uint16_t mtu() const { return mtu_; }
    bool indication_waiting() const { return indication_waiting_; }

private:
    enum class Kind { Mtu, Discover, Read, Write, WriteCommand };
    enum class Stage { Services, Characteristics, Descriptors };
    struct Op {
        Kind kind;
        Done done;
        uint16_t handle = 0;
        uint16_t mtu = 0;
        Bytes value;
        AttResult result;
        // Discovery progress.
        Stage stage = Stage::Services;
        uint16_t next = 1;
        size_t service = 0;
        size_t characteristic = 0;
    };

    void queue(Op op);
    void start_next();
    void request(Bytes&& pdu);
    void finish(bool ok, const std::string& error = {}, uint8_t att_error = 0);
    void step_discovery();
    void on_response(const Bytes& pdu);
    void on_discovery_response(Op& op, const Bytes& pdu);
    bool descriptor_range(const Op& op, uint16_t* start, uint16_t* end) const;

    Hooks hooks_;
    std::deque<Op> ops_;
    bool in_flight_ = false;
    uint8_t expected_ = 0;  // the response opcode the request in flight waits for
    bool dead_ = false;
    std::string dead_reason_;
    uint16_t mtu_ = kAttDefaultMtu;
    bool indication_waiting_ = false;
};

// The ATT error codes by name ("Invalid Handle", ...).
const char* att_error_name(uint8_t code);

}  // namespace simble::central
