// The room against the client's own socket and message readers: what the client relies on the
// server to do, shown on loopback.

#include "dovemark/testing/room.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "archipelago/connection/socket.hpp"
#include "archipelago/protocol/client_message.hpp"
#include "archipelago/protocol/server_message.hpp"
#include "dovemark/testing/game_standin.hpp"

namespace dovemark::testing {
namespace {

namespace asio = boost::asio;
namespace json = archipelago::json;
namespace protocol = archipelago::protocol;
using archipelago::Name;
using protocol::NetworkItem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// One client connection: the product's socket on an io_context that the test runs while it waits.
class Peer {
 public:
  // Runs the connect to its end, so that on return the Peer is either connected or holds an error.
  // A failure does not throw; ok() reports it. Handlers on io_ run only here and inside next(),
  // the two callers of run_until().
  explicit Peer(const std::string& url) {
    auto result =
        std::make_shared<std::optional<std::expected<archipelago::Socket, archipelago::ClientError>>>();
    // The result is shared with the coroutine because a connect that outlasts the wait stays
    // suspended in io_ after this constructor returns; a captured reference to a local would then
    // dangle.
    asio::co_spawn(
        io_,
        [url, result]() -> asio::awaitable<void> {
          result->emplace(co_await archipelago::socket_connect(url));
        },
        asio::detached);
    run_until([&] { return result->has_value(); });
    if (!result->has_value()) {
      error_ = "connect did not finish";
    } else if (!**result) {
      // The dereferences go through the shared pointer, the optional (has the coroutine finished?)
      // and the expected (did it succeed?). The optional must be tested first, as above.
      error_ = (*result)->error().message();
    } else {
      socket_ = std::move(***result);
    }
  }

  bool ok() const { return !error_; }
  const std::optional<std::string>& error() const { return error_; }

  void send(protocol::ClientMessage message) {
    auto sent = archipelago::socket_send(socket_, std::move(message));
    // The streamed part is evaluated only when the expectation fails, so error() is never asked of
    // a result that holds a value.
    EXPECT_TRUE(sent.has_value()) << sent.error().message();
  }

  // The next entry: a server message, or the error that ended the connection.
  std::optional<archipelago::SocketEntry> next() {
    // The condition does the receiving itself: every check drains the socket into pending_. One
    // check can bring several entries, and those left over are handed out by later calls in the
    // order they arrived.
    run_until([&] {
      archipelago::socket_receive(socket_);
      for (auto& entry : socket_.take_incoming()) pending_.push_back(std::move(entry));
      return !pending_.empty();
    });
    // Still empty means that the 5 s ran out; an ended connection gives an error entry instead.
    if (pending_.empty()) return std::nullopt;
    archipelago::SocketEntry entry = std::move(pending_.front());
    pending_.pop_front();
    return entry;
  }

  // The next message, which must be a T.
  template <class T>
  T expect() {
    // Takes exactly one entry and never skips ahead, so a message of another type fails the test
    // and is consumed. Every failure is recorded and yields a default T, so the test runs on and
    // its later expectations may fail too.
    auto entry = next();
    if (!entry) {
      ADD_FAILURE() << "no message arrived";
      return T{};
    }
    if (auto* error = std::get_if<archipelago::ClientError>(&*entry)) {
      ADD_FAILURE() << "error: " << error->message();
      return T{};
    }
    auto& message = std::get<protocol::ServerMessage>(*entry);
    if (!std::holds_alternative<T>(message)) {
      ADD_FAILURE() << "got " << protocol::command_name(message);
      return T{};
    }
    return std::move(std::get<T>(message));
  }

  // Connects as the slot: RoomInfo, Connect, and the answer.
  protocol::Connected join(std::string slot, std::string game, std::uint8_t items_handling = 7,
                           std::vector<std::string> tags = {}) {
    // RoomInfo has to be the very first entry, so this does not suit a room with before_room_info
    // lines. After Connected, a slot with a history still has its ReceivedItems waiting, which the
    // test must take before it expects anything else, unless items_handling is 0.
    expect<protocol::RoomInfo>();
    send(connect_message(std::move(slot), std::move(game), items_handling, std::move(tags)));
    return expect<protocol::Connected>();
  }

