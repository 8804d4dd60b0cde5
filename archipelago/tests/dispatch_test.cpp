/*
 * Checks how a connected client turns server messages into events, changes of its own state and
 * replies. Most tests pass a raw JSON frame through the fixture's receive helpers, then look at
 * the returned event, the client's getters and the frames the server got. A message that names
 * something unknown has to come back as an error event, and for the item history and room updates
 * it must leave the state as it was. The small helpers build item frames and unpack one kind of
 * event each, so that a wrong kind shows up as a test failure.
 */
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archipelago/client/event.hpp"
#include "archipelago/client/requests.hpp"
#include "client_fixture.hpp"

namespace archipelago {
namespace {

using namespace std::chrono_literals;
using test::error_text;

// Errors caused by a message that does not fit the room start with this text; the tests append the
// specific reason and compare the whole.
const std::string violation = "Archipelago server violated the expected protocol: ";

// One entry of a ReceivedItems frame. The player is the one who found the item, so the location
// belongs to that player's game, while the item belongs to the game of the receiving client.
struct Placed {
  std::int64_t item;
  std::int64_t location;
  std::uint32_t player;
};

// Doubled braces are how fmt writes a literal brace. The index is that of the first item only, and
// the others follow on from it: index 3 with two items covers 3 and 4. The flags are 1 for every
// item.
std::string items_frame(std::uint64_t index, const std::vector<Placed>& items) {
  std::string list;
  for (const Placed& p : items) {
    if (!list.empty()) list += ',';
    list += fmt::format(R"({{"item":{},"location":{},"player":{},"flags":1}})", p.item, p.location, p.player);
  }
  return fmt::format(R"([{{"cmd":"ReceivedItems","index":{},"items":[{}]}}])", index, list);
}

// (history index, item id, sender slot) of every entry.
std::vector<std::tuple<std::uint64_t, std::int64_t, std::uint32_t>> history(const Client& client) {
  std::vector<std::tuple<std::uint64_t, std::int64_t, std::uint32_t>> out;
  for (const ReceivedItem& r : client.received_items()) out.emplace_back(r.index, r.item.id, r.sender->slot);
  return out;
}

// For any other kind of event this gives a number no test expects, so the comparison fails and
// nothing is dereferenced.
std::uint64_t received_index(const Event& event) {
  const auto* received = std::get_if<Event::ReceivedItems>(&event.value);
  return received ? received->index : 999'999;
}

// The tests rely on the fixture's room. The client is slot 1 of team 0, alias Moss, and plays
// Mossling; slot 2 is Bob, who plays Gears, and slot 7 is Cid. Slot 3 plays Lost Game, which is
// known by name only, and slot 8 plays Unlisted, which has no data package. Slots 4 and 9 do not
// exist in team 0, and slot 1 of team 1 is Dee.
class DispatchTest : public test::ConnectedClientTest {};

TEST_F(DispatchTest, TheItemHistoryFollowsTheIndexes) {
  Client c = client();
  EXPECT_EQ(received_index(receive_one(c, items_frame(0, {{100, 2000, 2}, {101, 1000, 7}, {102, -2, 0}}))),
            0u);
  // The third item came from slot 0 with location -2, which stands for the server itself and needs
  // no lookup in a game's tables.
  ASSERT_EQ(c.received_items().size(), 3u);
  const ReceivedItem& first = c.received_items()[0];
  EXPECT_EQ(first.item, (Item{Name("Moss Key"), Name("Mossling"), 100}));
  // The item was named from the receiver's game and the location from the finder's, so the two
  // game names differ.
  EXPECT_EQ(first.location, (Location{Name("Workshop"), Name("Gears"), 2000}));
  EXPECT_EQ(first.sender->alias, "Bob");
  EXPECT_EQ(first.receiver, own_player(c));
  EXPECT_EQ(first.flags, 1);
  EXPECT_EQ(c.received_items()[1].location.name, "Cave");
  EXPECT_EQ(c.received_items()[2].location, server_location());

  // A gap: the whole history is asked for again and these items are dropped.
  EXPECT_TRUE(receive(c, items_frame(5, {{100, 2000, 2}})).empty());
  // Three items are held, so the next index is 3; a frame starting at 5 would leave 3 and 4
  // unknown.
  EXPECT_EQ(sent(1).back().payload, R"([{"cmd":"Sync"}])");
  EXPECT_EQ(c.received_items().size(), 3u);

  // A resend of part of the history is appended as it comes, its indexes repeated.
  EXPECT_EQ(received_index(receive_one(c, items_frame(1, {{101, 1000, 7}}))), 1u);
  using H = std::vector<std::tuple<std::uint64_t, std::int64_t, std::uint32_t>>;
  // The repeated entry keeps its index 1 and stands last, so a position in this list is not the
  // same as an index.
  EXPECT_EQ(history(c), (H{{0, 100, 2}, {1, 101, 7}, {2, 102, 0}, {1, 101, 7}}));
  // The list is now longer than the history, whose end is still index 3: index 4 is a gap.
  EXPECT_TRUE(receive(c, items_frame(4, {{102, 2000, 2}})).empty());
  EXPECT_EQ(sent(2).back().payload, R"([{"cmd":"Sync"}])");
  EXPECT_EQ(c.received_items().size(), 4u);
  // At the end of the history: appended.
  EXPECT_EQ(received_index(receive_one(c, items_frame(3, {{102, 2000, 2}, {100, 2000, 2}}))), 3u);
  // The frame started at 3, so its second item got index 4, although both lie further back in the
  // list.
  EXPECT_EQ(history(c), (H{{0, 100, 2}, {1, 101, 7}, {2, 102, 0}, {1, 101, 7}, {3, 102, 2}, {4, 100, 2}}));

  // Index 0 replaces everything.
  EXPECT_EQ(received_index(receive_one(c, items_frame(0, {{101, 2000, 2}, {102, 2000, 2}}))), 0u);
  EXPECT_EQ(history(c), (H{{0, 101, 2}, {1, 102, 2}}));
  // Only the two gaps caused a request; the resend, the append and the replacement sent nothing.
  EXPECT_EQ(sent(2).size(), 2u);
}

TEST_F(DispatchTest, HistoryItemsResolveOrChangeNothing) {
  Client c = client();
  receive(c, items_frame(0, {{100, 2000, 2}}));

  // A finder the room does not have, and one whose game has no tables and is not listed.
  EXPECT_EQ(error_text(receive_one(c, items_frame(1, {{101, 2000, 2}, {101, 2000, 9}}))),
            violation + "missing player on slot 9, team 0");
  // Slot 8 is a real player, but without a package for the game the location cannot be named.
  EXPECT_EQ(error_text(receive_one(c, items_frame(1, {{101, 2000, 8}}))),
            violation + "no data package provided for Unlisted");
  // The valid item that came before the unknown finder was not kept either: a frame is added whole
  // or not at all.
  EXPECT_EQ(c.received_items().size(), 1u);

  // Unknown names are placeholders, never failures: delivery goes on.
  logs.clear();
  // Item 555 is not in Mossling's tables, and location 7 belongs to slot 3, whose game is known by
  // name only.
  EXPECT_EQ(received_index(receive_one(c, items_frame(1, {{555, 2000, 2}, {100, 7, 3}}))), 1u);
  ASSERT_EQ(c.received_items().size(), 3u);
  EXPECT_EQ(c.received_items()[1].item.name, "<item #555>");
  EXPECT_EQ(c.received_items()[1].item.id, 555);
  EXPECT_EQ(c.received_items()[2].location, (Location{Name("<location #7>"), Name("Lost Game"), 7}));
  EXPECT_EQ(logs.count("item 555 is missing Mossling's data package; using a placeholder name."), 1u);
  // A game without tables is expected to have no names, so its placeholder is not logged, unlike
  // an id missing from a real table.
  EXPECT_EQ(logs.count("location 7"), 0u);

  // A whole history that fails, by its sender or its sender's game, leaves the one held before.
  for (const Placed& bad : {Placed{100, 2000, 9}, Placed{100, 2000, 8}}) {
    // Each bad entry comes after a valid one, so a client that cleared or filled its list while
    // resolving would be caught by the checks below.
    EXPECT_THAT(error_text(receive_one(c, items_frame(0, {{101, 2000, 2}, bad}))),
                ::testing::StartsWith(violation));
    ASSERT_EQ(c.received_items().size(), 3u);
    EXPECT_EQ(c.received_items()[0].item.id, 100);
    EXPECT_EQ(c.received_items()[2].item.id, 100);
  }
}

TEST_F(DispatchTest, AFailedSyncIsAnErrorEvent) {
  Client c = client();
  ASSERT_TRUE(server.send(connection, {{dovemark::testing::Opcode::Close, "bye"}}));
  // The close has to be read from the socket first, since until then the client does not know that
  // the connection has ended.
  ASSERT_TRUE(pump([&] {
    socket_receive(c.socket());
    return !c.socket().incoming().empty();
  }));
  const auto closed = c.socket().take_incoming();
  EXPECT_EQ(std::get<ClientError>(closed.back()).message(), "Connection closed normally");
  // The frame can no longer arrive; its record is dispatched as the update would have done.
  const auto event =
      handle_server_message(c, test::read_message<protocol::ReceivedItems>(items_frame(3, {})));
  // Index 3 on an empty history is a gap, so the client tries to send Sync. The failed send is
  // returned as the event and does not get lost.
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(error_text(*event), "Trying to work with closed connection");
}

// Returns a copy, so the fields outlive the temporary event they came from. Another kind of event
// is recorded as a failure and gives an empty list, so callers must assert the size before
// indexing.
std::vector<UpdatedField> updated(const Event& event) {
  const auto* update = std::get_if<Event::Updated>(&event.value);
  if (update == nullptr) ADD_FAILURE() << "not an update: " << error_text(event);
  return update ? update->fields : std::vector<UpdatedField>{};
}

TEST_F(DispatchTest, ARoomUpdateThatFailsChangesNothing) {
  Client c = client();
  // Each frame starts with changes that would succeed and ends with an entry that cannot be
  // resolved, so applying fields while reading them would leave traces.
  const struct {
    std::string frame;
    std::string text;
  } cases[] = {
      {R"([{"cmd":"RoomUpdate","tags":["New"],"hint_points":50,
            "players":[{"team":0,"slot":2,"alias":"Bobby","name":"Bob"},{"team":0,"slot":9,"alias":"X","name":"X"}]}])",
       "missing player on slot 9, team 0"},
      {R"([{"cmd":"RoomUpdate","tags":["New"],"checked_locations":[1000,2000]}])",
       "location 2000 is missing Mossling's data package"},
  };
  // Both frames go to the same client, so anything left by the first would also show in the second
  // round.
  for (const auto& c_ : cases) {
    EXPECT_EQ(error_text(receive_one(c, c_.frame)), violation + c_.text);
    EXPECT_EQ(c.tags(), (std::unordered_set<Name>{Name("AP")}));
    EXPECT_EQ(c.hint_points(), 10);
    EXPECT_EQ(c.players().at({0, 2})->alias, "Bob");
    EXPECT_FALSE(c.locations().at(1000));
    EXPECT_EQ(c.checked_locations(), (std::set<std::int64_t>{1003}));
  }
}

