// The host's side of the Ble channel: the system commands (Init, Enable, Disable, GetStatus,
// ForgetPairing, Deinit) and the host application's part of the six GATT services: it sets
// their values, sends new ones to the central (the device notifies or indicates them as the
// central subscribed) and acknowledges the values the central writes, keeping each
// characteristic's count of completed exchanges in step with the device's.
//
// Frames are handled on a task of the client's own (not the link's reception task), so that
// its answers never hold the link's reception back.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/link/ble_format.h"
#include "host/link/link_port.h"

namespace hostlink {

class BleClient {
public:
    struct Events {
        // A status report of the device (a central connected or went).
        std::function<void(const ble::StatusReport& report)> status;
        // The central wrote a value (already acknowledged to the device).
        std::function<void(size_t service, size_t characteristic, const std::vector<uint8_t>& value)> write;
        // A frame outside the protocol, or an error the device reported.
        std::function<void(const std::string& text)> problem;
    };

    BleClient(LinkPort& link, Events events);
    // Stops the client (below) if that has not been done.
    ~BleClient();
    BleClient(const BleClient&) = delete;
    BleClient& operator=(const BleClient&) = delete;

    // Ends the task that handles the device's frames (it sends on the link); frames that still
    // arrive are only queued. Before the link goes: the link's reception thread calls the client
    // until the link is gone, so the owner stops the client, then ends the link, then frees the
    // client. Idempotent; from the owner's thread.
    void stop();

    // Opens the Ble channel and waits for the device's announcement of it.
    bool open(uint32_t timeout_ms, std::string* error);

    // System commands; each waits for its answer.
    bool init(uint32_t timeout_ms, std::string* error);
    // Enable answers the status the device advertises with (advertising or connectable).
    bool enable(uint32_t timeout_ms, uint8_t* status, std::string* error);
    bool disable(uint32_t timeout_ms, std::string* error);
    bool get_status(uint32_t timeout_ms, ble::StatusReport* report, std::string* error);
    // `deleted`: a stored bond was deleted.
    bool forget(uint32_t timeout_ms, bool* deleted, std::string* error);
    // Deinit has no answer: it is sent and that is all.
    bool deinit(std::string* error);

    // Initialises one service with values by characteristic index; waits for its answer.
    bool init_service(size_t service, const std::map<size_t, std::vector<uint8_t>>& values, uint32_t timeout_ms,
                      std::string* error);
    // A new value: sent as an Update, waiting for the device's acknowledgement.
    bool update(size_t service, size_t characteristic, const std::vector<uint8_t>& value, uint32_t timeout_ms,
                std::string* error);
    // The same without waiting, with at most `window()` Updates unacknowledged on the channel.
    bool send_update(size_t service, size_t characteristic, const std::vector<uint8_t>& value, uint32_t timeout_ms,
                     std::string* error);
    // Waits until every Update sent has been acknowledged.
    bool wait_acknowledged(uint32_t timeout_ms, std::string* error);
    void set_window(size_t window);
    size_t window() const { return window_; }

    // The value as the host knows it (its own, or the central's last write).
    std::vector<uint8_t> value(size_t service, size_t characteristic) const;
    // Completed exchanges of a characteristic, as counted on this side.
    uint32_t sequence(size_t service, size_t characteristic) const;
    uint64_t writes_received() const;

private:
    struct Char {
        std::vector<uint8_t> value;
        uint8_t capacity = 0;
        uint32_t completed = 0;
        uint32_t outstanding = 0;  // Updates sent, not yet acknowledged
    };
    struct SystemWait {
        bool waiting = false;
        bool done = false;
        uint8_t command = 0;
        ble::Frame answer;
    };

    void receive(const uint8_t* data, size_t size);
    void process_task();
    void process(const ble::Frame& frame);
    void process_service(const ble::Frame& frame);
    bool system(ble::SystemCommand command, const std::vector<uint8_t>& data, uint32_t timeout_ms, bool wait,
                ble::Frame* answer, std::string* error);
    bool send_frame(const ble::Frame& frame, std::string* error);
    bool check_value(size_t service, size_t characteristic, const std::vector<uint8_t>& value, std::string* error);
    void report(const std::string& text);

    LinkPort& link_;
    Events events_;
    Platform& platform_;
    std::unique_ptr<Lock> lock_;
    std::unique_ptr<Condition> changed_;
    std::unique_ptr<Lock> system_lock_;  // one system command at a time
    std::unique_ptr<Task> task_;
    // Guarded by lock_.
    std::deque<std::vector<uint8_t>> inbox_;
    bool stopping_ = false;
    SystemWait system_wait_;
    std::vector<std::vector<Char>> chars_;
    std::vector<uint32_t> service_num_;  // Service frames sent per service
    bool init_answered_[ble::kServiceCount] = {};
    bool init_result_[ble::kServiceCount] = {};
    size_t window_ = 4;
    size_t in_flight_ = 0;
    uint64_t writes_ = 0;
    std::string last_problem_;
};

}  // namespace hostlink
