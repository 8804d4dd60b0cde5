// The room file and the control lines of the room program.

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <map>
#include <stdexcept>

#include "archipelago/json/reader.hpp"
#include "archipelago/json/writer.hpp"
#include "archipelago/record/read.hpp"
#include "dovemark/testing/room.hpp"

namespace dovemark::testing {

namespace {

namespace json = archipelago::json;
namespace protocol = archipelago::protocol;
namespace record = archipelago::record;

// A slot as the JSON spells it. An optional that stays empty means the key was absent;
// read_room_file then gives items, locations and checked an empty list, and leaves slot_data as
// RoomSlot initialises it.
struct FileSlot {
  std::string name;
  std::string game;
  std::optional<std::string> password;
  std::optional<std::vector<protocol::NetworkItem>> items;
  std::optional<std::vector<std::int64_t>> locations;
  std::optional<std::vector<std::int64_t>> checked;
  std::optional<json::Value> slot_data;
};
ARCHIPELAGO_RECORD(FileSlot, (name, game, password, items, locations, checked, slot_data))

struct FileGame {
  std::map<std::string, std::int64_t> item_name_to_id;
  std::map<std::string, std::int64_t> location_name_to_id;
  std::optional<std::string> checksum;
};
ARCHIPELAGO_RECORD(FileGame, (item_name_to_id, location_name_to_id, checksum))

struct FileGenerate {
  // An absent number here keeps the matching default of DataPackageShape, so a file may set just
  // one of the four.
  std::optional<std::uint64_t> games;
  std::optional<std::uint64_t> items_per_game;
  std::optional<std::uint64_t> locations_per_game;
  std::optional<std::uint64_t> seed;
};
ARCHIPELAGO_RECORD(FileGenerate, (games, items_per_game, locations_per_game, seed))

struct FileRoom {
  // Absent optional keys leave the matching RoomOptions member at its own default, which keeps
  // those defaults in one place.
  std::optional<std::string> seed;
  std::vector<FileSlot> slots;
  std::optional<std::map<std::string, FileGame>> games;
  std::optional<FileGenerate> generate;
  std::optional<std::map<std::string, json::Value>> storage;
  std::optional<std::uint16_t> port;
  std::optional<bool> tls;
  std::optional<bool> deflate;
  std::optional<bool> items_with_connected;
};
ARCHIPELAGO_RECORD(FileRoom,
                   (seed, slots, games, generate, storage, port, tls, deflate, items_with_connected))

// The record reader skips keys it does not know; a room file names each of its keys on purpose.
std::optional<std::string> unknown_key(const json::Value& value, std::initializer_list<std::string_view> keys,
                                       std::string_view where) {
  // A value of another type passes here; judging types is left to record::read, which runs after
  // the key checks.
  if (!value.is_object()) return std::nullopt;
  for (const json::Member& member : value.as_object()) {
    if (std::ranges::find(keys, member.key) == keys.end()) {
      return "unknown key `" + member.key + "` in " + std::string(where);
    }
  }
  return std::nullopt;
}

// Stops at the first unknown key, going from the room to its slots, its games and then generate.
// The key lists repeat the ARCHIPELAGO_RECORD fields, so a field added to a record must be added
// here too, or files that use it are refused. What lies inside items, slot_data and storage is not
// checked.
std::optional<std::string> check_keys(const json::Value& room) {
  if (auto e = unknown_key(
          room,
          {"seed", "slots", "games", "generate", "storage", "port", "tls", "deflate", "items_with_connected"},
          "the room")) {
    return e;
  }
  if (const json::Value* slots = room.find("slots"); slots && slots->is_array()) {
    for (const json::Value& slot : slots->as_array()) {
      if (auto e = unknown_key(
              slot, {"name", "game", "password", "items", "locations", "checked", "slot_data"}, "a slot")) {
        return e;
      }
    }
  }
  if (const json::Value* games = room.find("games"); games && games->is_object()) {
    // The keys at this level are game names, so they are free; just the keys inside each game are
    // checked, and the message carries the game's name.
    for (const json::Member& game : games->as_object()) {
      if (auto e = unknown_key(game.value, {"item_name_to_id", "location_name_to_id", "checksum"},
                               "the game " + game.key)) {
        return e;
      }
    }
  }
  if (const json::Value* generate = room.find("generate")) {
    return unknown_key(*generate, {"games", "items_per_game", "locations_per_game", "seed"}, "generate");
  }
  return std::nullopt;
}

// ---- control lines

struct Reply {
  // Declared before w because members are initialised in this order and w writes into this string.
  std::string out;
  json::Writer w{out};
  // Opens the object as a success before the command runs, so a command just appends its own keys.
  // A command that fails drops this text and returns failure() instead.
  Reply() {
    w.begin_object();
    w.key("ok");
    w.boolean(true);
  }
  // Closes the object and moves the text out, so it is the last call on a Reply.
  std::string finish() {
    w.end_object();
    return std::move(out);
  }
};

// Builds a separate object, such as {"ok":false,"error":"timed out"}, so nothing half written in a
// Reply can leak into an error.
std::string failure(std::string_view error) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("ok");
  w.boolean(false);
  w.key("error");
  w.string(error);
  w.end_object();
  return out;
}

// One flat record serves all commands. Which optional fields a command requires is decided in
// run_control_line, through need(), and not by the reader.
struct ControlLine {
  std::string cmd;
  std::optional<std::string> slot;
  std::optional<std::vector<protocol::NetworkItem>> items;
  std::optional<std::uint64_t> withhold;
  std::optional<std::uint64_t> from;
  std::optional<std::uint64_t> count;
  std::optional<std::uint64_t> connection;
  std::optional<std::string> text;
  std::optional<std::string> reason;
  std::optional<std::string> command;
  std::optional<bool> held;
  std::optional<std::string> key;
  std::optional<json::Value> value;
  std::optional<std::uint64_t> timeout_ms;
};
ARCHIPELAGO_RECORD(ControlLine, (cmd, slot, items, withhold, from, count, connection, text, reason, command,
                                 held, key, value, timeout_ms))

template <class T>
const T& need(const std::optional<T>& field, std::string_view key) {
  // The exception is caught in run_control_line and becomes the error reply. The reference
  // returned below points into the optional, so it is valid only as long as the ControlLine.
  if (!field) throw std::invalid_argument("missing `" + std::string(key) + "`");
  return *field;
}

}  // namespace