  // Only builds the message, so that a test can alter it before sending. The defaults make a
  // Connect that the room accepts for a slot without a password; without a game, the field keeps
  // its default.
  static protocol::Connect connect_message(std::string slot, std::optional<std::string> game,
                                           std::uint8_t items_handling = 7,
                                           std::vector<std::string> tags = {},
                                           std::optional<std::string> password = std::nullopt) {
    protocol::Connect connect;
    connect.password = std::move(password);
    if (game) connect.game = Name(*game);
    connect.name = Name(slot);
    connect.version = {0, 6, 6, "Version"};
    connect.items_handling = items_handling;
    for (auto& tag : tags) connect.tags.insert(Name(tag));
    return connect;
  }

 private:
  // Runs the context's handlers as they become ready (waiting for the next, not sleeping) until
  // `done` holds or 5 s have passed.
  template <class Done>
  void run_until(Done done) {
    // One deadline covers the whole wait, however many handlers run. The condition is checked
    // before the clock, so one that already holds needs no handler, and one met by the last
    // handler is still seen.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      // An io_context that has run out of work stays stopped, and run_one_until() would return at
      // once without running anything posted since.
      if (io_.stopped()) io_.restart();
      io_.run_one_until(deadline);
    }
  }

  // Declared first and so destroyed last, after the socket that was connected on it.
  asio::io_context io_;
  archipelago::Socket socket_;
  // Entries already taken from the socket but not yet asked for.
  std::deque<archipelago::SocketEntry> pending_;
  std::optional<std::string> error_;
};

// Items numbered from `base`, with locations from 1000, player 2 and flags 1: history(2, 200)
// gives items 200 and 201 at locations 1000 and 1001. Different bases let a test tell one pushed
// batch from another.
std::vector<NetworkItem> history(std::size_t n, std::int64_t base = 100) {
  std::vector<NetworkItem> items;
  for (std::size_t i = 0; i < n; ++i) {
    items.push_back({base + static_cast<std::int64_t>(i), 1000 + static_cast<std::int64_t>(i), 2, 1});
  }
  return items;
}

// Only the sword's name depends on the game; the other names and all ids are the same in each. The
// negative location id checks that the sign survives the trip.
RoomGame game(const std::string& name, std::string checksum = "") {
  return {std::move(name),
          {{name + " Sword", 1}, {"Bow", 2}},
          {{"Cave", 10}, {"Peak", -11}},
          std::move(checksum)};
}

// Slots are numbered from 1 in the order listed. Moss (1) needs no password, starts with two items
// and has location 12 checked; Fern (2) needs "pw" and has neither items nor locations. Many
// expected values below follow from these.
RoomOptions two_slot_room() {
  RoomOptions options;
  options.seed_name = "S1";
  options.slots = {
      {.name = "Moss", .game = "Mossling", .items = history(2), .locations = {10, 11, 12}, .checked = {12}},
      {.name = "Fern", .game = "Other", .password = "pw", .slot_data = json::Value(json::Object{{"k", 1.5}})},
  };
  // "Other" is given no checksum, so that a test can see the room supply one.
  options.games = {game("Mossling", "m-1"), game("Other")};
  options.storage = {{"known", json::Value("value")}};
  return options;
}

TEST(Room, ServesTheConnectSequence) {
  RoomOptions options = two_slot_room();
  options.before_room_info = {R"([{"cmd":"Print","text":"hello"}])"};
  Room room(options);
  Peer peer(room.url());
  ASSERT_TRUE(peer.ok()) << *peer.error();
  ASSERT_TRUE(room.wait_for_connection(0));

  EXPECT_EQ(peer.expect<protocol::PlainPrint>().text, "hello");
  const auto info = peer.expect<protocol::RoomInfo>();
  EXPECT_EQ(info.seed_name, "S1");
  EXPECT_TRUE(info.password);
  ASSERT_EQ(info.datapackage_checksums.size(), 2u);
  EXPECT_EQ(info.datapackage_checksums.at(Name("Mossling")), "m-1");
  // The value itself is the room's own choice; the test asks only that it is not empty and that
  // the data package below carries the same one.
  const std::string other_checksum = info.datapackage_checksums.at(Name("Other"));
  EXPECT_FALSE(other_checksum.empty());

  // A name the room has no package for is left out of the answer rather than refused: two names
  // asked, one game returned.
  peer.send(protocol::GetDataPackage{.games = std::vector<std::string>{"Other", "Unknown"}});
  const auto package = peer.expect<protocol::DataPackage>();
  ASSERT_EQ(package.data.games.size(), 1u);
  const protocol::GameData& other = package.data.games.at(Name("Other"));
  EXPECT_EQ(other.checksum, other_checksum);
  EXPECT_EQ(other.item_name_to_id.at(Name("Other Sword")), 1);
  EXPECT_EQ(other.location_name_to_id.at(Name("Peak")), -11);

  peer.send(Peer::connect_message("Moss", "Mossling"));
  const auto connected = peer.expect<protocol::Connected>();
  EXPECT_EQ(connected.slot, 1u);
  // The slot's locations less its checked ones: {10, 11, 12} without 12.
  EXPECT_THAT(connected.missing_locations, ElementsAre(10, 11));
  EXPECT_THAT(connected.checked_locations, ElementsAre(12));
  ASSERT_EQ(connected.players.size(), 2u);
  // The player list is indexed from 0 while slot_info is keyed by slot number, so Fern, slot 2, is
  // players[1] here and slot_info.at(2) below.
  EXPECT_EQ(connected.players[1].name, Name("Fern"));
  EXPECT_EQ(connected.slot_info.at(2).game, Name("Other"));
  const auto items = peer.expect<protocol::ReceivedItems>();
  EXPECT_EQ(items.index, 0u);
  EXPECT_EQ(items.items, history(2));
  ASSERT_TRUE(room.wait_for_connected(0));
  EXPECT_EQ(room.slot_of(0), "Moss");

  // A second connection gets a greeting of its own; no game with a package is left out.
  Peer second(room.url());
  peer.send(protocol::GetDataPackage{});
  EXPECT_EQ(peer.expect<protocol::DataPackage>().data.games.size(), 2u);
  EXPECT_EQ(second.expect<protocol::PlainPrint>().text, "hello");
  EXPECT_EQ(second.expect<protocol::RoomInfo>().datapackage_checksums.size(), 2u);
}

// Most rows spoil one part of a Connect that would be accepted for Fern, and the last spoils four
// at once. Errors are compared as a vector, so their order counts as well as their presence.
TEST(Room, RefusesAConnectForEachReasonThatApplies) {
  struct Case {
    std::string slot;
    std::optional<std::string> game;
    std::optional<std::string> password;
    protocol::NetworkVersion version;
    std::uint8_t items_handling;
    std::vector<std::string> errors;
  };
  const protocol::NetworkVersion current{0, 6, 6, "Version"};
  // "fern" and "PW" show that slot names and passwords are compared with case. An items_handling
  // of 7 sets the three lowest bits; 8 and 9 both set the fourth, which is refused.
  const Case cases[] = {
      {"Nobody", "Other", "pw", current, 7, {"InvalidSlot"}},
      {"fern", "Other", "pw", current, 7, {"InvalidSlot"}},
      {"Fern", "Other", std::nullopt, current, 7, {"InvalidPassword"}},
      {"Fern", "Other", "PW", current, 7, {"InvalidPassword"}},
      {"Fern", "Mossling", "pw", current, 7, {"InvalidGame"}},
      {"Fern", "Other", "pw", {0, 4, 9, "Version"}, 7, {"InvalidVersion"}},
      {"Fern", "Other", "pw", current, 8, {"InvalidItemsHandling"}},
      {"Fern",
       "Mossling",
       "x",
       {0, 1, 0, "Version"},
       9,
       {"InvalidPassword", "InvalidGame", "InvalidVersion", "InvalidItemsHandling"}},
  };
  Room room(two_slot_room());
  for (const Case& c : cases) {
    // Each row gets a connection of its own, so no refusal can influence the next row.
    Peer peer(room.url());
    peer.expect<protocol::RoomInfo>();
    auto connect = Peer::connect_message(c.slot, c.game, c.items_handling, {}, c.password);
    // connect_message() fills in 0.6.6 itself, so the row's version has to replace it afterwards.
    connect.version = c.version;
    peer.send(connect);
    EXPECT_EQ(peer.expect<protocol::ConnectionRefused>().errors, c.errors) << c.slot;
  }
  // Without a game (a tracker, say) the game is not checked; the right password lets the slot in.
  Peer peer(room.url());
  peer.expect<protocol::RoomInfo>();
  peer.send(Peer::connect_message("Fern", std::nullopt, 7, {"Tracker"}, "pw"));
  EXPECT_EQ(peer.expect<protocol::Connected>().slot, 2u);
}

TEST(Room, KeepsTheItemHistoryAndAnswersInOrder) {
  Room room(two_slot_room());
  Peer peer(room.url());
  peer.join("Moss", "Mossling");
  EXPECT_EQ(peer.expect<protocol::ReceivedItems>().items.size(), 2u);

  room.push_items("Moss", history(2, 200));
  auto pushed = peer.expect<protocol::ReceivedItems>();
  // A message's index is the position of its first item in the slot's whole history; two items
  // were there before, at 0 and 1.
  EXPECT_EQ(pushed.index, 2u);
  EXPECT_EQ(pushed.items, history(2, 200));

  // A withheld item leaves the message's index beyond what the client holds; Sync brings it.
  room.push_items("Moss", history(3, 300), 1);
  pushed = peer.expect<protocol::ReceivedItems>();
  // Items 300, 301 and 302 take positions 4, 5 and 6. With the first withheld, the message starts
  // at 5 with item 301, although the client holds only 0 to 3.
  EXPECT_EQ(pushed.index, 5u);
  EXPECT_EQ(pushed.items.size(), 2u);
  EXPECT_EQ(pushed.items[0].item, 301);

  // Sync and then Get: the history comes first, each Get gets one Retrieved, in order.
  peer.send(protocol::Sync{});
  peer.send(protocol::Get{.keys = {"known", "missing"}});
  peer.send(protocol::Get{.keys = {}});
  const auto synced = peer.expect<protocol::ReceivedItems>();
  EXPECT_EQ(synced.index, 0u);
  // 2 initial, 2 pushed and 3 pushed with one withheld: the history counts the withheld item as
  // well.
  EXPECT_EQ(synced.items.size(), 7u);
  EXPECT_EQ(synced.items, room.items("Moss"));
  const auto first = peer.expect<protocol::Retrieved>();
  EXPECT_EQ(first.keys.at("known"), json::Value("value"));
  EXPECT_TRUE(first.keys.at("missing").is_null());
  EXPECT_TRUE(peer.expect<protocol::Retrieved>().keys.empty());

  // Sends positions 3 and 4 again, whatever the client already holds; the history does not grow.
  room.resend_items("Moss", 3, 2);
  const auto resent = peer.expect<protocol::ReceivedItems>();
  EXPECT_EQ(resent.index, 3u);
  EXPECT_EQ(resent.items, std::vector<NetworkItem>(synced.items.begin() + 3, synced.items.begin() + 5));
  // The history has 7 items, so a start at 8 lies beyond its end.
  EXPECT_THROW(room.resend_items("Moss", 8), std::invalid_argument);
  EXPECT_THROW(room.push_items("Nobody", history(1)), std::invalid_argument);

  // A client that asks for no items gets none, not even on Sync.
  Peer quiet(room.url());
  quiet.join("Moss", "Mossling", 0);
  quiet.send(protocol::Sync{});
  quiet.send(protocol::Get{.keys = {"known"}});
  // The Get is the probe: expect() takes the very next entry, so a ReceivedItems sent for the
  // Connect or the Sync would turn up in place of this Retrieved and fail the test.
  EXPECT_EQ(quiet.expect<protocol::Retrieved>().keys.size(), 1u);
}

TEST(Room, MarksLocationChecksAndTellsEveryConnectionOfTheSlot) {
  Room room(two_slot_room());
  Peer peer(room.url());
  peer.join("Moss", "Mossling");
  peer.expect<protocol::ReceivedItems>();
  Peer twin(room.url());
  twin.join("Moss", "Mossling");
  twin.expect<protocol::ReceivedItems>();

  // Ids that are not the slot's are left out; a repeated or already checked one is listed once.
  peer.send(protocol::LocationChecks{.locations = {11, 99, 11, 12}});
  // The sender is told in the same way as the other connection of its slot.
  for (Peer* p : {&peer, &twin}) {
    EXPECT_EQ(p->expect<protocol::RoomUpdate>().checked_locations, (std::vector<std::int64_t>{11, 12}));
  }
  // Order matters here: 12 was checked from the start and 11 is appended when it is checked.
  EXPECT_THAT(room.checked_locations("Moss"), ElementsAre(12, 11));

  peer.send(protocol::StatusUpdate{});
  // The test reads no reply to a StatusUpdate, so it waits for the room to record the message
  // before it looks at the status.
  ASSERT_EQ(room.wait_for_messages_on(0, "StatusUpdate").size(), 1u);
  EXPECT_EQ(room.status("Moss"), 30);
  // A slot that never reported a status has none, which differs from any number.
  EXPECT_EQ(room.status("Fern"), std::nullopt);

  Peer later(room.url());
  // The checks belong to the slot and not to a connection, so one that joins later finds location
  // 11 already checked.
  const auto connected = later.join("Moss", "Mossling");
  EXPECT_THAT(connected.missing_locations, ElementsAre(10));
  EXPECT_THAT(connected.checked_locations, ElementsAre(12, 11));
}

TEST(Room, RelaysBouncesToTheConnectionsTheyName) {
  RoomOptions options = two_slot_room();
  options.slots.push_back({.name = "Ivy", .game = "Other"});
  // join() sends no password, so Fern could not join while the slot asked for one.
  options.slots[1].password.reset();
  Room room(options);
  Peer moss(room.url()), fern(room.url()), ivy(room.url());
  // Joining with items_handling 0 keeps Moss's item history out of the queue, where it would come
  // before the first Bounced or Retrieved.
  moss.join("Moss", "Mossling", 0, {"Ping"});
  fern.join("Fern", "Other", 0);
  ivy.join("Ivy", "Other", 0);

  const auto bounce = [](std::optional<std::vector<std::string>> games,
                         std::optional<std::vector<std::uint32_t>> slots,
                         std::optional<std::vector<std::string>> tags) {
    protocol::Bounce b;
    b.data = protocol::GenericBounceData{json::Value("x")};
    // The comma keeps both steps under the `if`: the optional must hold an empty set before names
    // can be inserted. An absent list stays absent, unlike an empty one.
    if (games) b.games.emplace(), std::ranges::for_each(*games, [&](auto& g) { b.games->insert(Name(g)); });
    if (slots) b.slots.emplace(slots->begin(), slots->end());
    if (tags) b.tags.emplace(), std::ranges::for_each(*tags, [&](auto& t) { b.tags->insert(Name(t)); });
    return b;
  };
  struct Case {
    protocol::Bounce bounce;
    bool moss, fern, ivy;
  };
  // Matching any one list is enough: the fourth row names an unknown game and an unused tag but
  // still reaches Moss through slot 1. The first shows that the sender can receive its own bounce,
  // and the last that a bounce with no lists reaches nobody.
  const Case cases[] = {
      {bounce(std::nullopt, std::nullopt, std::vector<std::string>{"Ping"}), true, false, false},
      {bounce(std::vector<std::string>{"Other"}, std::nullopt, std::nullopt), false, true, true},
      {bounce(std::nullopt, std::vector<std::uint32_t>{3}, std::nullopt), false, false, true},
      {bounce(std::vector<std::string>{"Nope"}, std::vector<std::uint32_t>{1},
              std::vector<std::string>{"Pong"}),
       true, false, false},
      {bounce(std::nullopt, std::nullopt, std::nullopt), false, false, false},
  };
  for (const Case& c : cases) {
    moss.send(c.bounce);
    // A Get behind the bounce shows whether a Bounced came before its answer.
    for (Peer* p : {&moss, &fern, &ivy}) p->send(protocol::Get{.keys = {"known"}});
    for (auto [p, expected] : {std::pair{&moss, c.moss}, {&fern, c.fern}, {&ivy, c.ivy}}) {
      if (expected) {
        const auto bounced = p->expect<protocol::Bounced>();
        EXPECT_EQ(bounced, c.bounce);
      }
      // Taken for every connection, expected or not. A Bounced that came ahead of it where none
      // was due fails here, and the queues are empty again for the next row.
      p->expect<protocol::Retrieved>();
    }
  }
}

TEST(Room, HeldCommandsAndCommandsBeforeConnectedGetNoAnswerOrAnInvalidPacket) {
  Room room(two_slot_room());
  // Set before the client connects, so that its first Connect is already held.
  room.hold("Connect");
  Peer peer(room.url());
  peer.expect<protocol::RoomInfo>();
  peer.send(protocol::Sync{});
  EXPECT_THAT(peer.expect<protocol::InvalidPacket>().text, ::testing::HasSubstr("before Connected"));
  peer.send(Peer::connect_message("Moss", "Mossling"));
  // A held command is still recorded; it is only left unanswered. Waiting for it ensures that the
  // refusal below goes out after the Connect has arrived.
  ASSERT_EQ(room.wait_for_messages("Connect").size(), 1u);
  // The test answers the held Connect itself, after what the room has queued.
  ASSERT_TRUE(room.send_text(0, R"([{"cmd":"ConnectionRefused","errors":["Busy"]}])"));
  EXPECT_THAT(peer.expect<protocol::ConnectionRefused>().errors, ElementsAre("Busy"));
  // The refusal was plain text to the room, and the held Connect gave the connection no slot.
  EXPECT_FALSE(room.slot_of(0).has_value());

  room.hold("Connect", false);
  peer.send(Peer::connect_message("Moss", "Mossling"));
  peer.expect<protocol::Connected>();
  const auto messages = room.messages();
  // One Sync and two Connects: the held one counts, so index 2 is the Connect that was answered.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].cmd, "Sync");
  EXPECT_EQ(messages[2].message.find("name")->as_string(), "Moss");
}

// Connection indexes run on across a restart: `first` is 0, `second` 1 and `third` 2. The attempt
// made while the room is stopped takes none, because only an accepted WebSocket connection is
// numbered.
TEST(Room, ARestartedRoomIsTheSameRoomOnTheSamePort) {
  Room room(two_slot_room());
  const std::uint16_t port = room.port();
  Peer first(room.url());
  first.join("Moss", "Mossling");
  first.expect<protocol::ReceivedItems>();
  first.send(protocol::LocationChecks{.locations = {10}});
  first.expect<protocol::RoomUpdate>();

  room.stop();
  auto entry = first.next();
  ASSERT_TRUE(entry.has_value());
  EXPECT_TRUE(std::holds_alternative<archipelago::ClientError>(*entry));
  ASSERT_TRUE(room.wait_for_closed(0));
  // While stopped, the host keeps the port bound but does not listen, so this connect is refused
  // and no other process can answer in its place.
  EXPECT_FALSE(Peer(room.url()).ok());

  room.push_items("Moss", history(1, 500));  // while away
  ASSERT_TRUE(room.start());
  EXPECT_EQ(room.port(), port);
  // Held by pointer so that the client can be destroyed part way through, before the room's side
  // of the close is checked.
  auto second = std::make_unique<Peer>(room.url());
  ASSERT_TRUE(second->ok()) << *second->error();
  EXPECT_THAT(second->join("Moss", "Mossling").checked_locations, ElementsAre(12, 10));
  // The two initial items and the one pushed while nobody was connected.
  EXPECT_EQ(second->expect<protocol::ReceivedItems>().items.size(), 3u);
  ASSERT_TRUE(room.wait_for_connected(1));

  // Told to close, the room ends the connection with a close frame; told to drop, without one.
  ASSERT_TRUE(room.close(1, "bye"));
  entry = second->next();
  ASSERT_TRUE(entry && std::holds_alternative<archipelago::ClientError>(*entry));
  EXPECT_EQ(std::get<archipelago::ClientError>(*entry).message(), "Connection closed normally");
  second.reset();  // the client's own end of the handshake is not the room's to wait for
  EXPECT_TRUE(room.wait_for_closed(1));
  EXPECT_FALSE(room.send_text(1, "[]"));

  Peer third(room.url());
  third.expect<protocol::RoomInfo>();
  room.drop(2);
  entry = third.next();
  ASSERT_TRUE(entry && std::holds_alternative<archipelago::ClientError>(*entry));
  // The test does not pin down the error text of a lost connection, only that it differs from that
  // of an orderly close.
  EXPECT_NE(std::get<archipelago::ClientError>(*entry).message(), "Connection closed normally");
  EXPECT_TRUE(room.wait_for_closed(2));
  EXPECT_TRUE(room.restart());
}

TEST(Room, ReadsARoomFile) {
  const auto options = read_room_file(R"({
    "seed": "S9",
    "slots": [{"name": "Moss", "game": "Mossling", "password": "pw",
               "items": [[7, 10, 1, 0], {"item": 8, "location": 11, "player": 2, "flags": 4}],
               "locations": [10, 11], "checked": [10], "slot_data": {"manifest": [1]}},
              {"name": "Fern", "game": "Other"}],
    "games": {"Mossling": {"item_name_to_id": {"Sword": 7}, "location_name_to_id": {"Cave": 10}}},
    "generate": {"games": 2, "items_per_game": 3, "locations_per_game": 4},
    "storage": {"k": [1, 2]}, "port": 0, "items_with_connected": false})");
  ASSERT_TRUE(options.has_value()) << options.error();
  EXPECT_EQ(options->seed_name, "S9");
  ASSERT_EQ(options->slots.size(), 2u);
  EXPECT_EQ(options->slots[0].password, "pw");
  // An item can be written as an array, in the order item, location, player, flags, or as an
  // object with those names.
  EXPECT_THAT(options->slots[0].items, ElementsAre(NetworkItem{7, 10, 1, 0}, NetworkItem{8, 11, 2, 4}));
  EXPECT_EQ(options->slots[0].slot_data, *json::parse(R"({"manifest":[1]})"));
  EXPECT_TRUE(options->slots[1].items.empty());
  // One game listed and two generated. The listed one comes first, so index 2 is a generated game
  // with the 4 locations asked for.
  ASSERT_EQ(options->games.size(), 3u);
  EXPECT_EQ(options->games[0].name, "Mossling");
  EXPECT_EQ(options->games[2].location_name_to_id.size(), 4u);
  EXPECT_FALSE(options->items_with_connected);

