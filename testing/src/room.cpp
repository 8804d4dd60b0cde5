/*
 * Plays the server side of an Archipelago room for tests: it greets connections, checks Connect
 * requests, answers some commands and records the messages it can read. The constructor turns the
 * options into State and then creates a websocket host, whose hooks lead to on_open, on_message
 * and on_end on the host's thread. The hooks and the test's calls share slots, peers, storage and
 * messages under one mutex, and replies are queued while it is held. Changes to peers and messages
 * notify `changed`, on which the waiting functions sleep. Connections go by the index the host
 * gives them.
 */
#include "dovemark/testing/room.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <span>
#include <stdexcept>
#include <tuple>
#include <unordered_set>

#include "archipelago/json/reader.hpp"
#include "archipelago/json/writer.hpp"
#include "archipelago/protocol/bounce.hpp"
#include "archipelago/protocol/client_message.hpp"
#include "archipelago/protocol/time.hpp"
#include "archipelago/record/read.hpp"
#include "archipelago/record/write.hpp"
#include "websocket_host.hpp"

namespace dovemark::testing {

namespace {

namespace json = archipelago::json;
namespace protocol = archipelago::protocol;
namespace record = archipelago::record;
using archipelago::Name;
using protocol::NetworkItem;

// The one member of StatusUpdate, read as its number.
struct StatusUpdateIn {
  std::uint8_t status = 0;
};
ARCHIPELAGO_RECORD(StatusUpdateIn, (status))

// 64-bit FNV-1a as hex: a checksum for packages given without one.
std::string content_checksum(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ULL;
  static constexpr char hex[] = "0123456789abcdef";
  std::string out(16, '0');
  // Filled from the last digit back, so leading zeros are kept and the text has 16 digits: a hash
  // of 0x1f gives 14 zeros and then 1f.
  for (int i = 15; i >= 0; --i, hash >>= 4) out[static_cast<std::size_t>(i)] = hex[hash & 0xf];
  return out;
}

// A game's package as the JSON object a "DataPackage" carries, written once.
std::string package_text(const RoomGame& game, const std::string& checksum) {
  std::string out;
  json::Writer w(out);
  const auto table = [&](std::string_view key, const auto& entries) {
    w.key(key);
    w.begin_object();
    for (const auto& [name, id] : entries) {
      w.key(name);
      w.signed_number(id);
    }
    w.end_object();
  };
  w.begin_object();
  table("item_name_to_id", game.item_name_to_id);
  table("location_name_to_id", game.location_name_to_id);
  w.key("checksum");
  w.string(checksum);
  w.end_object();
  return out;
}

// A frame of one message, written by `body` between the "cmd" member and the closing brace.
template <class Body>
std::string frame_of(std::string_view cmd, Body&& body) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  w.begin_object();
  w.key("cmd");
  w.string(cmd);
  // `body` must write whole members and close what it opens, since the object and the array are
  // closed right after it.
  body(w);
  w.end_object();
  w.end_array();
  return out;
}

// A frame of one message whose members are those of `message`.
template <class Message>
std::string record_frame(std::string_view cmd, const Message& message) {
  return frame_of(cmd, [&](json::Writer& w) { record::write_members(w, message); });
}

// `index` is the place of the first of `items` in the slot's history; the whole history goes out
// with index 0.
std::string received_items_frame(std::size_t index, std::span<const NetworkItem> items) {
  return frame_of("ReceivedItems", [&](json::Writer& w) {
    w.key("index");
    w.unsigned_number(index);
    w.key("items");
    record::write(w, items);
  });
}

std::string invalid_packet_frame(std::string_view type, std::string_view original_cmd,
                                 std::string_view text) {
  return frame_of("InvalidPacket", [&](json::Writer& w) {
    w.key("type");
    w.string(type);
    w.key("original_cmd");
    // An empty command goes out as null; on_message uses this when a frame or message has no
    // usable "cmd".
    if (original_cmd.empty()) {
      w.null();
    } else {
      w.string(original_cmd);
    }
    w.key("text");
    w.string(text);
  });
}

// Two frames' single messages as one frame.
std::string joined(const std::string& a, const std::string& b) {
  // Drops the closing bracket of the first array and the opening one of the second: [{A}] and
  // [{B}] become [{A},{B}]. Both texts must therefore start and end with their brackets, as those
  // of frame_of do.
  return a.substr(0, a.size() - 1) + "," + b.substr(1);
}

bool is_known_command(std::string_view cmd) {
  // A name missing here is refused before `handle` looks at its branches, so a new branch there
  // needs its command in this list too.
  static constexpr std::string_view known[] = {
      "Connect",    "ConnectUpdate", "Sync", "LocationChecks", "LocationScouts", "CreateHints",
      "UpdateHint", "StatusUpdate",  "Say",  "GetDataPackage", "Bounce",         "Get",
      "Set",        "SetNotify"};
  return std::ranges::find(known, cmd) != std::end(known);
}

}  // namespace

