// Writing the status JSON (the snapshot file's form) of a busy session: a full activity log and a long
// list of unchecked locations.
#include <benchmark/benchmark.h>

#include <string>

#include "dovemark/core/activity.hpp"
#include "dovemark/core/status.hpp"

namespace {

using namespace dovemark::core;

// Builds one fixed status in memory, with no session or room behind it, so that the benchmark has
// the same input on every run.
ClientStatus busy_status() {
  ClientStatus status;
  status.revision = 123456;
  status.process = ProcessState::Attached;
  status.ap = ApState::Authenticated;
  status.delivery = DeliveryState::Ready;
  status.delivery_detail = "Production Mossling session synchronized";
  status.server = "archipelago.gg:38281";
  status.slot = "Moss";
  status.seed = "74926113408211462358";
  status.version = "Dovemark Mossling 0.1.0";
  status.goal = "In progress";
  status.locations = LocationProgress{250, 1250};
  // The 1000 entries agree with the progress numbers above: 1250 - 250 = 1000.
  for (int i = 0; i < 1000; ++i) {
    status.unchecked_locations.push_back(
        UncheckedLocation{"Mossy Hollow - Hidden Chest " + std::to_string(i), std::nullopt});
  }
  // push_activity drops an entry whose sequence is not above the newest one's, so the number must
  // rise with each call. The 500 entries, numbered 1 to 500, just fill the capacity of 500 and
  // none is pushed out.
  std::uint64_t sequence = 1;
  for (int i = 0; i < 500; ++i) {
    push_activity(status,
                  ActivityEntry{sequence++, ActivityKind::ReceivedItem,
                                "#" + std::to_string(i) + " Glimmer Seed from \"Player 7\"",
                                1766000000000 + static_cast<std::uint64_t>(i), ItemClass::Progression},
                  500);
  }
  status.save_identity = "save-0a1b2c3d";
  status.gameplay_ready = true;
  status.receive_cursor = 500;
  return status;
}

// The status is built once before the timed loop, so only the writing and the release of each text
// are measured.
void BM_WriteStatusJsonPretty(benchmark::State& state) {
  const ClientStatus status = busy_status();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = status_json_pretty(status);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  // Multiplies the last text's size by the iteration count, which counts on each pass writing the
  // same length from the const status.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["bytes_per_write"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteStatusJsonPretty)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