std::expected<RoomOptions, std::string> read_room_file(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error().message());
  // Has to run before the next step, which moves the parsed value away.
  if (auto e = check_keys(*value)) return std::unexpected(*e);
  auto file = record::read<FileRoom>(std::move(*value));
  if (!file) return std::unexpected(file.error().message());

  RoomOptions options;
  if (file->seed) options.seed_name = *file->seed;
  for (FileSlot& slot : file->slots) {
    RoomSlot out{.name = std::move(slot.name),
                 .game = std::move(slot.game),
                 .password = std::move(slot.password),
                 .items = std::move(slot.items).value_or(std::vector<protocol::NetworkItem>{}),
                 .locations = std::move(slot.locations).value_or(std::vector<std::int64_t>{}),
                 .checked = std::move(slot.checked).value_or(std::vector<std::int64_t>{})};
    if (slot.slot_data) out.slot_data = std::move(*slot.slot_data);
    options.slots.push_back(std::move(out));
  }
  if (file->games) {
    for (auto& [name, game] : *file->games) {
      // The map key is const and is copied; the id maps are rebuilt from iterator ranges.
      RoomGame out{.name = name,
                   .item_name_to_id = {game.item_name_to_id.begin(), game.item_name_to_id.end()},
                   .location_name_to_id = {game.location_name_to_id.begin(), game.location_name_to_id.end()},
                   .checksum = game.checksum.value_or("")};
      options.games.push_back(std::move(out));
    }
  }
  if (file->generate) {
    DataPackageShape shape;
    const FileGenerate& g = *file->generate;
    // Each value_or falls back to what shape already holds: with {"games": 3}, games becomes 3 and
    // the other three keep their defaults.
    shape.games = g.games.value_or(shape.games);
    shape.items_per_game = g.items_per_game.value_or(shape.items_per_game);
    shape.locations_per_game = g.locations_per_game.value_or(shape.locations_per_game);
    shape.seed = g.seed.value_or(shape.seed);
    // Generated games go after the listed ones, so a file can use both keys.
    for (RoomGame& game : generate_games(shape)) options.games.push_back(std::move(game));
  }
  if (file->storage) options.storage = std::move(*file->storage);
  if (file->port) options.port = *file->port;
  if (file->tls) options.tls = *file->tls;
  if (file->deflate) options.deflate = *file->deflate;
  if (file->items_with_connected) options.items_with_connected = *file->items_with_connected;
  return options;
}