// The mutex guards what changes after construction: storage, held, peers, messages, and the items,
// checks and status of the slots. The options and games are only read from then on.
struct Room::State {
  struct Slot {
    // Its `items` are the live history, which push_items extends; its `checked` stays as the
    // options gave it.
    RoomSlot config;
    // Position in the options plus one, so the first slot is 1; a Bounce names its target slots by
    // this number.
    std::uint32_t number = 0;
    std::unordered_set<std::int64_t> locations;
    // Holds the same ids as `checked`: the set answers whether an id is there, the vector keeps
    // the order. Both must be changed together.
    std::unordered_set<std::int64_t> checked_set;
    std::vector<std::int64_t> checked;  // in the order checked
    // Absent until a StatusUpdate has been handled for the slot; a later one replaces it.
    std::optional<std::uint8_t> status;
  };
  struct Game {
    std::string name;
    std::string checksum;
    std::string package;  // the package's JSON object
  };
  // The entry outlives its connection and keeps the slot, so that wait_for_closed and slot_of can
  // still answer for it.
  struct Peer {
    bool open = false;
    bool connected = false;  // answered with "Connected" once
    // Not the same as !open: an entry made only to fill the table up to a higher index has neither
    // flag set.
    bool ended = false;
    // Set by an accepted Connect; without it `handle` refuses the commands that need a slot.
    std::optional<std::size_t> slot;  // index into slots
    // With 0 the connection is sent no items; other values are not told apart when sending.
    std::uint8_t items_handling = 0;
    std::set<std::string> tags;
  };

  RoomOptions options;
  std::vector<Slot> slots;
  std::vector<Game> games;

  mutable std::mutex mutex;
  std::condition_variable changed;
  // Read by Get and changed by the test through set_storage; a client's Set is recorded but does
  // not alter it.
  std::map<std::string, json::Value> storage;
  std::set<std::string, std::less<>> held;
  std::vector<Peer> peers;
  // Grows for the life of the room, through stop and start too. Frames that cannot be parsed leave
  // no entry.
  std::vector<RoomMessage> messages;

  // Last member: destroyed first, so that no hook runs on a state being torn down.
  std::optional<detail::Host> host;

  // The constructor has refused duplicate names, so the first match is the only one. An unknown
  // name throws, which the test sees from items, push_items and the other calls that take a slot
  // name.
  Slot& slot_named(std::string_view name) {
    for (Slot& slot : slots) {
      if (slot.config.name == name) return slot;
    }
    throw std::invalid_argument("no slot named " + std::string(name));
  }
  const Slot& slot_named(std::string_view name) const { return const_cast<State*>(this)->slot_named(name); }

  // Growing the table can move the peers, so a reference from an earlier call holds only until a
  // higher index is asked for.
  Peer& peer(std::size_t index) {
    if (peers.size() <= index) peers.resize(index + 1);
    return peers[index];
  }

