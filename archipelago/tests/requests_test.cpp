/*
 * Sends client requests to a test server and compares the frames it received with the expected
 * JSON. The connected tests check two things together: what went over the wire and what the client
 * changed in its own state, which must stay untouched when a request fails. The tests at the end
 * need no connection and cover the death link options, the shift between local and server time,
 * and the slot that carries one reply from a sender to a receiver.
 */
#include "archipelago/client/requests.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archipelago/client/reply.hpp"
#include "archipelago/client/server_time.hpp"
#include "archipelago/json/reader.hpp"
#include "client_fixture.hpp"

namespace archipelago {
namespace {

using namespace std::chrono_literals;

class RequestsTest : public test::ConnectedClientTest {};

TEST_F(RequestsTest, LocationChecksAreValidatedBeforeAnythingIsSent) {
  Client c = client();
  // 1004 belongs to the own game, 2000 to another.
  const auto refused = send_location_checks(c, {1000, 2000});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ClientError::Kind::Lookup);
  EXPECT_EQ(refused.error().message(), "Mossling doesn't have a location with ID 2000");
  // 1000 is valid and stands before 2000, yet it stays unchecked: the whole list is validated
  // before any of it takes effect.
  EXPECT_FALSE(c.locations().at(1000));

  ASSERT_TRUE(send_location_checks(c, {}).has_value());
  // Twice the same unchecked location, one already checked and one the slot's list lacks.
  ASSERT_TRUE(send_location_checks(c, {1001, 1001, 1003, 1004}).has_value());
  // The first frame is the empty list, so the refused call sent nothing. Duplicates and already
  // checked locations go out as given.
  const auto frames = sent(2);
  EXPECT_EQ(frames[0].payload, R"([{"cmd":"LocationChecks","locations":[]}])");
  EXPECT_EQ(frames[1].payload, R"([{"cmd":"LocationChecks","locations":[1001,1001,1003,1004]}])");
  // Only the unchecked one earns its points, once.
  EXPECT_EQ(c.hint_points(), 12);
  EXPECT_EQ(c.locations(), (std::map<std::int64_t, bool>{
                               {1000, false}, {1001, true}, {1002, false}, {1003, true}, {1004, true}}));
  // The server's report is what changes the checked set.
  EXPECT_EQ(c.checked_locations(), (std::set<std::int64_t>{1003}));
}

// Without a data package for its own game the client has no IDs to check against, so 2000, refused
// above, and even -3 go through.
TEST_F(RequestsTest, ANameOnlyOwnGameAcceptsEveryLocation) {
  DataPackages packages = test::default_packages();
  packages.erase(Name("Mossling"));
  Client c = built(test::room_info_frame, test::connected_frame, std::move(packages));
  ASSERT_TRUE(send_location_checks(c, {-3, 2000}).has_value());
  EXPECT_EQ(sent(1)[0].payload, R"([{"cmd":"LocationChecks","locations":[-3,2000]}])");
}

TEST_F(RequestsTest, RequestsOnAClosedConnectionFailWithoutChangingTheClient) {
  Client c = client();
  ASSERT_TRUE(server.send(connection, {{dovemark::testing::Opcode::Close, "bye"}}));
  // The client learns of the close by receiving, so the test receives until an entry is queued
  // before it sends anything.
  ASSERT_TRUE(pump([&] {
    socket_receive(c.socket());
    return !c.socket().incoming().empty();
  }));
  const std::string closed = "Trying to work with closed connection";

  ReplyReceiver<RetrievedKeys> get = send_get_request(c);
  // A get that could not be sent must not stay registered, since no answer would ever settle it.
  // Its error arrives through the receiver instead, at the first poll.
  EXPECT_EQ(c.pending_gets(), 0u);
  auto reply = get.poll();
  // The extra parentheses keep the macro from splitting its argument at the comma between the
  // template arguments.
  ASSERT_TRUE((std::holds_alternative<std::expected<RetrievedKeys, ClientError>>(reply)));
  const auto& failed = std::get<std::expected<RetrievedKeys, ClientError>>(reply);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), closed);

  // 1000 would pass validation, so this error is the connection's; neither the location's mark nor
  // the 10 hint points change.
  const auto checks = send_location_checks(c, {1000});
  ASSERT_FALSE(checks.has_value());
  EXPECT_EQ(checks.error().message(), closed);
  EXPECT_FALSE(c.locations().at(1000));
  EXPECT_EQ(c.hint_points(), 10);

  const auto death = send_death_link(c, {});
  ASSERT_FALSE(death.has_value());
  EXPECT_EQ(death.error().message(), closed);
}

