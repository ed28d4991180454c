/*
 * Answers multicast DNS queries about this node over IPv6 and announces its services unasked.
 * Gather takes a fresh snapshot of the commissioning window, the fabrics and the network
 * interfaces for each message. OnQuery parses the questions, matches their names against that
 * snapshot and writes records through Response, which drops duplicates and records that do not
 * fit. Announce writes the whole snapshot without a question. Both reuse the same snapshot and
 * message buffer, so they must not overlap, and both do nothing unless Init has succeeded.
 */
#include "lib/dnssd/MdnsResponder.h"

#include <stdio.h>
#include <string.h>

#include "app/server/CommissioningWindowManager.h"
#include "crypto/CHIPCryptoPAL.h"
#include "lib/support/CHIPMem.h"
#include "lib/support/CodeUtils.h"
#include "lib/support/logging/CHIPLogging.h"
#include "lwip/ip6_addr.h"
#include "lwip/netif.h"
#include "lwip/tcpip.h"
#include "platform/DeviceInstanceInfoProvider.h"

namespace chip {
namespace Dnssd {

namespace {

constexpr uint8_t kGroup[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xfb};
constexpr uint16_t kTypeA = 1, kTypePTR = 12, kTypeTXT = 16, kTypeAAAA = 28, kTypeSRV = 33, kTypeANY = 255;
// The top bit of the class field has two uses: in a record it tells receivers to replace what they
// have cached, in a question it asks for a unicast reply.
constexpr uint16_t kClassIN = 1, kCacheFlush = 0x8000, kUnicastResponse = 0x8000;
constexpr uint32_t kTtl = 120;
// The longest name built here has five labels, as in "_L3840._sub._matterc._udp.local".
constexpr size_t kMaxLabels = 6;
constexpr size_t kMaxAddresses = 6;
constexpr size_t kMaxFabrics = FabricTable::kMaxFabrics;

// A name as its labels ("local" last).
struct Name {
    // The longest label is an operational instance: 16 + 1 + 16 hexadecimal digits.
    char labels[kMaxLabels][34];
    uint8_t count = 0;

    void Add(const char* label) {
        // A label beyond the sixth is dropped and one over 33 characters is cut to fit its slot.
        if(count < kMaxLabels) {
            snprintf(labels[count++], sizeof(labels[0]), "%s", label);
        }
    }
    bool Equals(const Name& other) const {
        if(count != other.count) return false;
        for(uint8_t i = 0; i < count; i++) {
            // DNS names compare without regard to case, so a query may spell a name differently
            // from the record.
            if(strcasecmp(labels[i], other.labels[i]) != 0) return false;
        }
        return true;
    }
};

Name MakeName(std::initializer_list<const char*> labels) {
    Name name;
    for(const char* label : labels) name.Add(label);
    return name;
}

// The answer being written: records in the answer and additional sections.
class Response {
public:
    Response(uint8_t* buffer, size_t capacity, uint16_t id) : mBuffer(buffer), mCapacity(capacity) {
        Put16(id);
        Put16(0x8400);  // response, authoritative
        Put16(0);
        // Both counts are unknown until all records are written, so their position is kept and
        // Finish fills them in. From here the fields are answers, authority and additional, two
        // bytes each, which puts the additional count at +4.
        mCountsAt = mLength;
        Put16(0);
        Put16(0);
        Put16(0);
    }
    // Affects only which counter later records go to. The sections follow each other in the
    // message, so every answer must be written before this call.
    void BeginAdditional() { mAdditional = true; }
    void Record(const Name& name, uint16_t type, bool unique, const uint8_t* rdata, size_t rdataLength) {
        // A repeated record is left out whichever section the first one is in. This keeps an
        // additional record from repeating an answer, and several fabrics from listing the same
        // service type.
        if(HasRecord(name, type, rdata, rdataLength)) return;
        const size_t start = mLength;
        PutName(name);
        Put16(type);
        Put16(static_cast<uint16_t>(kClassIN | (unique ? kCacheFlush : 0)));
        Put32(kTtl);
        Put16(static_cast<uint16_t>(rdataLength));
        PutBytes(rdata, rdataLength);
        if(!mFit) {
            // The message is full: the record stays out, the ones before it go.
            mLength = start;
            mFit = true;
            mTruncated = true;
            return;
        }
        Remember(name, type, rdata, rdataLength);
        uint16_t& count = mAdditional ? mAdditionalCount : mAnswerCount;
        count++;
    }
    size_t Finish() {
        mBuffer[mCountsAt] = static_cast<uint8_t>(mAnswerCount >> 8);
        mBuffer[mCountsAt + 1] = static_cast<uint8_t>(mAnswerCount);
        mBuffer[mCountsAt + 4] = static_cast<uint8_t>(mAdditionalCount >> 8);
        mBuffer[mCountsAt + 5] = static_cast<uint8_t>(mAdditionalCount);
        return mLength;
    }
    // Looks at answers only: additional records alone do not justify a reply.
    bool Empty() const { return mAnswerCount == 0; }

