/*
 * Simulates Bluetooth LE connections and advertising in the simulated time of World. On a Link,
 * both sides queue L2CAP data and link-layer control; a timer runs a connection event at the next
 * anchor, and once the event's airtime has passed, the completed items are handed to the other
 * side, whose answers wait for a later event. Air plays the advertiser's events to the listeners
 * and turns an accepted connection request into a Link.
 */
#include "sim/nwp/ble/ble_air.h"

#include <algorithm>
#include <random>

namespace simble {

namespace {

// Link-layer control opcodes.
enum LlOpcode : uint8_t {
    LlConnectionUpdateInd = 0x00,
    LlTerminateInd = 0x02,
    LlEncReq = 0x03,
    LlEncRsp = 0x04,
    LlStartEncReq = 0x05,
    LlStartEncRsp = 0x06,
    LlUnknownRsp = 0x07,
    LlFeatureReq = 0x08,
    LlFeatureRsp = 0x09,
    LlRejectExtInd = 0x11,
    LlLengthReq = 0x14,
    LlLengthRsp = 0x15,
    LlPhyReq = 0x16,
    LlPhyRsp = 0x17,
    LlPhyUpdateInd = 0x18,
};

constexpr uint64_t kIfs = 150 * kCyclesPerUs;
constexpr uint16_t kMaxOctets = 251;
// Control procedures take effect at an instant this many connection events ahead.
constexpr uint64_t kInstantEvents = 6;
// A control procedure unanswered this long ends the connection.
constexpr uint32_t kProcedureTimeoutMs = 40000;

Side other(Side side) { return side == SideCentral ? SidePeripheral : SideCentral; }

Bytes u64_bytes(uint64_t v) {
    Bytes b;
    for(int i = 0; i < 8; i++) b.push_back(uint8_t(v >> (8 * i)));
    return b;
}

std::minstd_rand& rng() {
    static std::minstd_rand r{std::random_device{}()};
    return r;
}

}  // namespace

uint32_t Link::airtime_us(size_t payload, uint8_t phy, bool mic) {
    // Around the payload a packet has 10 octets on 1M and 11 on 2M, at 8 and 4 microseconds each,
    // and an encrypted non-empty one adds a 4-octet MIC. So 251 encrypted octets take (255 + 10) *
    // 8 = 2,120 on 1M and (255 + 11) * 4 = 1,064 on 2M; an empty packet takes 80 on 1M.
    size_t bytes = payload + (mic && payload ? 4 : 0);
    return phy == kPhy2m ? uint32_t((bytes + 11) * 4) : uint32_t((bytes + 10) * 8);
}

Link::Link(LinkEnd* central, LinkEnd* peripheral, const LinkParams& params, uint64_t central_features,
           uint64_t peripheral_features, uint64_t first_anchor)
    : central_(central), peripheral_(peripheral), params_(params), t0_(first_anchor) {
    features_[SideCentral] = central_features;
    features_[SidePeripheral] = peripheral_features;
    for(int s = 0; s < 2; s++) {
        // PHY preferences are bit masks, 1 for 1M and 2 for 2M, with index 0 for sending and 1 for
        // receiving. Until request_phy is called, a side accepts what it supports.
        uint8_t supported = (features_[s] & kFeature2mPhy) ? 3 : 1;
        phy_pref_[s][0] = phy_pref_[s][1] = supported;
    }
    // The central's link layer asks for the peripheral's features first of all.
    queue_control(SideCentral, LlFeatureReq, u64_bytes(central_features));
}

Link::~Link() = default;

uint16_t Link::max_octets(Side from) const { return length_[from].max_tx_octets; }

void Link::queue_control(Side from, uint8_t opcode, Bytes params) {
    if(!alive_) return;
    Item item;
    item.control = true;
    item.opcode = opcode;
    item.data = std::move(params);
    control_[from].push_back(std::move(item));
    schedule();
}

// Puts the 4-octet L2CAP header, length and then channel, before the payload. A nonzero tag asks
// for link_sent once the whole payload was delivered.
void Link::send(Side from, uint16_t cid, Bytes&& payload, uint64_t tag) {
    if(!alive_) return;
    Item item;
    put_u16(item.data, uint16_t(payload.size()));
    put_u16(item.data, cid);
    item.data.insert(item.data.end(), payload.begin(), payload.end());
    item.tag = tag;
    data_[from].push_back(std::move(item));
    schedule();
}

// Data does not count while encryption is being started, so no event runs just for it. Control
// still counts, or the start could not finish.
bool Link::has_traffic(Side from) const {
    return !control_[from].empty() || (!data_[from].empty() && !enc_in_progress_);
}

// Gives the first anchor at or after the time. With interval 24, which is 30 ms, a time 31 ms past
// t0_ gives k = 2 and so t0_ + 60 ms.
uint64_t Link::next_anchor(uint64_t at) const {
    uint64_t interval = uint64_t(params_.interval) * 1250 * kCyclesPerUs;
    if(at <= t0_) return t0_;
    uint64_t k = (at - t0_ + interval - 1) / interval;
    return t0_ + k * interval;
}

// Call it after anything that may have created traffic. Idle events are not simulated: with
// nothing to send, no timer runs. During an event it does nothing, because run_event calls it
// again after delivery.
void Link::schedule() {
    if(!alive_ || in_event_ || event_timer_.active()) return;
    if(!has_traffic(SideCentral) && !has_traffic(SidePeripheral)) return;
    uint64_t anchor = next_anchor(World::get().now);
    event_timer_.start_at(anchor, [this, anchor] { run_event(anchor); });
}

// Returns the size of a side's next packet, 0 for an empty one. Control goes ahead of data and is
// not split. With consume the packet is also taken off the queue, and completed receives the item
// once its last part has gone.
size_t Link::next_fragment(Side from, bool consume, bool* completes, Item* completed) {
    *completes = false;
    if(!control_[from].empty()) {
        size_t n = 1 + control_[from].front().data.size();
        if(consume) {
            *completed = std::move(control_[from].front());
            control_[from].pop_front();
            *completes = true;
        }
        return n;
    }
    if(data_[from].empty() || enc_in_progress_) return 0;
    Item& item = data_[from].front();
    // An item of 304 octets at a limit of 251 goes as 251 and then 53.
    size_t n = std::min<size_t>(item.data.size() - item.sent, max_octets(from));
    if(consume) {
        item.sent += n;
        if(item.sent == item.data.size()) {
            *completed = std::move(item);
            data_[from].pop_front();
            *completes = true;
        }
    }
    return n;
}

// Exchanges packet pairs, central first, until the queues are empty or the interval is used up.
// Each pair is first measured without consuming it, so one that does not fit stays queued for the
// next event.
void Link::run_event(uint64_t anchor) {
    if(!alive_) return;
    in_event_ = true;
    uint64_t interval = uint64_t(params_.interval) * 1250 * kCyclesPerUs;
    uint64_t limit = anchor + interval - kIfs;
    uint64_t cursor = anchor;
    std::vector<Delivery> deliveries;
    for(bool first = true;; first = false) {
        bool done;
        Item unused;
        size_t c = next_fragment(SideCentral, false, &done, &unused);
        size_t p = next_fragment(SidePeripheral, false, &done, &unused);
        uint64_t pair = (uint64_t(airtime_us(c, phy_[SideCentral], encrypted_[SideCentral])) +
                         airtime_us(p, phy_[SidePeripheral], encrypted_[SidePeripheral])) * kCyclesPerUs + 2 * kIfs;
        // The first pair goes out however long it is, or a short interval could block a large
        // packet for good. Example: at interval 6, or 7,500 us, a pair with 251 encrypted octets
        // and an empty reply on 1M takes 2,120 + 80 + 300 = 2,500. Two fit; a third would end at
        // 7,500, past the limit of 7,350.
        if(!first && cursor + pair > limit) break;
        Item item;
        next_fragment(SideCentral, true, &done, &item);
        if(done) deliveries.push_back(Delivery{SidePeripheral, std::move(item)});
        // The peripheral answers after hearing the central: what it sends was queued before.
        Item reply;
        next_fragment(SidePeripheral, true, &done, &reply);
        if(done) deliveries.push_back(Delivery{SideCentral, std::move(reply)});
        cursor += pair;
        if(!has_traffic(SideCentral) && !has_traffic(SidePeripheral)) break;
    }
    // Delivery waits for the end of the event, so answers travel in a later one. in_event_ stays
    // set through deliver() to keep schedule() from starting the timer too soon. If the link ends
    // earlier, cancelling the timer drops these items.
    event_timer_.start_at(cursor, [this, deliveries]() mutable {
        deliver(deliveries);
        in_event_ = false;
        schedule();
    });
}

void Link::deliver(std::vector<Delivery>& deliveries) {
    for(Delivery& d : deliveries) {
        // A handler may have ended the link; the items behind it are dropped.
        if(!alive_) return;
        if(d.item.control)
            on_control(d.to, d.item);
        else
            on_data(d.to, d.item);
    }
}

void Link::on_data(Side to, Item& item) {
    if(item.data.size() < 4) return;
    uint16_t cid = get_u16(&item.data[2]);
    Bytes payload(item.data.begin() + 4, item.data.end());
    uint64_t tag = item.tag;
    end_of(to)->link_l2cap(cid, std::move(payload));
    if(tag && alive_) end_of(other(to))->link_sent(tag);
}

// Runs on receipt, with to as the receiver. Features, data lengths, PHY preferences and connection
// parameters are taken from the Link's own members rather than from the message, so altering only
// how these are encoded changes airtime but not the outcome.
void Link::on_control(Side to, const Item& item) {
    Side from = other(to);
    const Bytes& d = item.data;
    uint64_t interval = uint64_t(params_.interval) * 1250 * kCyclesPerUs;
    switch(item.opcode) {
    case LlFeatureReq:
        end_of(to)->link_features(features_[from]);
        queue_control(to, LlFeatureRsp, u64_bytes(features_[to]));
        break;
    case LlFeatureRsp:
        end_of(to)->link_features(features_[from]);
        break;
    case LlLengthReq: {
        if(!(features_[to] & kFeatureDataLength)) {
            queue_control(to, LlUnknownRsp, Bytes{LlLengthReq});
            break;
        }
        Bytes rsp;
        for(int i = 0; i < 2; i++) {
            put_u16(rsp, kMaxOctets);
            put_u16(rsp, uint16_t(airtime_us(kMaxOctets, kPhy1m, true)));
        }
        queue_control(to, LlLengthRsp, rsp);
        break;
    }
    case LlLengthRsp: {
        // `to` asked; `from` supports long packets both ways.
        uint16_t asker_rx = (features_[to] & kFeatureDataLength) ? kMaxOctets : 27;
        // If the asker suggested 100 octets, it may now send 100, while the other side may send
        // 251, or 27 if the asker lacks the feature.
        uint16_t asker_tx = std::min<uint16_t>(suggested_[to], kMaxOctets);
        uint16_t answerer_tx = std::min<uint16_t>(kMaxOctets, asker_rx);
        DataLength before[2] = {length_[0], length_[1]};
        length_[to].max_tx_octets = length_[from].max_rx_octets = asker_tx;
        length_[from].max_tx_octets = length_[to].max_rx_octets = answerer_tx;
        for(int s = 0; s < 2; s++) {
            DataLength& l = length_[s];
            l.max_tx_time = uint16_t(airtime_us(l.max_tx_octets, kPhy1m, true));
            l.max_rx_time = uint16_t(airtime_us(l.max_rx_octets, kPhy1m, true));
        }
        for(int s = 0; s < 2; s++) {
            if(!alive_) return;
            const DataLength& a = before[s];
            const DataLength& b = length_[s];
            if(a.max_tx_octets != b.max_tx_octets || a.max_rx_octets != b.max_rx_octets)
                end_of(Side(s))->link_data_length(b);
        }
        break;
    }
    case LlUnknownRsp:
        // A refused PHY request changes nothing, but the requester still gets its report. A
        // refused length request needs no action, as the limits stay as they are.
        if(!d.empty() && d[0] == LlPhyReq) apply_phy(0, 0);
        break;
    // The decision is the central's: the peripheral answers a request with its own preferences,
    // whereas the central decides as soon as it is asked.
    case LlPhyReq:
        if(!(features_[to] & kFeature2mPhy)) {
            queue_control(to, LlUnknownRsp, Bytes{LlPhyReq});
        } else if(to == SidePeripheral) {
            queue_control(to, LlPhyRsp, Bytes{phy_pref_[to][0], phy_pref_[to][1]});
        } else {
            decide_phy();
        }
        break;
    case LlPhyRsp:
        decide_phy();
        break;
    case LlPhyUpdateInd: {
        uint8_t c2p = d[0], p2c = d[1];
        if(c2p == 0 && p2c == 0) {
            apply_phy(0, 0);
            break;
        }
        // At a 30 ms interval the switch comes 6 * 30 = 180 ms after the next anchor.
        instant_timer_.start_at(next_anchor(World::get().now) + kInstantEvents * interval,
                                [this, c2p, p2c] { apply_phy(c2p, p2c); });
        break;
    }
    case LlConnectionUpdateInd: {
        uint64_t instant = next_anchor(World::get().now) + kInstantEvents * interval;
        LinkParams p = pending_params_;
        params_timer_.start_at(instant, [this, p, instant] {
            params_ = p;
            // Anchors are counted from the instant onwards; with the old t0_ the new interval
            // would place them at unrelated times.
            t0_ = instant;
            central_->link_params(params_);
            if(alive_) peripheral_->link_params(params_);
        });
        break;
    }
    case LlTerminateInd:
        // The receiver gets the reason from the message, the sender the local-host reason.
        end(to == SideCentral ? d[0] : kReasonLocalHost, to == SidePeripheral ? d[0] : kReasonLocalHost);
        break;
    case LlEncReq: {
        std::array<uint8_t, 8> rand{};
        std::copy(d.begin(), d.begin() + 8, rand.begin());
        // The peripheral's host must now call ltk_reply; after 40 seconds without it, both ends
        // lose the link.
        ltk_pending_ = true;
        ltk_timer_.start_ms(kProcedureTimeoutMs, [this] { end(kReasonLlResponseTimeout, kReasonLlResponseTimeout); });
        peripheral_->link_ltk_request(rand, get_u16(&d[8]));
        break;
    }
    case LlEncRsp:
        break;
    case LlStartEncReq:
        // Each side's session key comes from its own LTK: different keys fail the first packet's MIC.
        if(ltk_[SideCentral] != ltk_[SidePeripheral]) {
            end(kReasonMicFailure, kReasonMicFailure);
            break;
        }
        encrypted_[SideCentral] = true;
        queue_control(SideCentral, LlStartEncRsp);
        break;
    case LlStartEncRsp:
        // The last two steps: the peripheral turns encryption on and answers, and that answer lets
        // the central release the data held back on both sides.
        if(to == SidePeripheral) {
            encrypted_[SidePeripheral] = true;
            peripheral_->link_encryption(true, 0);
            queue_control(SidePeripheral, LlStartEncRsp);
        } else {
            enc_in_progress_ = false;
            central_->link_encryption(true, 0);
            schedule();
        }
        break;
    case LlRejectExtInd:
        if(d.size() >= 2 && d[0] == LlEncReq) {
            enc_in_progress_ = false;
            central_->link_encryption(false, d[1]);
            schedule();
        }
        break;
    default:
        break;
    }
}

void Link::decide_phy() {
    // The central decides: each direction goes to LE 2M when its sender and receiver want it.
    auto pick = [&](Side sender) {
        Side receiver = other(sender);
        bool both = (features_[sender] & kFeature2mPhy) && (features_[receiver] & kFeature2mPhy);
        // The sender's transmit mask meets the receiver's receive mask: 3 & 1 = 1 means 1M, 3 & 2
        // = 2 means 2M. A direction already on the chosen PHY is sent as 0, for no change.
        uint8_t want = uint8_t(phy_pref_[sender][0] & phy_pref_[receiver][1]);
        uint8_t phy = both && (want & 2) ? kPhy2m : kPhy1m;
        return phy == phy_[sender] ? uint8_t(0) : phy;
    };
    Bytes ind{pick(SideCentral), pick(SidePeripheral)};
    put_u16(ind, 0);
    queue_control(SideCentral, LlPhyUpdateInd, ind);
}

// Zero keeps a direction as it is. A side is told when either direction changed or when it had
// asked, so a request is answered even if nothing changes. The flag is cleared before the
// callback, so that a new request made there is not lost.
void Link::apply_phy(uint8_t c2p, uint8_t p2c) {
    uint8_t before[2] = {phy_[SideCentral], phy_[SidePeripheral]};
    if(c2p) phy_[SideCentral] = c2p;
    if(p2c) phy_[SidePeripheral] = p2c;
    bool changed = before[0] != phy_[0] || before[1] != phy_[1];
    for(int s = 0; s < 2; s++) {
        if(!alive_) return;
        bool requested = phy_requested_[s];
        phy_requested_[s] = false;
        if(changed || requested) end_of(Side(s))->link_phy(phy_[s], phy_[other(Side(s))], requested);
    }
}

// Control overtakes data, so data still queued when this is delivered is lost.
void Link::terminate(Side from, uint8_t reason) { queue_control(from, LlTerminateInd, Bytes{reason}); }

void Link::request_phy(Side from, uint8_t tx, uint8_t rx) {
    if(!alive_) return;
    phy_pref_[from][0] = tx;
    phy_pref_[from][1] = rx;
    phy_requested_[from] = true;
    queue_control(from, LlPhyReq, Bytes{tx, rx});
}

void Link::request_data_length(Side from, uint16_t octets) {
    if(!alive_) return;
    // A suggestion of 10 becomes 27 and one of 500 becomes 251.
    suggested_[from] = std::clamp<uint16_t>(octets, 27, kMaxOctets);
    Bytes req;
    put_u16(req, kMaxOctets);
    put_u16(req, uint16_t(airtime_us(kMaxOctets, kPhy1m, true)));
    put_u16(req, suggested_[from]);
    put_u16(req, uint16_t(airtime_us(suggested_[from], kPhy1m, true)));
    queue_control(from, LlLengthReq, req);
}

void Link::update_params(const LinkParams& params) {
    if(!alive_) return;
    pending_params_ = params;
    Bytes ind{0};
    put_u16(ind, 0);
    put_u16(ind, params.interval);
    put_u16(ind, params.latency);
    put_u16(ind, params.timeout);
    put_u16(ind, 0);
    queue_control(SideCentral, LlConnectionUpdateInd, ind);
}

// Starts this sequence: LlEncReq, then after ltk_reply LlEncRsp and LlStartEncReq, then
// LlStartEncRsp in each direction. Until it completes or is rejected, both sides' data waits, and
// a half-sent item later continues where it stopped. Returns false if a start is under way or the
// link is encrypted already.
bool Link::start_encryption(const std::array<uint8_t, 16>& ltk, const std::array<uint8_t, 8>& rand, uint16_t ediv) {
    if(!alive_ || enc_in_progress_ || encrypted()) return false;
    enc_in_progress_ = true;
    ltk_[SideCentral] = ltk;
    Bytes req(rand.begin(), rand.end());
    put_u16(req, ediv);
    req.resize(req.size() + 12);  // SKDm and IVm
    queue_control(SideCentral, LlEncReq, req);
    return true;
}

// Returns false when no key is being waited for, as with a second reply.
bool Link::ltk_reply(bool positive, const std::array<uint8_t, 16>& ltk) {
    if(!alive_ || !ltk_pending_) return false;
    ltk_pending_ = false;
    ltk_timer_.cancel();
    if(positive) {
        ltk_[SidePeripheral] = ltk;
        queue_control(SidePeripheral, LlEncRsp, Bytes(12, 0));
        queue_control(SidePeripheral, LlStartEncReq);
    } else {
        queue_control(SidePeripheral, LlRejectExtInd, Bytes{LlEncReq, kReasonKeyMissing});
    }
    return true;
}

// The other side gets a connection timeout at once. The vanished side is told nothing, because
// end() takes a reason of 0 as no notice.
void Link::vanish(Side who) {
    if(who == SidePeripheral)
        end(kReasonConnectionTimeout, 0);
    else
        end(0, kReasonConnectionTimeout);
}

// alive_ goes false first so that calls back into the link from the handlers return at once, and
// the timers stop before either end is told. The link must be owned by a shared_ptr, as
// Air::connect arranges, for shared_from_this to work.
void Link::end(uint8_t central_reason, uint8_t peripheral_reason) {
    if(!alive_) return;
    alive_ = false;
    // Kept until the world's lock is released: the ends may drop their references now.
    World::get().retire(shared_from_this());
    event_timer_.cancel();
    instant_timer_.cancel();
    params_timer_.cancel();
    ltk_timer_.cancel();
    if(central_reason) central_->link_disconnected(central_reason);
    if(peripheral_reason) peripheral_->link_disconnected(peripheral_reason);
}

// ---------------------------------------------------------------------------------------------

Air& Air::get() {
    static Air* air = [] {
        Air* a = new Air();
        World::get().on_power([a](bool) { a->reset(); });
        return a;
    }();
    return *air;
}

// The advertiser and the listeners stay registered through a power change.
void Air::reset() {
    adv_timer_.cancel();
    current_ = Advertisement{};
    in_event_ = false;
}

void Air::add_listener(Listener* listener) {
    if(std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) listeners_.push_back(listener);
}

void Air::remove_listener(Listener* listener) {
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
    changed();
}

// Call it when advertising or listening may have started or stopped: the timer runs only while
// there is both an advertiser and a listener. During an event it leaves the decision to
// advertising_event, which checks both again at its end.
void Air::changed() {
    if(in_event_) return;
    bool needed = advertiser_ && advertiser_->advertising();
    bool anyone = false;
    for(Listener* l : listeners_) anyone = anyone || l->listening();
    if(!needed || !anyone) {
        adv_timer_.cancel();
        return;
    }
    if(adv_timer_.active()) return;
    // Nobody heard the events before: the next one comes somewhere within an interval.
    uint64_t interval = advertiser_->advertising_interval();
    uint64_t delay = interval ? rng()() % interval : 0;
    adv_timer_.start_at(World::get().now + delay, [this] { advertising_event(); });
}

void Air::advertising_event() {
    if(!advertiser_ || !advertiser_->advertising()) return;
    in_event_ = true;
    current_ = advertiser_->advertisement();
    // A copy is needed because heard() may add or remove listeners. Each one is looked up again
    // before its call, since a listener removed meanwhile may no longer exist.
    std::vector<Listener*> listeners = listeners_;
    for(Listener* l : listeners) {
        if(std::find(listeners_.begin(), listeners_.end(), l) == listeners_.end() || !l->listening()) continue;
        l->heard(current_);
        if(!advertiser_->advertising()) break;
    }
    in_event_ = false;
    if(!advertiser_->advertising()) return changed();
    bool anyone = false;
    for(Listener* l : listeners_) anyone = anyone || l->listening();
    if(!anyone) return;
    // advDelay: each event comes 0 to 10 ms later than the interval says.
    uint64_t delay = advertiser_->advertising_interval() + rng()() % (10 * kCyclesPerMs);
    adv_timer_.start_at(World::get().now + delay, [this] { advertising_event(); });
}

bool Air::scan_request_allowed(const Address& scanner) {
    return advertiser_ && advertiser_->advertising() && current_.scannable && advertiser_->scan_request_allowed(scanner);
}

std::shared_ptr<Link> Air::connect(LinkEnd* central, uint64_t central_features, const Address& initiator,
                                   const LinkParams& params) {
    // The advertisement last sent decides whether a connection is possible, and the advertiser may
    // still refuse the initiator; either way the caller gets null.
    if(!advertiser_ || !advertiser_->advertising() || !current_.connectable) return nullptr;
    if(!advertiser_->connect_request(initiator, current_)) return nullptr;
    // The connection request's airtime and transmit window come before the first anchor.
    uint64_t first = World::get().now + 2500 * kCyclesPerUs;
    auto link = std::make_shared<Link>(central, advertiser_->link_end(), params, central_features,
                                       advertiser_->link_features(), first);
    // The advertiser receives the link before the caller does, so its side is set up by the time
    // the central can use it.
    advertiser_->connected(link, initiator, current_);
    return link;
}

}  // namespace simble
