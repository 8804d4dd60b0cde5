// The connected client's two heavy paths on a large room: building the Game tables of a data package
// of 32 games and over 150,000 names, and resolving a "ReceivedItems" of 10,000 items into the item
// history; each beside this project's reader and boost::json::parse of the same frame.

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "archipelago/client/client.hpp"
#include "archipelago/client/event.hpp"
#include "archipelago/client/game.hpp"
#include "archipelago/json/value.hpp"
#include "archipelago/json/writer.hpp"
#include "archipelago/protocol/server_message.hpp"
#include "dovemark/testing/datapackage_fixture.hpp"
#include "read_throughput.hpp"

namespace {

namespace ap = archipelago;
using dovemark::testing::GeneratedGame;

// Both the frame that items_frame() writes and the size check in BM_ResolveReceivedItems use this
// count, so a change here keeps the two in step.
constexpr std::size_t item_count = 10'000;

const std::vector<GeneratedGame>& games() {
  // Generated on the first call and kept for the whole process. The package frame, the room and
  // the items all draw on this one list, so an id written into one frame can be found in the
  // tables built from another. The options ask for 32 × (1800 + 3000) = 153,600 names.
  static const std::vector<GeneratedGame> generated =
      dovemark::testing::generate_games({.games = 32, .items_per_game = 1800, .locations_per_game = 3000});
  return generated;
}

const std::string& package_frame() {
  static const std::string text = dovemark::testing::datapackage_frame(games());
  return text;
}

ap::DataPackages packages() {
  // The frame text is shared, but each call reads it again and returns packages of its own, which
  // the caller may move from. A frame that cannot be read throws; so does std::get, if the first
  // message is of another type.
  auto messages = ap::protocol::read_server_messages(package_frame());
  if (!messages) throw std::runtime_error(messages.error().message());
  return std::get<ap::protocol::DataPackage>(std::move(messages->front())).data.games;
}

// A room with one player per game, in slots 1 to 32; the own slot 1 plays the first game.
ap::Client room() {
  std::string players;
  std::string slot_info;
  std::string names;
  for (std::size_t i = 0; i < games().size(); ++i) {
    const auto& game = games()[i];
    const char* comma = i == 0 ? "" : ",";
    players +=
        fmt::format(R"({}{{"team":0,"slot":{},"alias":"P{}","name":"P{}"}})", comma, i + 1, i + 1, i + 1);
    // The game name goes through the JSON writer, which adds the quotes and any escapes, so its
    // placeholder stands bare while the one for "P{}" is quoted in the format string.
    slot_info += fmt::format(R"({}"{}":{{"name":"P{}","game":{},"type":1,"group_members":[]}})", comma, i + 1,
                             i + 1, ap::json::to_string(ap::json::Value(game.name)));
    names += comma + ap::json::to_string(ap::json::Value(game.name));
  }
  std::string missing;
  // Every location of the first game is listed as missing and none as checked, since slot 1 plays
  // that game. The comma depends on whether text is already there, not on an index.
  for (const auto& [name, id] : games()[0].location_name_to_id)
    missing += (missing.empty() ? "" : ",") + std::to_string(id);
  const std::string room_info = fmt::format(
      R"([{{"cmd":"RoomInfo","version":[0,6,6,"Version"],"generator_version":[0,6,6,"Version"],"tags":[],
      "password":false,"permissions":[0,0,0],"hint_cost":10,"location_check_points":1,"games":[{}],
      "datapackage_checksums":{{}},"seed_name":"bench","time":0}}])",
      names);
  // In a format string a doubled brace is one literal brace, so the three braces around the
  // slot_info placeholder print one brace, the entries and the closing brace: the entries built
  // above carry no braces around the whole.
  const std::string connected = fmt::format(
      R"([{{"cmd":"Connected","team":0,"slot":1,"players":[{}],"missing_locations":[{}],"checked_locations":[],
      "slot_data":null,"slot_info":{{{}}},"hint_points":0}}])",
      players, missing, slot_info);
  auto info = ap::protocol::read_server_messages(room_info);
  auto slot = ap::protocol::read_server_messages(connected);
  if (!info || !slot) throw std::runtime_error("handshake records do not read");
  // The socket is default-constructed and never connected: the client is built from the two
  // handshake records and the packages alone, so no server is needed.
  auto client =
      ap::build_connected_client(ap::Socket(), std::get<ap::protocol::RoomInfo>(std::move(info->front())),
                                 packages(), std::get<ap::protocol::Connected>(std::move(slot->front())), {});
  if (!client) throw std::runtime_error(client.error().message());
  // The client sits inside the result object, which a plain return would not move from, so it is
  // moved out explicitly.
  return std::move(*client);
}