    static size_t EncodeName(const Name& name, uint8_t* out, size_t capacity) {
        size_t length = 0;
        for(uint8_t i = 0; i < name.count; i++) {
            const size_t labelLength = strlen(name.labels[i]);
            // `>=` keeps one byte free for the closing zero. "local" becomes a length byte of 5,
            // five letters and the zero, 7 bytes in all. A result of 0 means the name did not fit.
            if(length + 1 + labelLength >= capacity) return 0;
            out[length++] = static_cast<uint8_t>(labelLength);
            memcpy(out + length, name.labels[i], labelLength);
            length += labelLength;
        }
        out[length++] = 0;
        return length;
    }

private:
    // Records already in the message, so that a name asked twice is answered once.
    struct Written {
        uint32_t hash;
    };
    static uint32_t Hash(const Name& name, uint16_t type, const uint8_t* rdata, size_t rdataLength) {
        uint32_t h = 2166136261u ^ type;
        for(uint8_t i = 0; i < name.count; i++) {
            // Setting bit 0x20 folds upper and lower case letters together, in line with
            // Name::Equals.
            for(const char* c = name.labels[i]; *c; c++) h = (h ^ static_cast<uint8_t>(*c | 0x20)) * 16777619u;
            // The separator keeps label boundaries in the hash, so "ab" + "c" and "a" + "bc" feed
            // in different bytes.
            h = (h ^ '.') * 16777619u;
        }
        for(size_t i = 0; i < rdataLength; i++) h = (h ^ rdata[i]) * 16777619u;
        return h;
    }
    bool HasRecord(const Name& name, uint16_t type, const uint8_t* rdata, size_t rdataLength) const {
        const uint32_t h = Hash(name, type, rdata, rdataLength);
        for(size_t i = 0; i < mWrittenCount; i++) {
            if(mWritten[i].hash == h) return true;
        }
        return false;
    }
    void Remember(const Name& name, uint16_t type, const uint8_t* rdata, size_t rdataLength) {
        // When the table is full, further records are still sent but no longer remembered.
        if(mWrittenCount < sizeof(mWritten) / sizeof(mWritten[0])) {
            mWritten[mWrittenCount++].hash = Hash(name, type, rdata, rdataLength);
        }
    }
    void PutName(const Name& name) {
        uint8_t encoded[256];
        const size_t length = EncodeName(name, encoded, sizeof(encoded));
        if(length == 0) {
            mFit = false;
            return;
        }
        PutBytes(encoded, length);
    }
    void Put16(uint16_t v) {
        uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        PutBytes(b, 2);
    }
    void Put32(uint32_t v) {
        uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v)};
        PutBytes(b, 4);
    }
    void PutBytes(const uint8_t* data, size_t length) {
        // Once one piece does not fit, all later pieces of the record are refused too, so a short
        // field cannot land behind a gap. Record tests mFit at the end and rolls back.
        if(!mFit || length > mCapacity - mLength) {
            mFit = false;
            return;
        }
        memcpy(mBuffer + mLength, data, length);
        mLength += length;
    }