// Readers keep what they derived from the history and the locations while the generations stand:
// each must change with every replacement or change, and never repeat across clients.
TEST_F(DispatchTest, GenerationsChangeExactlyWhenTheHistoryIsReplacedOrTheLocationsChange) {
  Client c = client();

  // Within this test the local variable hides the history() helper.
  std::uint64_t history = c.history_generation();
  receive(c, items_frame(0, {{100, 2000, 2}}));
  EXPECT_NE(c.history_generation(), history);
  history = c.history_generation();
  receive(c, items_frame(1, {{101, 1000, 7}}));
  // A resend of index 1 extends the list; the history held so far still holds.
  receive(c, items_frame(1, {{101, 1000, 7}}));
  EXPECT_EQ(c.history_generation(), history);
  // A frame from index 0 replaces the history even when it brings no items, so the generation has
  // to move.
  receive(c, items_frame(0, {}));
  EXPECT_NE(c.history_generation(), history);

  std::uint64_t locations = c.locations_generation();
  receive(c, R"([{"cmd":"RoomUpdate","checked_locations":[1003]}])");
  // Location 1003 is checked from the start, so neither the server's update nor the client's own
  // check changes anything.
  ASSERT_TRUE(send_location_checks(c, {1003}).has_value());
  EXPECT_EQ(c.locations_generation(), locations);
  receive(c, R"([{"cmd":"RoomUpdate","checked_locations":[1000]}])");
  EXPECT_NE(c.locations_generation(), locations);
  locations = c.locations_generation();
  // The client's own check counts at once, with no answer from the server needed.
  ASSERT_TRUE(send_location_checks(c, {1001}).has_value());
  EXPECT_NE(c.locations_generation(), locations);

  // A new client (another connection) starts with generations of its own.
  const Client other = client();
  EXPECT_NE(other.history_generation(), c.history_generation());
  EXPECT_NE(other.locations_generation(), c.locations_generation());
}

