// The right side panel: session counters, the tracker and the unchecked locations.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>

#include <fmt/format.h>
#include <imgui.h>

#include "fonts.hpp"
#include "panels.hpp"
#include "text.hpp"
#include "widgets.hpp"

namespace dovemark::gui {
namespace {

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: it would match at every position and the loop would
// never end.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

bool any_in_logic(const core::TrackerState& tracker) {
  return std::any_of(tracker.regions.begin(), tracker.regions.end(),
                     [](const core::TrackerRegion& r) { return !r.in_logic.empty(); });
}

}  // namespace

// No progress is given for a total of zero, which also keeps the division defined. 30 of 120 gives
// 0.25 and "30 / 120". Should the count exceed the total, as in 12 of 10, the bar stops at 1 while
// the text still shows the reported numbers.
std::optional<CheckProgress> check_progress(const core::ClientStatus& status) {
  if (!status.locations || status.locations->total == 0) return std::nullopt;
  const auto& locations = *status.locations;
  const double fraction = std::min(1.0, static_cast<double>(locations.checked) / locations.total);
  return CheckProgress{static_cast<float>(fraction),
                       fmt::format("{} / {}", locations.checked, locations.total)};
}

// Needs the counts; the tracker only adds to them. With 30 of 120 checked, 5 in logic and 2 hints
// used, the line is "30 / 120 checked · 5 in logic · hints used: 2". Zero hints are left out like
// an unknown number.
std::optional<std::string> tracker_summary(const core::ClientStatus& status) {
  if (!status.locations) return std::nullopt;
  std::string line = fmt::format("{} / {} checked", status.locations->checked, status.locations->total);
  if (status.tracker) {
    line += fmt::format(" · {} in logic", in_logic_total(*status.tracker));
    if (status.tracker->hints_used && *status.tracker->hints_used != 0)
      line += fmt::format(" · hints used: {}", *status.tracker->hints_used);
  }
  return line;
}

// Quest entries are not counted; they are listed separately from in_logic.
std::uint64_t in_logic_total(const core::TrackerState& tracker) {
  std::uint64_t total = 0;
  for (const auto& region : tracker.regions) total += region.in_logic.size();
  return total;
}

// True only when it is known: a missing tracker, missing counts or a stale status gives false, not
// "nothing". A finished session also gives false, whether by victory or because every location is
// checked.
bool nothing_in_logic(const core::ClientStatus& status) {
  return status.tracker && status.locations && !status.stale &&
         status.locations->checked < status.locations->total && !status.victory &&
         !any_in_logic(*status.tracker);
}

// The order matters, as several cases can hold at once. An observer's notice outranks everything,
// missing data comes before staleness, and the empty-logic notice needs fresh data.
std::optional<std::string_view> tracker_notice(const core::ClientStatus& status) {
  if (status.observer_only)
    return "Inventory is unknown to this tracker; reachability and goal completion are unavailable.";
  if (!status.tracker && !status.locations)
    return "Waiting for check metadata. Reachability has not been supplied.";
  if (!status.tracker) return "Reachability unavailable; showing check counts and unchecked locations.";
  if (status.stale) return "Last reported tracker state; waiting for a fresh update.";
  // Before gameplay is ready, or without a connection outside tracker-only mode, an empty list may
  // just mean that nothing was reported yet, so it earns no notice.
  if (status.gameplay_ready && (status.tracker_only || status.ap == core::ApState::Authenticated) &&
      nothing_in_logic(status))
    return "No checks outside questlines are currently reported in logic. Review the requirements below or "
           "available hints.";
  return std::nullopt;
}

// An unmet need replaces the counts of what is open. Without one, a region with 3 of 10 checked,
// two entries in logic and one quest gives "Forest  3/10  ◆ 2  quest 1"; empty groups add nothing.
std::string region_title(const core::TrackerRegion& region) {
  std::string title = fmt::format("{}  {}/{}", region.name, region.checked, region.total);
  if (region.needs) return title + fmt::format("  needs {}", *region.needs);
  if (!region.in_logic.empty()) title += fmt::format("  ◆ {}", region.in_logic.size());
  if (!region.quest.empty()) title += fmt::format("  quest {}", region.quest.size());
  return title;
}

std::string shown_region_title(const core::TrackerRegion& region, const core::ClientStatus& status) {
  if (status.observer_only)
    return fmt::format("{} · {} / {} checked", region.name, region.checked, region.total);
  // The pattern must match the spacing region_title puts around the diamond: "Forest  3/10  ◆ 2"
  // becomes "Forest  3/10  · in logic: 2". If the title's format changes there, this has to change
  // with it.
  return replace_all(region_title(region), " ◆ ", " · in logic: ");
}

std::vector<std::string> hint_lines(const core::ClientStatus& status) {
  std::vector<std::string> lines;
  if (!status.tracker) return lines;
  for (const auto& hint : status.tracker->hints) lines.push_back(fmt::format("hint: {}", hint));
  return lines;
}

// Regions are compared after trimming, so "Cave" and " Cave " share a group. The map yields the
// groups in order of their names, and each group's names are sorted too; duplicates are kept.
std::vector<RegionGroup> group_entries_by_region(const std::vector<core::UncheckedLocation>& locations) {
  // std::string compares byte by byte as unsigned char, which is the order wanted for both keys and names.
  std::map<std::string, std::vector<std::string>> groups;
  for (const auto& location : locations) {
    std::string key = location.region ? std::string(text::trim(*location.region)) : std::string();
    // A missing or blank region joins the group of a region really called "Other", which is sorted
    // among the rest and not put last.
    if (key.empty()) key = "Other";
    groups[std::move(key)].push_back(location.name);
  }
  std::vector<RegionGroup> out;
  out.reserve(groups.size());
  for (auto& [region, names] : groups) {
    std::stable_sort(names.begin(), names.end());
    out.push_back(RegionGroup{region, std::move(names)});
  }
  return out;
}

bool link_is_web_address(std::string_view url) {
  const auto starts_with_ci = [&](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = url[i];
      // Only the address is lowered, so the prefixes passed in must be lower case already.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return url.size() > prefix.size();
  };
  return starts_with_ci("https://") || starts_with_ci("http://");
}

namespace {

void draw_region_body(const core::TrackerRegion& region, const core::ClientStatus& status) {
  for (const auto& name : region.in_logic) widgets::label(name);
  for (const auto& name : region.quest) widgets::label(fmt::format("{} (quest)", name));
  // An observer gets this line even under listed names, so that an empty region does not read as
  // having nothing in logic.
  if (status.observer_only) {
    widgets::small_label("Reachability unknown: inventory is unavailable.");
  } else if (region.in_logic.empty() && region.quest.empty()) {
    widgets::small_label("No remaining checks reported in logic here.");
  }
}

// A hint request is handed back through `command`, which draw_session_panel submits once the
// scroll area is closed. Errors from opening the report link are submitted right here.
void draw_tracker_regions(App& app, const core::TrackerState& tracker, const core::ClientStatus& status,
                          std::optional<core::WorkerCommand>& command) {
  ImGui::PushID("tracker-region");
  for (std::size_t i = 0; i < tracker.regions.size(); ++i) {
    const auto& region = tracker.regions[i];
    const bool has_checks = !region.in_logic.empty() || !region.quest.empty();
    // Identified by position, so a section keeps its state when the counts in its title change.
    // The pushed ID keeps these small numbers apart from the ids of other widgets.
    const void* id = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(i));
    if (widgets::section(shown_region_title(region, status), id, has_checks))
      draw_region_body(region, status);
  }
  ImGui::PopID();
  for (const auto& line : hint_lines(status)) widgets::label(line);
  if (!status.tracker_only || !tracker.hint_offer) return;
  if (std::holds_alternative<core::HintOffer::Available>(tracker.hint_offer->offer)) {
    // Disabled while the status is stale, since the offer may no longer hold.
    if (widgets::button("Reveal a hint", !status.stale)) command = core::TextCommand{"tracker-hint"};
  } else {
    // Relies on the offer having just these two alternatives; std::get throws if it holds another
    // one.
    const auto& exhausted = std::get<core::HintOffer::Exhausted>(tracker.hint_offer->offer);
    if (widgets::link("No further hints; report this tracker state")) {
      // The address comes with the status, so it is checked before it reaches the opener. With no
      // opener set, a click on a web address does nothing.
      if (!link_is_web_address(exhausted.report_url)) {
        app.submit(ValidationText{"Only web addresses (http or https) can be opened."});
      } else if (app.open_link) {
        if (auto opened = app.open_link(exhausted.report_url); !opened)
          app.submit(ValidationText{std::move(opened.error())});
      }
    }
  }
}

void draw_unchecked_locations(const std::vector<core::UncheckedLocation>& locations) {
  for (const auto& group : group_entries_by_region(locations)) {
    const std::string title = fmt::format("{} ({})", group.region, group.names.size());
    // Identified by the title, so a changed count starts a new, closed section.
    const auto hash = std::hash<std::string>{}(title);
    const void* id = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(hash));
    if (widgets::section(title, id, false)) {
      for (const auto& name : group.names) widgets::label(name);
    }
  }
}

}  // namespace

