#include "dovemark/mossling/entry.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "archipelago/cache/atomic_file.hpp"
#include "archipelago/logging.hpp"
#include "archipelago/util/utf8.hpp"
#include "dovemark/core/session_settings.hpp"
#include "dovemark/core/status.hpp"
#include "dovemark/core/worker.hpp"
#include "dovemark/gui/app.hpp"
#include "dovemark/mossling/edition_step.hpp"
#include "dovemark/mossling/printable.hpp"
#include "dovemark/mossling/stop_request.hpp"

namespace dovemark::mossling {
namespace {

using Clock = std::chrono::steady_clock;

std::expected<std::uint64_t, std::string> parse_duration(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected(std::string("invalid digit found in string"));
  std::uint64_t value = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
    if (!overflow) value = value * 10 + digit;
  }
  if (overflow) return std::unexpected(std::string("number too large to fit in target type"));
  return value;
}

// The snapshot replaces the file whole: a write that fails half-way (a full disk) leaves the previous
// snapshot as it was instead of cut-off JSON.
std::expected<void, std::string> write_snapshot(const std::string& path, std::string_view text) {
  const std::u8string utf8(path.begin(), path.end());
  if (auto written = archipelago::write_file_atomic(std::filesystem::path(utf8), text); !written)
    return std::unexpected(std::move(written.error().text));
  return {};
}

core::SessionSettings settings_from(const Initial& initial) {
  core::SessionSettings settings;
  settings.server = initial.server;
  settings.slot = initial.slot;
  settings.game = "Mossling Randomizer";
  settings.password = initial.password;
  settings.receive_items = true;
  settings.reconnect_delay = std::chrono::seconds(2);
  settings.report_interval = std::chrono::milliseconds(200);
  return settings;
}

// Set when a run ends with its worker still blocked; see worker_left_running().
std::atomic<bool> abandoned_worker{false};

std::expected<void, std::string> run_headless(core::SpawnedWorker worker, std::uint64_t seconds,
                                              const std::optional<std::string>& snapshot_path) {
  install_stop_request_handler();
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  std::optional<core::ClientStatus> latest;
  auto keep_latest = [&] {
    if (auto status = core::take_status(*worker.handle.status)) latest = std::move(status);
  };
  // A stop request ends the run as its deadline does.
  while (Clock::now() < deadline && !stop_requested()) {
    keep_latest();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  keep_latest();

  if (auto sent = core::try_send_command(worker.handle, core::Shutdown{}); !sent) {
    return std::unexpected(std::string(sent.error().message()));
  }
  worker.handle.commands.release();
  // The worker takes the shutdown between steps; a step blocked on a game that stopped answering
  // would hold the run for ever, so the run goes on without it after a grace period.
  auto outcome = worker.thread.join_for(worker_stop_grace);
  if (!outcome) {
    abandoned_worker.store(true);
  } else if (*outcome == core::WorkerOutcome::Panicked) {
    return std::unexpected(std::string("Mossling worker panicked"));
  }
  // A status published after the loop's last look (a first step that outlasted the deadline) is the
  // last one.
  keep_latest();

  if (!latest) return std::unexpected(std::string("no client snapshot"));
  if (snapshot_path) {
    if (auto written = write_snapshot(*snapshot_path, core::status_json_pretty(*latest)); !written)
      return written;
  }
  if (latest->delivery == core::DeliveryState::Blocked) {
    return std::unexpected(latest->delivery_detail.value_or(std::string()));
  }
  return {};
}

// The window owns the handle until it closes (it sends Shutdown then, and a window that never opened
// closes the channel); the worker is joined either way, with the same grace as a headless run.
std::expected<void, std::string> run_windowed(core::SpawnedWorker worker) {
  auto shown = gui::run_gui(gui::window_title, std::move(worker.handle));
  auto outcome = worker.thread.join_for(worker_stop_grace);
  if (!outcome) {
    abandoned_worker.store(true);
  } else if (*outcome == core::WorkerOutcome::Panicked) {
    return std::unexpected(std::string("Mossling worker panicked"));
  }
  return shown;
}

}  // namespace

std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string> args) {
  CommandLine line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      line.help = true;
      return line;
    }
    if (arg == "--snapshot-file") {
      if (i + 1 >= args.size()) return std::unexpected(std::string("missing snapshot path"));
      line.snapshot_path = args[++i];
    } else if (arg == "--headless-seconds") {
      if (i + 1 >= args.size()) return std::unexpected(std::string("missing duration"));
      auto seconds = parse_duration(args[++i]);
      if (!seconds) return std::unexpected(std::move(seconds.error()));
      if (*seconds < 1 || *seconds > 86400)
        return std::unexpected(std::string("headless duration must be 1..86400"));
      line.headless_seconds = *seconds;
    } else {
      return std::unexpected(fmt::format("unknown argument {}", arg));
    }
  }
  return line;
}

std::expected<void, std::string> run_edition_main(std::span<const std::string> args, ProcessStreams streams) {
  archipelago::logging::silence_default_logger();
  ignore_broken_pipe_signal();

  auto command_line = parse_command_line(args);
  if (!command_line) return std::unexpected(std::move(command_line.error()));
  if (command_line->help) {
    (void)streams.error->write_all(usage_text);
    return {};
  }

  // The same reader keeps serving the bridge, so bytes it buffered past the launch line stay.
  auto input = std::make_unique<BufferedReader>(std::move(streams.input), BufferedReader::default_capacity);
  auto line = input->read_text_line();
  if (!line) return std::unexpected(std::move(line.error()));
  auto initial = read_initial(*line);
  if (!initial) return std::unexpected(std::move(initial.error()));

  MosslingContext context(settings_from(*initial));
  context.adapter.bridge = NativeBridge{std::move(streams.output), std::move(input), std::nullopt};
  context.adapter.manifest = std::move(initial->manifest);
  context.adapter.fingerprint = std::move(initial->fingerprint);
  context.adapter.snapshot = std::move(initial->snapshot);

  auto spawned = core::spawn_worker(std::move(context), edition_step, handle_worker_command);
  if (!spawned) return std::unexpected(std::move(spawned.error()));

  if (command_line->headless_seconds) {
    return run_headless(std::move(*spawned), *command_line->headless_seconds, command_line->snapshot_path);
  }
  return run_windowed(std::move(*spawned));
}

bool worker_left_running() noexcept {
  return abandoned_worker.load();
}

std::string quote_error_text(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    // A byte that starts no UTF-8 character (an argument need not be text) stands for U+FFFD, so the
    // error line is always text.
    const auto decoded = archipelago::utf8::decode(text, i);
    const char32_t c = decoded ? decoded->code_point : U'\uFFFD';
    switch (c) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (!is_printable(c))
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        else if (decoded)
          out.append(text.substr(i, decoded->length));
        else
          out += "\xEF\xBF\xBD";
    }
    i += decoded ? decoded->length : 1;
  }
  out += '"';
  return out;
}

}  // namespace dovemark::mossling