  // ---- sending (with the mutex held, so that the queues see the model's order)

  void send_to(std::size_t index, std::string text) { host->queue(index, {{Opcode::Text, std::move(text)}}); }

  // Every open connection of the slot, with items or without.
  template <class F>
  void for_each_peer_of(std::size_t slot, F f) {
    for (std::size_t i = 0; i < peers.size(); ++i) {
      // A closed peer keeps its slot, so `open` has to be tested as well; a peer without a slot
      // equals no number.
      if (peers[i].open && peers[i].slot == slot) f(i, peers[i]);
    }
  }

  // The caller must keep from + count within the history, as nothing is checked here. With 5
  // items, from 3 and count 2 send items 3 and 4 under index 3.
  void send_items(std::size_t slot, std::size_t from, std::size_t count) {
    const auto& items = slots[slot].config.items;
    const std::span<const NetworkItem> part(items.data() + from, count);
    const std::string frame = received_items_frame(from, part);
    for_each_peer_of(slot, [&](std::size_t i, const Peer& peer) {
      if (peer.items_handling != 0) send_to(i, frame);
    });
  }

  std::string room_info() const {
    const protocol::NetworkVersion version{0, 6, 6, "Version"};
    protocol::RoomInfo info{
        .version = version,
        .generator_version = version,
        .tags = {Name("AP")},
        .password = false,
        .permissions = {.release = {2}, .collect = {2}, .remaining = {2}},
        .hint_cost = 10,
        .location_check_points = 1,
        .games = {},
        .datapackage_checksums = {},
        .seed_name = options.seed_name,
        .time = std::chrono::system_clock::now(),
    };
    for (const Slot& slot : slots) {
      // One slot with a password is enough to announce one for the whole room, though `connect`
      // compares only that of the slot asked for.
      info.password = info.password || slot.config.password.has_value();
      info.games.insert(Name(slot.config.game));
    }
    for (const Game& game : games) {
      // A game with a package is listed even if no slot plays it; a slot's game without a package
      // is listed without a checksum.
      info.games.insert(Name(game.name));
      info.datapackage_checksums.emplace(Name(game.name), game.checksum);
    }
    return record_frame("RoomInfo", info);
  }

  std::string connected(std::size_t slot_index) const {
    const Slot& slot = slots[slot_index];
    protocol::Connected reply{
        .team = 0,
        .slot = slot.number,
        .players = {},
        .missing_locations = {},
        .checked_locations = slot.checked,
        .slot_data = slot.config.slot_data,
        .slot_info = {},
        .hint_points = 0,
    };
    // An id the options gave as checked need not be among the locations; it is then reported as
    // checked and was never missing.
    for (const std::int64_t id : slot.config.locations) {
      if (!slot.checked_set.contains(id)) reply.missing_locations.push_back(id);
    }
    for (const Slot& other : slots) {
      const Name name(other.config.name);
      reply.players.push_back({.team = 0, .slot = other.number, .alias = other.config.name, .name = name});
      reply.slot_info.emplace(
          other.number, protocol::NetworkSlot{
                            .name = name, .game = Name(other.config.game), .type = {1}, .group_members = {}});
    }
    // These extra players get no entry in slot_info, unlike the room's own slots.
    reply.players.insert(reply.players.end(), options.other_players.begin(), options.other_players.end());
    return record_frame("Connected", reply);
  }

  // The messages that `matches` takes, once there are at least `count` of them or `timeout` has
  // passed (on the test's thread).
  template <class Matches>
  std::vector<RoomMessage> wait_for(const Matches& matches, std::size_t count,
                                    std::chrono::milliseconds timeout) {
    std::vector<RoomMessage> found;
    std::unique_lock lock(mutex);
    changed.wait_for(lock, timeout, [&] {
      // The predicate can run many times and goes through the full list on each run; without this,
      // matches would be counted again.
      found.clear();
      for (const RoomMessage& m : messages) {
        if (matches(m)) found.push_back(m);
      }
      return found.size() >= count;
    });
    // After a time-out this holds fewer than `count` messages, perhaps none, so the caller has to
    // look at the size. Otherwise it holds all matches so far, which can be more than `count`.
    return found;
  }

