// The top panel: headline, connection form, action error line and the session's identity row.
#include <fmt/format.h>
#include <imgui.h>

#include "fonts.hpp"
#include "panels.hpp"
#include "text.hpp"
#include "widgets.hpp"

namespace dovemark::gui {
namespace {
// The same red that activity_line_style gives to Error lines.
constexpr Rgba reason_colour{224, 108, 108, 255};
}  // namespace

std::string_view ap_state_name(core::ApState state) noexcept {
  switch (state) {
    case core::ApState::Disconnected:
      return "Disconnected";
    case core::ApState::Connecting:
      return "Connecting";
    case core::ApState::Authenticated:
      return "Authenticated";
    case core::ApState::Reconnecting:
      return "Reconnecting";
  }
  // Reached only by a value outside the enumerators, which then reads as Disconnected.
  return "Disconnected";
}

// The first rule that applies wins: staleness, then a connection that is not authenticated, then
// the worker's own delivery detail, then a fixed text for the delivery state. An authenticated
// session that is Ready but carries the detail "Paused" therefore shows "Paused", and shows the
// stale text instead once the status is stale.
std::string status_headline(const core::ClientStatus& status) {
  using core::ApState;
  using core::DeliveryState;
  if (status.stale) return "Worker status is stale; delivery readiness is unknown.";
  switch (status.ap) {
    case ApState::Connecting:
      return "Connecting to Archipelago…";
    case ApState::Reconnecting:
      return "Reconnecting to Archipelago…";
    case ApState::Disconnected:
      return "Disconnected from Archipelago.";
    case ApState::Authenticated:
      break;
  }
  // An empty detail counts as none; returned as it is, it would leave the headline blank.
  if (status.delivery_detail && !status.delivery_detail->empty()) return *status.delivery_detail;
  switch (status.delivery) {
    case DeliveryState::NotArmed:
      return "Waiting for validated seed and save pairing.";
    case DeliveryState::WaitingForGameplay:
    case DeliveryState::InitializingInventory:
      return "Waiting for adapter readiness.";
    case DeliveryState::Ready:
      return "Ready to deliver effects.";
    case DeliveryState::CommandPending:
      return "An effect is in flight.";
    case DeliveryState::Blocked:
      return "Delivery is blocked; review the activity log.";
    case DeliveryState::Parked:
      return "Delivery continues; some effects need review.";
  }
  return {};
}

// Blocked is tested before the plain detail because only that branch adds the advice to press
// Reconnect. A disconnected, blocked session without detail gets "Delivery is blocked: review the
// activity log." and the advice on a second line; with Ready and no detail there is no reason at
// all.
std::optional<std::string> status_reason(const core::ClientStatus& status) {
  if (status.ap == core::ApState::Authenticated) return std::nullopt;
  const bool detailed = status.delivery_detail && !status.delivery_detail->empty();
  if (status.delivery == core::DeliveryState::Blocked)
    return fmt::format("Delivery is blocked: {}\nPress Reconnect to resume delivery.",
                       detailed ? *status.delivery_detail : std::string("review the activity log."));
  if (detailed) return *status.delivery_detail;
  return std::nullopt;
}

bool address_port_is_valid(std::string_view address) {
  const std::string_view trimmed = text::trim(address);
  if (trimmed.empty()) return false;
  std::string_view rest = trimmed;
  if (const auto scheme_end = trimmed.find("://"); scheme_end != std::string_view::npos)
    rest = trimmed.substr(scheme_end + 3);
  const auto colon = rest.rfind(':');
  if (colon == std::string_view::npos) return true;
  const std::string_view port = rest.substr(colon + 1);
  if (port.empty()) return false;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Reports the first field that fails, the server before the slot. Both are sent trimmed, but the
// password goes exactly as typed, since spaces may belong to it.
Request connect_command(const App& app) {
  const std::string_view address = text::trim(app.server_input);
  if (!address_port_is_valid(address))
    return ValidationText{"Enter a ws:// or wss:// server address with a host."};
  const std::string_view slot = text::trim(app.slot_input);
  if (slot.empty()) return ValidationText{"Enter a slot name."};
  core::ConnectServer connect{std::string(address), std::string(slot), std::nullopt};
  // An empty field leaves the password absent instead of sending an empty one.
  if (!app.password_input.empty()) connect.password = app.password_input;
  return core::WorkerCommand{std::move(connect)};
}

void draw_header(App& app) {
  widgets::heading("Dovemark · Universal Archipelago Client");
  widgets::label(status_headline(app.status));
  if (auto reason = status_reason(app.status)) widgets::coloured_label(*reason, reason_colour);

  widgets::align_to_fields();
  widgets::label("Server");
  ImGui::SameLine();
  widgets::text_field("Server", app.server_input, points(240));
  ImGui::SameLine();
  widgets::label("Slot");
  ImGui::SameLine();
  widgets::text_field("Slot", app.slot_input, points(160));

  widgets::align_to_fields();
  widgets::label("Password");
  ImGui::SameLine();
  widgets::text_field("Password", app.password_input, points(180), true);
  ImGui::SameLine();
  if (widgets::button("Connect")) app.submit(connect_command(app));
  ImGui::SameLine();
  if (widgets::button("Disconnect")) app.submit(core::WorkerCommand{core::Disconnect{}});
  ImGui::SameLine();
  // Sent as command text, so the form's fields are not read; only Connect uses what was typed
  // there.
  if (widgets::button("Reconnect")) app.submit(core::WorkerCommand{core::TextCommand{"reconnect"}});

  // Drawn after the buttons, so an error that a click's submit sets can show in the same frame.
  if (app.action_error) widgets::coloured_label(*app.action_error, Rgba{255, 128, 128, 255});
  widgets::separator(6);

  const core::ClientStatus& status = app.status;
  // Connection and seed are shown in both modes. An observer then gets a single read-only entry,
  // since the save pairing and adapter state concern delivery.
  std::vector<std::string> row;
  row.push_back(fmt::format("Connection: {}", ap_state_name(status.ap)));
  row.push_back(fmt::format("Seed: {}", status.seed ? *status.seed : std::string("awaiting validation")));
  if (status.observer_only) {
    row.emplace_back("Read-only tracker · delivery handled by game integration");
  } else {
    row.push_back(
        fmt::format("Save: {}", status.save_identity ? *status.save_identity : std::string("unpaired")));
    row.emplace_back(status.gameplay_ready ? "Adapter: ready" : "Adapter: waiting");
  }
  widgets::wrapped_labels(row);
  if (status.version) widgets::small_label(*status.version);
}

}  // namespace dovemark::gui
