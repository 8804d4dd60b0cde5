#pragma once
// A test Archipelago room: a WebSocket server on loopback (ws or wss) that plays the Archipelago
// server the way the client relies on it, over a small model of a room (slots with their item
// histories and locations, games with their data packages, a data store). It runs on its own thread;
// every call below is made from the test's thread and returns at once, except the waits, which block
// with a timeout (never use a sleep to wait for the room).
//
// What it answers, each client message in the order received, each answer in the order handled:
//   - on every new connection: the frames of `before_room_info`, then "RoomInfo" (datapackage_checksums
//     for every game with a data package; `password` true when any slot has one);
//   - GetDataPackage: one "DataPackage" with the games asked for that the room knows (every game when
//     `games` is absent);
//   - Connect: "ConnectionRefused" or "Connected" followed by "ReceivedItems" with index 0 and the
//     whole history. Refusals, in this order: "InvalidSlot" alone for an unknown name; otherwise each
//     of "InvalidPassword" (slot password set and not matched), "InvalidGame" (a game given that is not
//     the slot's), "InvalidVersion" (older than `minimum_version`), "InvalidItemsHandling" (above 7)
//     that applies. A client whose items_handling is 0 is sent no "ReceivedItems" at all;
//   - Sync: "ReceivedItems" with index 0 and the whole history;
//   - LocationChecks: the ids that are the slot's locations are marked checked; answered with one
//     "RoomUpdate" whose checked_locations lists those ids (already checked ones included, each once,
//     in the order reported), sent to every connection of the slot;
//   - Get: one "Retrieved" with every key asked, null for a key the store does not hold;
//   - Bounce: "Bounced" with the same members to every authenticated connection whose game is in
//     `games`, whose slot is in `slots` or which has a tag in `tags`, the sender included;
//   - ConnectUpdate: the connection's tags and items_handling are replaced by those given;
//   - StatusUpdate: the slot's status is kept (status()); Say, Set, SetNotify, LocationScouts,
//     CreateHints and UpdateHint are only recorded;
//   - a frame that is not a JSON array of objects with a "cmd", an unknown command, a message whose
//     members do not read, and any command but Connect and GetDataPackage before Connected: one
//     "InvalidPacket" naming the fault.
// Every received frame is recorded as TestServer records it, and every client message with its
// connection; a held command (hold()) is recorded but neither handled nor answered.
//
// Slots are numbered from 1 in the order given, all on team 0. Items pushed while a slot has no
// connection stay in its history and reach the client with the index 0 history on its next Connect.
// The model survives stop() and start(): a restarted room is the same room on the same port.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archipelago/json/value.hpp"
#include "archipelago/protocol/items.hpp"
#include "archipelago/protocol/room.hpp"
#include "dovemark/testing/datapackage_fixture.hpp"
#include "dovemark/testing/test_server.hpp"

namespace dovemark::testing {

struct RoomSlot {
  std::string name = {};
  std::string game = {};
  std::optional<std::string> password = std::nullopt;
  // The item history in index order; `player` is the slot that found the item.
  std::vector<archipelago::protocol::NetworkItem> items = {};
  // The slot's locations; those also in `checked` start out checked.
  std::vector<std::int64_t> locations = {};
  std::vector<std::int64_t> checked = {};
  archipelago::json::Value slot_data = archipelago::json::Object{};
};

// A game's data package, in the fixture's form. An empty checksum is replaced by one computed from
// the package's content.
using RoomGame = GeneratedGame;

struct RoomOptions {
  std::string seed_name = "dovemark-test-seed";
  std::vector<RoomSlot> slots;
  std::vector<RoomGame> games;
  // The data store that Get reads.
  std::map<std::string, archipelago::json::Value> storage;

  // The server: as TestServerOptions; port 0 lets the system pick one.
  bool tls = false;
  std::vector<std::string> addresses = {"127.0.0.1"};
  std::uint16_t port = 0;
  bool deflate = true;

