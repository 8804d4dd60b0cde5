// The bottom panel: the chat line and the command line.
#include <fmt/format.h>
#include <imgui.h>

#include "fonts.hpp"
#include "panels.hpp"
#include "text.hpp"
#include "widgets.hpp"

namespace dovemark::gui {
namespace {

// Label, field filling the row but the button's room, button. True when the line is to be submitted:
// a click on the button or Enter in the field.
bool input_row(std::string_view label, std::string& value, std::string_view hint, std::string_view button) {
  widgets::align_to_fields();
  widgets::label(label);
  ImGui::SameLine();
  const float width = ImGui::GetContentRegionAvail().x - points(70);
  const bool entered = widgets::text_field(label, value, width, false, hint);
  // Enter ends the field's editing in ImGui; the next line is typed into the same field.
  if (entered) ImGui::SetKeyboardFocusHere(-1);
  ImGui::SameLine();
  const bool clicked = widgets::button(button);
  return entered || clicked;
}

}  // namespace

Request typed_command(const App& app) {
  const std::string_view line = text::trim(app.command_input);
  if (line.empty()) return ValidationText{"Enter a client command."};
  const std::string_view rest = line.substr(std::min(line.find_first_not_of('!'), line.size()));
  const auto words = text::split_white_space(rest);
  if (!words.empty() && words.front() == "retry" && words.back() != "CONFIRM")
    return ValidationText{
        "Recovery command requires retry INDEX CONFIRM; the effect may already have happened."};
  return core::WorkerCommand{core::TextCommand{std::string(line)}};
}

namespace {

void draw_chat_row(App& app) {
  if (!input_row("Chat", app.chat_input, {}, "Send")) return;
  const std::string_view message = text::trim(app.chat_input);
  if (message.empty()) {
    app.submit(ValidationText{"Enter a chat message."});
  } else if (app.status.ap != core::ApState::Authenticated) {
    // The worker would refuse it after the field was cleared; keep it to send once connected.
    app.submit(ValidationText{std::string(chat_not_connected_text)});
  } else {
    app.submit(core::WorkerCommand{core::TextCommand{fmt::format("say {}", message)}});
  }
  if (!app.action_error) app.chat_input.clear();
}

void draw_command_row(App& app) {
  if (!input_row("Command", app.command_input, "status / blocked / native recovery command", "Run")) return;
  app.submit(typed_command(app));
  if (!app.action_error) app.command_input.clear();
}

}  // namespace

void draw_command_panel(App& app) {
  if (app.status.observer_only) {
    widgets::small_label("Use the game's existing client for chat and commands.");
    return;
  }
  draw_chat_row(app);
  draw_command_row(app);
}

}  // namespace dovemark::gui
