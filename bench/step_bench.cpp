// The steady worker step of a connected, paired session whose history is complete: the edition step
// (the session step with its connection update, tick and progress report, and the status record),
// the publish and the reader's take, as the worker loop and the main thread do them, without the 50 ms
// sleep. The room is the test room on loopback; the game is a canned reply on the native bridge.
// CPU per step and the bridge's bytes per step (and per second at the worker's pace) with 100, 10 k and
// 100 k history items, and with 60, 3 k and 20 k unchecked locations of the own game. Beside each, its
// anchor: the same step in a session with the smallest history and location list.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "archipelago/json/writer.hpp"
#include "archipelago/logging.hpp"
#include "dovemark/core/worker.hpp"
#include "dovemark/mossling/edition_step.hpp"
#include "dovemark/testing/game_standin.hpp"
#include "dovemark/testing/room.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = archipelago::json;
namespace mossling = dovemark::mossling;
namespace core = dovemark::core;
namespace testing = dovemark::testing;

// The game: the same successful reply to every request.
class CannedGame final : public mossling::ByteSource {
 public:
  explicit CannedGame(std::string line) : line_(std::move(line)) {}
  std::expected<std::size_t, std::string> read_some(std::span<char> buffer) override {
    const std::size_t n = std::min(buffer.size(), line_.size() - at_);
    std::copy_n(line_.data() + at_, n, buffer.data());
    at_ = (at_ + n) % line_.size();
    return n;
  }

 private:
  std::string line_;
  std::size_t at_ = 0;
};

class CountingSink final : public mossling::ByteSink {
 public:
  explicit CountingSink(std::shared_ptr<std::uint64_t> bytes) : bytes_(std::move(bytes)) {}
  std::expected<void, std::string> write_all(std::string_view bytes) override {
    *bytes_ += bytes.size();
    return {};
  }
  std::expected<void, std::string> flush() override { return {}; }

 private:
  std::shared_ptr<std::uint64_t> bytes_;
};

struct Session {
  std::unique_ptr<testing::Room> room;
  std::unique_ptr<mossling::MosslingContext> context;
  std::shared_ptr<std::uint64_t> bridge_bytes = std::make_shared<std::uint64_t>(0);
};

// A room whose own slot has `items` history entries (found by the other slot) and `locations`
// unchecked locations; a session stepped until it is connected, paired and its history complete.
std::unique_ptr<Session> connected_session(std::int64_t items, std::int64_t locations) {
  auto made = std::make_unique<Session>();
  const json::Value manifest(json::Object{{"slot", json::Value("Moss")}});
  testing::RoomOptions options;
  testing::RoomSlot moss;
  moss.name = "Moss";
  moss.game = "Mossling Randomizer";
  for (std::int64_t i = 0; i < items; ++i) moss.items.push_back({10 + i % 5, 1'000'000 + i, 2, 0});
  for (std::int64_t id = 1; id <= locations; ++id) moss.locations.push_back(id);
  moss.slot_data =
      json::Value(json::Object{{"manifest", manifest}, {"manifest_fingerprint", json::Value("launch-fp")}});
  testing::RoomSlot fern;
  fern.name = "Fern";
  fern.game = "Fern Game";
  options.slots = {moss, fern};
  testing::RoomGame mossling_game;
  mossling_game.name = "Mossling Randomizer";
  for (std::int64_t id = 10; id < 15; ++id)
    mossling_game.item_name_to_id.push_back({"Item " + std::to_string(id), id});
  for (std::int64_t id = 1; id <= locations; ++id)
    mossling_game.location_name_to_id.push_back({"Mossling Location Number " + std::to_string(id), id});
  testing::RoomGame fern_game;
  fern_game.name = "Fern Game";
  for (std::int64_t i = 0; i < items; ++i)
    fern_game.location_name_to_id.push_back({"Glade " + std::to_string(i), 1'000'000 + i});
  options.games = {mossling_game, fern_game};
  made->room = std::make_unique<testing::Room>(std::move(options));

  core::SessionSettings settings;
  settings.server = made->room->url();
  settings.slot = "Moss";
  settings.game = "Mossling Randomizer";
  settings.receive_items = true;
  settings.reconnect_delay = std::chrono::seconds(2);
  settings.report_interval = std::chrono::milliseconds(200);
  made->context = std::make_unique<mossling::MosslingContext>(std::move(settings));
  testing::SnapshotFields game;
  game.fingerprint = "launch-fp";
  game.ready = true;
  game.total = static_cast<std::uint32_t>(locations);
  game.received = static_cast<std::uint32_t>(items);
  const std::string reply =
      R"({"ok":true,"snapshot":)" + json::to_string(testing::snapshot_value(game)) + "}\n";
  auto& adapter = made->context->adapter;
  adapter.bridge.output = std::make_unique<CountingSink>(made->bridge_bytes);
  adapter.bridge.input = std::make_unique<mossling::BufferedReader>(std::make_unique<CannedGame>(reply));
  adapter.manifest = manifest;
  adapter.fingerprint = "launch-fp";

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    core::ClientStatus status = mossling::edition_step(*made->context);
    const archipelago::Client* client = made->context->session.client();
    if (status.ap == core::ApState::Authenticated && client &&
        client->received_items().size() == static_cast<std::size_t>(items) &&
        made->context->adapter.history_ready)
      return made;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return nullptr;
}

void BM_Step(benchmark::State& state) {
  const std::int64_t items = state.range(0);
  const std::int64_t locations = state.range(1);
  auto session = connected_session(items, locations);
  if (!session) {
    state.SkipWithError("the session did not become ready");
    return;
  }
  core::StatusSlot slot;
  std::size_t unchecked = 0;
  const std::uint64_t bytes_before = *session->bridge_bytes;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    core::ClientStatus status = mossling::edition_step(*session->context);
    unchecked = status.unchecked_locations.size();
    core::publish_status(slot, std::move(status));
    // The reader's side: the main thread takes the status and later drops it.
    benchmark::DoNotOptimize(core::take_status(slot));
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double steps = static_cast<double>(state.iterations());
  const double bytes_per_step = static_cast<double>(*session->bridge_bytes - bytes_before) / steps;
  state.counters["history_items"] = static_cast<double>(items);
  state.counters["unchecked"] = static_cast<double>(unchecked);
  state.counters["bridge_bytes_per_step"] = bytes_per_step;
  // At the worker's pace: one step, then the 50 ms sleep.
  state.counters["bridge_bytes_per_s"] = bytes_per_step / (elapsed / steps + 0.050);
}

// History sizes beside the smallest (the anchor), then location counts beside it.
BENCHMARK(BM_Step)
    ->ArgNames({"items", "locations"})
    ->Args({100, 60})
    ->Args({10'000, 60})
    ->Args({100'000, 60})
    ->Args({100, 3'000})
    ->Args({100, 20'000})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  archipelago::logging::silence_default_logger();
  std::random_device random;
  const fs::path cache = fs::temp_directory_path() / ("dovemark-step-bench-" + std::to_string(random()));
  fs::create_directories(cache);
  ::setenv("LOCALAPPDATA", cache.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(cache, ignored);
  return 0;
}