// The whole history at once: items of the own game found at locations of every other game.
const std::string& items_frame() {
  static const std::string text = [] {
    // A fixed seed makes each run of one build measure the same items. The calls to random() in
    // the argument list below run in an order that the language leaves to the compiler, so another
    // compiler may produce other items.
    std::mt19937_64 random(0x17E5);
    const auto& own = games()[0].item_name_to_id;
    std::string items;
    for (std::size_t i = 0; i < item_count; ++i) {
      // The location is drawn from the game that the finder plays, so its id belongs to that
      // player's game: index 4 takes a location of games()[4] and writes player 5, the slot that
      // room() gives to that game.
      const std::size_t finder = random() % games().size();
      const auto& locations = games()[finder].location_name_to_id;
      items += fmt::format(R"({}{{"item":{},"location":{},"player":{},"flags":{}}})", i == 0 ? "" : ",",
                           own[random() % own.size()].second, locations[random() % locations.size()].second,
                           finder + 1, random() % 8);
    }
    return fmt::format(R"([{{"cmd":"ReceivedItems","index":0,"items":[{}]}}])", items);
  }();
  return text;
}

void BM_GameTables(benchmark::State& state) {
  const ap::DataPackages source = packages();
  std::size_t names = 0;
  for (const auto& [name, data] : source)
    names += data.item_name_to_id.size() + data.location_name_to_id.size();
  for (auto _ : state) {
    state.PauseTiming();
    // The call below consumes its argument, so each iteration needs a fresh copy. It is made while
    // the clock is stopped, as copying over 150,000 names would otherwise count as building.
    ap::DataPackages copy = source;
    ap::GameMap tables;
    state.ResumeTiming();
    ap::extend_game_lookups(tables, std::move(copy));
    benchmark::DoNotOptimize(tables);
    state.PauseTiming();
    // Freeing the tables is not part of building them.
    tables = {};
    state.ResumeTiming();
  }
  state.counters["games"] = static_cast<double>(source.size());
  state.counters["names"] = static_cast<double>(names);
  // A rate counter is divided by the measured time, so it has to hold the names of all iterations
  // together: 150,000 names in 10 iterations taking 2 seconds give 750,000 per second.
  state.counters["names_per_s"] = benchmark::Counter(
      static_cast<double>(names) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DataPackageFrameRead(benchmark::State& state) {
  dovemark::bench::measure_reads(state, package_frame(), ap::protocol::read_server_messages);
}

void BM_DataPackageFrameBoostJsonParse(benchmark::State& state) {
  dovemark::bench::measure_reads(state, package_frame(), dovemark::bench::boost_parse);
}

void BM_ResolveReceivedItems(benchmark::State& state) {
  // One client serves all iterations, so from the second one on the history is already full when
  // the frame arrives.
  ap::Client client = room();
  auto messages = ap::protocol::read_server_messages(items_frame());
  if (!messages) {
    state.SkipWithError(messages.error().message().c_str());
    return;
  }
  // Kept as the untouched master. Handling a message moves from it, so each iteration passes a
  // copy made outside the timing.
  const ap::protocol::ServerMessage message = std::move(messages->front());
  for (auto _ : state) {
    state.PauseTiming();
    ap::protocol::ServerMessage copy = message;
    state.ResumeTiming();
    auto event = ap::handle_server_message(client, std::move(copy));
    // The size must equal item_count after every iteration, so a frame with index 0 has to replace
    // the history. If it appended, the second iteration would find 20,000 items and the benchmark
    // would stop here.
    if (!event || event->kind() != ap::Event::Kind::ReceivedItems ||
        client.received_items().size() != item_count) {
      state.SkipWithError("the items did not resolve");
      return;
    }
    benchmark::DoNotOptimize(event);
  }
  state.counters["items"] = static_cast<double>(item_count);
  state.counters["items_per_s"] = benchmark::Counter(
      static_cast<double>(item_count) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// BM_ResolveReceivedItems starts from a message that has already been read; this measures the
// reading that comes before it, on the same frame.
void BM_ReceivedItemsFrameRead(benchmark::State& state) {
  dovemark::bench::measure_reads(state, items_frame(), ap::protocol::read_server_messages);
}

void BM_ReceivedItemsFrameBoostJsonParse(benchmark::State& state) {
  dovemark::bench::measure_reads(state, items_frame(), dovemark::bench::boost_parse);
}

BENCHMARK(BM_GameTables)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataPackageFrameRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataPackageFrameBoostJsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResolveReceivedItems)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReceivedItemsFrameRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReceivedItemsFrameBoostJsonParse)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
