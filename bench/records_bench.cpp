// Reading records: a large "DataPackage" frame into its records (names interned) and a large cache
// file into a GameData, each beside boost::json::parse of the same bytes.

#include <string>

#include <benchmark/benchmark.h>
#include "archipelago/protocol/game_data.hpp"
#include "archipelago/protocol/server_message.hpp"
#include "dovemark/testing/datapackage_fixture.hpp"
#include "read_throughput.hpp"

namespace {

using namespace archipelago;

const std::string& frame() {
  static const std::string text = dovemark::testing::datapackage_frame();
  return text;
}

// One cache file holding every game of the frame's package together, so that it is as large.
const std::string& cache_file() {
  static const std::string text = [] {
    protocol::GameData all;
    for (const auto& game : dovemark::testing::generate_games()) {
      for (const auto& [name, id] : game.item_name_to_id)
        all.item_name_to_id.insert_or_assign(Name(game.name + name), id);
      for (const auto& [name, id] : game.location_name_to_id) {
        all.location_name_to_id.insert_or_assign(Name(game.name + name), id);
      }
      all.checksum = game.checksum;
    }
    std::string out;
    protocol::write_game_data(all, out);
    return out;
  }();
  return text;
}

using dovemark::bench::boost_parse;
using dovemark::bench::measure_reads;

void BM_DataPackageFrameRecords(benchmark::State& state) {
  measure_reads(state, frame(), protocol::read_server_messages);
}

// The same with every name already interned, as when the client still holds the games' tables: the
// interner then only finds the names and never frees them.
void BM_DataPackageFrameRecordsNamesHeld(benchmark::State& state) {
  static const auto held = protocol::read_server_messages(frame());
  measure_reads(state, frame(), protocol::read_server_messages);
  benchmark::DoNotOptimize(held);
}

void BM_DataPackageFrameBoostJson(benchmark::State& state) {
  measure_reads(state, frame(), boost_parse);
}

void BM_CacheFileGameData(benchmark::State& state) {
  measure_reads(state, cache_file(), protocol::read_game_data);
}

void BM_CacheFileBoostJson(benchmark::State& state) {
  measure_reads(state, cache_file(), boost_parse);
}

BENCHMARK(BM_DataPackageFrameRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataPackageFrameRecordsNamesHeld)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataPackageFrameBoostJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheFileGameData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheFileBoostJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
