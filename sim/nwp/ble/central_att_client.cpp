/*
 * Runs ATT operations from a queue whose front entry alone is active. Public calls build an Op and
 * queue it; start_next turns the front one into a PDU, and request sends it, starts the timer and
 * notes the response opcode to wait for. on_pdu hands the matching answer to on_response, which
 * sends a follow-up request for the same operation or finishes it, then lets start_next go on.
 * Pushed values bypass the queue. After timeout or close the client stays dead, and operations
 * queued or asked later fail with the stored reason.
 */
#include "sim/nwp/ble/central_att_client.h"

#include <algorithm>

namespace simble::central {

namespace {

// on_response stops reading on once a value has this many octets, the longest an ATT attribute can
// be.
constexpr size_t kMaxAttributeValue = 512;

}  // namespace

// Gives the error text of a failed operation. Codes not listed, such as an application's own,
// share the default text, and the number still reaches the caller in att_error.
const char* att_error_name(uint8_t code) {
    switch(code) {
    case att::InvalidHandle: return "Invalid Handle";
    case att::ReadNotPermitted: return "Read Not Permitted";
    case att::WriteNotPermitted: return "Write Not Permitted";
    case att::InvalidPdu: return "Invalid PDU";
    case att::InsufficientAuthentication: return "Insufficient Authentication";
    case att::RequestNotSupported: return "Request Not Supported";
    case att::InvalidOffset: return "Invalid Offset";
    case att::AttributeNotFound: return "Attribute Not Found";
    case att::AttributeNotLong: return "Attribute Not Long";
    case att::InvalidAttributeValueLength: return "Invalid Attribute Value Length";
    case att::UnlikelyError: return "Unlikely Error";
    case att::UnsupportedGroupType: return "Unsupported Group Type";
    default: return "ATT error";
    }
}

void AttClient::exchange_mtu(uint16_t mtu, Done done) {
    Op op{Kind::Mtu, std::move(done)};
    op.mtu = mtu;
    queue(std::move(op));
}

void AttClient::discover(Done done) { queue(Op{Kind::Discover, std::move(done)}); }

void AttClient::read(uint16_t handle, Done done) {
    Op op{Kind::Read, std::move(done)};
    op.handle = handle;
    queue(std::move(op));
}

void AttClient::write(uint16_t handle, const Bytes& value, bool with_response, Done done) {
    // A write command has no response, so its done callback tells that the PDU was handed to send,
    // not that the server took the value.
    Op op{with_response ? Kind::Write : Kind::WriteCommand, std::move(done)};
    op.handle = handle;
    op.value = value;
    queue(std::move(op));
}

bool AttClient::confirm() {
    if(!indication_waiting_ || dead_) return false;
    indication_waiting_ = false;
    hooks_.send(Bytes{att::HandleValueCfm});
    return true;
}

void AttClient::queue(Op op) {
    // A dead client answers at once: done runs before queue returns and nothing is stored.
    if(dead_) {
        AttResult r;
        r.error = dead_reason_;
        op.done(r);
        return;
    }
    ops_.push_back(std::move(op));
    start_next();
}

void AttClient::request(Bytes&& pdu) {
    in_flight_ = true;
    // An ATT response has its request's opcode plus one: a Read Request 0x0A waits for 0x0B. This
    // must be read before the PDU is moved into send.
    expected_ = uint8_t(pdu[0] + 1);
    hooks_.timer(true);
    hooks_.send(std::move(pdu));
}

void AttClient::start_next() {
    // Loops because write commands and refused writes finish without a request in flight. A done
    // callback may queue and start an operation itself; in_flight_ is then set and this loop
    // stops.
    while(!in_flight_ && !ops_.empty() && !dead_) {
        Op& op = ops_.front();
        switch(op.kind) {
        case Kind::Mtu: {
            Bytes pdu{att::ExchangeMtuReq};
            put_u16(pdu, op.mtu);
            request(std::move(pdu));
            break;
        }
        case Kind::Discover:
            step_discovery();
            break;
        case Kind::Read: {
            Bytes pdu{att::ReadReq};
            put_u16(pdu, op.handle);
            request(std::move(pdu));
            break;
        }
        case Kind::Write:
        case Kind::WriteCommand: {
            // Opcode and handle take 3 octets: with an MTU of 23 a value of 20 octets passes and
            // one of 21 is refused. The check waits until the write's turn, since an MTU exchange
            // queued before it may have changed the limit.
            if(op.value.size() + 3 > mtu_) {
                finish(false, "the value is longer than the MTU allows (" + std::to_string(mtu_ - 3) + " octets)");
                break;
            }
            Bytes pdu{uint8_t(op.kind == Kind::Write ? att::WriteReq : att::WriteCmd)};
            put_u16(pdu, op.handle);
            append(pdu, op.value.data(), op.value.size());
            if(op.kind == Kind::Write) {
                request(std::move(pdu));
            } else {
                hooks_.send(std::move(pdu));
                finish(true);
            }
            break;
        }
        }
    }
}

void AttClient::finish(bool ok, const std::string& error, uint8_t att_error) {
    // Taken out of the queue before done runs, so the callback can queue new operations. A
    // reference to the front operation is invalid once finish has been called.
    Op op = std::move(ops_.front());
    ops_.pop_front();
    op.result.ok = ok;
    op.result.error = error;
    op.result.att_error = att_error;
    op.done(op.result);
}

void AttClient::on_pdu(const Bytes& pdu) {
    if(pdu.empty() || dead_) return;
    uint8_t op = pdu[0];
    // Pushed values may arrive while a request is in flight, so they are handled before the
    // response check and leave the transaction alone.
    if(op == att::HandleValueNtf || op == att::HandleValueInd) {
        if(pdu.size() < 3) return;
        Bytes value(pdu.begin() + 3, pdu.end());
        if(op == att::HandleValueNtf) {
            hooks_.notification(get_u16(&pdu[1]), value);
        } else {
            // Set before the hook, so that the hook can call confirm() straight away.
            indication_waiting_ = true;
            hooks_.indication(get_u16(&pdu[1]), value);
        }
        return;
    }
    if(in_flight_ && (op == att::ErrorRsp || op == expected_)) on_response(pdu);
}

void AttClient::on_response(const Bytes& pdu) {
    hooks_.timer(false);
    in_flight_ = false;
    Op& op = ops_.front();
    if(pdu[0] == att::ErrorRsp) {
        if(pdu.size() != 5) {
            finish(false, "malformed error response");
        } else if(op.kind == Kind::Discover && pdu[4] == att::AttributeNotFound) {
            // The end of one stage of the discovery.
            if(op.stage == Stage::Services) {
                // From this stage on, next = 0 stands for the start of the current service or
                // characteristic.
                op.stage = Stage::Characteristics;
                op.service = 0;
                op.next = 0;
            } else if(op.stage == Stage::Characteristics) {
                op.service++;
                op.next = 0;
            } else {
                op.characteristic++;
                op.next = 0;
            }
        } else if(op.kind == Kind::Read && !op.result.value.empty() &&
                  (pdu[4] == att::AttributeNotLong || pdu[4] == att::InvalidOffset)) {
            // The last part filled its PDU exactly, so only this error shows that nothing follows;
            // what has been gathered is the whole value.
            finish(true);
        } else {
            finish(false, att_error_name(pdu[4]), pdu[4]);
        }
        start_next();
        return;
    }
    switch(op.kind) {
    case Kind::Mtu:
        if(pdu.size() != 3) {
            finish(false, "malformed MTU response");
            break;
        }
        // The smaller side wins, but not below the default: an offer of 247 answered with 185
        // gives 185.
        mtu_ = std::max<uint16_t>(kAttDefaultMtu, std::min(op.mtu, get_u16(&pdu[1])));
        op.result.mtu = mtu_;
        hooks_.mtu_changed(mtu_);
        finish(true);
        break;
    case Kind::Read: {
        op.result.value.insert(op.result.value.end(), pdu.begin() + 1, pdu.end());
        // A response that fills the MTU may have been cut short. With an MTU of 23, a value of 50
        // octets comes as 22, then 22 from offset 22, then 6 from offset 44, and the short part
        // ends the read.
        if(pdu.size() - 1 == size_t(mtu_ - 1) && op.result.value.size() < kMaxAttributeValue) {
            Bytes blob{att::ReadBlobReq};
            put_u16(blob, op.handle);
            put_u16(blob, uint16_t(op.result.value.size()));
            request(std::move(blob));
            return;
        }
        finish(true);
        break;
    }
    case Kind::Write:
        finish(pdu.size() == 1, pdu.size() == 1 ? "" : "malformed write response");
        break;
    case Kind::Discover:
        on_discovery_response(op, pdu);
        break;
    case Kind::WriteCommand:
        break;
    }
    start_next();
}

void AttClient::on_discovery_response(Op& op, const Bytes& pdu) {
    bool malformed = false;
    if(op.stage == Stage::Services) {
        size_t length = pdu.size() >= 2 ? pdu[1] : 0;
        // An entry is two handles and a UUID: 4 + 2 or 4 + 16 octets. A PDU under 2 octets gives
        // length 0 and is rejected before the subtraction and the remainder are evaluated.
        if((length != 6 && length != 20) || (pdu.size() - 2) % length != 0 || pdu.size() == 2) {
            malformed = true;
        } else {
            uint16_t last = 0;
            for(size_t i = 2; i < pdu.size(); i += length) {
                DiscoveredService s;
                s.start = get_u16(&pdu[i]);
                s.end = get_u16(&pdu[i + 2]);
                s.uuid = Uuid::from_le(&pdu[i + 4], length - 4);
                last = s.end;
                op.result.services.push_back(s);
            }
            // 0xFFFF is the highest handle; adding 1 would wrap to 0 and start over.
            if(last == 0xFFFF) {
                op.stage = Stage::Characteristics;
                op.next = 0;
            } else {
                op.next = uint16_t(last + 1);
            }
        }
    } else if(op.stage == Stage::Characteristics) {
        size_t length = pdu.size() >= 2 ? pdu[1] : 0;
        DiscoveredService& s = op.result.services[op.service];
        // Declaration handle, properties and value handle take 5 octets, followed by a UUID of 2
        // or 16.
        if((length != 7 && length != 21) || (pdu.size() - 2) % length != 0 || pdu.size() == 2) {
            malformed = true;
        } else {
            uint16_t last = 0;
            for(size_t i = 2; i < pdu.size(); i += length) {
                Characteristic c;
                c.declaration = get_u16(&pdu[i]);
                c.properties = pdu[i + 2];
                c.value_handle = get_u16(&pdu[i + 3]);
                c.uuid = Uuid::from_le(&pdu[i + 5], length - 5);
                last = c.declaration;
                s.characteristics.push_back(c);
            }
            if(last >= s.end) {
                op.service++;
                op.next = 0;
            } else {
                op.next = uint16_t(last + 1);
            }
        }
    } else {
        uint8_t format = pdu.size() >= 2 ? pdu[1] : 0;
        size_t length = format == 1 ? 4 : format == 2 ? 18 : 0;
        if(length == 0 || (pdu.size() - 2) % length != 0 || pdu.size() == 2) {
            malformed = true;
        } else {
            Characteristic& c = op.result.services[op.service].characteristics[op.characteristic];
            uint16_t start, end;
            // op.next has not moved since the request, so this is the range that was asked for;
            // descriptors outside it are dropped.
            descriptor_range(op, &start, &end);
            uint16_t last = 0;
            for(size_t i = 2; i < pdu.size(); i += length) {
                Descriptor d;
                d.handle = get_u16(&pdu[i]);
                d.uuid = Uuid::from_le(&pdu[i + 2], length - 2);
                last = d.handle;
                if(d.handle >= start && d.handle <= end) c.descriptors.push_back(d);
            }
            if(last >= end) {
                op.characteristic++;
                op.next = 0;
            } else {
                op.next = uint16_t(last + 1);
            }
        }
    }
    // Left to the end because finish removes the operation that op refers to.
    if(malformed) finish(false, "malformed discovery response");
}

// Descriptors lie between a characteristic's value and the next declaration or the service's end.
// With the value at 3 and the next declaration at 6 the range is 4 to 5; with the declaration at 4
// it is empty and the result is false. A value at 0xFFFF is ruled out separately, because start
// wraps to 0.
bool AttClient::descriptor_range(const Op& op, uint16_t* start, uint16_t* end) const {
    const DiscoveredService& s = op.result.services[op.service];
    const Characteristic& c = s.characteristics[op.characteristic];
    *start = uint16_t(c.value_handle + 1);
    *end = op.characteristic + 1 < s.characteristics.size() ? uint16_t(s.characteristics[op.characteristic + 1].declaration - 1)
                                                             : s.end;
    if(op.next > *start) *start = op.next;
    return *start <= *end && c.value_handle != 0xFFFF;
}

// Sends one request for the current position and returns. Positions with nothing to ask are
// skipped inside the loop without traffic, until a request is due or the whole discovery finishes.
void AttClient::step_discovery() {
    Op& op = ops_.front();
    for(;;) {
        if(op.stage == Stage::Services) {
            Bytes pdu{att::ReadByGroupTypeReq};
            put_u16(pdu, op.next);
            put_u16(pdu, 0xFFFF);
            put_u16(pdu, gatt::kPrimaryService);
            return request(std::move(pdu));
        }
        if(op.stage == Stage::Characteristics) {
            if(op.service >= op.result.services.size()) {
                op.stage = Stage::Descriptors;
                op.service = 0;
                op.characteristic = 0;
                op.next = 0;
                continue;
            }
            const DiscoveredService& s = op.result.services[op.service];
            uint16_t start = op.next ? op.next : s.start;
            if(start > s.end || s.start == 0) {
                op.service++;
                op.next = 0;
                continue;
            }
            Bytes pdu{att::ReadByTypeReq};
            put_u16(pdu, start);
            put_u16(pdu, s.end);
            put_u16(pdu, gatt::kCharacteristic);
            return request(std::move(pdu));
        }
        if(op.service >= op.result.services.size()) {
            finish(true);
            return;
        }
        if(op.characteristic >= op.result.services[op.service].characteristics.size()) {
            op.service++;
            op.characteristic = 0;
            op.next = 0;
            continue;
        }
        uint16_t start, end;
        if(!descriptor_range(op, &start, &end)) {
            op.characteristic++;
            op.next = 0;
            continue;
        }
        Bytes pdu{att::FindInformationReq};
        put_u16(pdu, start);
        put_u16(pdu, end);
        return request(std::move(pdu));
    }
}

void AttClient::timeout() {
    if(!in_flight_) return;
    in_flight_ = false;
    // Set before the operations fail: a callback that queues a new one then gets an error at once,
    // and the loop below comes to an end.
    dead_ = true;
    dead_reason_ = "the server did not answer within 30 s (ATT transaction time-out)";
    while(!ops_.empty()) finish(false, dead_reason_);
}

void AttClient::close(const std::string& why) {
    if(in_flight_) hooks_.timer(false);
    in_flight_ = false;
    dead_ = true;
    dead_reason_ = why;
    indication_waiting_ = false;
    while(!ops_.empty()) finish(false, why);
}

}  // namespace simble::central
