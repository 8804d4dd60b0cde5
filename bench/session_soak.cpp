// A long loopback session of the real program: a room on 127.0.0.1, the Mossling game model at the
// other end of the native bridge, and dovemark-mossling headless between them, connected for the
// whole run while the room pushes one item and the game checks one location every second. Every 10 s
// it samples the program's resident size and its CPU use over those 10 s; at the end it gives the
// growth of the resident size after the first minute, and whether every item arrived once and every
// check reached the room. Linux only (it reads /proc).
//
// Usage: session_soak PROGRAM [SECONDS]   (default 600)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archipelago/json/value.hpp"
#include "dovemark/testing/game_standin.hpp"
#include "dovemark/testing/mossling_game.hpp"
#include "dovemark/testing/room.hpp"
#include "loopback_session.hpp"

namespace {

namespace json = archipelago::json;
namespace testing = dovemark::testing;
namespace bench = dovemark::bench;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t history_at_start = 50;
constexpr int sample_seconds = 10;
constexpr int settle_seconds = 60;

struct Sample {
  int second = 0;
  long resident_kib = 0;
  double cpu_percent = 0;  // of one core, over the interval before the sample
  std::size_t items = 0;   // history entries the game holds
  std::size_t checks = 0;  // locations the room holds as checked
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: session_soak PROGRAM [SECONDS]\n");
    return 2;
  }
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 600;
  if (seconds < sample_seconds) {
    std::fprintf(stderr, "SECONDS must be at least %d\n", sample_seconds);
    return 2;
  }
  const auto folder =
      std::filesystem::temp_directory_path() / ("dovemark-soak-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  ::setenv("LOCALAPPDATA", folder.c_str(), 1);

  const json::Value manifest(json::Object{{"slot", json::Value("Moss")}});
  testing::Room room(bench::loopback_room(history_at_start, seconds, manifest));
  testing::MosslingGameOptions game_options;
  game_options.total = static_cast<std::uint32_t>(seconds);
  // Thousands of exchanges: the model counts them without keeping each one.
  game_options.keep_requests = false;
  testing::MosslingGame game(game_options);

  auto control = std::make_shared<testing::GameControl>();
  const testing::GameRunOptions run_options =
      bench::loopback_run(argv[1], game, room, manifest, control, seconds + 120);
  testing::GameRun result;
  std::thread run([&] { result = testing::run_game(run_options); });

  auto stop = [&](int signal) {
    control->signal(signal);
    run.join();
    std::filesystem::remove_all(folder);
  };
  if (!game.wait_until([](const auto& v) { return v.ready && v.items.size() == history_at_start; },
                       std::chrono::seconds(30))) {
    std::fprintf(stderr, "the session did not become ready\n");
    stop(SIGKILL);
    return 1;
  }

  const int pid = control->pid();
  const double hz = bench::clock_ticks_per_second();
  std::vector<Sample> samples{{0, bench::resident_kib(pid), 0, history_at_start, 0}};
  long ticks_before = bench::process_ticks(pid);
  const long ticks_at_start = ticks_before;
  const auto start = Clock::now();
  std::printf("connected; %d s with one item and one check a second, sampled every %d s\n", seconds,
              sample_seconds);
  std::printf("%8s %12s %10s %8s %8s\n", "second", "RSS (KiB)", "CPU %", "items", "checks");
  std::printf("%8d %12ld %10s %8zu %8zu\n", 0, samples[0].resident_kib, "-", samples[0].items,
              samples[0].checks);
  for (int second = 1; second <= seconds; ++second) {
    std::this_thread::sleep_until(start + std::chrono::seconds(second));
    room.push_items("Moss", {{10 + second % 5, 100 + second % 50, 2, 0}});
    game.check({second});
    if (second % sample_seconds != 0) continue;
    const long ticks = bench::process_ticks(pid);
    const auto view = game.view();
    Sample sample{second, bench::resident_kib(pid), 100.0 * (ticks - ticks_before) / hz / sample_seconds,
                  view.items.size(), room.checked_locations("Moss").size()};
    ticks_before = ticks;
    samples.push_back(sample);
    std::printf("%8d %12ld %10.2f %8zu %8zu\n", sample.second, sample.resident_kib, sample.cpu_percent,
                sample.items, sample.checks);
    std::fflush(stdout);
  }
  const double connected_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const long ticks_used = bench::process_ticks(pid) - ticks_at_start;

  // The last item and check are on their way; they arrive within a few steps.
  const std::size_t expected_items = static_cast<std::size_t>(history_at_start + seconds);
  game.wait_until([&](const auto& v) { return v.items.size() >= expected_items; }, std::chrono::seconds(30));
  const auto view = game.view();
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (room.checked_locations("Moss").size() < static_cast<std::size_t>(seconds) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::size_t checks = room.checked_locations("Moss").size();

  // The first minute holds the start-up's allocations; a short run measures from its last sample.
  const int settled = std::min(settle_seconds, samples.back().second);
  long at_settle = samples.front().resident_kib;
  long highest_after = 0;
  for (const Sample& s : samples) {
    if (s.second <= settled) at_settle = s.resident_kib;
    if (s.second >= settled) highest_after = std::max(highest_after, s.resident_kib);
  }
  std::printf("resident size: %ld KiB at start, %ld KiB at %d s, highest after that %ld KiB, last %ld KiB\n",
              samples.front().resident_kib, at_settle, settled, highest_after, samples.back().resident_kib);
  std::printf("growth after the first minute: %ld KiB\n", highest_after - at_settle);
  std::printf("CPU over the run: %.2f%% of one core\n", 100.0 * ticks_used / hz / connected_seconds);
  std::printf("items held by the game: %zu of %zu; checks held by the room: %zu of %d; game faults: %zu\n",
              view.items.size(), expected_items, checks, seconds, view.faults.size());
  for (const std::string& fault : view.faults) std::printf("  fault: %s\n", fault.c_str());

  stop(SIGTERM);
  const bool whole = view.items.size() == expected_items && checks == static_cast<std::size_t>(seconds) &&
                     view.faults.empty();
  return result.exit_status == 0 && whole ? 0 : 1;
}
