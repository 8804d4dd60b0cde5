// Reading a data package, on the generated package of the default shape and on a larger one of 32
// games and 153,600 names, each beside boost::json::parse of the same bytes: the "DataPackage" frame
// into its records, the cache file into a GameData, and the frame into the Game tables.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include "archipelago/client/game.hpp"
#include "archipelago/protocol/game_data.hpp"
#include "archipelago/protocol/server_message.hpp"
#include "dovemark/testing/datapackage_fixture.hpp"
#include "read_throughput.hpp"

namespace {

using namespace archipelago;
using dovemark::testing::DataPackageShape;
using dovemark::testing::GeneratedGame;

// The packages, by the benchmark's argument: 0 the default shape (32 games, 134,400 names), 1 the
// large one.
const std::vector<GeneratedGame>& games(std::int64_t package) {
  static const std::vector<GeneratedGame> shapes[] = {
      dovemark::testing::generate_games(),
      dovemark::testing::generate_games({.games = 32, .items_per_game = 1800, .locations_per_game = 3000}),
  };
  return shapes[package];
}

const std::string& frame(std::int64_t package) {
  static const std::string texts[] = {dovemark::testing::datapackage_frame(games(0)),
                                      dovemark::testing::datapackage_frame(games(1))};
  return texts[package];
}

// One cache file holding every game of the package together, so that it is as large.
std::string make_cache_file(const std::vector<GeneratedGame>& games) {
  protocol::GameData all;
  for (const auto& game : games) {
    for (const auto& [name, id] : game.item_name_to_id)
      all.item_name_to_id.insert_or_assign(Name(game.name + name), id);
    for (const auto& [name, id] : game.location_name_to_id)
      all.location_name_to_id.insert_or_assign(Name(game.name + name), id);
    all.checksum = game.checksum;
  }
  std::string out;
  protocol::write_game_data(all, out);
  return out;
}

const std::string& cache_file(std::int64_t package) {
  static const std::string texts[] = {make_cache_file(games(0)), make_cache_file(games(1))};
  return texts[package];
}

// The frame's data packages as the client keeps them: one Game per game.
std::expected<GameMap, json::Error> read_game_tables(const std::string& text) {
  auto messages = protocol::read_server_messages(text);
  if (!messages) return std::unexpected(std::move(messages.error()));
  GameMap tables;
  for (protocol::ServerMessage& message : *messages) {
    if (auto* package = std::get_if<protocol::DataPackage>(&message))
      extend_game_lookups(tables, std::move(package->data.games));
  }
  return tables;
}

using dovemark::bench::boost_parse;
using dovemark::bench::measure_reads;

// One reading of each input, held for the life of the program, so that the names the readings
// intern stay held and every measured reading only finds them (a name is freed with its last
// holder); the interner's figures for new names are in name_bench.
void hold_names(std::int64_t package) {
  static std::vector<std::shared_ptr<void>> held;
  static std::set<std::int64_t> done;
  if (!done.insert(package).second) return;
  held.push_back(std::make_shared<GameMap>(*read_game_tables(frame(package))));
  held.push_back(std::make_shared<protocol::GameData>(*protocol::read_game_data(cache_file(package))));
}

void BM_DataPackageFrameRecords(benchmark::State& state) {
  hold_names(state.range(0));
  measure_reads(state, frame(state.range(0)), protocol::read_server_messages);
}

void BM_DataPackageFrameGameTables(benchmark::State& state) {
  hold_names(state.range(0));
  measure_reads(state, frame(state.range(0)), read_game_tables);
}

void BM_DataPackageFrameBoostJson(benchmark::State& state) {
  measure_reads(state, frame(state.range(0)), boost_parse);
}

void BM_CacheFileGameData(benchmark::State& state) {
  hold_names(state.range(0));
  measure_reads(state, cache_file(state.range(0)), protocol::read_game_data);
}

void BM_CacheFileBoostJson(benchmark::State& state) {
  measure_reads(state, cache_file(state.range(0)), boost_parse);
}

BENCHMARK(BM_DataPackageFrameRecords)->ArgName("package")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataPackageFrameGameTables)->ArgName("package")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataPackageFrameBoostJson)->ArgName("package")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheFileGameData)->ArgName("package")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheFileBoostJson)->ArgName("package")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