TEST_F(DispatchTest, ARoomUpdateAppliesItsFieldsInOrder) {
  Client c = client();
  receive(c, items_frame(0, {{100, 2000, 2}}));
  // Kept so that the update can be shown to hand back this very record as the replaced one.
  const PlayerHandle old_bob = c.players().at({0, 2});

  // An update without fields is still reported, with an empty list.
  EXPECT_TRUE(updated(receive_one(c, R"([{"cmd":"RoomUpdate"}])")).empty());

  // 1004 is a Mossling location the slot's list never held: it joins the list as newly checked.
  const auto fields =
      updated(receive_one(c, R"([{"cmd":"RoomUpdate","checked_locations":[1003,1000,1000,1004],
      "players":[{"team":0,"slot":2,"alias":"Bobby","name":"Bob"},{"team":0,"slot":7,"alias":"Cid","name":"Cid"}],
      "hint_points":30,"hint_cost":20,"permissions":{"release":0,"collect":0,"remaining":2},"tags":["New"]}])"));
  // The entries have a fixed order, whatever the order in the frame: the frame begins with the
  // checked locations and ends with the tags, and here the tags come first and the locations last.
  ASSERT_EQ(fields.size(), 6u);
  EXPECT_EQ(std::get<UpdatedField::Tags>(fields[0].value).previous, (std::unordered_set<Name>{Name("AP")}));
  EXPECT_EQ(std::get<UpdatedField::Permissions>(fields[1].value).previous.release.value, 2);
  // 10 % of 4 locations, rounded down.
  EXPECT_EQ(std::get<UpdatedField::HintCost>(fields[2].value).previous_points, 0u);
  // The frame does not mention the points per check; the entry carries the former value all the
  // same, since cost and points per check are reported together.
  EXPECT_EQ(std::get<UpdatedField::HintCost>(fields[2].value).previous_location_check_points, 2u);
  EXPECT_EQ(std::get<UpdatedField::HintPoints>(fields[3].value).previous, 10);
  // Cid is in the frame too but is not listed, so only the record that was replaced appears.
  EXPECT_EQ(std::get<UpdatedField::Players>(fields[4].value).replaced, (std::vector<PlayerHandle>{old_bob}));
  const auto& newly = std::get<UpdatedField::CheckedLocations>(fields[5].value).locations;
  // The frame named 1003, which was checked before, and 1000 twice. What is left is each newly
  // checked location once.
  EXPECT_EQ(newly, (std::vector<Location>{{Name("Cave"), Name("Mossling"), 1000},
                                          {Name("Glade"), Name("Mossling"), 1004}}));

  EXPECT_EQ(c.tags(), (std::unordered_set<Name>{Name("New")}));
  EXPECT_EQ(c.permissions().remaining.value, 2);
  EXPECT_EQ(c.hint_cost(), 20);
  EXPECT_EQ(c.location_check_points(), 2u);
  EXPECT_EQ(c.hint_points(), 30);
  EXPECT_EQ(c.players().at({0, 2})->alias, "Bobby");
  EXPECT_EQ(c.players().at({0, 2})->name, "Bob");
  // Handles held elsewhere keep the record they had.
  EXPECT_EQ(c.received_items()[0].sender->alias, "Bob");
  // The list grew from four locations to five, with 1004 added as already checked.
  EXPECT_EQ(c.locations(), (std::map<std::int64_t, bool>{
                               {1000, true}, {1001, false}, {1002, false}, {1003, true}, {1004, true}}));
  EXPECT_EQ(c.checked_locations(), (std::set<std::int64_t>{1000, 1003, 1004}));
}

