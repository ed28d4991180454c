/*
 * Answers the requests of a GATT client from an attribute database, or hands them to the
 * application where an attribute's config asks for that. Incoming PDUs enter through on_pdu, which
 * picks a handler by opcode; the handler sends its reply through the hooks, or records the request
 * in pending_ and raises an event. The application then completes that request with read_response
 * or write_response. Notifications and indications go the other way, with indication_handle_
 * marking an indication that still awaits its confirmation. The negotiated mtu_ limits what
 * replies and outgoing values may carry.
 */
#include "sim/nwp/ble/nwp_att_server.h"

#include <algorithm>

#include "rsi_ble.h"
#include "rsi_bt_common.h"

namespace simble::nwp {

AttServer::AttServer(GattDb& db, uint16_t local_mtu, Hooks hooks) : db_(db), local_mtu_(local_mtu), hooks_(std::move(hooks)) {}

// With this bit set, the value comes from the application through a read event, and the value
// stored in the database is not used to answer reads.
bool AttServer::app_reads(const Attribute& a) const { return (a.config & RSI_BLE_ATT_CONFIG_BITMAP_READ_EVENT) != 0; }
bool AttServer::app_writes(const Attribute& a) const { return (a.config & RSI_BLE_ATT_CONFIG_BITMAP_WRITE_EVENT) != 0; }

// The reply names the opcode being refused and the handle at fault; callers pass handle 0 when the
// PDU gave them none to report.
void AttServer::error(uint8_t request, uint16_t handle, uint8_t code) {
    Bytes pdu{att::ErrorRsp, request};
    put_u16(pdu, handle);
    pdu.push_back(code);
    hooks_.send(std::move(pdu));
}

void AttServer::on_pdu(const Bytes& pdu) {
    if(pdu.empty()) return;
    uint8_t op = pdu[0];
    // The confirmation is the client's answer to indicate, so it is taken before the pending check
    // and even while a request waits for the application.
    if(op == att::HandleValueCfm) {
        if(pdu.size() != 1 || indication_handle_ == 0) return;  // nothing was indicated: ignored
        indication_handle_ = 0;
        hooks_.indication_timer(false);
        hooks_.indication_done(0);
        return;
    }
    // Commands also go ahead of the pending check: they need no reply, so they may arrive while a
    // request is outstanding.
    if(op == att::WriteCmd) {
        write(pdu, true);
        return;
    }
    if(att::is_command(op) || op == att::ErrorRsp || (op & 1)) return;  // commands and responses need no answer
    // One request at a time: a client that does not wait for the answer is not answered.
    if(pending_.opcode) return;
    // Only requests passed to the application stay pending; the others are answered before their
    // handler returns.
    switch(op) {
    case att::ExchangeMtuReq: exchange_mtu(pdu); break;
    case att::FindInformationReq: find_information(pdu); break;
    case att::FindByTypeValueReq: find_by_type_value(pdu); break;
    case att::ReadByTypeReq: read_by_type(pdu); break;
    case att::ReadReq: read(pdu, false); break;
    case att::ReadBlobReq: read(pdu, true); break;
    case att::ReadByGroupTypeReq: read_by_group_type(pdu); break;
    case att::WriteReq: write(pdu, false); break;
    case att::PrepareWriteReq: prepare_write(pdu); break;
    case att::ExecuteWriteReq: execute_write(pdu); break;
    default: error(op, 0, att::RequestNotSupported); break;
    }
}

void AttServer::exchange_mtu(const Bytes& pdu) {
    if(pdu.size() != 3) return error(pdu[0], 0, att::InvalidPdu);
    uint16_t client = get_u16(&pdu[1]);
    Bytes rsp{att::ExchangeMtuRsp};
    put_u16(rsp, local_mtu_);
    // The reply goes out before mtu_ changes, so the exchange itself still runs under the old
    // limit.
    hooks_.send(std::move(rsp));
    // The smaller of the two sides wins, but never less than the default. With a local MTU of 247,
    // a client offering 100 gets 100, and one offering 10 gets kAttDefaultMtu.
    mtu_ = std::max<uint16_t>(kAttDefaultMtu, std::min(client, local_mtu_));
    hooks_.mtu_event(mtu_);
}

// Reads four bytes after the opcode, so callers must check the PDU length first. On false the
// error has already been sent and the caller just returns: a range of 5 to 3, for example, is
// refused with handle 5.
bool AttServer::range(const Bytes& pdu, uint8_t opcode, uint16_t* start, uint16_t* end) {
    *start = get_u16(&pdu[1]);
    *end = get_u16(&pdu[3]);
    if(*start == 0 || *start > *end) {
        error(opcode, *start, att::InvalidHandle);
        return false;
    }
    return true;
}

void AttServer::find_information(const Bytes& pdu) {
    if(pdu.size() != 5) return error(pdu[0], 0, att::InvalidPdu);
    uint16_t start, end;
    if(!range(pdu, pdu[0], &start, &end)) return;
    Bytes rsp{att::FindInformationRsp, 0};
    // Zero means that no attribute has matched yet. The first match fixes the UUID size, since one
    // response has a single format byte: 1 for 2-byte UUIDs, 2 for the long ones.
    uint8_t size = 0;
    for(const Attribute& a : db_.attributes()) {
        if(a.handle < start || a.handle > end) continue;
        if(size == 0) {
            size = a.type.size;
            rsp[1] = size == 2 ? 1 : 2;
        }
        // Stopping, rather than skipping, keeps the handles contiguous, so the client can continue
        // after the last one it got. At an MTU of 23, five 2-byte UUIDs fit: 2 + 5 * 4 = 22.
        if(a.type.size != size || rsp.size() + 2 + size > mtu_) break;
        put_u16(rsp, a.handle);
        a.type.put(rsp);
    }
    if(size == 0) return error(pdu[0], start, att::AttributeNotFound);
    hooks_.send(std::move(rsp));
}

void AttServer::find_by_type_value(const Bytes& pdu) {
    if(pdu.size() < 7) return error(pdu[0], 0, att::InvalidPdu);
    uint16_t start, end;
    if(!range(pdu, pdu[0], &start, &end)) return;
    Uuid type = Uuid::u16(get_u16(&pdu[5]));
    Bytes value(pdu.begin() + 7, pdu.end());
    Bytes rsp{att::FindByTypeValueRsp};
    for(const Attribute& a : db_.attributes()) {
        // Attributes read through the application are passed over, because their current value
        // isn't known here and can't be compared.
        if(a.handle < start || a.handle > end || !(a.type == type) || app_reads(a) || a.value != value) continue;
        if(rsp.size() + 4 > mtu_) break;
        bool group = type.value16() == gatt::kPrimaryService || type.value16() == gatt::kSecondaryService;
        put_u16(rsp, a.handle);
        // For a service declaration the second handle is the last one of its service; for other
        // types the attribute stands alone and its own handle is repeated.
        put_u16(rsp, group ? db_.services()[a.service].end : a.handle);
    }
    if(rsp.size() == 1) return error(pdu[0], start, att::AttributeNotFound);
    hooks_.send(std::move(rsp));
}

void AttServer::read_by_type(const Bytes& pdu) {
    if(pdu.size() != 7 && pdu.size() != 21) return error(pdu[0], 0, att::InvalidPdu);
    uint16_t start, end;
    if(!range(pdu, pdu[0], &start, &end)) return;
    Uuid type = Uuid::from_le(&pdu[5], pdu.size() - 5);
    Bytes rsp{att::ReadByTypeRsp, 0};
    size_t entry = 0;
    for(const Attribute& a : db_.attributes()) {
        if(a.handle < start || a.handle > end || !(a.type == type)) continue;
        // An unreadable attribute is an error only when it comes first; after some entries it just
        // ends the list, and the client meets the error when it asks again from there.
        if(!(a.property & RSI_BLE_ATT_PROPERTY_READ)) {
            if(entry == 0) return error(pdu[0], a.handle, att::ReadNotPermitted);
            break;
        }
        if(app_reads(a)) {
            // The application answers one attribute at a time.
            if(entry != 0) break;
            pending_ = Pending{att::ReadByTypeReq, a.handle, 0};
            hooks_.read_event(a.handle, 0, 0);
            return;
        }
        // Keeps the first entry within the MTU, with 2 bytes of header and 2 of handle, and its
        // length within one byte: 253 + 2 = 255. At an MTU of 23, a 40-byte value is cut to 19.
        size_t length = std::min<size_t>({a.value.size(), size_t(mtu_ - 4), 253});
        if(entry == 0) {
            entry = length + 2;
            rsp[1] = uint8_t(entry);
        } else if(length + 2 != entry || rsp.size() + entry > mtu_) {
            break;
        }
        put_u16(rsp, a.handle);
        append(rsp, a.value.data(), length);
    }
    if(entry == 0) return error(pdu[0], start, att::AttributeNotFound);
    hooks_.send(std::move(rsp));
}

void AttServer::read(const Bytes& pdu, bool blob) {
    if(pdu.size() != (blob ? 5u : 3u)) return error(pdu[0], 0, att::InvalidPdu);
    uint16_t handle = get_u16(&pdu[1]);
    uint16_t offset = blob ? get_u16(&pdu[3]) : 0;
    const Attribute* a = db_.find(handle);
    if(!a) return error(pdu[0], handle, att::InvalidHandle);
    if(!(a->property & RSI_BLE_ATT_PROPERTY_READ)) return error(pdu[0], handle, att::ReadNotPermitted);
    if(app_reads(*a)) {
        // Recorded before the event is raised, so that the application may call read_response from
        // inside the hook.
        pending_ = Pending{pdu[0], handle, offset};
        hooks_.read_event(handle, blob ? 1 : 0, offset);
        return;
    }
    // An offset equal to the value's length is valid and gives an empty response, which tells a
    // client reading in pieces that it has reached the end.
    if(offset > a->value.size()) return error(pdu[0], handle, att::InvalidOffset);
    Bytes rsp{uint8_t(blob ? att::ReadBlobRsp : att::ReadRsp)};
    size_t n = std::min<size_t>(a->value.size() - offset, size_t(mtu_ - 1));
    append(rsp, a->value.data() + offset, n);
    hooks_.send(std::move(rsp));
}

void AttServer::read_by_group_type(const Bytes& pdu) {
    if(pdu.size() != 7 && pdu.size() != 21) return error(pdu[0], 0, att::InvalidPdu);
    uint16_t start, end;
    if(!range(pdu, pdu[0], &start, &end)) return;
    Uuid type = Uuid::from_le(&pdu[5], pdu.size() - 5);
    if(!(type == Uuid::u16(gatt::kPrimaryService))) {
        if(type == Uuid::u16(gatt::kSecondaryService)) return error(pdu[0], start, att::AttributeNotFound);
        return error(pdu[0], start, att::UnsupportedGroupType);
    }
    Bytes rsp{att::ReadByGroupTypeRsp, 0};
    size_t entry = 0;
    for(const Service& s : db_.services()) {
        if(s.start < start || s.start > end) continue;
        // Two handles and the UUID: 6 bytes for a 2-byte UUID, 20 for a 16-byte one. All entries
        // share one length, so a service with the other UUID size ends the list and is left for
        // the next request.
        size_t length = 4 + s.uuid.size;
        if(entry == 0) {
            entry = length;
            rsp[1] = uint8_t(entry);
        } else if(length != entry || rsp.size() + entry > mtu_) {
            break;
        }
        put_u16(rsp, s.start);
        put_u16(rsp, s.end);
        s.uuid.put(rsp);
    }
    if(entry == 0) return error(pdu[0], start, att::AttributeNotFound);
    hooks_.send(std::move(rsp));
}

void AttServer::write(const Bytes& pdu, bool command) {
    if(pdu.size() < 3) {
        if(!command) error(pdu[0], 0, att::InvalidPdu);
        return;
    }
    uint16_t handle = get_u16(&pdu[1]);
    Bytes value(pdu.begin() + 3, pdu.end());
    Attribute* a = db_.find(handle);
    // A command is accepted with either write property, while a request needs the plain write
    // property.
    uint8_t allowed = command ? (RSI_BLE_ATT_PROPERTY_WRITE | RSI_BLE_ATT_PROPERTY_WRITE_NO_RESPONSE) : RSI_BLE_ATT_PROPERTY_WRITE;
    if(!a || !(a->property & allowed)) {
        // A command is never answered, not even with an error.
        if(!command) error(pdu[0], handle, a ? att::WriteNotPermitted : att::InvalidHandle);
        return;
    }
    if(value.size() > GattDb::kMaxValue) {
        if(!command) error(pdu[0], handle, att::InvalidAttributeValueLength);
        return;
    }
    if(app_writes(*a)) {
        // Only a request waits for write_response; a command leaves pending_ untouched. In both
        // cases the stored value is left as it was, since the application owns it.
        if(!command) pending_ = Pending{att::WriteReq, handle, 0};
        hooks_.write_event(command ? RSI_BLE_WRITE_CMD_EVENT : RSI_BLE_WRITE_REQUEST_EVENT, handle, value);
        return;
    }
    a->value = value;
    if(!command) hooks_.send(Bytes{att::WriteRsp});
}

void AttServer::prepare_write(const Bytes& pdu) {
    // Queued writes are the application's to answer, and this NWP offers it no way to: they are
    // reported and refused.
    if(pdu.size() >= 5) hooks_.prepare_write_event(get_u16(&pdu[1]), get_u16(&pdu[3]), Bytes(pdu.begin() + 5, pdu.end()));
    error(pdu[0], pdu.size() >= 3 ? get_u16(&pdu[1]) : 0, att::RequestNotSupported);
}

void AttServer::execute_write(const Bytes& pdu) {
    if(pdu.size() == 2) hooks_.execute_write_event(pdu[1]);
    error(pdu[0], 0, att::RequestNotSupported);
}

// Completes a read that was passed to the application. Type is 1 for a blob read and 0 otherwise,
// and type, handle and offset must match the event that was raised. A refused call leaves the
// request pending, so the application can try again.
int32_t AttServer::read_response(uint8_t type, uint16_t handle, uint16_t offset, const uint8_t* data, size_t size) {
    bool by_type = pending_.opcode == att::ReadByTypeReq;
    uint8_t wanted = by_type ? 0 : (pending_.opcode == att::ReadBlobReq ? 1 : 0);
    if(pending_.opcode != att::ReadReq && pending_.opcode != att::ReadBlobReq && !by_type) return RSI_BLE_ERROR_NO_REQUEST_PENDING;
    if(handle != pending_.handle || type != wanted || offset != pending_.offset) return RSI_ERROR_INVALID_PARAM;
    if(size && !data) return RSI_ERROR_INVALID_PARAM;
    Bytes rsp;
    if(by_type) {
        // The same limits as in read_by_type; data beyond them is dropped silently and the call
        // still succeeds.
        size_t n = std::min<size_t>({size, size_t(mtu_ - 4), 253});
        rsp = {att::ReadByTypeRsp, uint8_t(n + 2)};
        put_u16(rsp, handle);
        append(rsp, data, n);
    } else {
        rsp = {uint8_t(pending_.opcode == att::ReadBlobReq ? att::ReadBlobRsp : att::ReadRsp)};
        append(rsp, data, std::min<size_t>(size, size_t(mtu_ - 1)));
    }
    // Cleared before sending, so that a next request arriving from within the send hook isn't
    // dropped as a second one.
    pending_ = Pending{};
    hooks_.send(std::move(rsp));
    return RSI_SUCCESS;
}

int32_t AttServer::write_response() {
    if(pending_.opcode != att::WriteReq) return RSI_BLE_ERROR_NO_REQUEST_PENDING;
    pending_ = Pending{};
    hooks_.send(Bytes{att::WriteRsp});
    return RSI_SUCCESS;
}

int32_t AttServer::notify(uint16_t handle, const uint8_t* data, size_t size) {
    if(!db_.find(handle)) return RSI_BLE_ERROR_INVALID_HANDLE;
    // The opcode and handle take 3 bytes, so an MTU of 23 leaves 20 for the value. Longer values
    // are refused, not cut.
    if(size + 3 > mtu_) return RSI_BLE_ERROR_VALUE_TOO_LONG;
    Bytes pdu{att::HandleValueNtf};
    put_u16(pdu, handle);
    append(pdu, data, size);
    hooks_.send(std::move(pdu));
    return RSI_SUCCESS;
}

int32_t AttServer::indicate(uint16_t handle, const uint8_t* data, size_t size) {
    // One indication may be outstanding at a time; the next has to wait for the confirmation or
    // the timeout.
    if(indication_handle_) return RSI_ERROR_BLE_ATT_CMD_IN_PROGRESS;
    if(!db_.find(handle)) return RSI_BLE_ERROR_INVALID_HANDLE;
    if(size + 3 > mtu_) return RSI_BLE_ERROR_VALUE_TOO_LONG;
    Bytes pdu{att::HandleValueInd};
    put_u16(pdu, handle);
    append(pdu, data, size);
    // The handle is set and the timer started before sending, so a confirmation that arrives from
    // within the send hook is recognised and stops the timer.
    indication_handle_ = handle;
    hooks_.indication_timer(true);
    hooks_.send(std::move(pdu));
    return RSI_SUCCESS;
}

// Ends the wait for a confirmation and reports the failure, after which indicate can be used
// again. It does nothing if the confirmation came first, so indication_done runs once for each
// indication.
void AttServer::indication_timeout() {
    if(!indication_handle_) return;
    indication_handle_ = 0;
    hooks_.indication_done(RSI_BLE_ERROR_ATT_TIMEOUT);
}

}  // namespace simble::nwp
