#include "dovemark/mossling/edition_step.hpp"

#include <fmt/format.h>

namespace dovemark::mossling {

namespace json = archipelago::json;
using core::ActivityKind;
using core::ApState;
using core::DeliveryState;
using core::ProcessState;

namespace {

constexpr std::string_view refusal_text = "Use the connection controls or say MESSAGE";

std::expected<void, std::string> refuse(std::string_view text) {
  return std::unexpected(std::string(text));
}

// A connection update pushed by the game becomes a ConnectServer command for the own slot.
core::ConnectServer connect_command_from(const json::Value& update, std::string slot) {
  core::ConnectServer command;
  if (const json::Value* server = update.find("server"); server && server->is_string()) {
    command.address = server->as_string();
  }
  command.slot = std::move(slot);
  if (const json::Value* password = update.find("password"); password && password->is_string()) {
    command.password = password->as_string();
  }
  return command;
}

}  // namespace

core::ClientStatus edition_step(MosslingContext& context) {
  core::StatusUpdateRecord record;
  record.server = context.session.settings().server;
  record.slot = context.session.settings().slot;
  record.version = std::string(version_text);
  // The session step joins here; without it the session is never live, so every step that is not
  // halted polls the game, and a failed poll halts.
  record.ap = ApState::Disconnected;
  if (!context.halt_error) {
    if (auto polled = send_offline(context.adapter); !polled) context.halt_error = std::move(polled.error());
  }

  if (auto update = std::exchange(context.adapter.bridge.connection_update, std::nullopt)) {
    // A refusal leaves no trace in the status.
    (void)handle_worker_command(context, connect_command_from(*update, manifest_slot(context.adapter)));
  }

  const NativeSnapshot& snapshot = context.adapter.snapshot;
  record.process = snapshot.handshaken ? ProcessState::Attached : ProcessState::Waiting;
  record.goal = snapshot.goal ? "Complete" : "In progress";
  record.locations =
      core::LocationProgress{static_cast<std::uint32_t>(snapshot.checked.size()), snapshot.total};
  record.ledger.delivered = snapshot.received;
  record.save_identity = snapshot.fingerprint;
  record.gameplay_ready = snapshot.ready;
  record.receive_cursor = snapshot.received;
  if (context.halt_error) {
    record.delivery = DeliveryState::Blocked;
    record.delivery_detail = *context.halt_error;
  } else if (snapshot.ready) {
    record.delivery = DeliveryState::Ready;
    record.delivery_detail = "Production Mossling session synchronized";
  } else {
    record.delivery = DeliveryState::WaitingForGameplay;
  }
  return core::apply_status_update(context.status, std::move(record));
}

std::expected<void, std::string> handle_worker_command(MosslingContext& context,
                                                       core::WorkerCommand command) {
  struct Visitor {
    MosslingContext& context;

    // These need the Archipelago session, which joins in a later change.
    std::expected<void, std::string> operator()(const core::ConnectServer&) {
      return refuse(session_unavailable_text);
    }
    std::expected<void, std::string> operator()(const core::Disconnect&) {
      return refuse(session_unavailable_text);
    }

    std::expected<void, std::string> operator()(const core::TextCommand& command) {
      const std::string& text = command.text;
      if (text == "reconnect" || text.starts_with("say ")) return refuse(session_unavailable_text);
      if (text == "status") {
        const NativeSnapshot& s = context.adapter.snapshot;
        context.log_activity(
            ActivityKind::CommandResult,
            fmt::format("Mossling: {} / {} checks; {} durable item receipts; native {}; goal {}.",
                        s.checked.size(), s.total, s.received, s.ready ? "ready" : "waiting",
                        s.goal ? "complete" : "in progress"));
        return {};
      }
      return refuse(refusal_text);
    }

    std::expected<void, std::string> operator()(const core::RetryEffect&) { return refuse(refusal_text); }

    std::expected<void, std::string> operator()(const core::OpenSessionFolder&) {
      auto snapshot = bridge_call(context.adapter.bridge, bridge_request("open_session_folder"));
      if (!snapshot) return std::unexpected(std::move(snapshot.error()));
      context.adapter.snapshot = std::move(*snapshot);
      return {};
    }

    std::expected<void, std::string> operator()(const core::Shutdown&) {
      return send_offline(context.adapter);
    }
  };
  return std::visit(Visitor{context}, command);
}

}  // namespace dovemark::mossling
