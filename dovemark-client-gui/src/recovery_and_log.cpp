// The recovery panel for uncertain effects and the activity log view.
#include <algorithm>

#include <fmt/format.h>
#include <imgui.h>

#include "fonts.hpp"
#include "panels.hpp"
#include "widgets.hpp"

namespace dovemark::gui {

// Checks everything again instead of relying on the button's state, and gives the first refusal
// that applies. The listing is tested last because the status can change after a row was chosen:
// with effect 7 selected and only 3 and 9 still blocked, the retry is refused.
Request retry_command(const App& app, const core::ClientStatus& status) {
  if (status.observer_only) return ValidationText{"This tracker does not deliver or recover items."};
  if (!app.selected_effect) return ValidationText{"Select an effect to recover."};
  if (!app.risk_accepted) return ValidationText{"Confirm the duplicate delivery risk first."};
  const std::uint64_t index = *app.selected_effect;
  const bool listed = std::any_of(status.blocked.begin(), status.blocked.end(),
                                  [&](const core::BlockedEntry& entry) { return entry.index == index; });
  if (!listed) return ValidationText{"This effect is no longer available for recovery."};
  return core::WorkerCommand{core::RetryEffect{index}};
}

namespace {

void draw_recovery_list(App& app) {
  const auto& blocked = app.status.blocked;
  if (blocked.empty()) {
    widgets::label("None reported");
    return;
  }
  for (std::size_t i = 0; i < blocked.size(); ++i) {
    const auto& entry = blocked[i];
    // An empty selection compares unequal to every index, so no row is marked until one is chosen.
    const bool selected = app.selected_effect == entry.index;
    if (widgets::selectable(fmt::format("#{} {}", entry.index, entry.item_name), selected,
                            static_cast<int>(i))) {
      // The selection holds the effect's index, not its row, so it stays with the same effect when
      // the list changes. Every click on a row also withdraws the acceptance, which must be given
      // anew for the effect now chosen.
      app.selected_effect = entry.index;
      app.risk_accepted = false;
    }
    widgets::small_label(entry.reason);
  }
}

}  // namespace

// The list comes before the check box and the button, so a click on a row clears the acceptance
// before this frame's button is drawn, and the button is already disabled.
void draw_recovery_panel(App& app) {
  widgets::small_label("Uncertain effects may have been applied. Retrying can grant them twice.");
  widgets::begin_scroll_area("recovery-list", 180);
  draw_recovery_list(app);
  widgets::end_scroll_area();
  widgets::checkbox("I accept the duplicate delivery risk", app.risk_accepted);
  // Does not look at whether the effect is still listed; retry_command does that and answers with
  // a message.
  const bool enabled = app.selected_effect.has_value() && app.risk_accepted;
  if (widgets::button("Confirm retry selected effect", enabled)) {
    app.submit(retry_command(app, app.status));
    // After a refusal the selection and the acceptance stay, so the user can correct the cause and
    // press again.
    if (!app.action_error) {
      app.selected_effect.reset();
      app.risk_accepted = false;
    }
  }
}

// The kind sets marker, colour and typeface; the item's class may then replace the colour alone. A
// ReceivedItem of class Trap keeps "->" but turns from {201, 166, 232} to {250, 128, 114}.
ActivityLineStyle activity_line_style(const core::ActivityEntry& entry) noexcept {
  using core::ActivityKind;
  ActivityLineStyle style;
  // Set only for checks and deliveries, so an item class on any other kind, such as a Hint, has no
  // effect on its colour.
  bool classed = false;
  switch (entry.kind) {
    case ActivityKind::Message:
      style = {"", {212, 208, 200, 255}, false};
      break;
    case ActivityKind::Command:
      style = {">", {138, 134, 128, 255}, true};
      break;
    case ActivityKind::CommandResult:
      style = {"", {138, 134, 128, 255}, true};
      break;
    case ActivityKind::LocationCheck:
      style = {"+", {122, 184, 232, 255}, false};
      classed = true;
      break;
    case ActivityKind::ReceivedItem:
    case ActivityKind::StorageDelivery:
      style = {"->", {201, 166, 232, 255}, false};
      classed = true;
      break;
    case ActivityKind::ParkedDelivery:
      style = {"||", {221, 181, 79, 255}, false};
      break;
    case ActivityKind::Error:
      style = {"!", {224, 108, 108, 255}, false};
      break;
    case ActivityKind::Hint:
      style = {"?", {176, 140, 216, 255}, false};
      break;
  }
  if (classed && entry.item_class) {
    switch (*entry.item_class) {
      case core::ItemClass::Progression:
        style.colour = {175, 153, 239, 255};
        break;
      case core::ItemClass::Useful:
        style.colour = {109, 139, 232, 255};
        break;
      case core::ItemClass::Trap:
        style.colour = {250, 128, 114, 255};
        break;
      case core::ItemClass::Filler:
        style.colour = {0, 238, 238, 255};
        break;
    }
  }
  return style;
}

// The space stands even when the marker is empty: a Message "hi" becomes " hi", a Command "status"
// becomes "> status".
std::string activity_line_text(const core::ActivityEntry& entry) {
  return fmt::format("{} {}", activity_line_style(entry).marker, entry.text);
}

namespace {

void draw_activity_lines(const std::deque<core::ActivityEntry>& log) {
  // Lines wrap, so their heights differ: each line out of view only keeps its room.
  for (const auto& entry : log) {
    const ActivityLineStyle style = activity_line_style(entry);
    // Lines are told apart by their sequence rather than their position, which would shift for
    // every line if entries left the front of the deque.
    widgets::selectable_text_line(activity_line_text(entry), style.colour, style.monospace,
                                  static_cast<int>(entry.sequence));
  }
}

}  // namespace

void draw_activity_panel(App& app) {
  widgets::heading("Activity log");
  widgets::begin_scroll_area("activity-log", 0, true);
  draw_activity_lines(app.status.activity);
  widgets::end_scroll_area();
}

}  // namespace dovemark::gui
