#pragma once
// The one measuring loop of the reading benchmarks: read the same bytes every iteration, stop with
// the reader's error if it fails, and report the throughput on those bytes (bytes/s, a decimal MB/s
// counter and the input size), so every reader is measured alike, boost::json::parse included.

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>
#include <boost/json/parse.hpp>

namespace dovemark::bench {

template <class T, class E>
const char* failure_text(const std::expected<T, E>& result, std::string& storage) {
  if (result) return nullptr;
  storage = result.error().message();
  return storage.c_str();
}

// boost::json::parse of `bytes`, with its error as text.
inline std::expected<boost::json::value, std::string> boost_parse(const std::string& bytes) {
  boost::json::error_code ec;
  auto value = boost::json::parse(bytes, ec);
  if (ec) return std::unexpected(ec.message());
  return value;
}

template <class T>
const char* failure_text(const std::expected<T, std::string>& result, std::string&) {
  return result ? nullptr : result.error().c_str();
}

template <class Read>
void measure_reads(benchmark::State& state, const std::string& bytes, Read&& read) {
  std::string error;
  for (auto _ : state) {
    auto result = read(bytes);
    if (const char* text = failure_text(result, error)) {
      state.SkipWithError(text);
      return;
    }
    benchmark::DoNotOptimize(result);
  }
  const auto size = static_cast<double>(bytes.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
  state.counters["MB"] =
      benchmark::Counter(size * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
  state.counters["input_MB"] = size / 1e6;
}

}  // namespace dovemark::bench
