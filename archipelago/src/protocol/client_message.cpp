#include "archipelago/protocol/client_message.hpp"

#include <iterator>
#include <string_view>
#include <type_traits>

#include "archipelago/record/write.hpp"

namespace archipelago::protocol {

namespace {

// The wire name of each storage operation, by variant index.
constexpr std::string_view operation_names[] = {
    "replace",    "default",     "add",    "add", "mul", "pow",    "mod",
    "floor",      "ceil",        "max",    "min", "and", "or",     "xor",
    "left_shift", "right_shift", "remove", "pop", "pop", "update", "update",
};
// A sized std::array would fill a missing name with an empty one without a word.
static_assert(std::size(operation_names) == std::variant_size_v<DataStorageOperation>);

template <typename T>
constexpr std::string_view message_name() {
  // Bounce is shared with the received "Bounced" and declared without a record name.
  if constexpr (std::is_same_v<T, Bounce>)
    return "Bounce";
  else
    return archipelago_record_name(static_cast<const T*>(nullptr));
}

}  // namespace

void write_client_message(const ClientMessage& message, std::string& out) {
  json::Writer w(out);
  std::visit(
      [&](const auto& m) {
        using T = std::remove_cvref_t<decltype(m)>;
        w.begin_object();
        w.key("cmd");
        w.string(message_name<T>());
        if constexpr (std::is_same_v<T, Bounce>) {
          write_bounce(w, m);
        } else {
          record::write_members(w, m);
          w.end_object();
        }
      },
      message);
}

void write_network_version(json::Writer& w, const NetworkVersion& version) {
  record::write(w, version);
}

void write_storage_operation(json::Writer& w, const DataStorageOperation& operation) {
  w.begin_object();
  w.key("operation");
  w.string(operation_names[operation.index()]);
  std::visit([&](const auto& op) { record::write_members(w, op); }, operation);
  w.end_object();
}

void write_bounce(json::Writer& w, const Bounce& bounce) {
  if (bounce.games) {
    w.key("games");
    record::write(w, *bounce.games);
  }
  if (bounce.slots) {
    w.key("slots");
    record::write(w, *bounce.slots);
  }
  if (const auto* death = std::get_if<DeathLink>(&bounce.data)) {
    // Receivers pick DeathLinks out by this tag, so it is always sent, whatever the caller gave.
    std::unordered_set<Name> tags = bounce.tags.value_or(std::unordered_set<Name>{});
    tags.insert(death_link_tag());
    w.key("tags");
    record::write(w, tags);
    w.key("data");
    record::write(w, *death);
  } else {
    const auto& generic = std::get<GenericBounceData>(bounce.data);
    if (bounce.tags) {
      w.key("tags");
      record::write(w, *bounce.tags);
    }
    w.key("data");
    record::write(w, generic.value);
  }
  w.end_object();
}

}  // namespace archipelago::protocol