TEST_F(DispatchTest, AHintCostEntryHoldsTheCostInPoints) {
  DataPackages packages = test::default_packages();
  protocol::GameData big;
  std::string missing;
  // Makes 250 locations, with ids 5000 to 5249, so that 10 % gives 25 points and not zero as in
  // the small default room.
  for (int id = 5000; id < 5250; ++id) {
    big.location_name_to_id.emplace(Name(fmt::format("L{}", id)), id);
    missing += (missing.empty() ? "" : ",") + std::to_string(id);
  }
  packages.insert_or_assign(Name("Mossling"), std::move(big));
  std::string connected = test::connected_frame;
  // The lengths 16 and 6 are those of the two texts searched for and have to change with them. The
  // checked list is emptied because 1003 is not in the new tables and would alter the total of
  // 250.
  connected.replace(connected.find("[1000,1001,1002]"), 16, "[" + missing + "]");
  connected.replace(connected.find("[1003]"), 6, "[]");
  Client c = built(test::room_info_frame, connected, std::move(packages));
  EXPECT_EQ(c.hint_cost_points(), 25u);

  // A change of the points per check alone is also reported as a hint cost entry, with the values
  // from before the update.
  const auto fields = updated(receive_one(c, R"([{"cmd":"RoomUpdate","location_check_points":5}])"));
  ASSERT_EQ(fields.size(), 1u);
  const auto& cost = std::get<UpdatedField::HintCost>(fields[0].value);
  EXPECT_EQ(cost.previous_points, 25u);
  EXPECT_EQ(cost.previous_location_check_points, 2u);
  EXPECT_EQ(c.location_check_points(), 5u);
  EXPECT_EQ(c.hint_cost(), 10);
}