  // Text frames sent on every new connection before "RoomInfo" (a "Print", say).
  std::vector<std::string> before_room_info;
  // Whether "RoomInfo" is sent at all (false: a server that accepts and then says nothing).
  bool send_room_info = true;
  // "Connected" and the "ReceivedItems" behind it in one frame; false sends two frames.
  bool items_with_connected = true;
  // Whether "Connected" is followed by the history at all; false: the history comes only when the
  // client asks by Sync (so a client's own fence shows on the wire).
  bool history_on_connect = true;
  // Players listed in "Connected" after the slots' own, as given (players of other teams, say); each
  // shares the slot_info of the room's slot with its slot number.
  std::vector<archipelago::protocol::NetworkPlayer> other_players;
  // A Connect announcing an older protocol version is refused with "InvalidVersion".
  archipelago::protocol::NetworkVersion minimum_version{0, 5, 0, "Version"};
};

// One client message as the room received it: the connection (numbered from 0 in accept order), the
// "cmd" text and the whole message object.
struct RoomMessage {
  std::size_t connection = 0;
  std::string cmd;
  archipelago::json::Value message;
};

class Room {
 public:
  // Listens at once; throws when the port cannot be bound.
  explicit Room(RoomOptions options);
  ~Room();
  Room(const Room&) = delete;
  Room& operator=(const Room&) = delete;

  std::uint16_t port() const noexcept;
  // "ws://{host}:{port}" or "wss://{host}:{port}".
  std::string url(std::string_view host = "127.0.0.1") const;
  // The CA that signed the room's certificate (wss only; empty otherwise).
  const std::string& ca_pem() const noexcept;

  // ---- waiting (from the test's thread; each returns false or what it has when the time runs out)

