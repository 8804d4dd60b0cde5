// A connect as the worker makes it: the connection updated once per step with the worker's 50 ms
// sleep between steps, to the test room on loopback with 1, 8, 32 and 128 games (every game with a
// generated data package), warm (every package from the cache) and cold (empty cache: every package
// asked for, received and stored). Counts the steps and the time to a connected Client. Beside each,
// its anchor: the same connect updated as fast as the context allows (the work alone, no sleeps).
// Cold connects also run to a room that does not compress: its package arrives as fast as loopback
// carries it, not at the room's compression speed, so that their steps are the client's own (up to
// 32 games: the room sends a package in one frame, and 128 games' uncompressed is over the client's
// largest frame).

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include "archipelago/client/connection.hpp"
#include "archipelago/logging.hpp"
#include "dovemark/testing/datapackage_fixture.hpp"
#include "dovemark/testing/room.hpp"
#include "generated_room.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace archipelago;

constexpr auto step_sleep = std::chrono::milliseconds(50);

fs::path scratch_root() {
  static const fs::path root = [] {
    std::random_device random;
    fs::path made = fs::temp_directory_path() / ("dovemark-connect-steps-" + std::to_string(random()));
    fs::create_directories(made);
    return made;
  }();
  return root;
}

struct Rig {
  std::unique_ptr<dovemark::testing::Room> room;
  std::string own_game;
};

Rig make_rig(std::size_t games, bool deflate) {
  Rig rig;
  auto generated = dovemark::testing::generate_games({.games = games});
  rig.own_game = generated[0].name;
  auto options = dovemark::bench::generated_room(std::move(generated));
  options.deflate = deflate;
  rig.room = std::make_unique<dovemark::testing::Room>(std::move(options));
  return rig;
}

// One connect to a connected Client; returns the number of updates it took, 0 on failure.
std::size_t connect_once(asio::io_context& io, const Rig& rig, const fs::path& cache, bool stepped) {
  ConnectionOptions options;
  options.cache_dir = cache;
  options.receive_items = true;
  options.receive_starting_inventory = true;
  Connection connection = begin_connect(io, rig.room->url(), "Moss", rig.own_game, std::move(options));
  std::size_t steps = 0;
  while (connection.kind() == Connection::Kind::Connecting) {
    update_connection(connection);
    ++steps;
    if (stepped && connection.kind() == Connection::Kind::Connecting) std::this_thread::sleep_for(step_sleep);
  }
  return connection.kind() == Connection::Kind::Connected ? steps : 0;
}

void run(benchmark::State& state, bool warm, bool stepped, bool deflate = true) {
  const auto games = static_cast<std::size_t>(state.range(0));
  const Rig rig = make_rig(games, deflate);
  asio::io_context io;
  const fs::path warm_cache = scratch_root() / ("warm-" + std::to_string(games));
  if (warm && connect_once(io, rig, warm_cache, false) == 0) {
    state.SkipWithError("filling the cache failed");
    return;
  }
  std::size_t steps = 0;
  std::size_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path cache = warm ? warm_cache : scratch_root() / ("cold-" + std::to_string(round++));
    state.ResumeTiming();
    const std::size_t taken = connect_once(io, rig, cache, stepped);
    if (taken == 0) {
      state.SkipWithError("the connect failed");
      return;
    }
    steps += taken;
    if (!warm) {
      state.PauseTiming();
      fs::remove_all(cache);
      state.ResumeTiming();
    }
  }
  fs::remove_all(warm_cache);
  state.counters["games"] = static_cast<double>(games);
  state.counters["steps"] = static_cast<double>(steps) / static_cast<double>(state.iterations());
}

void BM_ConnectWarmStepped(benchmark::State& state) {
  run(state, true, true);
}
void BM_ConnectWarmWork(benchmark::State& state) {
  run(state, true, false);
}
void BM_ConnectColdStepped(benchmark::State& state) {
  run(state, false, true);
}
void BM_ConnectColdWork(benchmark::State& state) {
  run(state, false, false);
}
void BM_ConnectColdUncompressedStepped(benchmark::State& state) {
  run(state, false, true, false);
}
void BM_ConnectColdUncompressedWork(benchmark::State& state) {
  run(state, false, false, false);
}

void up_to_32_games(benchmark::internal::Benchmark* bench) {
  bench->ArgName("games")->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();
}
void games_arguments(benchmark::internal::Benchmark* bench) {
  up_to_32_games(bench);
  bench->Arg(128);
}

BENCHMARK(BM_ConnectWarmStepped)->Apply(games_arguments)->Iterations(5);
BENCHMARK(BM_ConnectWarmWork)->Apply(games_arguments)->Iterations(5);
BENCHMARK(BM_ConnectColdStepped)->Apply(games_arguments)->Iterations(3);
BENCHMARK(BM_ConnectColdWork)->Apply(games_arguments)->Iterations(3);
BENCHMARK(BM_ConnectColdUncompressedStepped)->Apply(up_to_32_games)->Iterations(3);
BENCHMARK(BM_ConnectColdUncompressedWork)->Apply(up_to_32_games)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  logging::silence_default_logger();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(scratch_root(), ignored);
  return 0;
}
