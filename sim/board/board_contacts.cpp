// The contacts of the buttons and the mode switch, and their timed changes.
//
// One lock guards the contacts. It is held while a contact's pin is driven, so that timed changes
// and requests reach the pin in the order they were decided. It is taken on host threads that
// are not kernel tasks and in simulated-time alarms, never with the chip lock held; chip calls
// from those threads do not wait for the simulated CPU, so holding it there cannot stall it.
//
// An alarm carries a token (a generation and the contact's number), not a pointer: an alarm
// that was superseded, or that fires after the endpoint has closed, finds its token stale and
// does nothing.
#include <stdint.h>

#include <mutex>
#include <vector>

#include "sim/board/board_internal.h"
#include "sim/chip/chip_gpio.h"
#include "sim/kernel/host_kernel.h"

namespace board {

namespace {

constexpr uint32_t kContactBits = 3;  // BoardContactCount fits in three bits

struct Contact {
    bool closed = false;
    std::vector<ContactStep> steps;  // absolute cycle counts
    size_t next = 0;
    uint32_t alarm = 0;
    uint32_t token = 0;  // of the scheduled alarm; 0 when none
};

std::mutex contacts_mutex;
Contact contacts[BoardContactCount];
uint32_t generation = 0;
BoardControl* reported_to = nullptr;

void contact_alarm(void* context);

void drive(BoardContact c, bool closed) {
    const BoardContactInfo& info = board_contact_info(c);
    // Active low: a closed contact pulls the pin to ground; an open one leaves it to the pull-up.
    if(closed)
        chip_gpio_drive(info.domain, info.pin, false);
    else
        chip_gpio_release(info.domain, info.pin);
    if(contacts[c].closed == closed) return;
    contacts[c].closed = closed;
    if(reported_to) {
        json event = {{"event", "contact"}, {"contact", info.name}, {"closed", closed}};
        if(powered) event["time_ms"] = cycles_to_ms(hk_cycles());
        push_event(reported_to, EventKindContact, event);
    }
}

void cancel(BoardContact c) {
    Contact& k = contacts[c];
    if(k.alarm != 0) hk_alarm_cancel(k.alarm);
    k.alarm = 0;
    k.token = 0;
    k.steps.clear();
    k.next = 0;
}

void settle(BoardContact c) {
    Contact& k = contacts[c];
    if(k.next >= k.steps.size()) return;
    bool final_closed = k.steps.back().closed;
    cancel(c);
    drive(c, final_closed);
}

uint32_t new_token(BoardContact c) {
    uint32_t token;
    do {
        token = (++generation << kContactBits) | uint32_t(c);
    } while(token == uint32_t(c));
    return token;
}

// Applies the steps that are due and schedules the next one.
void advance(BoardContact c) {
    Contact& k = contacts[c];
    uint64_t now = hk_cycles();
    while(k.next < k.steps.size() && k.steps[k.next].at <= now) drive(c, k.steps[k.next++].closed);
    if(k.next < k.steps.size()) {
        k.token = new_token(c);
        k.alarm = hk_alarm_at(k.steps[k.next].at, contact_alarm, reinterpret_cast<void*>(uintptr_t(k.token)));
    } else {
        cancel(c);
    }
}

void contact_alarm(void* context) {
    uint32_t token = uint32_t(reinterpret_cast<uintptr_t>(context));
    BoardContact c = BoardContact(token & ((1u << kContactBits) - 1));
    std::lock_guard<std::mutex> guard(contacts_mutex);
    if(c >= BoardContactCount || contacts[c].token != token) return;
    contacts[c].alarm = 0;
    contacts[c].token = 0;
    advance(c);
}

void run_locked(BoardContact c, std::vector<ContactStep> steps) {
    cancel(c);
    if(steps.empty()) return;
    if(!powered) {
        drive(c, steps.back().closed);
        return;
    }
    uint64_t start = hk_cycles();
    for(ContactStep& step : steps) step.at += start;
    contacts[c].steps = std::move(steps);
    advance(c);
}

}  // namespace

void contacts_init(BoardContact position) {
    std::lock_guard<std::mutex> guard(contacts_mutex);
    for(int c = 0; c < BoardContactCount; c++) {
        cancel(BoardContact(c));
        drive(BoardContact(c), c == position);
    }
}

void contacts_run(BoardContact contact, std::vector<ContactStep> steps) {
    std::lock_guard<std::mutex> guard(contacts_mutex);
    run_locked(contact, std::move(steps));
}

void contacts_move_switch(BoardContact position, std::vector<ContactStep> steps) {
    std::lock_guard<std::mutex> guard(contacts_mutex);
    for(int c = BOARD_FIRST_SWITCH_CONTACT; c < BoardContactCount; c++) {
        if(c == position) continue;
        cancel(BoardContact(c));
        drive(BoardContact(c), false);
    }
    run_locked(position, std::move(steps));
}

void contacts_settle() {
    std::lock_guard<std::mutex> guard(contacts_mutex);
    for(int c = 0; c < BoardContactCount; c++) settle(BoardContact(c));
}

bool contact_closed(BoardContact contact) {
    std::lock_guard<std::mutex> guard(contacts_mutex);
    return contacts[contact].closed;
}

int contacts_switch_position() {
    std::lock_guard<std::mutex> guard(contacts_mutex);
    for(int c = BOARD_FIRST_SWITCH_CONTACT; c < BoardContactCount; c++)
        if(contacts[c].closed) return c - BOARD_FIRST_SWITCH_CONTACT;
    return -1;
}

void contacts_report_to(BoardControl* board) {
    std::lock_guard<std::mutex> guard(contacts_mutex);
    reported_to = board;
}

std::vector<ContactStep> bounce_steps(bool final_closed, uint64_t bounce, uint64_t interval, uint64_t hold) {
    std::vector<ContactStep> steps;
    bool level = final_closed;
    if(interval == 0) interval = 1;
    for(uint64_t t = 0; t < bounce; t += interval) {
        steps.push_back(ContactStep{t, level});
        level = !level;
    }
    steps.push_back(ContactStep{bounce, final_closed});
    if(hold > 0) steps.push_back(ContactStep{bounce + hold, !final_closed});
    return steps;
}

}  // namespace board
