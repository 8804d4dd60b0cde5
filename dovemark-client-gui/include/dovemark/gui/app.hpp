#pragma once
// The window application: the state behind the window, its per-frame update, the one way commands
// leave it, and the entry that opens the window and runs it until it is closed.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "dovemark/core/status.hpp"
#include "dovemark/core/worker.hpp"

namespace dovemark::gui {

using Clock = std::chrono::steady_clock;

// Why a panel refused an input; it becomes the header's action error line.
struct ValidationText {
  std::string text;
  friend bool operator==(const ValidationText&, const ValidationText&) = default;
};

// What a panel hands to App::submit.
using Request = std::variant<core::WorkerCommand, ValidationText>;

inline constexpr std::string_view busy_text = "Worker unavailable or busy; action was not queued. Try again.";
inline constexpr std::string_view window_title = "Dovemark — Mossling";

// How often the window repaints (and looks for a new status) while nothing else happens.
inline constexpr std::chrono::milliseconds repaint_interval{100};
// A status older than this is shown as stale.
inline constexpr std::chrono::seconds stale_after{3};

// Opens a web address with the system's opener; fails with a text for the action error line.
using LinkOpener = std::function<std::expected<void, std::string>(std::string_view url)>;

class App {
 public:
  explicit App(core::WorkerHandle handle, Clock::time_point created = Clock::now());
  // Sends the shutdown command (a full or closed channel loses it) and lets go of the channel.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // One frame: takes a new status if there is one, marks the copy stale when it is too old and lays
  // out the four panels into the current ImGui frame.
  void update(Clock::time_point now = Clock::now());

  // Queues a command without blocking, or shows a validation text. Afterwards `action_error` is absent
  // exactly when a command was queued.
  void submit(Request request);

  std::string server_input;
  std::string slot_input;
  std::string password_input;
  std::string chat_input;
  std::string command_input;
  std::optional<std::uint64_t> selected_effect;
  bool risk_accepted = false;
  std::optional<std::string> action_error;
  core::ClientStatus status{};
  core::WorkerHandle worker;
  bool snapshot_seen = false;
  Clock::time_point last_snapshot_at;
  // The tracker's report link goes through this; tests put a recorder here.
  LinkOpener open_link;
};

// Opens the window with the given title, runs it until it is closed and returns once the App is
// dropped. Fails with the display text of a start-up failure (no display, no suitable OpenGL, ...); the
// handle is then released, which closes the command channel.
std::expected<void, std::string> run_gui(std::string_view title, core::WorkerHandle handle);

}  // namespace dovemark::gui