// The result refers into the event, so the event must outlive it; the tests therefore keep events
// in named variables or finish within one expression. Any other event is recorded as a failure and
// gives the static empty message.
const PrintMessage& printed(const Event& event) {
  static const PrintMessage none{PrintMessage::Unknown{}};
  const auto* print = std::get_if<Event::Print>(&event.value);
  if (print == nullptr) ADD_FAILURE() << "not a print: " << error_text(event);
  return print ? print->message : none;
}

TEST_F(DispatchTest, PrintsResolveTheirPartsAndPlayers) {
  Client c = client();
  const Event print = receive_one(c, R"([{"cmd":"Print","text":"Hello, world"}])");
  const PrintMessage& plain = printed(print);
  ASSERT_TRUE(std::holds_alternative<PrintMessage::Unknown>(plain.value));
  ASSERT_EQ(plain.parts().size(), 1u);
  EXPECT_EQ(plain.text(), "Hello, world");

  // The raw string needs the delimiter j because the last text part contains a closing parenthesis
  // followed by a quote, which would otherwise end the literal.
  const Event send = receive_one(c, R"j([{"cmd":"PrintJSON","type":"ItemSend","receiving":1,
      "item":{"item":100,"location":2000,"player":2,"flags":1},
      "data":[{"type":"player_id","text":"2"},{"text":" sent "},{"type":"item_id","text":"100","player":1,"flags":1},
              {"text":" to "},{"type":"player_id","text":"1"},{"text":" ("},
              {"type":"location_id","text":"2000","player":2},{"text":")"}]}])j");
  const auto& item_send = std::get<PrintMessage::ItemSend>(printed(send).value);
  // Each part is looked up in the game of the player it names: item 100 in that of slot 1,
  // location 2000 in that of slot 2.
  EXPECT_EQ(printed(send).text(), "Bob sent Moss Key to Moss (Workshop)");
  EXPECT_EQ(item_send.receiving, own_player(c));
  EXPECT_EQ(item_send.item.text(), "item 100 (Moss Key) at location 2000 (Workshop) from Bob for Moss");
  // The third part is the item; its flags of 1 set progression and leave useful unset.
  const auto& item_part = std::get<TextPart::Item>(item_send.parts[2].value);
  EXPECT_TRUE(item_part.progression);
  EXPECT_FALSE(item_part.useful);
  EXPECT_EQ(item_part.player, own_player(c));

  // A cheat names both players in its own team.
  const Event cheat = receive_one(c, R"([{"cmd":"PrintJSON","type":"ItemCheat","receiving":1,"team":1,
      "item":{"item":101,"location":-1,"player":1,"flags":0},"data":[{"text":"cheat"}]}])");
  const auto& item_cheat = std::get<PrintMessage::ItemCheat>(printed(cheat).value);
  // Slot 1 is the client itself in team 0 but Dee in team 1, so a lookup in the wrong team would
  // show here.
  EXPECT_EQ(item_cheat.receiving->alias, "Dee");
  EXPECT_EQ(item_cheat.team, 1u);
  EXPECT_EQ(item_cheat.item.item.name, "Lantern");
  EXPECT_EQ(item_cheat.item.location, cheat_console_location());

  const Event hint = receive_one(c, R"([{"cmd":"PrintJSON","type":"Hint","receiving":2,"found":true,
      "item":{"item":201,"location":1001,"player":1,"flags":2},"data":[]}])");
  const auto& hint_print = std::get<PrintMessage::Hint>(printed(hint).value);
  EXPECT_TRUE(hint_print.found);
  // The roles are swapped compared with the send above: Bob receives, so the item comes from Gears
  // and the location from Mossling.
  EXPECT_EQ(hint_print.item.text(), "item 201 (Spring) at location 1001 (Pond) from Moss for Bob");

  const Event join = receive_one(c, R"([{"cmd":"PrintJSON","type":"Join","team":1,"slot":1,"tags":["AP"],
      "data":[{"type":"player_id","text":"7"},{"text":" joined"}]}])");
  const auto& join_print = std::get<PrintMessage::Join>(printed(join).value);
  // The joining player is looked up in the team the message names, which is not the client's own.
  EXPECT_EQ(join_print.player->alias, "Dee");
  EXPECT_EQ(join_print.tags, (std::vector<std::string>{"AP"}));
  // Parts name players of the own team.
  EXPECT_EQ(printed(join).text(), "Cid joined");

  const Event chat = receive_one(c, R"([{"cmd":"PrintJSON","type":"Chat","team":0,"slot":3,"message":"hi",
      "data":[{"type":"color","text":"hi","color":"red"}]}])");
  EXPECT_EQ(std::get<PrintMessage::Chat>(printed(chat).value).message, "hi");
  EXPECT_EQ(printed(chat).text(), "hi");

  const Event countdown =
      receive_one(c, R"([{"cmd":"PrintJSON","type":"Countdown","countdown":3,"data":[{"text":"3"}]}])");
  EXPECT_EQ(std::get<PrintMessage::Countdown>(printed(countdown).value).countdown, 3u);
}