  // Connection `index` is open and its greeting queued.
  bool wait_for_connection(std::size_t index = 0,
                           std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Connection `index` was answered with "Connected".
  bool wait_for_connected(std::size_t index = 0, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Connection `index` has ended (closed by either side, or dropped).
  bool wait_for_closed(std::size_t index = 0, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // At least `count` messages with this "cmd" have arrived (on any connection); returns all of them.
  std::vector<RoomMessage> wait_for_messages(std::string_view cmd, std::size_t count = 1,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The same for the messages of one connection.
  std::vector<RoomMessage> wait_for_messages_on(std::size_t connection, std::string_view cmd,
                                                std::size_t count = 1,
                                                std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // ---- what the room has seen and holds

  // TCP connections accepted so far, held ones and failed handshakes included.
  std::size_t tcp_accepts() const;
  // Connections accepted so far (WebSocket upgrades done), open or not.
  std::size_t connections() const;
  // Every client message, in the order handled.
  std::vector<RoomMessage> messages() const;
  // Every frame that connection `index` received, as TestServer::frames gives them.
  std::vector<ReceivedFrame> frames(std::size_t index) const;
  // The slot that connection `index` authenticated as, if any.
  std::optional<std::string> slot_of(std::size_t connection) const;
  // A slot's item history, checked locations (in the order checked) and last StatusUpdate.
  std::vector<archipelago::protocol::NetworkItem> items(std::string_view slot) const;
  std::vector<std::int64_t> checked_locations(std::string_view slot) const;
  std::optional<std::uint8_t> status(std::string_view slot) const;
  // The "RoomInfo" message a new connection gets, as its frame text ("time" is the time of the call).
  std::string room_info_frame() const;

  // ---- telling the room what to do (an unknown slot throws std::invalid_argument)

  // Appends the items to the slot's history and sends them to every connection of the slot as one
  // "ReceivedItems". The first `withhold` of them are kept from that message, whose index then lies
  // beyond the client's count; they come with the whole history when the client asks by Sync.
  void push_items(std::string_view slot, std::vector<archipelago::protocol::NetworkItem> items,
                  std::size_t withhold = 0);
  // Sends history entries from `from` on (`count` of them, or all) again as one "ReceivedItems" with
  // index `from` to every connection of the slot.
  void resend_items(std::string_view slot, std::size_t from, std::optional<std::size_t> count = std::nullopt);
  // Sets a value of the data store.
  void set_storage(std::string key, archipelago::json::Value value);
  // Held commands are recorded but not handled (a held Connect gets no answer; the test may answer).
  void hold(std::string cmd, bool held = true);

  // Queues the frames on connection `index` after everything the room has queued there; returns once
  // they are written (a close frame: once its handshake is started); false when there is no such
  // connection or it has ended.
  bool send(std::size_t index, std::vector<OutgoingFrame> frames);
  bool send_text(std::size_t index, std::string text) {
    return send(index, {{Opcode::Text, std::move(text)}});
  }
  // Starts the closing handshake (code 1000 with the reason).
  bool close(std::size_t index, std::string reason = {});
  // Ends the TCP connection at once, without a close frame (nothing when there is no such connection).
  void drop(std::size_t index);
  // A server that has stopped: connection `index` stays open, but what arrives on it is dropped
  // unread (no message handled, no ping answered) and nothing more is sent.
  void silence(std::size_t index);
  // While set, new TCP connections are accepted and held, their handshake never answered.
  void hang_handshakes(bool hang = true);
  // At least `count` of those held connections have been closed by the client.
  bool wait_for_hung_closed(std::size_t count = 1,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // A server that goes away: stops listening and drops every connection. start() listens again on
  // the same port (false when it is no longer free); restart() is both.
  void stop();
  bool start();
  bool restart();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// ---- the program form: dovemark-test-room --room FILE

// A room file (JSON):
//   {"seed": "S1",
//    "slots": [{"name": "Moss", "game": "Mossling Randomizer", "password": "pw" (optional),
//               "items": [NetworkItem, ...] (object or array form), "locations": [1, 2],
//               "checked": [1], "slot_data": {...}}],
//    "games": {"Mossling Randomizer": {"item_name_to_id": {...}, "location_name_to_id": {...},
//                                      "checksum": "..." (optional)}},
//    "generate": {"games": 32, "items_per_game": 1600, "locations_per_game": 2600, "seed": 24301},
//    "storage": {"key": value},
//    "port": 0, "tls": false, "deflate": true, "items_with_connected": true}
// Only "slots" is required; "generate" adds fixture games (generate_games) beside those of "games".
// Unknown keys are errors, so that a misspelt option does not go unnoticed.
std::expected<RoomOptions, std::string> read_room_file(std::string_view text);

// The program prints the room's URL ("ws://127.0.0.1:PORT") on one line once it listens, then reads
// control lines on standard input, one JSON object each, and answers each with one line
// {"ok":true,...} or {"ok":false,"error":"..."}:
//   {"cmd":"push","slot":"Moss","items":[[item,location,player,flags],...],"withhold":0}
//   {"cmd":"resend","slot":"Moss","from":0,"count":2}            (count optional)
//   {"cmd":"send","connection":0,"text":"[...]"}                  (a text frame as given)
//   {"cmd":"close","connection":0,"reason":"bye"}  {"cmd":"drop","connection":0}
//   {"cmd":"stop"}  {"cmd":"start"}  {"cmd":"restart"}
//   {"cmd":"hold","command":"Connect","held":true}  {"cmd":"storage","key":"k","value":...}
//   {"cmd":"wait_connection","connection":0,"timeout_ms":5000}    (also wait_connected, wait_closed)
//   {"cmd":"wait_messages","command":"LocationChecks","count":1,"timeout_ms":5000}
//        answers with "messages": the messages' objects
//   {"cmd":"slot","slot":"Moss"}   answers with "items", "checked" and "status" (null when none)
//   {"cmd":"quit"}                 answers, then the program ends (as it does at the end of input)
// A wait that times out answers {"ok":false,"error":"timed out"}.
std::string run_control_line(Room& room, std::string_view line, bool& quit);

}  // namespace dovemark::testing