TEST_F(RequestsTest, ADroppedClientCancelsItsPendingGets) {
  // The client is destroyed when the lambda returns, so the receiver outlives it with the get
  // unanswered.
  ReplyReceiver<RetrievedKeys> get = [&] {
    Client c = client();
    return send_get_request(c);
  }();
  EXPECT_TRUE(std::holds_alternative<reply::Cancelled>(get.poll()));
}

json::Value sent_bounce(const dovemark::testing::ReceivedFrame& frame) {
  auto parsed = json::parse(frame.payload);
  EXPECT_TRUE(parsed.has_value()) << frame.payload;
  return parsed ? std::move(parsed->as_array().at(0)) : json::Value();
}

// For lists whose order the tests leave open. Elements are compared as JSON text, so strings keep
// their quotes and 10 would sort before 2.
std::vector<std::string> sorted_strings(const json::Value& list) {
  std::vector<std::string> out;
  for (const json::Value& v : list.as_array()) out.push_back(json::to_string(v));
  std::ranges::sort(out);
  return out;
}

// The result refers into the object, which must outlive it. A missing key records a failure and
// yields a static value, so the reference stays valid and the test goes on.
const json::Value& member(const json::Value& object, std::string_view key) {
  static const json::Value none;
  const json::Value* found = object.find(key);
  if (found == nullptr) ADD_FAILURE() << "no member " << key << " in " << json::to_string(object);
  return found ? *found : none;
}

TEST_F(RequestsTest, DeathLinksCarryTheOwnAliasAndTheServersClock) {
  // The server's clock is 10 s ahead of the local one.
  Client c = client(ServerTimeOffset{{10, 0}, true});
  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(send_death_link(c, {}).has_value());
  const auto after = std::chrono::system_clock::now();
  ASSERT_TRUE(send_death_link(c, DeathLinkOptions{}
                                     .cause("fell")
                                     .source("Someone")
                                     .tags({Name("DeathLink"), Name("AP")})
                                     .games({Name("Gears")})
                                     .slots({2, 7})
                                     .time(TimePoint{} + 1700000000s))
                  .has_value());
  const auto frames = sent(2);

  const json::Value plain = sent_bounce(frames[0]);
  EXPECT_EQ(json::to_string(member(plain, "cmd")), R"("Bounce")");
  EXPECT_EQ(json::to_string(member(plain, "tags")), R"(["DeathLink"])");
  // Unset games and slots are left out of the message, while an unset cause is written as null.
  EXPECT_EQ(plain.find("games"), nullptr);
  EXPECT_EQ(plain.find("slots"), nullptr);
  const json::Value& data = member(plain, "data");
  EXPECT_EQ(json::to_string(member(data, "source")), R"("Moss")");
  EXPECT_TRUE(member(data, "cause").is_null());
  const double seconds = member(data, "time").to_double();
  const auto unix = [](TimePoint t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); };
  // The send happened between the two clock readings, so its time must lie between them after the
  // 10 s shift, with a millisecond allowed for rounding.
  EXPECT_GE(seconds, unix(before + 10s) - 0.001);
  EXPECT_LE(seconds, unix(after + 10s) + 0.001);

  const json::Value full = sent_bounce(frames[1]);
  EXPECT_EQ(sorted_strings(member(full, "tags")), (std::vector<std::string>{R"("AP")", R"("DeathLink")"}));
  EXPECT_EQ(json::to_string(member(full, "games")), R"(["Gears"])");
  EXPECT_EQ(sorted_strings(member(full, "slots")), (std::vector<std::string>{"2", "7"}));
  // A time set by the caller is shifted as well: 1700000000 plus 10 gives 1700000010.0.
  EXPECT_THAT(frames[1].payload,
              testing::HasSubstr(R"("data":{"time":1700000010.0,"cause":"fell","source":"Someone"})"));
}