TEST_F(DispatchTest, APrintThatDoesNotResolveIsAnError) {
  Client c = client();
  // Unlike items in the history, prints get no placeholder for an id missing from a known game's
  // tables: the whole print becomes an error.
  const struct {
    std::string frame;
    std::string text;
  } cases[] = {
      {R"([{"cmd":"PrintJSON","type":"Join","team":0,"slot":9,"tags":[],"data":[]}])",
       "missing player on slot 9, team 0"},
      // The parts are resolved before the kind's player.
      {R"([{"cmd":"PrintJSON","type":"Goal","team":0,"slot":9,"data":[{"type":"player_id","text":"4"}]}])",
       "missing player on slot 4, team 0"},
      {R"([{"cmd":"PrintJSON","type":"ItemSend","receiving":9,"item":{"item":1,"location":1,"player":2,"flags":0},
            "data":[]}])",
       "missing player on slot 9, team 0"},
      {R"([{"cmd":"PrintJSON","type":"ItemSend","receiving":1,"item":{"item":1,"location":1,"player":8,"flags":0},
            "data":[]}])",
       "no data package provided for Unlisted"},
      {R"([{"cmd":"PrintJSON","type":"Tutorial","data":[{"type":"item_id","text":"999","player":1,"flags":0}]}])",
       "item 999 is missing Mossling's data package"},
      {R"([{"cmd":"PrintJSON","type":"Tutorial","data":[{"type":"location_id","text":"999","player":2}]}])",
       "location 999 is missing Gears's data package"},
      {R"([{"cmd":"PrintJSON","type":"Tutorial","data":[{"type":"item_id","text":"1","player":8,"flags":0}]}])",
       "no data package provided for Unlisted"},
  };
  for (const auto& c_ : cases)
    EXPECT_EQ(error_text(receive_one(c, c_.frame)), violation + c_.text) << c_.frame;
  // A name-only game names any id.
  EXPECT_EQ(printed(receive_one(c, R"([{"cmd":"PrintJSON","type":"Tutorial",
                                       "data":[{"type":"item_id","text":"5","player":3,"flags":0}]}])"))
                .text(),
            "<item #5>");
}

