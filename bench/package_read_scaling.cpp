// Reading data packages of 1, 8, 32 and 128 games beside boost::json::parse of the same bytes: the
// "DataPackage" frame into its records, the frame into the Game tables, and the games' cache files
// into GameData records. Each reading runs in a fresh process of its own (the program starts itself
// once per case), so that its first read meets an interner that holds none of the names; it reports
// that first read, the best of the reads after it, the peak resident size the first read added, and
// what stays resident once the readings are dropped, before and after malloc_trim.
// Linux only (it reads /proc).
//
//   package_read_scaling              every case, as a table
//   package_read_scaling CASE GAMES   one case in this process (CASE: frame-records, frame-tables,
//                                     cache-records, boost-frame, boost-cache)

#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <boost/json/parse.hpp>

#include "archipelago/client/game.hpp"
#include "archipelago/protocol/game_data.hpp"
#include "archipelago/protocol/server_message.hpp"
#include "dovemark/testing/datapackage_fixture.hpp"
#include "proc_status.hpp"

extern char** environ;

namespace {

using namespace archipelago;
using Clock = std::chrono::steady_clock;

constexpr int repeats = 7;
// Each anchor before the readings measured beside it.
const std::vector<std::string> cases = {"boost-frame", "frame-records", "frame-tables", "boost-cache",
                                        "cache-records"};

// One case in this process: "first_ms best_ms peak_kb bytes names".
int run_case(const std::string& which, std::size_t game_count) {
  const auto games = dovemark::testing::generate_games({.games = game_count});
  std::size_t names = 0;
  for (const auto& game : games) names += game.item_name_to_id.size() + game.location_name_to_id.size();
  const bool cache = which.starts_with("cache") || which == "boost-cache";
  std::vector<std::string> inputs;
  if (cache) {
    // The cache files as the client writes them, from records of names this process has not made.
    for (const auto& game : games) {
      std::string text = "{\"item_name_to_id\":{";
      const auto table = [&](const auto& entries) {
        bool first = true;
        for (const auto& [name, id] : entries) {
          if (!first) text += ',';
          first = false;
          text += '"' + name + "\":" + std::to_string(id);
        }
      };
      table(game.item_name_to_id);
      text += "},\"location_name_to_id\":{";
      table(game.location_name_to_id);
      text += "},\"checksum\":\"" + game.checksum + "\"}";
      inputs.push_back(std::move(text));
    }
  } else {
    inputs.push_back(dovemark::testing::datapackage_frame(games));
  }
  std::size_t bytes = 0;
  for (const auto& input : inputs) bytes += input.size();

  // Each reading's result is handed out in `result` and dropped after the clock has stopped: dropping
  // is not reading (it frees the names that nothing else holds).
  std::shared_ptr<void> result;
  const auto keep = [&result](auto&& value) {
    result = std::make_shared<std::remove_cvref_t<decltype(value)>>(std::move(value));
  };
  const auto read_once = [&]() -> bool {
    if (which == "frame-records") {
      auto messages = protocol::read_server_messages(inputs[0]);
      const bool ok = messages.has_value();
      keep(std::move(messages));
      return ok;
    }
    if (which == "frame-tables") {
      auto messages = protocol::read_server_messages(inputs[0]);
      if (!messages) return false;
      GameMap tables;
      for (protocol::ServerMessage& message : *messages) {
        if (auto* package = std::get_if<protocol::DataPackage>(&message))
          extend_game_lookups(tables, std::move(package->data.games));
      }
      const bool ok = tables.size() == game_count;
      keep(std::move(tables));
      return ok;
    }
    if (which == "cache-records") {
      // The name table sized once for every file, as the cache loader does.
      expect_names(bytes / protocol::package_bytes_per_name);
      std::vector<protocol::GameData> records;
      for (const auto& input : inputs) {
        auto record = protocol::read_game_data(input);
        if (!record) return false;
        records.push_back(std::move(*record));
      }
      keep(std::move(records));
      return true;
    }
    // The values are kept until all are read, as the records are.
    std::vector<boost::json::value> values;
    for (const auto& input : inputs) {
      boost::json::error_code ec;
      values.push_back(boost::json::parse(input, ec));
      if (ec) return false;
    }
    keep(std::move(values));
    return true;
  };

  malloc_trim(0);
  const long rss_before = status_kb("VmRSS");
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak resident size starts again from here
  auto start = Clock::now();
  if (!read_once()) {
    std::fprintf(stderr, "%s failed\n", which.c_str());
    return 1;
  }
  const double first = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const long peak = status_kb("VmHWM") - rss_before;
  result.reset();
  double best = first;
  for (int i = 0; i < repeats; ++i) {
    start = Clock::now();
    read_once();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    result.reset();
  }
  // What the process keeps resident once the readings are dropped, as the allocator leaves it and
  // after handing its free pages back.
  const long kept = status_kb("VmRSS") - rss_before;
  malloc_trim(0);
  const long trimmed = status_kb("VmRSS") - rss_before;
  std::printf("%.3f %.3f %ld %zu %zu %ld %ld\n", first, best, peak, bytes, names, kept, trimmed);
  return 0;
}

struct Figures {
  double first = 0, best = 0;
  long peak_kb = 0;
  std::size_t bytes = 0, names = 0;
  long kept_kb = 0, trimmed_kb = 0;
};

Figures run_child(const std::string& which, std::size_t games) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  const std::string count = std::to_string(games);
  std::string self = "/proc/self/exe";
  char* argv[] = {self.data(), const_cast<char*>(which.c_str()), const_cast<char*>(count.c_str()), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  Figures f;
  if (std::sscanf(out.c_str(), "%lf %lf %ld %zu %zu %ld %ld", &f.first, &f.best, &f.peak_kb, &f.bytes,
                  &f.names, &f.kept_kb, &f.trimmed_kb) != 7)
    std::exit(1);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3) return run_case(argv[1], static_cast<std::size_t>(std::stoul(argv[2])));
  std::printf("%-14s %5s %8s %9s %9s %8s %9s %8s %8s\n", "case", "games", "MB", "first ms", "best ms",
              "ns/name", "peak MB", "x boost", "x boost");
  std::printf("%-14s %5s %8s %9s %9s %8s %9s %8s %8s\n", "", "", "", "", "", "(first)", "", "(first)",
              "(best)");
  std::map<std::pair<std::string, std::size_t>, Figures> all;
  for (std::size_t games : {1, 8, 32, 128}) {
    for (const std::string& which : cases) {
      const Figures f = run_child(which, games);
      all[{which, games}] = f;
      const std::string anchor =
          which.starts_with("cache") || which == "boost-cache" ? "boost-cache" : "boost-frame";
      const Figures& a = all[{anchor, games}];
      const bool has_anchor = a.first > 0;
      // Speed beside boost::json::parse: its time over ours (1.0 is as fast, 0.5 half as fast).
      std::printf("%-14s %5zu %8.2f %9.2f %9.2f %8.1f %9.1f %8s %8s\n", which.c_str(), games, f.bytes / 1e6,
                  f.first, f.best, f.first * 1e6 / static_cast<double>(f.names), f.peak_kb / 1024.0,
                  has_anchor ? std::to_string(a.first / f.first).substr(0, 4).c_str() : "-",
                  has_anchor ? std::to_string(a.best / f.best).substr(0, 4).c_str() : "-");
    }
  }
  std::printf("\nfirst-read time per name, 128 games over 32 games:\n");
  for (const std::string& which : cases) {
    const Figures& a = all[{which, 32}];
    const Figures& b = all[{which, 128}];
    std::printf("  %-14s %.2f\n", which.c_str(),
                (b.first / static_cast<double>(b.names)) / (a.first / static_cast<double>(a.names)));
  }
  std::printf("peak resident size of the first read beside boost::json::parse's:\n");
  for (std::size_t games : {1, 8, 32, 128}) {
    const auto ratio = [&](const char* which, const char* anchor) {
      return static_cast<double>(all[{which, games}].peak_kb) /
             static_cast<double>(all[{anchor, games}].peak_kb);
    };
    std::printf("  %3zu games: frame-records %.2f, frame-tables %.2f, cache-records %.2f\n", games,
                ratio("frame-records", "boost-frame"), ratio("frame-tables", "boost-frame"),
                ratio("cache-records", "boost-cache"));
  }
  std::printf("resident after the readings are dropped, as left and after malloc_trim (MB):\n");
  for (std::size_t games : {32, 128}) {
    for (const std::string& which : cases) {
      const Figures& f = all[{which, games}];
      std::printf("  %3zu games %-14s %7.1f %7.1f\n", games, which.c_str(), f.kept_kb / 1024.0,
                  f.trimmed_kb / 1024.0);
    }
  }
  return 0;
}
