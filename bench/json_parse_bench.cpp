// Parsing a large "DataPackage" frame: this project's JSON reader beside boost::json on the same bytes.

#include <string>

#include <benchmark/benchmark.h>
#include <boost/json/parse.hpp>

#include "archipelago/json/reader.hpp"
#include "dovemark/testing/datapackage_fixture.hpp"

namespace {

const std::string& frame() {
  static const std::string text = dovemark::testing::datapackage_frame();
  return text;
}

void report_bytes(benchmark::State& state) {
  const auto bytes = static_cast<double>(frame().size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(frame().size()));
  state.counters["MB"] =
      benchmark::Counter(bytes * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
  state.counters["frame_MB"] = bytes / 1e6;
}

void BM_ArchipelagoJsonParse(benchmark::State& state) {
  for (auto _ : state) {
    auto value = archipelago::json::parse(frame());
    if (!value) {
      state.SkipWithError(value.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(value);
  }
  report_bytes(state);
}

void BM_BoostJsonParse(benchmark::State& state) {
  for (auto _ : state) {
    boost::json::error_code ec;
    auto value = boost::json::parse(frame(), ec);
    if (ec) {
      state.SkipWithError(ec.message().c_str());
      return;
    }
    benchmark::DoNotOptimize(value);
  }
  report_bytes(state);
}

BENCHMARK(BM_ArchipelagoJsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoostJsonParse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