TEST_F(DispatchTest, ADeathLinkArrivesOnTheLocalClock) {
  // The server's clock is 10 s ahead.
  Client c = client(ServerTimeOffset{{10, 0}, true});
  // The time is in seconds with a fraction, as the server's clock shows it.
  const Event death = receive_one(c, R"([{"cmd":"Bounced","tags":["DeathLink"],"slots":[2],
      "data":{"time":1700000010.5,"source":"Bob","cause":"fell"}}])");
  const auto* link = std::get_if<Event::DeathLink>(&death.value);
  ASSERT_NE(link, nullptr) << error_text(death);
  EXPECT_EQ(link->source, "Bob");
  EXPECT_EQ(link->cause, "fell");
  EXPECT_EQ(link->tags, (std::unordered_set<Name>{Name("DeathLink")}));
  // A field left out of the frame has no value, which is kept apart from an empty set.
  EXPECT_FALSE(link->games.has_value());
  EXPECT_EQ(link->slots, (std::unordered_set<std::uint32_t>{2}));
  EXPECT_EQ(link->server_time, TimePoint{} + 1700000010s + 500ms);
  // The offset of 10 s is subtracted: 1700000010.5 on the server is 1700000000.5 here.
  EXPECT_EQ(link->time, TimePoint{} + 1700000000s + 500ms);

  const Event other = receive_one(c, R"([{"cmd":"Bounced","games":["Gears"],"data":{"x":1}}])");
  const auto* bounce = std::get_if<Event::Bounced>(&other.value);
  ASSERT_NE(bounce, nullptr);
  EXPECT_EQ(bounce->bounce.games, (std::unordered_set<Name>{Name("Gears")}));
  // Without the DeathLink tag the bounce is passed on as it came, with its data left generic.
  EXPECT_TRUE(std::holds_alternative<protocol::GenericBounceData>(bounce->bounce.data));
}

TEST_F(DispatchTest, AnswersAreMatchedToRequestsByOrder) {
  Client c = client();
  // An answer with no request waiting is an error, as there is nobody to give it to.
  EXPECT_EQ(error_text(receive_one(c, R"([{"cmd":"Retrieved","keys":{"a":1}}])")),
            violation + "server sent Retrieved response that we didn't request");

  // The two requests are identical and an answer carries no identifier, so only their order
  // decides which receiver gets which answer.
  ReplyReceiver<RetrievedKeys> first = send_get_request(c);
  ReplyReceiver<RetrievedKeys> second = send_get_request(c);
  EXPECT_EQ(c.pending_gets(), 2u);
  EXPECT_EQ(sent(2)[1].payload, R"([{"cmd":"Get","keys":[]}])");
  EXPECT_TRUE(std::holds_alternative<reply::Pending>(first.poll()));
  // One frame answers both requests. No event comes out, because the answers go to the receivers.
  EXPECT_TRUE(receive(c, R"([{"cmd":"Retrieved","keys":{"a":1}},{"cmd":"Retrieved","keys":{}}])").empty());
  EXPECT_EQ(c.pending_gets(), 0u);
  auto answer = std::get<std::expected<RetrievedKeys, ClientError>>(first.poll());
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(json::to_string(answer->at("a")), "1");
  auto empty = std::get<std::expected<RetrievedKeys, ClientError>>(second.poll());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  // Taken once.
  EXPECT_TRUE(std::holds_alternative<reply::Cancelled>(first.poll()));

  // No scout is ever asked for.
  EXPECT_EQ(error_text(receive_one(c, R"([{"cmd":"LocationInfo","locations":[]}])")),
            violation + "server sent LocationInfo response that we didn't request");
}