    uint8_t* mBuffer;
    size_t mCapacity;
    size_t mLength = 0;
    size_t mCountsAt = 0;
    bool mFit = true;
    bool mTruncated = false;
    bool mAdditional = false;
    uint16_t mAnswerCount = 0, mAdditionalCount = 0;
    Written mWritten[48];
    size_t mWrittenCount = 0;
};

// Reads a (possibly compressed) name at `offset`; the offset after it in the message's own
// run. False for a name that leaves the message, loops or has too many labels.
bool ReadName(const uint8_t* message, size_t length, size_t& offset, Name& name) {
    name.count = 0;
    size_t at = offset;
    bool jumped = false;
    // Labels and pointers both use up a hop, which bounds the work for pointers that form a loop.
    for(int hops = 0; hops < 16; hops++) {
        if(at >= length) return false;
        const uint8_t labelLength = message[at];
        if(labelLength == 0) {
            // Only a name without pointers ends where its zero byte is. After a jump, `offset` was
            // already set to the byte behind the first pointer, where the question continues.
            if(!jumped) offset = at + 1;
            return true;
        }
        if((labelLength & 0xC0) == 0xC0) {
            if(at + 1 >= length) return false;
            if(!jumped) offset = at + 2;
            jumped = true;
            // A pointer holds a 14-bit position counted from the start of the message: 0xC0 0x0C
            // leads to byte 12, right behind the header.
            at = static_cast<size_t>(((labelLength & 0x3F) << 8) | message[at + 1]);
            continue;
        }
        // The two remaining prefix patterns are neither a length nor a pointer. The size test
        // leaves room for the terminator, so a label may have at most 33 characters.
        if((labelLength & 0xC0) != 0 || at + 1 + labelLength > length || name.count >= kMaxLabels ||
           labelLength >= sizeof(name.labels[0])) {
            return false;
        }
        memcpy(name.labels[name.count], message + at + 1, labelLength);
        name.labels[name.count][labelLength] = 0;
        name.count++;
        at += 1 + labelLength;
    }
    return false;
}

}  // namespace

// What this node advertises at the moment.
struct MdnsResponder::Records {
    struct Service {
        Name type;
        Name subtypes[3];
        uint8_t subtypeCount = 0;
        Name instance;
        uint8_t txt[128];
        size_t txtLength = 0;
    };
    // One slot for the commissionable service plus one for each fabric.
    Service services[1 + kMaxFabrics];
    size_t serviceCount = 0;
    Name host;
    uint8_t addresses[kMaxAddresses][16];
    size_t addressCount = 0;
    // Interface indexes: a multicast message goes out once for each of them.
    uint8_t zones[4];
    size_t zoneCount = 0;
};