  struct Case {
    std::string text;
    std::string error;
  };
  // A misspelt key is an error instead of being ignored, at the top level and inside a slot. The
  // -1 stands in the player position, which takes no negative number.
  const Case errors[] = {
      {R"({"slot": []})", "unknown key `slot` in the room"},
      {R"({"slots": [{"name": "A", "game": "G", "item": []}]})", "unknown key `item` in a slot"},
      {R"({"games": {}})", "missing field `slots`"},
      {R"({"slots": [{"name": "A"}]})", "missing field `game`"},
      {R"({"slots": [{"name": "A", "game": "G", "items": [[1, 2, -1, 0]]}]})", "invalid value: integer `-1`"},
      {R"({"slots": [})", "expected value"},
  };
  for (const Case& c : errors) {
    const auto result = read_room_file(c.text);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_THAT(result.error(), ::testing::HasSubstr(c.error)) << c.text;
  }
}

TEST(Room, ControlLinesDriveTheRoom) {
  Room room(two_slot_room());
  Peer peer(room.url());
  peer.join("Moss", "Mossling");
  peer.expect<protocol::ReceivedItems>();
  bool quit = false;
  // `quit` is shared by all the lines, so the check near the end covers every command before it.
  const auto run = [&](std::string_view line) { return run_control_line(room, line, quit); };

  EXPECT_EQ(run(R"({"cmd":"push","slot":"Moss","items":[[9,1,2,0]]})"), R"({"ok":true})");
  EXPECT_EQ(peer.expect<protocol::ReceivedItems>().index, 2u);
  peer.send(protocol::LocationChecks{.locations = {10}});
  EXPECT_EQ(run(R"({"cmd":"wait_messages","command":"LocationChecks"})"),
            R"({"ok":true,"messages":[{"cmd":"LocationChecks","locations":[10]}]})");
  // The pushed item follows the two initial ones, and location 10 follows 12, which was checked
  // from the start. The status is null because no StatusUpdate was sent.
  EXPECT_EQ(
      run(R"({"cmd":"slot","slot":"Moss"})"),
      R"({"ok":true,"items":[[100,1000,2,1],[101,1001,2,1],[9,1,2,0]],"checked":[12,10],"status":null})");
  EXPECT_EQ(run(R"({"cmd":"send","connection":0,"text":"[{\"cmd\":\"Print\",\"text\":\"hi\"}]"})"),
            R"({"ok":true})");
  // The location check queued this update before the Print was sent, so it has to be taken first.
  peer.expect<protocol::RoomUpdate>();
  EXPECT_EQ(peer.expect<protocol::PlainPrint>().text, "hi");

  // push_items() throws for an unknown slot, but a control line turns that into an error reply.
  // The failing lines from here on leave the room running and `quit` unset.
  EXPECT_EQ(run(R"({"cmd":"push","slot":"Nobody","items":[]})"),
            R"({"ok":false,"error":"no slot named Nobody"})");
  EXPECT_EQ(run(R"({"cmd":"send","connection":5,"text":"[]"})"),
            R"({"ok":false,"error":"no such connection, or it has ended"})");
  // No connection 3 exists, so the wait is bound to fail; 1 ms keeps it short.
  EXPECT_EQ(run(R"({"cmd":"wait_connection","connection":3,"timeout_ms":1})"),
            R"({"ok":false,"error":"timed out"})");
  EXPECT_EQ(run(R"({"cmd":"push","slot":"Moss"})"), R"({"ok":false,"error":"missing `items`"})");
  EXPECT_EQ(run(R"({"cmd":"fly"})"), R"({"ok":false,"error":"unknown command fly"})");
  EXPECT_THAT(run("{"), ::testing::StartsWith(R"({"ok":false,"error":"EOF while parsing)"));
  EXPECT_FALSE(quit);
  EXPECT_EQ(run(R"({"cmd":"quit"})"), R"({"ok":true})");
  EXPECT_TRUE(quit);
}

TEST(Room, RunsAsAProgram) {
  // The random number keeps test processes that run at the same time from sharing a file.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() /
      ("dovemark-room-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
       std::to_string(std::random_device{}()) + ".json");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the program opens it.
  std::ofstream(file, std::ios::binary) << R"({"slots": [{"name": "Moss", "game": "Mossling"}]})";
  GameRunOptions options;
  options.program = DOVEMARK_TEST_ROOM_EXE;
  options.args = {"--room", file.string()};
  options.script = [&](std::size_t index, std::string_view) {
    if (index == 0) {
      return GameReply{GameReply::Line{R"({"cmd":"push","slot":"Moss","items":[[1,2,0,0]]})"}};
    }
    if (index == 1) return GameReply{GameReply::Line{R"({"cmd":"slot","slot":"Moss"})"}};
    return GameReply{GameReply::Line{R"({"cmd":"quit"})"}};
  };
  const GameRun run = run_game(options);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.exit_status, 0) << run.error_output;
  // Lines as the program wrote them, whatever line end the platform's text streams add.
  std::vector<std::string> lines = run.requests;
  for (std::string& line : lines) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  const std::string prefix = "ws://127.0.0.1:";
  ASSERT_FALSE(lines.empty());
  // The system picks the port, so only the form can be checked. The size test is needed because
  // all_of() holds for an empty range, which would let a URL without a port pass.
  EXPECT_TRUE(
      lines[0].starts_with(prefix) && lines[0].size() > prefix.size() &&
      std::ranges::all_of(lines[0].substr(prefix.size()), [](char c) { return c >= '0' && c <= '9'; }))
      << lines[0];
  EXPECT_THAT(lines,
              ElementsAre(::testing::_, R"({"ok":true})",
                          R"({"ok":true,"items":[[1,2,0,0]],"checked":[],"status":null})", R"({"ok":true})"));

  // An unreadable room file must end the program with status 1 and a message on its error output.
  // No script is set, as this run has no exchange to answer.
  options.args = {"--room", file.string() + ".missing"};
  options.script = nullptr;
  const GameRun missing = run_game(options);
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_THAT(missing.error_output, ::testing::HasSubstr("cannot read"));
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace dovemark::testing