TEST_F(DispatchTest, HandshakeMessagesAndInvalidPacketsAreErrors) {
  Client c = client();
  // These messages belong to the handshake, which is over once the client exists.
  const std::string frames[] = {
      test::room_info_frame,
      R"([{"cmd":"ConnectionRefused","errors":[]}])",
      test::connected_frame,
      R"([{"cmd":"DataPackage","data":{"games":{}}}])",
  };
  for (const std::string& frame : frames) {
    // The name in the error is the message's own command, so it is read back from the frame.
    const auto kind = protocol::command_name(protocol::read_server_messages(frame)->front());
    EXPECT_EQ(error_text(receive_one(c, frame)),
              violation + "server sent " + std::string(kind) + " response that we didn't request");
  }
  // The room info and connected frames were refused, not applied a second time, so the room is as
  // it was.
  EXPECT_EQ(c.seed_name(), "S1");
  EXPECT_EQ(c.players().size(), 8u);
  // The server's complaint about a packet is the client's fault, so it does not carry the
  // violation prefix.
  EXPECT_EQ(error_text(receive_one(c, R"([{"cmd":"InvalidPacket","type":"cmd","text":"bad cmd"}])")),
            "client sent invalid packet: bad cmd");
}

TEST_F(DispatchTest, SetRepliesNameTheChangingPlayer) {
  Client c = client();
  const Event by_cid =
      receive_one(c, R"([{"cmd":"SetReply","key":"k","value":2,"original_value":1,"slot":7}])");
  const auto* changed = std::get_if<Event::KeyChanged>(&by_cid.value);
  ASSERT_NE(changed, nullptr) << error_text(by_cid);
  EXPECT_EQ(changed->key, "k");
  EXPECT_EQ(json::to_string(changed->value), "2");
  EXPECT_EQ(json::to_string(*changed->original_value), "1");
  ASSERT_TRUE(changed->player.has_value());
  // The slot is looked up in the client's own team.
  EXPECT_EQ((*changed->player)->alias, "Cid");

  // A null value is a proper value, and without a slot the event simply names no player.
  const Event anonymous = receive_one(c, R"([{"cmd":"SetReply","key":"k","value":null}])");
  ASSERT_TRUE(std::holds_alternative<Event::KeyChanged>(anonymous.value));
  EXPECT_FALSE(std::get<Event::KeyChanged>(anonymous.value).player.has_value());

  // A slot that is given must exist, though; otherwise the whole reply becomes an error.
  EXPECT_EQ(error_text(receive_one(c, R"([{"cmd":"SetReply","key":"k","value":1,"slot":9}])")),
            violation + "missing player on slot 9, team 0");
}

// Needs no client: the function turns a message that came at the wrong moment into an error.
TEST(UnexpectedResponse, NamesWhatCameAndWhatWasExpected) {
  auto print = protocol::read_server_messages(R"([{"cmd":"Print","text":"x"}])");
  EXPECT_EQ(unexpected_response(std::move(print->front()), "RoomInfo").message(),
            violation + "unexpected response Print, expected RoomInfo");
  auto invalid =
      protocol::read_server_messages(R"([{"cmd":"InvalidPacket","type":"arguments","text":"no"}])");
  // A complaint about an invalid packet keeps its own kind and text, and the expected message is
  // not mentioned.
  const ClientError error = unexpected_response(std::move(invalid->front()), "Connected");
  EXPECT_EQ(error.kind(), ClientError::Kind::InvalidPacket);
  EXPECT_EQ(error.message(), "client sent invalid packet: no");
}

}  // namespace
}  // namespace archipelago