  // ---- handling (on the host's thread)

  void on_open(std::size_t index) {
    std::lock_guard lock(mutex);
    Peer& p = peer(index);
    p.open = true;
    std::vector<OutgoingFrame> greeting;
    // These texts go ahead of RoomInfo, and all of them reach the host in a single queue call.
    for (const std::string& text : options.before_room_info) greeting.push_back({Opcode::Text, text});
    if (options.send_room_info) greeting.push_back({Opcode::Text, room_info()});
    if (!greeting.empty()) host->queue(index, std::move(greeting));
    changed.notify_all();
  }

  void on_end(std::size_t index) {
    std::lock_guard lock(mutex);
    Peer& p = peer(index);
    p.open = false;
    p.ended = true;
    changed.notify_all();
  }

  void on_message(std::size_t index, const ReceivedFrame& frame) {
    std::lock_guard lock(mutex);
    if (frame.opcode != Opcode::Text) {
      send_to(index, invalid_packet_frame("cmd", "", "a binary frame holds no messages"));
      return;
    }
    auto parsed = json::parse(frame.payload);
    // A syntax error and a value that is no array share this path; the parser's message exists
    // only when parsing failed.
    if (!parsed || !parsed->is_array()) {
      send_to(index, invalid_packet_frame(
                         "cmd", "",
                         parsed ? "a frame must hold a JSON array of messages" : parsed.error().message()));
      return;
    }
    for (json::Value& message : parsed->as_array()) {
      const json::Value* cmd = message.find("cmd");
      if (!cmd || !cmd->is_string()) {
        send_to(index, invalid_packet_frame("cmd", "", "a message must be an object with a \"cmd\" string"));
        // One bad message does not end the frame: in [{},{"cmd":"Sync"}] the first gets an
        // InvalidPacket and the Sync is still handled.
        continue;
      }
      // A copy, because `cmd` points into the message that is moved away below.
      std::string name = cmd->as_string();
      // Recorded before the test for held commands and before any reply, so the test also sees
      // unknown, held and malformed commands. The message is copied, as `handle` consumes the
      // original.
      messages.push_back({index, name, message});
      changed.notify_all();
      if (held.contains(name)) continue;
      handle(index, name, std::move(message));
    }
  }

