#pragma once
// The edition program's entry: command line, launch line, worker, and the headless run.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "dovemark/mossling/stream.hpp"

namespace dovemark::mossling {

inline constexpr std::string_view usage_text =
    "Launch through randomizer run or the Thornway launcher; private production bridge pipe required. "
    "Options: --headless-seconds N --snapshot-file PATH\n";

struct CommandLine {
  std::optional<std::string> snapshot_path;
  std::optional<std::uint64_t> headless_seconds;  // present: headless mode
  bool help = false;                              // usage text and success; nothing else is read
};

std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string> args);

// The process's streams: standard input (launch line, then bridge replies), standard output (bridge
// requests only) and standard error (usage text).
struct ProcessStreams {
  std::unique_ptr<ByteSource> input;
  std::unique_ptr<ByteSink> output;
  std::unique_ptr<ByteSink> error;
};

// The whole program after the program name; the error is the failure text for the "Error: " line.
std::expected<void, std::string> run_edition_main(std::span<const std::string> args, ProcessStreams streams);

// How long a headless run waits for the worker to end after asking it to.
inline constexpr std::chrono::seconds worker_stop_grace{2};

// Whether the last run ended with its worker thread still blocked (on a game that stopped
// answering). The process must then end without running static destructors, which that thread could
// still reach.
bool worker_left_running() noexcept;

// The failure text as a double-quoted literal with backslash escapes.
std::string quote_error_text(std::string_view text);

}  // namespace dovemark::mossling