namespace {

using Records = MdnsResponder::Records;

// A TXT record is a row of strings, each with a length byte in front: "SII=500" is stored as 7 and
// its seven characters. An entry that does not fit is left out whole, so the entries before it
// stay readable.
void AddTxt(Records::Service& service, const char* entry) {
    const size_t length = strlen(entry);
    if(service.txtLength + 1 + length > sizeof(service.txt)) return;
    service.txt[service.txtLength++] = static_cast<uint8_t>(length);
    memcpy(service.txt + service.txtLength, entry, length);
    service.txtLength += length;
}

void AddIntervals(Records::Service& service) {
    AddTxt(service, "SII=500");
    AddTxt(service, "SAI=300");
    AddTxt(service, "T=0");
}

// Appends to `records`, so the callers hand in a freshly reset one. The commissionable service
// exists only while the window provides PASE parameters, and each initialized fabric adds an
// operational one.
void Gather(Records& records, FabricTable& fabrics, CommissioningWindowManager& window, const char* hostName,
            const char* commissionableInstance) {
    records.host = MakeName({hostName, "local"});
    const CommissioningWindowManager::PASEParameters* pase = window.GetPASEParameters();
    if(pase != nullptr) {
        Records::Service& s = records.services[records.serviceCount++];
        s.type = MakeName({"_matterc", "_udp", "local"});
        char label[16];
        snprintf(label, sizeof(label), "_L%u", pase->discriminator);
        s.subtypes[s.subtypeCount++] = MakeName({label, "_sub", "_matterc", "_udp", "local"});
        // The short subtype carries the discriminator without its low 8 bits: 3840 gives "_S15"
        // next to the long "_L3840".
        snprintf(label, sizeof(label), "_S%u", pase->discriminator >> 8);
        s.subtypes[s.subtypeCount++] = MakeName({label, "_sub", "_matterc", "_udp", "local"});
        s.subtypes[s.subtypeCount++] = MakeName({"_CM", "_sub", "_matterc", "_udp", "local"});
        s.instance = MakeName({commissionableInstance, "_matterc", "_udp", "local"});
        char entry[40];
        snprintf(entry, sizeof(entry), "D=%u", pase->discriminator);
        AddTxt(s, entry);
        AddTxt(s, "CM=1");
        uint16_t vendor = 0, product = 0;
        DeviceLayer::DeviceInstanceInfoProvider* info = DeviceLayer::GetDeviceInstanceInfoProvider();
        // The VP entry is left out unless both numbers can be read, so a half-filled pair is never
        // advertised.
        if(info != nullptr && info->GetVendorId(vendor).IsSuccess() && info->GetProductId(product).IsSuccess()) {
            snprintf(entry, sizeof(entry), "VP=%u+%u", vendor, product);
            AddTxt(s, entry);
        }
        AddIntervals(s);
    }
    for(const FabricInfo& fabric : fabrics) {
        if(!fabric.IsInitialized() || records.serviceCount >= sizeof(records.services) / sizeof(records.services[0])) continue;
        Records::Service& s = records.services[records.serviceCount++];
        char compressed[17], instance[34], subtype[20];
        // Each 64-bit id is printed as two 32-bit halves, which avoids depending on 64-bit support
        // in printf. Zero padding keeps it at 16 digits, so the instance is 16 + 1 + 16 characters
        // and just fills its buffer with the terminator.
        snprintf(compressed, sizeof(compressed), "%08lX%08lX", static_cast<unsigned long>(fabric.GetCompressedFabricId() >> 32),
                 static_cast<unsigned long>(static_cast<uint32_t>(fabric.GetCompressedFabricId())));
        snprintf(instance, sizeof(instance), "%s-%08lX%08lX", compressed, static_cast<unsigned long>(fabric.GetNodeId() >> 32),
                 static_cast<unsigned long>(static_cast<uint32_t>(fabric.GetNodeId())));
        snprintf(subtype, sizeof(subtype), "_I%s", compressed);
        s.type = MakeName({"_matter", "_tcp", "local"});
        s.subtypes[s.subtypeCount++] = MakeName({subtype, "_sub", "_matter", "_tcp", "local"});
        s.instance = MakeName({instance, "_matter", "_tcp", "local"});
        AddIntervals(s);
    }
    // The interface list and its addresses belong to lwIP, so its core lock is held while they are
    // read and copied.
    LOCK_TCPIP_CORE();
    netif* interface;
    NETIF_FOREACH(interface) {
        if(!netif_is_up(interface) || !netif_is_link_up(interface)) continue;
        if(records.zoneCount < sizeof(records.zones)) records.zones[records.zoneCount++] = netif_get_index(interface);
        for(int i = 0; i < LWIP_IPV6_NUM_ADDRESSES && records.addressCount < kMaxAddresses; i++) {
            // Address slots in use but not yet valid, such as those still being checked for
            // duplicates, are passed over.
            if(ip6_addr_isvalid(netif_ip6_addr_state(interface, i))) {
                memcpy(records.addresses[records.addressCount++], netif_ip6_addr(interface, i)->addr, 16);
            }
        }
    }
    UNLOCK_TCPIP_CORE();
}

void AddHost(Response& response, const Records& records) {
    for(size_t i = 0; i < records.addressCount; i++) {
        response.Record(records.host, kTypeAAAA, true, records.addresses[i], 16);
    }
}

void AddInstance(Response& response, const Records& records, const Records::Service& service, uint16_t port, bool srv,
                 bool txt) {
    if(srv) {
        // The SRV data starts with priority 0 and weight 0, followed by the port in network byte
        // order; 5540 becomes 0x15 0xA4. The encoded host name comes after these six bytes.
        uint8_t rdata[6 + 256] = {0, 0, 0, 0, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
        const size_t nameLength = Response::EncodeName(records.host, rdata + 6, sizeof(rdata) - 6);
        response.Record(service.instance, kTypeSRV, true, rdata, 6 + nameLength);
    }
    if(txt) {
        response.Record(service.instance, kTypeTXT, true, service.txt, service.txtLength);
    }
}

void AddPointer(Response& response, const Name& name, const Name& target) {
    uint8_t rdata[256];
    const size_t length = Response::EncodeName(target, rdata, sizeof(rdata));
    // Pointers are marked as not unique because other nodes answer for the same service name. The
    // cache flush bit would make receivers discard those nodes' entries.
    response.Record(name, kTypePTR, false, rdata, length);
}

}  // namespace

CHIP_ERROR MdnsResponder::Init(Inet::UDPEndPointManager& endPoints, FabricTable& fabrics,
                               CommissioningWindowManager& window, uint16_t operationalPort, const uint8_t (&mac)[6]) {
    // mEndPoint is set only once everything has succeeded, so it also serves as the sign that the
    // responder is running.
    VerifyOrReturnError(mEndPoint == nullptr, CHIP_ERROR_INCORRECT_STATE);
    // The records are built afresh for every answer, in a block of the heap while the responder runs.
    mRecords = Platform::New<Records>();
    VerifyOrReturnError(mRecords != nullptr, CHIP_ERROR_NO_MEMORY);
    Inet::UDPEndPoint* endPoint = nullptr;
    ReturnErrorOnFailure(endPoints.NewEndPoint(&endPoint));
    // Bind, Listen and the group join form a chain in which a failure skips the later steps and
    // reaches the common cleanup.
    CHIP_ERROR err = endPoint->Bind(kPort);
    if(err.IsSuccess()) err = endPoint->Listen(OnUdpMessage, this);
    if(err.IsSuccess()) err = endPoint->JoinMulticastGroup(kGroup);
    if(!err.IsSuccess()) {
        endPoint->Free();
        Platform::Delete(mRecords);
        mRecords = nullptr;
        return err;
    }
    mEndPoint = endPoint;
    mFabrics = &fabrics;
    mWindow = &window;
    mPort = operationalPort;
    snprintf(mHostName, sizeof(mHostName), "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    uint8_t random[8] = {};
    Crypto::DRBG_get_bytes(random, sizeof(random));
    // Each call writes two digits and a terminator, which the next call overwrites; the last one
    // ends the 16-character name. A new name is made at every Init.
    for(size_t i = 0; i < sizeof(random); i++) snprintf(mCommissionableInstance + 2 * i, 3, "%02X", random[i]);
    return CHIP_NO_ERROR;
}

// Does nothing when the responder is not running, so it may be called twice. The group is left
// while the end point still exists, and the records go only after it has been freed.
void MdnsResponder::Shutdown() {
    if(mEndPoint == nullptr) return;
    mEndPoint->LeaveMulticastGroup(kGroup);
    mEndPoint->Free();
    mEndPoint = nullptr;
    Platform::Delete(mRecords);
    mRecords = nullptr;
}

void MdnsResponder::OnUdpMessage(Inet::UDPEndPoint* endPoint, const Transport::PeerAddress& from, const uint8_t* data,
                                 size_t length, void* context) {
    (void) endPoint;
    static_cast<MdnsResponder*>(context)->OnQuery(from, data, length);
}

void MdnsResponder::OnQuery(const Transport::PeerAddress& from, const uint8_t* data, size_t length) {
    // The fixed header takes 12 bytes, and the questions start right behind it.
    if(mEndPoint == nullptr || length < 12) return;
    const uint16_t id = static_cast<uint16_t>(data[0] << 8 | data[1]);
    const uint16_t flags = static_cast<uint16_t>(data[2] << 8 | data[3]);
    const uint16_t questions = static_cast<uint16_t>(data[4] << 8 | data[5]);
    // Responses and other opcodes are not queries.
    if((flags & 0x8000) != 0 || (flags & 0x7800) != 0 || questions == 0) return;
    Records& records = *mRecords;
    records = Records();
    Gather(records, *mFabrics, *mWindow, mHostName, mCommissionableInstance);
    // A sender on another port than kPort is treated as a plain DNS client: it gets its own id
    // back and a unicast reply. Other replies carry id 0.
    const bool legacy = from.port != kPort;
    Response response(mMessage, sizeof(mMessage), legacy ? id : 0);
    bool unicast = legacy;
    // Answers first; what they point at goes into the additional section afterwards.
    bool wantInstance[sizeof(records.services) / sizeof(records.services[0])] = {};
    bool wantHost = false;
    size_t offset = 12;
    for(uint16_t q = 0; q < questions; q++) {
        Name name;
        if(!ReadName(data, length, offset, name) || offset + 4 > length) return;
        const uint16_t type = static_cast<uint16_t>(data[offset] << 8 | data[offset + 1]);
        const uint16_t qclass = static_cast<uint16_t>(data[offset + 2] << 8 | data[offset + 3]);
        offset += 4;
        // The top bit is masked out before the comparison. kTypeANY is used for the class too,
        // because "any" has the value 255 in both fields.
        if((qclass & ~kUnicastResponse) != kClassIN && (qclass & ~kUnicastResponse) != kTypeANY) continue;
        // One question asking for unicast makes the whole reply unicast, since all answers share
        // one message.
        unicast = unicast || (qclass & kUnicastResponse) != 0;
        const bool any = type == kTypeANY;
        // This name asks for a list of service types, so the answers point at types and not at
        // instances.
        if((type == kTypePTR || any) && name.Equals(MakeName({"_services", "_dns-sd", "_udp", "local"}))) {
            for(size_t s = 0; s < records.serviceCount; s++) AddPointer(response, name, records.services[s].type);
        }
        for(size_t s = 0; s < records.serviceCount; s++) {
            const Records::Service& service = records.services[s];
            bool pointed = name.Equals(service.type);
            for(uint8_t t = 0; t < service.subtypeCount; t++) pointed = pointed || name.Equals(service.subtypes[t]);
            if(pointed && (type == kTypePTR || any)) {
                AddPointer(response, name, service.instance);
                wantInstance[s] = true;
            }
            if(name.Equals(service.instance) && (type == kTypeSRV || type == kTypeTXT || any)) {
                // An SRV question gets only the SRV record, a TXT question only the TXT record,
                // and "any" gets both.
                AddInstance(response, records, service, mPort, type != kTypeTXT, type != kTypeSRV);
                wantHost = true;
            }
        }
        if(name.Equals(records.host) && (type == kTypeAAAA || any)) {
            AddHost(response, records);
        }
        (void) kTypeA;
    }
    // Questions about other nodes' names end here in silence.
    if(response.Empty()) return;
    response.BeginAdditional();
    // Runs after all questions, so every answer precedes the additional records. Anything already
    // given as an answer is dropped by Record. The host addresses come last and save the querier
    // another round.
    for(size_t s = 0; s < records.serviceCount; s++) {
        if(wantInstance[s]) {
            AddInstance(response, records, records.services[s], mPort, true, true);
            wantHost = true;
        }
    }
    if(wantHost) AddHost(response, records);
    const size_t messageLength = response.Finish();
    if(unicast) {
        mEndPoint->SendTo(from, mMessage, messageLength);
        return;
    }
    for(size_t z = 0; z < records.zoneCount; z++) {
        Transport::PeerAddress group;
        memcpy(group.ip, kGroup, sizeof(kGroup));
        // A link-local group does not say which link is meant, so each copy names its interface
        // through the zone.
        group.zone = records.zones[z];
        group.port = kPort;
        mEndPoint->SendTo(group, mMessage, messageLength);
    }
}

// Sends everything as answers, with id 0 and no question, so that listeners can update their
// caches. It should follow a change in what Gather collects, because no change is detected here.
void MdnsResponder::Announce() {
    if(mEndPoint == nullptr) return;
    Records& records = *mRecords;
    records = Records();
    Gather(records, *mFabrics, *mWindow, mHostName, mCommissionableInstance);
    Response response(mMessage, sizeof(mMessage), 0);
    for(size_t s = 0; s < records.serviceCount; s++) {
        const Records::Service& service = records.services[s];
        AddPointer(response, service.type, service.instance);
        for(uint8_t t = 0; t < service.subtypeCount; t++) AddPointer(response, service.subtypes[t], service.instance);
        AddInstance(response, records, service, mPort, true, true);
    }
    // The addresses are added even when no service is active, so the host name alone can still be
    // announced.
    AddHost(response, records);
    if(response.Empty()) return;
    const size_t messageLength = response.Finish();
    for(size_t z = 0; z < records.zoneCount; z++) {
        Transport::PeerAddress group;
        memcpy(group.ip, kGroup, sizeof(kGroup));
        group.zone = records.zones[z];
        group.port = kPort;
        mEndPoint->SendTo(group, mMessage, messageLength);
    }
}

}  // namespace Dnssd
}  // namespace chip