  // Runs with the mutex held. The order of the tests matters: unknown commands are refused first,
  // then come the two commands allowed without a slot, then the check for a slot, then the rest.
  void handle(std::size_t index, const std::string& cmd, json::Value message) {
    // Stays valid through the whole call: the index exists from here on, so `connect` asking for
    // the same peer does not grow the table.
    Peer& p = peer(index);
    if (!is_known_command(cmd)) {
      send_to(index, invalid_packet_frame("cmd", cmd, "unknown command " + cmd));
      return;
    }
    const auto bad_arguments = [&](const json::Error& error) {
      send_to(index, invalid_packet_frame("arguments", cmd, error.message()));
    };
    if (cmd == "GetDataPackage") {
      auto request = record::read<protocol::GetDataPackage>(std::move(message));
      if (!request) return bad_arguments(request.error());
      // The packages are JSON text already, so the reply is put together around them by hand; the
      // closing text below must match the brackets opened here.
      std::string out = R"([{"cmd":"DataPackage","data":{"games":{)";
      bool first = true;
      for (const Game& game : games) {
        // A request without `games` gets all packages, and names without a package are passed
        // over. With packages A and B, a request for B and C gets B alone.
        if (request->games && std::ranges::find(*request->games, game.name) == request->games->end())
          continue;
        if (!first) out += ',';
        first = false;
        json::write_string_literal(out, game.name);
        out += ':';
        out += game.package;
      }
      out += "}}}]";
      send_to(index, std::move(out));
      return;
    }
    if (cmd == "Connect") {
      auto request = record::read<protocol::Connect>(std::move(message));
      if (!request) return bad_arguments(request.error());
      return connect(index, *request);
    }
    if (!p.slot) {
      send_to(index, invalid_packet_frame("cmd", cmd, cmd + " before Connected"));
      return;
    }
    const std::size_t slot = *p.slot;
    if (cmd == "Sync") {
      // A connection that takes no items gets no reply at all; the others get the whole history,
      // even when it is empty.
      if (p.items_handling != 0) send_to(index, received_items_frame(0, slots[slot].config.items));
    } else if (cmd == "ConnectUpdate") {
      auto request = record::read<protocol::ConnectUpdate>(std::move(message));
      if (!request) return bad_arguments(request.error());
      // A member left out keeps its old value, while a tag list that is given replaces the old one
      // as a whole.
      if (request->items_handling) p.items_handling = *request->items_handling;
      if (request->tags) {
        p.tags.clear();
        for (const Name& tag : *request->tags) p.tags.insert(tag.str());
      }
    } else if (cmd == "LocationChecks") {
      auto request = record::read<protocol::LocationChecks>(std::move(message));
      if (!request) return bad_arguments(request.error());
      check_locations(slot, request->locations);
    } else if (cmd == "Get") {
      auto request = record::read<protocol::Get>(std::move(message));
      if (!request) return bad_arguments(request.error());
      send_to(index, frame_of("Retrieved", [&](json::Writer& w) {
                w.key("keys");
                w.begin_object();
                std::set<std::string> done;
                for (const std::string& key : request->keys) {
                  // Keeps the reply from having the same member twice: the keys a, b, a give a and
                  // b.
                  if (!done.insert(key).second) continue;
                  w.key(key);
                  const auto found = storage.find(key);
                  if (found == storage.end()) {
                    w.null();
                  } else {
                    w.value(found->second);
                  }
                }
                w.end_object();
              }));
    } else if (cmd == "Bounce") {
      bounce(std::move(message), bad_arguments);
    } else if (cmd == "StatusUpdate") {
      auto request = record::read<StatusUpdateIn>(std::move(message));
      if (!request) return bad_arguments(request.error());
      slots[slot].status = request->status;
    }
    // Say, Set, SetNotify, LocationScouts, CreateHints and UpdateHint: recorded only.
  }