// Runs one command and returns one JSON object as text. Bad input, a missing field and a timeout
// come back as an error reply. quit is only ever set to true here, so the caller must start it at
// false.
std::string run_control_line(Room& room, std::string_view text, bool& quit) {
  auto parsed = record::read_text<ControlLine>(text);
  if (!parsed) return failure(parsed.error().message());
  const ControlLine& line = *parsed;
  // The four wait commands share this limit, 5000 ms unless the line gives timeout_ms.
  const std::chrono::milliseconds timeout(line.timeout_ms.value_or(5000));
  // Being a lambda, it demands the connection field only from commands that call it, and it throws
  // inside the try block below.
  const auto connection = [&] { return static_cast<std::size_t>(need(line.connection, "connection")); };
  try {
    Reply reply;
    const std::string& cmd = line.cmd;
    // Only send and close change this; they share the error after the chain.
    bool ok = true;
    if (cmd == "push") {
      room.push_items(need(line.slot, "slot"), need(line.items, "items"), line.withhold.value_or(0));
    } else if (cmd == "resend") {
      // An absent count is passed on as nullopt, which stays distinct from a count of 0.
      room.resend_items(need(line.slot, "slot"), need(line.from, "from"),
                        line.count ? std::optional<std::size_t>(*line.count) : std::nullopt);
    } else if (cmd == "send") {
      ok = room.send_text(connection(), need(line.text, "text"));
    } else if (cmd == "close") {
      ok = room.close(connection(), line.reason.value_or(""));
    } else if (cmd == "drop") {
      room.drop(connection());
    } else if (cmd == "stop") {
      room.stop();
    } else if (cmd == "start" || cmd == "restart") {
      if (!(cmd == "start" ? room.start() : room.restart())) return failure("the port is no longer free");
    } else if (cmd == "hold") {
      // Without held the command means true; false has to be written out.
      room.hold(need(line.command, "command"), line.held.value_or(true));
    } else if (cmd == "storage") {
      room.set_storage(need(line.key, "key"), need(line.value, "value"));
    } else if (cmd == "wait_connection") {
      if (!room.wait_for_connection(connection(), timeout)) return failure("timed out");
    } else if (cmd == "wait_connected") {
      if (!room.wait_for_connected(connection(), timeout)) return failure("timed out");
    } else if (cmd == "wait_closed") {
      if (!room.wait_for_closed(connection(), timeout)) return failure("timed out");
    } else if (cmd == "wait_messages") {
      const std::size_t count = line.count.value_or(1);
      const auto messages = room.wait_for_messages(need(line.command, "command"), count, timeout);
      // Checked before anything is written. With count 3 and two messages in hand, the reply is
      // the timeout error and the two are not reported.
      if (messages.size() < count) return failure("timed out");
      reply.w.key("messages");
      reply.w.begin_array();
      for (const RoomMessage& m : messages) reply.w.value(m.message);
      reply.w.end_array();
    } else if (cmd == "slot") {
      const std::string& slot = need(line.slot, "slot");
      reply.w.key("items");
      reply.w.begin_array();
      for (const protocol::NetworkItem& item : room.items(slot)) {
        // Each item is a bare array in the order item, location, player, flags: item 7 from
        // location 12 with player 1 and flags 0 gives [7,12,1,0].
        reply.w.begin_array();
        reply.w.signed_number(item.item);
        reply.w.signed_number(item.location);
        reply.w.unsigned_number(item.player);
        reply.w.unsigned_number(item.flags);
        reply.w.end_array();
      }
      reply.w.end_array();
      reply.w.key("checked");
      reply.w.begin_array();
      for (const std::int64_t id : room.checked_locations(slot)) reply.w.signed_number(id);
      reply.w.end_array();
      reply.w.key("status");
      // The key is already written, so a value must follow: null stands for a slot without a
      // status.
      if (const auto status = room.status(slot)) {
        reply.w.unsigned_number(*status);
      } else {
        reply.w.null();
      }
    } else if (cmd == "quit") {
      quit = true;
    } else {
      return failure("unknown command " + cmd);
    }
    if (!ok) return failure("no such connection, or it has ended");
    return reply.finish();
  } catch (const std::invalid_argument& e) {
    // Also covers an invalid_argument thrown by a room call; other exception types pass through to
    // the caller.
    return failure(e.what());
  }
}

}  // namespace dovemark::testing
