#pragma once
// The four panels of the window and the rules behind what they show. The draw functions add widgets to
// the current ImGui window; the rules are plain functions of the status and the form.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dovemark/core/activity.hpp"
#include "dovemark/core/status.hpp"
#include "dovemark/core/worker.hpp"
#include "dovemark/gui/app.hpp"

namespace dovemark::gui {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// Header and connection form.
std::string_view ap_state_name(core::ApState state) noexcept;
std::string status_headline(const core::ClientStatus& status);
// Why the session is not authenticated, for the line under the headline: the connection's failure,
// the halt (with what brings delivery back) or a refused command. Absent while authenticated.
std::optional<std::string> status_reason(const core::ClientStatus& status);
// The chat line's refusal while the session cannot send it.
inline constexpr std::string_view chat_not_connected_text =
    "Not connected to Archipelago; the chat message was not sent.";
bool address_port_is_valid(std::string_view text);
Request connect_command(const App& app);
void draw_header(App& app);

// Chat and command lines.
Request typed_command(const App& app);
void draw_command_panel(App& app);

// Session and tracker.
struct CheckProgress {
  float fraction = 0;
  std::string text;
  friend bool operator==(const CheckProgress&, const CheckProgress&) = default;
};
std::optional<CheckProgress> check_progress(const core::ClientStatus& status);
std::optional<std::string> tracker_summary(const core::ClientStatus& status);
std::uint64_t in_logic_total(const core::TrackerState& tracker);
bool nothing_in_logic(const core::ClientStatus& status);
// The one notice under the tracker summary, if any.
std::optional<std::string_view> tracker_notice(const core::ClientStatus& status);
std::string region_title(const core::TrackerRegion& region);
// The title a region's section shows in the panel.
std::string shown_region_title(const core::TrackerRegion& region, const core::ClientStatus& status);
std::vector<std::string> hint_lines(const core::ClientStatus& status);

struct RegionGroup {
  std::string region;
  std::vector<std::string> names;
  friend bool operator==(const RegionGroup&, const RegionGroup&) = default;
};
std::vector<RegionGroup> group_entries_by_region(const std::vector<core::UncheckedLocation>& locations);

// Only web addresses are handed to the system's opener.
bool link_is_web_address(std::string_view url);

void draw_session_panel(App& app);

// Recovery of uncertain effects.
Request retry_command(const App& app, const core::ClientStatus& status);
void draw_recovery_panel(App& app);

// Activity log.
struct ActivityLineStyle {
  std::string_view marker;
  Rgba colour;
  bool monospace = false;
};
ActivityLineStyle activity_line_style(const core::ActivityEntry& entry) noexcept;
std::string activity_line_text(const core::ActivityEntry& entry);
void draw_activity_panel(App& app);

}  // namespace dovemark::gui