  void connect(std::size_t index, const protocol::Connect& request) {
    Peer& p = peer(index);
    std::vector<std::string> errors;
    // The size of the list stands for "not found", as no slot has that index.
    std::size_t slot = slots.size();
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (slots[i].config.name == request.name.view()) slot = i;
    }
    if (slot == slots.size()) {
      errors.push_back("InvalidSlot");
    } else {
      const RoomSlot& config = slots[slot].config;
      // Errors add up, so a wrong password and a wrong game are reported together. A slot without
      // a password accepts any or none, and a request without a game is not tested for it.
      if (config.password && request.password != config.password) errors.push_back("InvalidPassword");
      if (request.game && request.game->view() != config.game) errors.push_back("InvalidGame");
      const auto& v = request.version;
      const auto& min = options.minimum_version;
      // Compares major first, then minor, then build: with a minimum of 0.5.0, version 0.4.9 is
      // refused and 0.5.0 accepted.
      if (std::tie(v.major, v.minor, v.build) < std::tie(min.major, min.minor, min.build)) {
        errors.push_back("InvalidVersion");
      }
      if (request.items_handling > 7) errors.push_back("InvalidItemsHandling");
    }
    // Returns before the peer is touched, so a refused Connect on a connection that already has a
    // slot leaves that slot in force.
    if (!errors.empty()) {
      send_to(index, record_frame("ConnectionRefused", protocol::ConnectionRefused{std::move(errors)}));
      return;
    }
    p.slot = slot;
    p.items_handling = request.items_handling;
    p.tags.clear();
    for (const Name& tag : request.tags) p.tags.insert(tag.str());
    std::string answer = connected(slot);
    if (p.items_handling != 0 && options.history_on_connect) {
      std::string items = received_items_frame(0, slots[slot].config.items);
      // Either both messages share one frame, or Connected goes out first and the items follow in
      // a frame of their own.
      if (options.items_with_connected) {
        answer = joined(answer, items);
      } else {
        send_to(index, std::move(answer));
        answer = std::move(items);
      }
    }
    send_to(index, std::move(answer));
    // Set after the reply is queued and under the same lock, so that once wait_for_connected
    // succeeds, items the test pushes are queued behind the reply.
    p.connected = true;
    changed.notify_all();
  }

  void check_locations(std::size_t slot_index, const std::vector<std::int64_t>& reported) {
    Slot& slot = slots[slot_index];
    std::vector<std::int64_t> listed;
    std::unordered_set<std::int64_t> seen;
    for (const std::int64_t id : reported) {
      // Drops ids the slot does not have and repeats within this report, but lists ids checked
      // earlier again. With locations 1 to 3 and 1 already checked, a report of 1, 2, 2, 9 lists 1
      // and 2 and records only 2 as new.
      if (!slot.locations.contains(id) || !seen.insert(id).second) continue;
      listed.push_back(id);
      if (slot.checked_set.insert(id).second) slot.checked.push_back(id);
    }
    const std::string frame = frame_of("RoomUpdate", [&](json::Writer& w) {
      w.key("checked_locations");
      record::write(w, listed);
    });
    // Goes to the reporting connection too, and to those that take no items, even if the list is
    // empty.
    for_each_peer_of(slot_index, [&](std::size_t i, const Peer&) { send_to(i, frame); });
  }

  template <class BadArguments>
  void bounce(json::Value message, const BadArguments& bad_arguments) {
    // Reads the targets from a copy, since `message` itself is written out again below, including
    // members the record type does not know.
    auto target = record::read<protocol::InternalBounced>(json::Value(message));
    if (!target) return bad_arguments(target.error());
    const std::string frame = frame_of("Bounced", [&](json::Writer& w) {
      for (const json::Member& member : message.as_object()) {
        // frame_of has already written "Bounced" as the command; copying this one would give the
        // object two.
        if (member.key == "cmd") continue;
        w.key(member.key);
        w.value(member.value);
      }
    });
    for (std::size_t i = 0; i < peers.size(); ++i) {
      const Peer& p = peers[i];
      if (!p.open || !p.slot) continue;
      const Slot& slot = slots[*p.slot];
      const bool by_game = target->games && target->games->contains(Name(slot.config.game));
      const bool by_slot = target->slots && target->slots->contains(slot.number);
      const bool by_tag = target->tags && std::ranges::any_of(*target->tags, [&](const Name& tag) {
                            return p.tags.contains(tag.str());
                          });
      // One match is enough, and a peer that matches in several ways gets the frame once. The
      // sender is not left out, and a bounce without targets reaches no one.
      if (by_game || by_slot || by_tag) send_to(i, frame);
    }
  }
};

