#include "archipelago/protocol/server_message.hpp"

#include <fmt/format.h>

#include "archipelago/record/read.hpp"

namespace archipelago::protocol {

namespace {

using Payload = std::expected<ServerMessage, json::Error> (*)(json::Value&&);

template <std::size_t I>
std::expected<ServerMessage, json::Error> read_payload(json::Value&& value) {
  using P = std::variant_alternative_t<I, ServerMessage>;
  std::expected<P, json::Error> payload = [&] {
    if constexpr (std::is_same_v<P, NetworkPrint>) {
      return read_network_print(std::move(value));
    } else if constexpr (std::is_same_v<P, Bounced>) {
      return read_bounced(std::move(value));
    } else {
      return record::read<P>(std::move(value));
    }
  }();
  if (!payload) return std::unexpected(std::move(payload.error()));
  return ServerMessage(std::in_place_index<I>, std::move(*payload));
}

template <std::size_t... I>
constexpr std::array<Payload, sizeof...(I)> payload_readers(std::index_sequence<I...>) {
  return {&read_payload<I>...};
}

constexpr auto readers = payload_readers(std::make_index_sequence<std::variant_size_v<ServerMessage>>{});

const std::string& unknown_kind_suffix() {
  static const std::string text = [] {
    std::string s = "expected one of ";
    for (std::size_t i = 0; i < server_commands.size(); ++i) {
      if (i != 0) s += ", ";
      s += fmt::format("`{}`", server_commands[i]);
    }
    return s;
  }();
  return text;
}

// The kind named by a "cmd" value; errors at the reader's place (the end of that value).
std::expected<std::size_t, json::Error> kind_of(const json::Value& cmd, const json::Reader& reader) {
  if (!cmd.is_string()) {
    return std::unexpected(
        reader.error(fmt::format("invalid type: {}, expected variant identifier", json::found_text(cmd))));
  }
  for (std::size_t i = 0; i < server_commands.size(); ++i) {
    if (server_commands[i] == cmd.as_string()) return i;
  }
  return std::unexpected(
      reader.error(fmt::format("unknown variant `{}`, {}", cmd.as_string(), unknown_kind_suffix())));
}

// A "DataPackage" message whose "cmd" stands first, read straight from the text into its records:
// a package is most of a large frame, and building it as a value first took more time and about as
// much memory again as the records. It must give exactly what the buffered reading gives, so
// anything out of the way (another kind, "cmd" not first, a failure of any kind) rewinds the reader
// and leaves the message to that reading, which then also gives the error and its place. Values
// passed over are held to the nesting limit as the buffered reading holds them.
std::optional<ServerMessage> read_data_package_in_place(json::Reader& r) {
  const json::Reader::Mark start = r.mark();
  const auto not_here = [&]() -> std::optional<ServerMessage> {
    r.set_skip_within_limit(false);
    r.rewind(start);
    return std::nullopt;
  };
  if (!r.begin_object()) return not_here();
  {
    auto key = r.next_key_view();
    if (!key || !*key || **key != "cmd") return not_here();
  }
  auto cmd = r.read_value();
  if (!cmd || !cmd->is_string() || cmd->as_string() != "DataPackage") return not_here();
  r.set_skip_within_limit(true);
  // The package is most of what is left of the frame.
  expect_names((r.size() - r.offset()) / package_bytes_per_name);
  std::optional<DataPackageObject> data;
  while (true) {
    auto key = r.next_key_view();
    if (!key) return not_here();
    if (!*key) break;
    if (**key == "cmd") return not_here();
    if (**key != "data") {
      if (!r.skip_value()) return not_here();
      continue;
    }
    if (data) return not_here();
    auto read = record::read<DataPackageObject>(r);
    if (!read) return not_here();
    data = std::move(*read);
  }
  r.set_skip_within_limit(false);
  if (!data) return not_here();
  return ServerMessage(std::in_place_type<DataPackage>, DataPackage{std::move(*data)});
}

}  // namespace

std::string_view command_name(const ServerMessage& message) noexcept {
  return server_commands[message.index()];
}

std::expected<ServerMessage, json::Error> read_server_message(json::Reader& r) {
  std::optional<std::size_t> kind;
  json::Value payload;
  const auto c = r.peek();
  if (c == '{') {
    if (auto in_place = read_data_package_in_place(r)) return std::move(*in_place);
    if (auto b = r.begin_object(); !b) return std::unexpected(std::move(b.error()));
    json::Object members;
    while (true) {
      auto key = r.next_key();
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) break;
      if (**key == "cmd") {
        if (kind) return std::unexpected(r.error("duplicate field `cmd`"));
        auto cmd = r.read_value();
        if (!cmd) return std::unexpected(std::move(cmd.error()));
        auto k = kind_of(*cmd, r);
        if (!k) return std::unexpected(std::move(k.error()));
        kind = *k;
        continue;
      }
      auto v = r.read_value();
      if (!v) return std::unexpected(std::move(v.error()));
      members.push_back(json::Member{std::move(**key), std::move(*v)});
    }
    if (!kind) return std::unexpected(r.error("missing field `cmd`"));
    payload = json::Value(std::move(members));
  } else if (c == '[') {
    if (auto b = r.begin_array(); !b) return std::unexpected(std::move(b.error()));
    auto more = r.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return std::unexpected(r.error("missing field `cmd`"));
    auto cmd = r.read_value();
    if (!cmd) return std::unexpected(std::move(cmd.error()));
    auto k = kind_of(*cmd, r);
    if (!k) return std::unexpected(std::move(k.error()));
    kind = *k;
    json::Array elements;
    while (true) {
      auto next = r.next_element();
      if (!next) return std::unexpected(std::move(next.error()));
      if (!*next) break;
      auto v = r.read_value();
      if (!v) return std::unexpected(std::move(v.error()));
      elements.push_back(std::move(*v));
    }
    payload = json::Value(std::move(elements));
  } else {
    auto v = r.read_value();
    if (!v) return std::unexpected(std::move(v.error()));
    return std::unexpected(r.error(fmt::format(
        "invalid type: {}, expected internally tagged enum ServerMessage", json::found_text(*v))));
  }
  auto message = readers[*kind](std::move(payload));
  if (!message) return std::unexpected(record::with_position(std::move(message.error()), r));
  return message;
}

std::expected<std::vector<ServerMessage>, json::Error> read_server_messages(std::string_view frame) {
  json::Reader r(frame);
  const auto c = r.peek();
  if (!c) return std::unexpected(r.error(json::syntax::eof_value));
  if (*c != '[') {
    // An object is named without reading it; any other value is read first, so that a syntax error
    // inside it is the one reported.
    std::string found = "map";
    if (*c != '{') {
      auto v = r.read_value();
      if (!v) return std::unexpected(std::move(v.error()));
      found = json::found_text(*v);
    }
    return std::unexpected(r.error(fmt::format("invalid type: {}, expected a sequence", found)));
  }
  if (auto b = r.begin_array(); !b) return std::unexpected(std::move(b.error()));
  std::vector<ServerMessage> messages;
  while (true) {
    auto more = r.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    auto message = read_server_message(r);
    if (!message) return std::unexpected(std::move(message.error()));
    messages.push_back(std::move(*message));
  }
  if (auto f = r.finish(); !f) return std::unexpected(std::move(f.error()));
  return messages;
}

}  // namespace archipelago::protocol
