// Parsing a large "DataPackage" frame: this project's JSON reader beside boost::json on the same bytes.

#include <string>

#include <benchmark/benchmark.h>
#include "archipelago/json/reader.hpp"
#include "dovemark/testing/datapackage_fixture.hpp"
#include "read_throughput.hpp"

namespace {

const std::string& frame() {
  static const std::string text = dovemark::testing::datapackage_frame();
  return text;
}

void BM_ArchipelagoJsonParse(benchmark::State& state) {
  dovemark::bench::measure_reads(state, frame(), archipelago::json::parse);
}

void BM_BoostJsonParse(benchmark::State& state) {
  dovemark::bench::measure_reads(state, frame(), dovemark::bench::boost_parse);
}

BENCHMARK(BM_ArchipelagoJsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoostJsonParse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