Room::Room(RoomOptions options) : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.options = std::move(options);
  s.storage = s.options.storage;
  std::set<std::string> names;
  for (std::size_t i = 0; i < s.options.slots.size(); ++i) {
    const RoomSlot& config = s.options.slots[i];
    // Names must be unique because Connect and the test's calls find a slot by its name.
    if (!names.insert(config.name).second) throw std::invalid_argument("two slots named " + config.name);
    State::Slot slot;
    slot.config = config;
    slot.number = static_cast<std::uint32_t>(i + 1);
    slot.locations.insert(config.locations.begin(), config.locations.end());
    for (const std::int64_t id : config.checked) {
      if (slot.checked_set.insert(id).second) slot.checked.push_back(id);
    }
    s.slots.push_back(std::move(slot));
  }
  for (const RoomGame& game : s.options.games) {
    std::string checksum = game.checksum;
    // The hash is taken over the text with an empty checksum, and the text is then written again
    // with the result, so the checksum does not cover itself.
    if (checksum.empty()) checksum = content_checksum(package_text(game, ""));
    s.games.push_back({game.name, checksum, package_text(game, checksum)});
  }
  s.options.games.clear();  // kept as text; the names and ids need not stay twice
  // A plain pointer, because a shared one held by the hooks would make State own itself through
  // its host and never be destroyed.
  State* raw = &s;
  // Comes last, since the hooks read the slots, games and storage, which must be complete before a
  // connection can arrive.
  s.host.emplace(detail::HostOptions{.tls = s.options.tls,
                                     .addresses = s.options.addresses,
                                     .port = s.options.port,
                                     .deflate = s.options.deflate,
                                     .refuse_upgrade_with = std::nullopt},
                 detail::HostHooks{
                     .on_open = [raw](std::size_t i) { raw->on_open(i); },
                     .on_message = [raw](std::size_t i, const ReceivedFrame& f) { raw->on_message(i, f); },
                     .on_end = [raw](std::size_t i) { raw->on_end(i); },
                 });
}

Room::~Room() {
  // Done without the mutex, which a hook still running would need in order to finish.
  state_->host.reset();
}

std::uint16_t Room::port() const noexcept {
  return state_->host->port();
}

std::string Room::url(std::string_view host) const {
  return state_->host->url(host);
}

const std::string& Room::ca_pem() const noexcept {
  return state_->host->ca_pem();
}

// An ended connection counts as well, so one that opened and closed before this call is not
// missed. The index is tested first because the table grows only as connections appear.
bool Room::wait_for_connection(std::size_t index, std::chrono::milliseconds timeout) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  return s.changed.wait_for(
      lock, timeout, [&] { return index < s.peers.size() && (s.peers[index].open || s.peers[index].ended); });
}

// Stays true after the connection has closed, as the flag is not cleared.
bool Room::wait_for_connected(std::size_t index, std::chrono::milliseconds timeout) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  return s.changed.wait_for(lock, timeout,
                            [&] { return index < s.peers.size() && s.peers[index].connected; });
}

bool Room::wait_for_closed(std::size_t index, std::chrono::milliseconds timeout) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  return s.changed.wait_for(lock, timeout, [&] { return index < s.peers.size() && s.peers[index].ended; });
}

// Counts messages from all connections, including those that came before the call.
std::vector<RoomMessage> Room::wait_for_messages(std::string_view cmd, std::size_t count,
                                                 std::chrono::milliseconds timeout) {
  return state_->wait_for([&](const RoomMessage& m) { return m.cmd == cmd; }, count, timeout);
}

std::vector<RoomMessage> Room::wait_for_messages_on(std::size_t connection, std::string_view cmd,
                                                    std::size_t count, std::chrono::milliseconds timeout) {
  return state_->wait_for([&](const RoomMessage& m) { return m.connection == connection && m.cmd == cmd; },
                          count, timeout);
}

std::size_t Room::tcp_accepts() const {
  // Passed on without the room's mutex, which guards State's own data and not the host's.
  return state_->host->tcp_accepts();
}

std::size_t Room::connections() const {
  return state_->host->connections();
}

std::vector<RoomMessage> Room::messages() const {
  std::lock_guard lock(state_->mutex);
  return state_->messages;
}

std::vector<ReceivedFrame> Room::frames(std::size_t index) const {
  return state_->host->frames(index);
}