TEST(DeathLinkOptionsTest, SettersReplaceAndChain) {
  DeathLinkOptions options;
  options.cause("first").cause("second");
  EXPECT_EQ(options.cause(), "second");
  EXPECT_FALSE(options.source().has_value());
  const DeathLinkOptions moved = std::move(options).source("Moss");
  EXPECT_EQ(moved.source(), "Moss");
  EXPECT_EQ(moved.cause(), "second");
}

TEST(ServerTimeTest, ConversionsShiftByTheOffsetAndStopAtTheRangesEdges) {
  const ServerTimeOffset ahead{{10, 0}, true};  // the server's clock is 10 s ahead
  const TimePoint t = TimePoint{} + 1700000000s;
  EXPECT_EQ(server_to_local_time(ahead, t), t - 10s);
  EXPECT_EQ(local_to_server_time(ahead, t), t + 10s);
  const ServerTimeOffset zero{};
  for (const TimePoint edge : {TimePoint::min(), TimePoint::max()}) {
    EXPECT_EQ(server_to_local_time(zero, edge), edge);
    EXPECT_EQ(local_to_server_time(zero, edge), edge);
  }
  // Past the edge the time stays at it.
  EXPECT_EQ(server_to_local_time(ahead, TimePoint::min() + 1s), TimePoint::min());
  // One second below the maximum, adding 10 s would overflow, so the result is held at the
  // maximum.
  EXPECT_EQ(local_to_server_time(ahead, TimePoint::max() - 1s), TimePoint::max());
  // With false the server is behind and the directions swap: server to local adds 10 s, local to
  // server subtracts it.
  const ServerTimeOffset behind{{10, 0}, false};
  EXPECT_EQ(server_to_local_time(behind, TimePoint::max()), TimePoint::max());
  EXPECT_EQ(local_to_server_time(behind, TimePoint::min()), TimePoint::min());
}

TEST(ReplySlotTest, OneReplyReachesTheRequesterOnce) {
  auto [sender, receiver] = make_reply_slot<int>();
  EXPECT_TRUE(std::holds_alternative<reply::Pending>(receiver.poll()));
  std::thread filler([s = std::move(sender)]() mutable { std::move(s).deliver(7); });
  ReplyPoll<int> polled = receiver.poll();
  while (std::holds_alternative<reply::Pending>(polled)) polled = receiver.poll();
  // Joined before the ASSERT, which returns on failure: destroying a thread that is still joinable
  // ends the program.
  filler.join();
  ASSERT_TRUE((std::holds_alternative<std::expected<int, ClientError>>(polled)));
  EXPECT_EQ((*std::get<std::expected<int, ClientError>>(polled)), 7);
  // The poll that returned 7 used up the reply, so a requester has to keep that result.
  EXPECT_TRUE(std::holds_alternative<reply::Cancelled>(receiver.poll()));

  // A sender dropped without a reply cancels; a reply to a requester that has gone is dropped.
  auto [dropped, waiting] = make_reply_slot<int>();
  { auto gone = std::move(dropped); }
  EXPECT_TRUE(std::holds_alternative<reply::Cancelled>(waiting.poll()));
  auto [late, requester] = make_reply_slot<std::shared_ptr<int>>();
  auto value = std::make_shared<int>(1);
  { auto gone = std::move(requester); }
  std::move(late).deliver(value);
  // A count of 1 shows that the undelivered copy was released and is not held by the slot.
  EXPECT_EQ(value.use_count(), 1);
}

}  // namespace
}  // namespace archipelago
