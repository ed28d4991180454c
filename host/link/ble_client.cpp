/*
 * Runs the host's end of the Ble channel across several threads. The link's reception calls
 * receive, which queues raw frames; process_task decodes them one by one and hands them to process
 * or process_service; callers send requests and sleep on changed_ until that task records the
 * answer. lock_ guards the queue, the counts and the answer slots, and is released before a frame
 * is sent or an event handler runs. open has to succeed first, since it claims the channel and
 * hooks up reception.
 */
#include "host/link/ble_client.h"

#include <algorithm>

#include "host/link/frame.h"

namespace hostlink {

using ble::Frame;
using ble::FrameType;
using ble::Item;
using ble::Source;

namespace {

// Spent on top of a caller's timeout_ms, because the callers' deadlines do not cover the sending:
// init with 1000 ms may take about 3000 ms when the link is slow to take the frame.
constexpr uint32_t kSendTimeoutMs = 2000;

}  // namespace

BleClient::BleClient(LinkPort& link, Events events)
    : link_(link), events_(std::move(events)), platform_(link.platform()) {
    lock_ = platform_.make_lock();
    changed_ = platform_.make_condition();
    system_lock_ = platform_.make_lock();
    for(const ble::ServiceInfo& service : ble::services()) {
        std::vector<Char> chars(service.characteristics.size());
        for(size_t i = 0; i < chars.size(); i++) chars[i].capacity = service.characteristics[i].capacity;
        chars_.push_back(std::move(chars));
    }
    service_num_.assign(ble::kServiceCount, 0);
    // Started last, since the task uses the locks, the condition and the tables filled above as
    // soon as it runs.
    task_ = platform_.start_task("BleClient", [this] { process_task(); });
}

BleClient::~BleClient() { stop(); }

// A second call finds task_ empty and returns. The join is made with lock_ released, because the
// task has to take it to see stopping_. Called from an event handler, which runs on that very
// task, it would wait for itself.
void BleClient::stop() {
    if(!task_) return;
    {
        Guard guard(*lock_);
        stopping_ = true;
        changed_->notify_all();
    }
    task_->join();
    task_.reset();
}

// The caller must not hold lock_, as it is taken here. It is let go before the handler runs, so a
// handler can call value or sequence.
void BleClient::report(const std::string& text) {
    {
        Guard guard(*lock_);
        last_problem_ = text;
    }
    if(events_.problem) events_.problem(text);
}

// One budget covers the claim and the wait for the device: with 5000 ms, a claim that takes 1200
// leaves 3800 for wait_device_ready.
bool BleClient::open(uint32_t timeout_ms, std::string* error) {
    // The client keeps the device's GATT exchanges in step and acknowledges the central's writes:
    // the channel is this side's from the start (on a link that several commands share).
    uint64_t deadline = deadline_after(link_.platform(), timeout_ms);
    if(!link_.claim(ChannelBle, timeout_ms)) {
        *error = link_.state() == LinkState::Failed ? "the link is down" : "another command kept the Ble channel";
        return false;
    }
    timeout_ms = time_left(link_.platform(), deadline);
    if(!link_.open_channel(ChannelBle, [this](const uint8_t* data, size_t size) { receive(data, size); })) {
        *error = "the Ble channel could not be opened (the link is down)";
        return false;
    }
    if(!link_.wait_device_ready(ChannelBle, timeout_ms)) {
        *error = "the device did not open its Ble channel";
        return false;
    }
    return true;
}

// The link's reception task: only hands the frame over.
void BleClient::receive(const uint8_t* data, size_t size) {
    Guard guard(*lock_);
    inbox_.emplace_back(data, data + size);
    changed_->notify_all();
}

// Handles frames one at a time, in the order they came. Event handlers run here too, so one that
// calls init, update or another waiting method holds up the very task that would record its
// answer.
void BleClient::process_task() {
    for(;;) {
        std::vector<uint8_t> bytes;
        {
            Guard guard(*lock_);
            while(inbox_.empty() && !stopping_) changed_->wait(*lock_, 1000);
            // Stopping wins over queued frames: those still in inbox_ are left unhandled.
            if(stopping_) return;
            bytes = std::move(inbox_.front());
            inbox_.pop_front();
        }
        Frame frame;
        std::string error;
        if(!ble::decode_frame(bytes.data(), bytes.size(), &frame, &error)) {
            report("a frame outside the protocol: " + error);
            continue;
        }
        process(frame);
    }
}

// Sorts by source first, since the same command byte means different things to a service and to
// the system: 3 is Run for one and Enable for the other.
void BleClient::process(const Frame& frame) {
    if(frame.source == Source::Service) {
        process_service(frame);
        return;
    }
    if(frame.source != Source::System) {
        report("a frame of source " + std::to_string(int(frame.source)));
        return;
    }
    if(frame.frame_type == FrameType::Request && frame.command == uint8_t(ble::SystemCommand::SetStatus)) {
        ble::StatusReport status;
        std::string error;
        if(!ble::decode_status(frame.data, &status, &error)) {
            report("a status report: " + error);
            return;
        }
        if(events_.status) events_.status(status);
        return;
    }
    Guard guard(*lock_);
    // Only the answer to the command now waiting is taken. One that comes after system gave up
    // finds waiting false and ends as a problem text.
    if(frame.frame_type == FrameType::Response && system_wait_.waiting && frame.command == system_wait_.command) {
        system_wait_.answer = frame;
        system_wait_.done = true;
        changed_->notify_all();
        return;
    }
    last_problem_ = std::string("an unexpected ") + ble::system_command_name(frame.command) +
                    (frame.frame_type == FrameType::Response ? " answer" : " request");
}

// Items are applied under lock_ while acknowledgements and writes are collected; these go out
// afterwards, because a send may block and receive needs lock_ to queue frames meanwhile.
void BleClient::process_service(const Frame& frame) {
    size_t service = frame.service_index;
    if(service >= ble::kServiceCount) {
        report("a Service frame of service " + std::to_string(service));
        return;
    }
    std::vector<Item> items;
    std::string error;
    // decode_pack rejects empty data for lack of a count, yet a refusal can come that way. Letting
    // it through allows a refused Init to set init_answered_, so init_service ends at once instead
    // of timing out.
    if(!ble::decode_pack(frame.data, &items, &error)) {
        // An answer without items: the device refused what this side sent.
        if(!frame.result && frame.data.empty()) items.clear();
        else {
            report(std::string(ble::services()[service].name) + ": " + error);
            return;
        }
    }
    std::vector<Item> acks;
    std::vector<std::pair<size_t, std::vector<uint8_t>>> writes;
    {
        Guard guard(*lock_);
        std::vector<Char>& chars = chars_[service];
        for(const Item& item : items) {
            if(item.index >= chars.size()) {
                last_problem_ = "an item for characteristic " + std::to_string(item.index);
                continue;
            }
            Char& c = chars[item.index];
            if(item.frame_type == FrameType::Response) {
                // The device's count after the exchange it acknowledges.
                c.completed = item.seq_num + 1;
                // Only Updates were counted as outstanding; the items of an Init answer move
                // completed alone. The tests against zero keep a late acknowledgement from
                // wrapping the unsigned counts.
                if(frame.command == uint8_t(ble::ServiceCommand::Update) && c.outstanding > 0) {
                    c.outstanding--;
                    if(in_flight_ > 0) in_flight_--;
                }
            } else if(item.frame_type == FrameType::Request) {
                // The central wrote: acknowledged with the device's count, which then moves on.
                c.value = item.value;
                Item ack;
                ack.index = item.index;
                ack.frame_type = FrameType::Response;
                ack.seq_num = item.seq_num;
                acks.push_back(ack);
                c.completed = item.seq_num + 1;
                writes.emplace_back(item.index, item.value);
                writes_++;
            }
        }
        if(frame.command == uint8_t(ble::ServiceCommand::Init)) {
            init_answered_[service] = true;
            init_result_[service] = frame.result;
        } else if(frame.command == uint8_t(ble::ServiceCommand::Update) && !frame.result) {
            // Items it did not take are not acknowledged: they stop counting as in flight.
            for(Char& c : chars) {
                // in_flight_ sums all services, so only this service's share comes off; items
                // acknowledged in the same answer have already left outstanding above.
                if(in_flight_ >= c.outstanding) in_flight_ -= c.outstanding;
                else in_flight_ = 0;
                c.outstanding = 0;
            }
            last_problem_ = std::string(ble::services()[service].name) + ": the device did not take every value";
        }
        // init_service, send_update, update and wait_acknowledged each test something different on
        // changed_, so every waiter is woken to look again.
        changed_->notify_all();
    }
    if(!frame.result && frame.command == uint8_t(ble::ServiceCommand::Update))
        report(std::string(ble::services()[service].name) + ": the device did not take every value");
    if(!acks.empty()) {
        Frame answer;
        answer.command = uint8_t(ble::ServiceCommand::Update);
        answer.service_index = uint16_t(service);
        answer.source = Source::Service;
        answer.frame_type = FrameType::Response;
        answer.data = ble::encode_pack(acks);
        {
            Guard guard(*lock_);
            answer.num = service_num_[service]++;
        }
        if(!send_frame(answer, &error)) report("acknowledging a write: " + error);
    }
    for(auto& w : writes) {
        if(events_.write) events_.write(service, w.first, w.second);
    }
}

bool BleClient::send_frame(const Frame& frame, std::string* error) {
    std::vector<uint8_t> bytes = ble::encode_frame(frame);
    if(bytes.size() > ble::kFrameLimit) {
        *error = "a frame of " + std::to_string(bytes.size()) + " bytes is over the limit of 1,004";
        return false;
    }
    if(link_.send(ChannelBle, bytes.data(), bytes.size(), kSendTimeoutMs) != bytes.size()) {
        *error = link_.state() == LinkState::Failed ? "the link died" : "the device did not take the frame";
        return false;
    }
    return true;
}

bool BleClient::system(ble::SystemCommand command, const std::vector<uint8_t>& data, uint32_t timeout_ms, bool wait,
                       Frame* answer, std::string* error) {
    // Held until the answer is in, so system_wait_ serves one command at a time. It is separate
    // from lock_, which process needs in order to store the answer.
    Guard serial(*system_lock_);
    Frame frame;
    frame.command = uint8_t(command);
    frame.source = Source::System;
    frame.frame_type = FrameType::Request;
    frame.data = data;
    {
        Guard guard(*lock_);
        // Armed before the frame goes out; an answer that arrived before the slot was set would be
        // taken for an unexpected one.
        system_wait_ = SystemWait{};
        system_wait_.waiting = wait;
        system_wait_.command = uint8_t(command);
    }
    if(!send_frame(frame, error)) return false;
    if(!wait) return true;
    uint64_t deadline = deadline_after(platform_, timeout_ms);
    Guard guard(*lock_);
    while(!system_wait_.done) {
        uint32_t left = time_left(platform_, deadline);
        if(left == 0 || link_.state() == LinkState::Failed) {
            system_wait_.waiting = false;
            *error = std::string("no answer to ") + ble::system_command_name(uint8_t(command)) + " within " +
                     std::to_string(timeout_ms) + " ms";
            return false;
        }
        // Sleeps at most 200 ms at a stretch: a failed link does not signal changed_, so its state
        // has to be looked at again from time to time. The other timed waits for the device do the
        // same.
        changed_->wait(*lock_, std::min<uint32_t>(left, 200));
    }
    system_wait_.waiting = false;
    *answer = system_wait_.answer;
    return true;
}

bool BleClient::init(uint32_t timeout_ms, std::string* error) {
    Frame answer;
    return system(ble::SystemCommand::Init, {}, timeout_ms, true, &answer, error);
}

bool BleClient::enable(uint32_t timeout_ms, uint8_t* status, std::string* error) {
    Frame answer;
    if(!system(ble::SystemCommand::Enable, {}, timeout_ms, true, &answer, error)) return false;
    // Written whenever the answer carries data, even on a refusal; with no data *status keeps the
    // caller's value.
    if(!answer.data.empty()) *status = answer.data[0];
    if(!answer.result) *error = "the device refused Enable (no Init yet?)";
    return answer.result;
}

bool BleClient::disable(uint32_t timeout_ms, std::string* error) {
    Frame answer;
    if(!system(ble::SystemCommand::Disable, {}, timeout_ms, true, &answer, error)) return false;
    if(!answer.result) *error = "the device refused Disable (no Init yet?)";
    return answer.result;
}

bool BleClient::get_status(uint32_t timeout_ms, ble::StatusReport* report, std::string* error) {
    Frame answer;
    if(!system(ble::SystemCommand::GetStatus, {}, timeout_ms, true, &answer, error)) return false;
    return ble::decode_status(answer.data, report, error);
}

bool BleClient::forget(uint32_t timeout_ms, bool* deleted, std::string* error) {
    Frame answer;
    if(!system(ble::SystemCommand::ForgetPairing, {}, timeout_ms, true, &answer, error)) return false;
    *deleted = answer.result;
    return true;
}

bool BleClient::deinit(std::string* error) {
    Frame answer;
    return system(ble::SystemCommand::Deinit, {}, 0, false, &answer, error);
}

// Reads chars_, so the caller holds lock_. Bounds come first because the lookups below index with
// both numbers.
bool BleClient::check_value(size_t service, size_t characteristic, const std::vector<uint8_t>& value,
                            std::string* error) {
    if(service >= ble::kServiceCount || characteristic >= chars_[service].size()) {
        *error = "no such characteristic";
        return false;
    }
    const ble::CharacteristicInfo& info = ble::services()[service].characteristics[characteristic];
    if(value.empty()) {
        *error = std::string(info.name) + ": a value needs at least one byte";
        return false;
    }
    // Zero marks a characteristic with no size fixed yet; 255 is the most its uint8_t field can
    // record once init_service fixes it. A Device Name first set with 8 bytes takes at most 8
    // afterwards.
    size_t capacity = chars_[service][characteristic].capacity;
    if(capacity == 0) capacity = 255;
    if(value.size() > capacity) {
        *error = std::string(info.name) + " takes at most " + std::to_string(capacity) + " bytes, not " +
                 std::to_string(value.size());
        return false;
    }
    return true;
}

// Every value is checked before anything is changed or sent, so one bad value leaves the service
// as it was.
bool BleClient::init_service(size_t service, const std::map<size_t, std::vector<uint8_t>>& values,
                             uint32_t timeout_ms, std::string* error) {
    if(service >= ble::kServiceCount) {
        *error = "no such service";
        return false;
    }
    std::vector<Item> items;
    {
        Guard guard(*lock_);
        for(const auto& v : values) {
            if(!check_value(service, v.first, v.second, error)) return false;
            Item item;
            item.index = uint16_t(v.first);
            item.frame_type = FrameType::Request;
            item.seq_num = chars_[service][v.first].completed;
            item.value = v.second;
            items.push_back(item);
        }
        // Cleared before the frame is sent, or the answer to an earlier Init would end the wait
        // below.
        init_answered_[service] = false;
    }
    Frame frame;
    frame.command = uint8_t(ble::ServiceCommand::Init);
    frame.service_index = uint16_t(service);
    frame.source = Source::Service;
    frame.frame_type = FrameType::Request;
    frame.data = ble::encode_pack(items);
    {
        Guard guard(*lock_);
        frame.num = service_num_[service]++;
    }
    if(!send_frame(frame, error)) return false;
    uint64_t deadline = deadline_after(platform_, timeout_ms);
    Guard guard(*lock_);
    while(!init_answered_[service]) {
        uint32_t left = time_left(platform_, deadline);
        if(left == 0 || link_.state() == LinkState::Failed) {
            *error = std::string("no answer to the Init of ") + ble::services()[service].name;
            return false;
        }
        changed_->wait(*lock_, std::min<uint32_t>(left, 200));
    }
    if(!init_result_[service]) {
        *error = std::string("the device refused the Init of ") + ble::services()[service].name;
        return false;
    }
    for(const auto& v : values) {
        Char& c = chars_[service][v.first];
        c.value = v.second;
        // The first value fixes the capacity of a characteristic without a fixed one.
        if(c.capacity == 0) c.capacity = uint8_t(v.second.size());
    }
    return true;
}

bool BleClient::send_update(size_t service, size_t characteristic, const std::vector<uint8_t>& value,
                            uint32_t timeout_ms, std::string* error) {
    Frame frame;
    {
        uint64_t deadline = deadline_after(platform_, timeout_ms);
        Guard guard(*lock_);
        if(!check_value(service, characteristic, value, error)) return false;
        // The window counts Updates of all services together: with window_ at 4, a fifth waits
        // until an earlier one is acknowledged or dropped.
        while(in_flight_ >= window_) {
            uint32_t left = time_left(platform_, deadline);
            if(left == 0 || link_.state() == LinkState::Failed) {
                *error = "the device did not acknowledge the earlier values";
                return false;
            }
            changed_->wait(*lock_, std::min<uint32_t>(left, 200));
        }
        Char& c = chars_[service][characteristic];
        // With completed at 5 and two Updates outstanding, which carry 5 and 6, the new item gets
        // 7. Once the first is acknowledged, completed is 6 and one fewer is outstanding, so the
        // sum still names the next free number.
        Item item;
        item.index = uint16_t(characteristic);
        item.frame_type = FrameType::Request;
        // The count this exchange will have when the ones still in flight have completed.
        item.seq_num = c.completed + c.outstanding;
        item.value = value;
        c.value = value;
        c.outstanding++;
        in_flight_++;
        frame.command = uint8_t(ble::ServiceCommand::Update);
        frame.service_index = uint16_t(service);
        frame.source = Source::Service;
        frame.frame_type = FrameType::Request;
        frame.data = ble::encode_pack({item});
        frame.num = service_num_[service]++;
    }
    if(send_frame(frame, error)) return true;
    // Gives the window slot back, as wait_acknowledged would otherwise wait in vain for a frame
    // that was not taken. The counts are tested first, because a refusal handled meanwhile may
    // have cleared them.
    Guard guard(*lock_);
    Char& c = chars_[service][characteristic];
    if(c.outstanding > 0) c.outstanding--;
    if(in_flight_ > 0) in_flight_--;
    changed_->notify_all();
    return false;
}

// Waits for the whole channel, so Updates sent by other threads in the meantime prolong it.
bool BleClient::wait_acknowledged(uint32_t timeout_ms, std::string* error) {
    uint64_t deadline = deadline_after(platform_, timeout_ms);
    Guard guard(*lock_);
    while(in_flight_ > 0) {
        uint32_t left = time_left(platform_, deadline);
        if(left == 0 || link_.state() == LinkState::Failed) {
            *error = std::to_string(in_flight_) + " value(s) not acknowledged";
            return false;
        }
        changed_->wait(*lock_, std::min<uint32_t>(left, 200));
    }
    return true;
}

// send_update and the wait that follows each get timeout_ms in full. The wait covers earlier
// Updates of the same characteristic as well.
bool BleClient::update(size_t service, size_t characteristic, const std::vector<uint8_t>& value, uint32_t timeout_ms,
                       std::string* error) {
    if(!send_update(service, characteristic, value, timeout_ms, error)) return false;
    uint64_t deadline = deadline_after(platform_, timeout_ms);
    Guard guard(*lock_);
    while(chars_[service][characteristic].outstanding > 0) {
        uint32_t left = time_left(platform_, deadline);
        if(left == 0 || link_.state() == LinkState::Failed) {
            *error = std::string(ble::services()[service].characteristics[characteristic].name) +
                     ": the device did not acknowledge the value" + (last_problem_.empty() ? "" : " (" + last_problem_ + ")");
            return false;
        }
        changed_->wait(*lock_, std::min<uint32_t>(left, 200));
    }
    return true;
}

// At least 1, because with 0 send_update would find the window full even with nothing in flight
// and could only time out. The notify lets a blocked sender try a larger window.
void BleClient::set_window(size_t window) {
    Guard guard(*lock_);
    window_ = std::max<size_t>(1, window);
    changed_->notify_all();
}

std::vector<uint8_t> BleClient::value(size_t service, size_t characteristic) const {
    Guard guard(*lock_);
    if(service >= chars_.size() || characteristic >= chars_[service].size()) return {};
    return chars_[service][characteristic].value;
}

uint32_t BleClient::sequence(size_t service, size_t characteristic) const {
    Guard guard(*lock_);
    // Zero also stands for an unknown index, so it does not prove that the characteristic exists.
    if(service >= chars_.size() || characteristic >= chars_[service].size()) return 0;
    return chars_[service][characteristic].completed;
}

uint64_t BleClient::writes_received() const {
    Guard guard(*lock_);
    return writes_;
}

}  // namespace hostlink
