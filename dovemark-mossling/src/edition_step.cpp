#include "dovemark/mossling/edition_step.hpp"

#include <utility>

#include <fmt/format.h>

#include "archipelago/client/client.hpp"
#include "archipelago/client/connection.hpp"
#include "archipelago/client/event.hpp"
#include "archipelago/client/game.hpp"

namespace dovemark::mossling {

namespace json = archipelago::json;
using archipelago::Event;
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

core::ItemClass item_class_of(std::uint8_t flags) {
  if (flags & 0b001) return core::ItemClass::Progression;
  if (flags & 0b010) return core::ItemClass::Useful;
  if (flags & 0b100) return core::ItemClass::Trap;
  return core::ItemClass::Filler;
}

// A connect attempt that failed like the one before it updates that attempt's line in place, so a
// server that stays down or a password that stays wrong never pushes the history out of the log.
void log_connection_failure(MosslingContext& context, std::string text) {
  if (context.failure_attempts > 0 && context.connection_failure == text) {
    ++context.failure_attempts;
    auto& log = context.status.activity;
    for (std::size_t at = log.size(); at-- > 0;) {
      if (log[at].sequence == context.failure_line) {
        log.edit()[at].text = fmt::format("{} ({} attempts)", text, context.failure_attempts);
        return;
      }
    }
    // The line has left the log: show the failure again with its count so far.
    context.log_activity(ActivityKind::Error,
                         fmt::format("{} ({} attempts)", text, context.failure_attempts));
  } else {
    context.failure_attempts = 1;
    context.log_activity(ActivityKind::Error, text);
  }
  context.failure_line = context.next_sequence - 1;
  context.connection_failure = std::move(text);
}

void forget_connection_failure(MosslingContext& context) {
  context.connection_failure.reset();
  context.failure_attempts = 0;
}

void log_events(MosslingContext& context, const std::vector<Event>& events) {
  for (const Event& event : events) {
    if (std::holds_alternative<Event::Connected>(event.value)) {
      context.log_activity(ActivityKind::Message,
                           "Authenticated with Archipelago; production Mossling session paired.");
      forget_connection_failure(context);
    } else if (const auto* print = std::get_if<Event::Print>(&event.value)) {
      context.log_activity(ActivityKind::Message, print->message.text());
    } else if (const auto* error = std::get_if<Event::Error>(&event.value)) {
      const archipelago::ClientError* held = context.session.connection().error();
      if (error->error.kind() == archipelago::ClientError::Kind::Elsewhere && held) {
        // The event only says that the connection ended; the connection holds what ended it.
        log_connection_failure(context, held->message());
      } else {
        context.log_activity(ActivityKind::Error, error->error.message());
      }
    }
  }
}

// Logs the history entries not logged yet and fills what the connected client shows.
void read_connected_client(MosslingContext& context, const archipelago::Client& client,
                           core::StatusUpdateRecord& record) {
  const auto& received = client.received_items();
  if (context.logged_generation != client.history_generation() || received.size() < context.logged_entries) {
    // A history read anew: a new connection to the room already logged goes on where the log stopped;
    // another room's history is listed from its start. Only a new history can be another room's.
    core::SessionIdentity room{std::string(client.own_game().name().view()), client.seed_name(),
                               client.team(), client.slot()};
    if (context.logged_room != room) {
      context.logged_room = std::move(room);
      context.logged_items = 0;
    }
    context.logged_generation = client.history_generation();
    context.logged_entries = 0;
  }
  const std::uint64_t logged_items = context.logged_items;
  std::uint64_t next_index = logged_items;
  for (; context.logged_entries < received.size(); ++context.logged_entries) {
    const archipelago::ReceivedItem& entry = received[context.logged_entries];
    if (entry.index >= logged_items) {
      context.log_activity(
          ActivityKind::ReceivedItem,
          fmt::format("#{} {} from {}", entry.index, entry.item.name.view(), entry.sender->name.view()),
          item_class_of(entry.flags));
    }
    next_index = std::max(next_index, entry.index + 1);
  }
  // Counted by history index, not by list entry: a resent part of the history adds entries whose
  // indexes are already logged, and counting those would skip the items that follow.
  context.logged_items = next_index;

  auto& unchecked = context.adapter.unchecked_locations;
  if (unchecked.generation != client.locations_generation()) {
    std::vector<core::UncheckedLocation> list;
    for (const auto& [id, checked] : client.locations()) {
      if (!checked)
        list.push_back(core::UncheckedLocation{archipelago::location_name(client.own_game(), id).name.str(),
                                               std::nullopt});
    }
    unchecked.list = std::move(list);
    unchecked.generation = client.locations_generation();
  }
  record.unchecked_locations = unchecked.list;
  record.seed = client.seed_name();
}

}  // namespace

