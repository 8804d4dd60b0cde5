// One loopback session of the real program: a room on 127.0.0.1, the Mossling game model at the other
// end of the native bridge, and dovemark-mossling headless between them. Measures the time from the
// launch to the first "tick" whose history is complete, then the CPU use of each of the program's
// threads while the session is idle and connected (nothing arrives, the game reports nothing new).
// Linux only (it reads /proc).
//
// Usage: session_loopback PROGRAM [IDLE_SECONDS]

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: session_loopback PROGRAM [IDLE_SECONDS]\n");
    return 2;
  }
  const int idle_seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  const auto folder =
      std::filesystem::temp_directory_path() / ("dovemark-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // A fresh data-package cache: the first connection downloads the packages, as on a first launch.
  ::setenv("LOCALAPPDATA", folder.c_str(), 1);

  const json::Value manifest(json::Object{{"slot", json::Value("Moss")}});
  testing::Room room(bench::loopback_room(50, 60, manifest));

  testing::MosslingGame game;
  std::mutex mutex;
  std::optional<Clock::time_point> first_ready;
  game.on_request([&](const testing::GameRequest& request, const testing::MosslingGameView& view) {
    std::lock_guard lock(mutex);
    if (!first_ready && request.cmd == "tick" && view.ready) first_ready = Clock::now();
  });

  auto control = std::make_shared<testing::GameControl>();
  const testing::GameRunOptions run_options =
      bench::loopback_run(argv[1], game, room, manifest, control, idle_seconds + 60);
  testing::GameRun result;
  const auto launched = Clock::now();
  std::thread run([&] { result = testing::run_game(run_options); });

  if (!game.wait_until([](const auto& v) { return v.ready && v.items.size() == 50; },
                       std::chrono::seconds(30))) {
    std::fprintf(stderr, "the session did not become ready\n");
    control->signal(SIGKILL);
    run.join();
    return 1;
  }
  {
    std::lock_guard lock(mutex);
    std::printf("launch to first complete tick: %.1f ms\n",
                std::chrono::duration<double, std::milli>(*first_ready - launched).count());
  }

  // Idle and connected: let the start-up settle, then count.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const int pid = control->pid();
  const auto before = bench::thread_ticks(pid);
  const std::size_t requests_before = game.view().requests.size();
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  const auto after = bench::thread_ticks(pid);
  const std::size_t steps = game.view().requests.size() - requests_before;
  const double hz = bench::clock_ticks_per_second();
  long total = 0;
  std::printf("idle and connected for %d s (%zu bridge exchanges, %.1f per second):\n", idle_seconds, steps,
              static_cast<double>(steps) / idle_seconds);
  for (const auto& [tid, ticks] : after) {
    const auto it = before.find(tid);
    const long used = ticks - (it == before.end() ? 0 : it->second);
    total += used;
    std::printf("  thread %d%s: %.2f%% of one core\n", tid, tid == pid ? " (main)" : "",
                100.0 * used / hz / idle_seconds);
  }
  std::printf("  whole process: %.2f%% of one core\n", 100.0 * total / hz / idle_seconds);

  control->signal(SIGTERM);
  run.join();
  std::filesystem::remove_all(folder);
  return result.exit_status == 0 ? 0 : 1;
}
