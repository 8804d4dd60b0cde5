// A 16 MiB message arriving over loopback while the worker steps: the longest step (the worker's
// socket_receive, which runs one step of the io_context) and the time from the first byte sent to
// the message queued, with the worker's 50 ms pause between steps; beside boost::json::parse and
// this project's reader of the same bytes. Compressed (permessage-deflate, as real rooms send) and
// plain.

#include <algorithm>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "archipelago/connection/socket.hpp"
#include "archipelago/json/reader.hpp"
#include "dovemark/testing/datapackage_fixture.hpp"
#include "dovemark/testing/test_server.hpp"
#include "read_throughput.hpp"

namespace {

namespace ap = archipelago;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr auto worker_pause = std::chrono::milliseconds(50);

// A "DataPackage" of just under 16 MiB, so that it fits one frame uncompressed too.
const std::string& message() {
  static const std::string text = [] {
    std::string frame = dovemark::testing::datapackage_frame(
        {.games = 94, .items_per_game = 1600, .locations_per_game = 2600});
    if (frame.size() > 16 * 1024 * 1024 || frame.size() < 15 * 1024 * 1024)
      throw std::runtime_error("the package is not of the size measured: " + std::to_string(frame.size()));
    return frame;
  }();
  return text;
}

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void BM_LargeMessageWhileStepping(benchmark::State& state) {
  const bool deflate = state.range(0) != 0;
  dovemark::testing::TestServer server({.deflate = deflate});
  asio::io_context io;
  std::optional<std::expected<ap::Socket, ap::ClientError>> opened;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { opened = co_await ap::socket_connect(server.url()); },
      asio::detached);
  while (!opened) {
    io.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!*opened) return state.SkipWithError(opened->error().message().c_str());
  ap::Socket socket = std::move(**opened);
  server.wait_for_connection();

  double longest = 0;
  double steps = 0;
  for (auto _ : state) {
    auto sent = std::async(std::launch::async, [&] { return server.send_text(0, message()); });
    const auto start = Clock::now();
    double slowest = 0;
    std::size_t count = 0;
    while (socket.incoming().empty()) {
      const auto before = Clock::now();
      ap::socket_receive(socket);
      slowest = std::max(slowest, ms(Clock::now() - before));
      ++count;
      if (socket.incoming().empty()) std::this_thread::sleep_for(worker_pause);
      if (Clock::now() - start > std::chrono::seconds(60))
        return state.SkipWithError("the message never came");
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!sent.get()) return state.SkipWithError("the server could not send");
    auto entries = socket.take_incoming();
    if (!std::holds_alternative<ap::protocol::ServerMessage>(entries.front()))
      return state.SkipWithError(std::get<ap::ClientError>(entries.front()).message().c_str());
    longest = std::max(longest, slowest);
    steps = static_cast<double>(count);
  }
  state.counters["longest_step_ms"] = longest;
  state.counters["steps"] = steps;
  state.counters["input_MB"] = static_cast<double>(message().size()) / 1e6;
}

void BM_ArchipelagoReadServerMessages(benchmark::State& state) {
  dovemark::bench::measure_reads(state, message(), ap::protocol::read_server_messages);
}

void BM_BoostJsonParse(benchmark::State& state) {
  dovemark::bench::measure_reads(state, message(), dovemark::bench::boost_parse);
}

BENCHMARK(BM_LargeMessageWhileStepping)
    ->ArgName("deflate")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchipelagoReadServerMessages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoostJsonParse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