core::ClientStatus edition_step(MosslingContext& context) {
  core::StatusUpdateRecord record;
  const core::SessionSettings& settings = context.session.settings();
  record.server = settings.server;
  record.slot = settings.slot;
  record.version = std::string(version_text);
  record.ap = ApState::Disconnected;
  std::optional<std::string> note;
  bool connected = false;

  if (!context.halt_error) {
    core::StepOutcome outcome = context.session.step(core::SessionClock::now(), context.adapter);
    if (!outcome) {
      context.log_activity(ActivityKind::Error, outcome.error());
      context.halt_error = std::move(outcome.error());
      context.session.disconnect();
      // The session is already halted; the game only needs to hear that it is not live.
      (void)send_offline(context.adapter);
    } else {
      core::StepReport& report = *outcome;
      if (report.connected) {
        record.ap = ApState::Authenticated;
      } else {
        record.ap = context.user_disconnected ? ApState::Disconnected : ApState::Connecting;
        // Every step in which the session is not live polls the game once. A failed poll halts
        // the session like a failed step, so it is logged like one.
        if (auto polled = send_offline(context.adapter); !polled) {
          context.log_activity(ActivityKind::Error, polled.error());
          context.halt_error = std::move(polled.error());
        }
      }
      log_events(context, report.events);
      if (const archipelago::Client* client = context.session.client())
        read_connected_client(context, *client, record);
      connected = report.connected;
      if (connected) forget_connection_failure(context);
      // A disconnected connection's note is its failure; it stays shown while the next attempt is
      // connecting, so the status never looks settled while no connection was made.
      if (!connected && report.note && context.session.connection().error())
        context.connection_failure = report.note;
      note = std::move(report.note);
    }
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
    record.ap = ApState::Disconnected;
  } else {
    record.delivery = snapshot.ready ? DeliveryState::Ready : DeliveryState::WaitingForGameplay;
    if (context.connection_failure) {
      record.delivery_detail = *context.connection_failure;
    } else if (snapshot.ready && connected) {
      record.delivery_detail = "Production Mossling session synchronized";
    } else {
      record.delivery_detail = std::move(note);
    }
  }
  return core::apply_status_update(context.status, std::move(record));
}

std::expected<void, std::string> handle_worker_command(MosslingContext& context,
                                                       core::WorkerCommand command) {
  struct Visitor {
    MosslingContext& context;

    std::expected<void, std::string> operator()(core::ConnectServer& command) {
      // Only the seed's own slot: the manifest's "slot" exactly, or the empty slot when it names none.
      if (command.slot != manifest_slot(context.adapter))
        return refuse("Choose the slot belonging to this seed");
      if (auto polled = send_offline(context.adapter); !polled) return polled;
      // An empty password field means "the password I already gave" for the same server (the
      // launch's or an earlier connect's); a new server gets none unless one is typed.
      if (!command.password && command.address == context.session.settings().server)
        command.password = context.session.settings().password;
      context.session.reconfigure(std::move(command.address), std::move(command.slot),
                                  std::move(command.password), core::SessionClock::now());
      context.user_disconnected = false;
      context.halt_error.reset();
      return {};
    }

    std::expected<void, std::string> operator()(core::Disconnect&) {
      if (auto polled = send_offline(context.adapter); !polled) return polled;
      context.session.disconnect();
      context.user_disconnected = true;
      forget_connection_failure(context);
      return {};
    }

    std::expected<void, std::string> operator()(core::TextCommand& command) {
      const std::string& text = command.text;
      if (text == "reconnect") {
        if (auto polled = send_offline(context.adapter); !polled) return polled;
        context.session.reconnect(core::SessionClock::now());
        context.user_disconnected = false;
        context.halt_error.reset();
        return {};
      }
      if (text.starts_with("say ")) return context.session.say(text.substr(4));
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

    std::expected<void, std::string> operator()(core::RetryEffect&) { return refuse(refusal_text); }

    std::expected<void, std::string> operator()(core::OpenSessionFolder&) {
      auto snapshot = bridge_call(context.adapter.bridge, bridge_request("open_session_folder"));
      if (!snapshot) return std::unexpected(std::move(snapshot.error()));
      context.adapter.snapshot = std::move(*snapshot);
      return {};
    }

    std::expected<void, std::string> operator()(core::Shutdown&) { return send_offline(context.adapter); }
  };
  return std::visit(Visitor{context}, command);
}

}  // namespace dovemark::mossling