// Works on one reference to the app's status throughout. For an observer the delivery counters and
// the recovery section are left out, because that session neither delivers nor recovers.
void draw_session_panel(App& app) {
  const core::ClientStatus& status = app.status;
  widgets::heading("Session");
  if (auto progress = check_progress(status)) {
    widgets::progress_bar(progress->fraction, progress->text);
  } else {
    widgets::label("Checks: awaiting seed metadata");
  }
  if (!status.observer_only) {
    widgets::label(fmt::format("Received cursor: {}", status.receive_cursor
                                                          ? std::to_string(*status.receive_cursor)
                                                          : std::string("unknown")));
    widgets::label(fmt::format("Queued: {} · Completed: {} · Parked: {}", status.ledger.queued,
                               status.ledger.delivered, status.ledger.parked));
  }
  if (status.goal) widgets::label(fmt::format("Goal: {}", *status.goal));
  if (status.victory) widgets::coloured_label("Goal complete", Rgba{144, 238, 144, 255});
  widgets::separator(6);

  widgets::heading("Tracker");
  if (!status.observer_only) {
    if (auto summary = tracker_summary(status)) widgets::label(*summary);
  } else if (status.locations) {
    // The counts without tracker_summary's logic part, as an observer's inventory is unknown.
    widgets::label(fmt::format("{} / {} checked", status.locations->checked, status.locations->total));
  }
  if (auto notice = tracker_notice(status)) widgets::small_label(*notice);

  if (status.tracker) {
    std::optional<core::WorkerCommand> command;
    // The list's height limit drops from 360 to 160 when effects are blocked, leaving more room
    // for the recovery section below, which those same effects cause to start open.
    widgets::begin_scroll_area("tracker-list", status.blocked.empty() ? 360.0f : 160.0f);
    draw_tracker_regions(app, *status.tracker, status, command);
    widgets::end_scroll_area();
    // Submitted only after the loop over the tracker's regions and the scroll area have ended.
    if (command) app.submit(std::move(*command));
  }
  widgets::separator(6);

  if (!status.observer_only) {
    if (widgets::section("Parked / uncertain effects", "recovery-section", !status.blocked.empty()))
      draw_recovery_panel(app);
    widgets::separator(6);
  }

  widgets::heading("Unchecked locations");
  // A height of 0 sets no limit, so this list comes last in the panel.
  widgets::begin_scroll_area("unchecked-list", 0);
  draw_unchecked_locations(status.unchecked_locations);
  widgets::end_scroll_area();
}

}  // namespace dovemark::gui
