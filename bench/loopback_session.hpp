#pragma once
// What the loopback session benchmarks share: the room they run (Moss plays Mossling with a history
// found by Fern, another world) and the figures they read of the running program from Linux's /proc.

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "archipelago/json/value.hpp"
#include "dovemark/testing/game_standin.hpp"
#include "dovemark/testing/moss_fern_room.hpp"
#include "dovemark/testing/mossling_game.hpp"
#include "dovemark/testing/room.hpp"

namespace dovemark::bench {

// Moss (slot 1, "Mossling Randomizer") with `items` history entries found by Fern (slot 2) and
// `locations` locations numbered from 1; Fern's world has locations 100 to 149. Moss's slot data
// repeats `manifest` with the fingerprint "launch-fp".
inline testing::RoomOptions loopback_room(std::int64_t items, std::int64_t locations,
                                          const archipelago::json::Value& manifest) {
  testing::MossFernRoom room;
  for (std::int64_t i = 0; i < items; ++i) room.moss_items.push_back({10 + i % 5, 100 + i % 50, 2, 0});
  for (std::int64_t id = 10; id < 15; ++id) room.mossling_items.push_back({"Item " + std::to_string(id), id});
  for (std::int64_t id = 1; id <= locations; ++id)
    room.mossling_locations.push_back({"Location " + std::to_string(id), id});
  room.manifest = manifest;
  for (std::int64_t id = 100; id < 150; ++id) room.fern_locations.push_back(id);
  return testing::moss_fern_room_options(room);
}

// The program run headless for `seconds` between the room and the game, launched for Moss.
inline testing::GameRunOptions loopback_run(const char* program, testing::MosslingGame& game,
                                            const testing::Room& room,
                                            const archipelago::json::Value& manifest,
                                            std::shared_ptr<testing::GameControl> control, int seconds) {
  testing::GameRunOptions options;
  options.program = program;
  options.args = {"--headless-seconds", std::to_string(seconds)};
  options.launch = game.launch_line(room.url(), "Moss", manifest, "launch-fp");
  options.script = game.script();
  options.control = std::move(control);
  options.timeout = std::chrono::seconds(seconds + 60);
  return options;
}

// utime + stime of a /proc stat file (a process's or one of its threads'), in clock ticks; -1 when
// it cannot be read.
inline long cpu_ticks(const std::filesystem::path& stat) {
  std::ifstream in(stat);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

inline long process_ticks(int pid) {
  return cpu_ticks("/proc/" + std::to_string(pid) + "/stat");
}

// Each thread's CPU ticks by thread id.
inline std::map<int, long> thread_ticks(int pid) {
  std::map<int, long> ticks;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
    ticks[std::stoi(task.path().filename().string())] = cpu_ticks(task.path() / "stat");
  return ticks;
}

// The resident size in KiB (VmRSS), or -1.
inline long resident_kib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

inline double clock_ticks_per_second() {
  return static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace dovemark::bench