std::optional<std::string> Room::slot_of(std::size_t connection) const {
  const State& s = *state_;
  std::lock_guard lock(s.mutex);
  // An index not seen yet and a connection without an accepted Connect both give nullopt; a closed
  // connection still names its slot.
  if (connection >= s.peers.size() || !s.peers[connection].slot) return std::nullopt;
  return s.slots[*s.peers[connection].slot].config.name;
}

std::vector<NetworkItem> Room::items(std::string_view slot) const {
  std::lock_guard lock(state_->mutex);
  // The history as it is now: the options' items and those pushed since, withheld ones included.
  return state_->slot_named(slot).config.items;
}

std::vector<std::int64_t> Room::checked_locations(std::string_view slot) const {
  std::lock_guard lock(state_->mutex);
  return state_->slot_named(slot).checked;
}

std::optional<std::uint8_t> Room::status(std::string_view slot) const {
  std::lock_guard lock(state_->mutex);
  return state_->slot_named(slot).status;
}

std::string Room::room_info_frame() const {
  std::lock_guard lock(state_->mutex);
  // Built anew with the current time, so it can differ from the frame a connection was greeted
  // with.
  return state_->room_info();
}

void Room::push_items(std::string_view slot, std::vector<NetworkItem> items, std::size_t withhold) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  State::Slot& target = s.slot_named(slot);
  auto& history = target.config.items;
  const std::size_t before = history.size();
  history.insert(history.end(), items.begin(), items.end());
  // The first `withhold` items enter the history unsent, which leaves a gap before the index the
  // client sees next. With 3 items before, 4 pushed and 1 withheld, items 4 to 6 go out under
  // index 4.
  if (withhold >= items.size()) return;
  // slot_named returns a reference into `slots`, so its distance from the start is the slot's
  // index.
  s.send_items(static_cast<std::size_t>(&target - s.slots.data()), before + withhold,
               items.size() - withhold);
}

void Room::resend_items(std::string_view slot, std::size_t from, std::optional<std::size_t> count) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  State::Slot& target = s.slot_named(slot);
  const std::size_t size = target.config.items.size();
  // `from` equal to the size is allowed and sends an empty list.
  if (from > size) throw std::invalid_argument("the history has only " + std::to_string(size) + " items");
  // The count is cut to what is left: with 5 items, from 3 and count 10 send 2; without a count
  // the rest goes out.
  s.send_items(static_cast<std::size_t>(&target - s.slots.data()), from,
               std::min(count.value_or(size - from), size - from));
}

void Room::set_storage(std::string key, json::Value value) {
  std::lock_guard lock(state_->mutex);
  state_->storage[std::move(key)] = std::move(value);
}

void Room::hold(std::string cmd, bool held) {
  std::lock_guard lock(state_->mutex);
  // Affects messages that arrive from now on; those held earlier are not answered when the hold is
  // lifted.
  if (held) {
    state_->held.insert(std::move(cmd));
  } else {
    state_->held.erase(cmd);
  }
}

bool Room::send(std::size_t index, std::vector<OutgoingFrame> frames) {
  return state_->host->send(index, std::move(frames));
}

bool Room::close(std::size_t index, std::string reason) {
  return send(index, {{Opcode::Close, std::move(reason)}});
}

void Room::drop(std::size_t index) {
  state_->host->drop(index);
}

void Room::silence(std::size_t index) {
  state_->host->silence(index);
}

void Room::hang_handshakes(bool hang) {
  state_->host->hang_handshakes(hang);
}

bool Room::wait_for_hung_closed(std::size_t count, std::chrono::milliseconds timeout) {
  return state_->host->wait_for_hung_ended(count, timeout);
}

void Room::stop() {
  state_->host->stop();
}

bool Room::start() {
  return state_->host->start();
}

bool Room::restart() {
  // Slots, storage and recorded messages are left alone, so a client that comes back finds its
  // items and checks as they were.
  stop();
  return start();
}

}  // namespace dovemark::testing
