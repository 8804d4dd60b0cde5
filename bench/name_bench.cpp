// Interning names: the names of a large data package, made the first time (each iteration on texts
// the interner has not seen) and found again once held.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include "archipelago/name.hpp"
#include "dovemark/testing/datapackage_fixture.hpp"

namespace {

const std::vector<std::string>& texts() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out;
    for (const auto& game : dovemark::testing::generate_games()) {
      for (const auto& [name, id] : game.item_name_to_id) out.push_back(name);
      for (const auto& [name, id] : game.location_name_to_id) out.push_back(name);
    }
    return out;
  }();
  return all;
}

void report(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * texts().size()));
}

// Every iteration makes one package's worth of new texts and holds them, as a package's tables do,
// so that the table grows by a package each time; they are freed with the benchmark.
void BM_InternNew(benchmark::State& state) {
  std::vector<std::string> fresh = texts();
  std::vector<archipelago::Name> held;
  held.reserve(fresh.size() * static_cast<std::size_t>(state.max_iterations));
  std::size_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    for (std::string& text : fresh)
      text[0] = static_cast<char>('!' + round % 90), text[1] = static_cast<char>('!' + round / 90);
    state.ResumeTiming();
    for (const std::string& text : fresh) held.emplace_back(std::string_view(text));
  }
  report(state);
}

void BM_InternHeld(benchmark::State& state) {
  std::vector<archipelago::Name> held;
  for (const std::string& text : texts()) held.emplace_back(std::string_view(text));
  for (auto _ : state) {
    for (const std::string& text : texts())
      benchmark::DoNotOptimize(archipelago::Name(std::string_view(text)));
  }
  report(state);
}

BENCHMARK(BM_InternNew)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_InternHeld)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
