// Connecting on loopback to a room whose data package is over 5 MB: a cold connect (empty cache:
// the package is asked for, received, parsed and stored) and a warm one (everything from the cache),
// each to a connected Client, beside boost::json::parse of the package's bytes alone.

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "archipelago/client/connection.hpp"
#include "archipelago/connection/socket.hpp"
#include "archipelago/logging.hpp"
#include "dovemark/testing/datapackage_fixture.hpp"
#include "dovemark/testing/log_capture.hpp"
#include "dovemark/testing/room.hpp"
#include "generated_room.hpp"
#include "read_throughput.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace archipelago;

// What the benchmarks share, built once by setup(). The room is held by pointer because it can
// only be made after its games have been generated; until then the pointer is null.
struct Setup {
  std::unique_ptr<dovemark::testing::Room> room;
  std::string own_game;
  // The text of the room's "DataPackage" frame for every game.
  std::string package_frame;
  fs::path scratch;
};

// The room's package frame as the client's socket receives it, taken from the socket's log line.
std::string fetch_package_frame(const dovemark::testing::Room& room) {
  // The capture has to exist before the socket receives anything, because the frame is taken from
  // the logged lines and not from what socket_recv returns.
  dovemark::testing::LogCapture log;
  asio::io_context io;
  std::string frame;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto socket = co_await socket_connect(room.url());
        if (!socket) co_return;
        co_await socket_recv(*socket);  // RoomInfo
        (void)socket_send(*socket, protocol::GetDataPackage{std::nullopt});
        // The result is dropped: receiving the reply is what puts it in the log.
        co_await socket_recv(*socket);
      },
      asio::detached);
  // Returns once the coroutine has finished, so the locals that it captures by reference outlive
  // it. If the connect fails, no line matches below and the frame stays empty.
  io.run();
  for (const auto& line : log.starting_with("--> ")) {
    // The four characters cut off are the "--> " prefix, which leaves the bare JSON text.
    if (line.find(R"("DataPackage")") != std::string::npos) frame = line.substr(4);
  }
  return frame;
}

Setup& setup() {
  static Setup s = [] {
    Setup made;
    auto games = dovemark::testing::generate_games();
    // The name is copied before the next line moves the games into the room.
    made.own_game = games[0].name;
    made.room = std::make_unique<dovemark::testing::Room>(dovemark::bench::generated_room(std::move(games)));
    // This needs the room to be running, and its own "GetDataPackage" may stay among the room's
    // messages, so callers of package_requests() compare two counts instead of using one as it
    // stands.
    made.package_frame = fetch_package_frame(*made.room);
    std::random_device random;
    made.scratch = fs::temp_directory_path() / ("dovemark-connect-bench-" + std::to_string(random()));
    fs::create_directories(made.scratch);
    return made;
  }();
  return s;
}

// One connect to a connected Client, updated as fast as the context allows.
bool connect_once(asio::io_context& io, const fs::path& cache) {
  ConnectionOptions options;
  options.cache_dir = cache;
  options.receive_items = true;
  options.receive_starting_inventory = true;
  Connection connection =
      begin_connect(io, setup().room->url(), "Moss", setup().own_game, std::move(options));
  while (connection.kind() == Connection::Kind::Connecting) update_connection(connection);
  return connection.kind() == Connection::Kind::Connected;
}

std::size_t package_requests() {
  std::size_t n = 0;
  // The comparison adds 1 for a match and 0 otherwise. The total covers the room's whole life, not
  // one benchmark.
  for (const auto& m : setup().room->messages()) n += m.cmd == "GetDataPackage";
  return n;
}

void report(benchmark::State& state, std::size_t requests_before) {
  const std::size_t asked = package_requests() - requests_before;
  // Derived from the number of requests, not from bytes seen on the wire: 5 requests in 5
  // iterations give the size of one frame, and none give 0.
  state.counters["package_bytes_per_connect"] = static_cast<double>(asked) *
                                                static_cast<double>(setup().package_frame.size()) /
                                                static_cast<double>(state.iterations());
  state.counters["package_MB"] = static_cast<double>(setup().package_frame.size()) / 1e6;
}

void BM_ConnectCold(benchmark::State& state) {
  asio::io_context io;
  // This call also builds the shared setup if nothing has yet, which keeps that work out of the
  // timed loop.
  const std::size_t before = package_requests();
  std::size_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new directory name each round gives every connect an empty cache. It is deleted after the
    // connect with the clock stopped.
    const fs::path cache = setup().scratch / ("cold-" + std::to_string(round++));
    state.ResumeTiming();
    if (!connect_once(io, cache)) {
      state.SkipWithError("the cold connect failed");
      return;
    }
    state.PauseTiming();
    fs::remove_all(cache);
    state.ResumeTiming();
  }
  report(state, before);
}
BENCHMARK(BM_ConnectCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ConnectWarm(benchmark::State& state) {
  asio::io_context io;
  const fs::path cache = setup().scratch / "warm";
  // An untimed connect fills the cache that the timed ones then read.
  if (!connect_once(io, cache)) {
    state.SkipWithError("filling the cache failed");
    return;
  }
  // Counted after the fill, so the request made by that first connect is not charged to the warm
  // ones.
  const std::size_t before = package_requests();
  for (auto _ : state) {
    if (!connect_once(io, cache)) {
      state.SkipWithError("the warm connect failed");
      return;
    }
  }
  report(state, before);
}
BENCHMARK(BM_ConnectWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_BoostJsonParsePackage(benchmark::State& state) {
  dovemark::bench::measure_reads(state, setup().package_frame, dovemark::bench::boost_parse);
}
BENCHMARK(BM_BoostJsonParsePackage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  logging::silence_default_logger();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // With an error code passed in, a failed deletion does not throw, and the program still returns
  // 0.
  std::error_code ignored;
  fs::remove_all(setup().scratch, ignored);
  return 0;
}
