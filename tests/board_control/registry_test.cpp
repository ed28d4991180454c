// Requests and event kinds that another part of the simulation adds to the board-control
// endpoint: they are served, listed and subscribed to like the endpoint's own.
#include <gtest/gtest.h>

#include <string>

#include "sim/board/board_requests.h"
#include "tests/board_control/board_client.h"

namespace {

using board_test::BoardFixture;
using board_test::Client;
using board_test::json;

// Drives the endpoint's request and event registries through clients connected to path_. The
// handler add_to_counter is registered in a BoardRequest table together with a Counter pointer,
// which comes back as its context, so the total carries over from one request to the next. The
// first test adds a table, uses it, tries clashing tables and removes it; the second adds an event
// kind, subscribes to it in different ways and publishes one event.
struct Counter {
    int64_t total = 0;
};

json add_to_counter(const json& request, void* context) {
    BoardFields f(request);
    // Only the request's own field needs naming: "cmd" and "id" still pass, while "times" is
    // refused below.
    f.only({"by"});
    int64_t by = f.integer("by", 1, 100, true, 0);
    // The check comes before the total changes, so a refused request leaves the counter as it was.
    if(f.failed()) return board_reply_error(f.problem());
    auto* counter = static_cast<Counter*>(context);
    counter->total += by;
    json reply = board_reply_ok();
    reply["total"] = counter->total;
    return reply;
}

using BoardRegistry = BoardFixture;

TEST_F(BoardRegistry, AnAddedRequestIsServedListedAndRemoved) {
    Counter counter;
    // The table holds a plain pointer to the local counter, so it has to be removed again before
    // the test returns.
    const BoardRequest table[] = {{"count", "add to a counter: by (1 to 100)", add_to_counter, &counter}};
    std::string error;
    ASSERT_TRUE(board_control_add_requests(table, 1, &error)) << error;
    Client c(path_);
    EXPECT_EQ(c.request({{"cmd", "count"}, {"by", 3}, {"id", "a"}}), json({{"ok", true}, {"total", 3}, {"id", "a"}}));
    EXPECT_EQ(c.request({{"cmd", "count"}, {"by", 4}})["total"], 7);
    EXPECT_EQ(c.request({{"cmd", "count"}, {"by", 0}})["error"], "\"by\" must be from 1 to 100");
    EXPECT_EQ(c.request({{"cmd", "count"}, {"by", 1}, {"times", 2}})["error"], "unknown field \"times\"");
    EXPECT_EQ(c.request({{"cmd", "help"}})["commands"]["count"], "add to a counter: by (1 to 100)");

    // A name that is taken, by the endpoint or by another table, is refused as a whole.
    const BoardRequest clash[] = {{"tally", "", add_to_counter, &counter}, {"press", "", add_to_counter, &counter}};
    // "tally" is free and comes first in the table, yet it must not stay registered when "press"
    // clashes.
    EXPECT_FALSE(board_control_add_requests(clash, 2, &error));
    EXPECT_EQ(error, "the board-control request \"press\" exists already");
    EXPECT_FALSE(board_control_add_requests(table, 1, &error));
    EXPECT_EQ(c.request({{"cmd", "tally"}})["error"], "unknown command \"tally\" (try {\"cmd\":\"help\"})");

    board_control_remove_requests(table);
    EXPECT_EQ(c.request({{"cmd", "count"}, {"by", 1}})["error"], "unknown command \"count\" (try {\"cmd\":\"help\"})");
    EXPECT_FALSE(c.request({{"cmd", "help"}})["commands"].contains("count"));
    // 3 + 4: none of the refused requests, nor the one after removal, added anything.
    EXPECT_EQ(counter.total, 7);
}

TEST_F(BoardRegistry, AnAddedEventKindReachesItsSubscribersOnly) {
    unsigned kind = board_control_add_event("weather");
    ASSERT_NE(kind, 0u);
    // Unlike a request, an event kind may be added twice: the same name gives the same kind, and 0
    // is kept for names that are refused.
    EXPECT_EQ(board_control_add_event("weather"), kind);
    EXPECT_EQ(board_control_add_event("Bad Name"), 0u);
    EXPECT_EQ(board_control_add_event(""), 0u);

    Client named(path_), everything(path_), other(path_);
    json reply = named.request({{"cmd", "subscribe"}, {"events", {"weather"}}});
    EXPECT_EQ(reply["events"], json({"weather"}));
    EXPECT_EQ(everything.request({{"cmd", "subscribe"}})["events"].back(), "weather");
    other.request({{"cmd", "subscribe"}, {"events", {"power"}}});
    EXPECT_NE(other.request({{"cmd", "subscribe"}, {"events", {"smell"}}})["error"].get<std::string>().find("weather"),
              std::string::npos);

    board_control_publish(kind, {{"event", "weather"}, {"rain", true}});
    EXPECT_EQ(named.next_event(), json({{"event", "weather"}, {"rain", true}}));
    EXPECT_EQ(everything.next_event(), json({{"event", "weather"}, {"rain", true}}));
    // A null event means that nothing arrived within the wait.
    EXPECT_TRUE(other.next_event(200).is_null());
}

}  // namespace
