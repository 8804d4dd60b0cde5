// Reading records: a large "DataPackage" frame into its records (names interned) and a large cache
// file into a GameData, each beside boost::json::parse of the same bytes.

#include <string>

#include <benchmark/benchmark.h>
#include <boost/json/parse.hpp>

#include "archipelago/protocol/game_data.hpp"
#include "archipelago/protocol/server_message.hpp"
#include "dovemark/testing/datapackage_fixture.hpp"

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

void report_bytes(benchmark::State& state, const std::string& bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
  state.counters["input_MB"] = static_cast<double>(bytes.size()) / 1e6;
}

void BM_DataPackageFrameRecords(benchmark::State& state) {
  for (auto _ : state) {
    auto messages = protocol::read_server_messages(frame());
    if (!messages) {
      state.SkipWithError(messages.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(messages);
  }
  report_bytes(state, frame());
}

// The same with every name already interned, as when the client still holds the games' tables: the
// interner then only finds the names and never frees them.
void BM_DataPackageFrameRecordsNamesHeld(benchmark::State& state) {
  static const auto held = protocol::read_server_messages(frame());
  for (auto _ : state) {
    auto messages = protocol::read_server_messages(frame());
    if (!messages) {
      state.SkipWithError(messages.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(messages);
  }
  benchmark::DoNotOptimize(held);
  report_bytes(state, frame());
}

void BM_DataPackageFrameBoostJson(benchmark::State& state) {
  for (auto _ : state) {
    boost::json::error_code ec;
    auto value = boost::json::parse(frame(), ec);
    if (ec) {
      state.SkipWithError(ec.message().c_str());
      return;
    }
    benchmark::DoNotOptimize(value);
  }
  report_bytes(state, frame());
}

void BM_CacheFileGameData(benchmark::State& state) {
  for (auto _ : state) {
    auto data = protocol::read_game_data(cache_file());
    if (!data) {
      state.SkipWithError(data.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(data);
  }
  report_bytes(state, cache_file());
}

void BM_CacheFileBoostJson(benchmark::State& state) {
  for (auto _ : state) {
    boost::json::error_code ec;
    auto value = boost::json::parse(cache_file(), ec);
    if (ec) {
      state.SkipWithError(ec.message().c_str());
      return;
    }
    benchmark::DoNotOptimize(value);
  }
  report_bytes(state, cache_file());
}

BENCHMARK(BM_DataPackageFrameRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataPackageFrameRecordsNamesHeld)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataPackageFrameBoostJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheFileGameData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheFileBoostJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
