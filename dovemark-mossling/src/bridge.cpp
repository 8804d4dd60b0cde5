/*
 * Sends commands to the game as single lines of JSON and turns each one-line reply into a
 * NativeSnapshot or an error text. bridge_call builds the line and hands it to bridge_call_text,
 * which writes, flushes and then waits for the reply. Replies are matched to requests only by
 * their order on the streams, so two calls on the same NativeBridge must not overlap.
 */
#include "dovemark/mossling/bridge.hpp"

#include <fmt/format.h>

#include "archipelago/json/reader.hpp"
#include "archipelago/json/writer.hpp"
#include "archipelago/record/read.hpp"

namespace dovemark::mossling {

namespace json = archipelago::json;

std::expected<Initial, std::string> read_initial(std::string_view line) {
  auto initial = archipelago::record::read_text<Initial>(line);
  if (!initial) return std::unexpected(initial.error().message());
  return std::move(*initial);
}

json::Value bridge_request(std::string_view cmd) {
  return json::Value(json::Object{{"cmd", json::Value(cmd)}});
}

std::expected<NativeSnapshot, std::string> bridge_call(NativeBridge& bridge, const json::Value& request) {
  // Untyped objects are written with their keys sorted, which is the line form the game expects.
  std::string line = json::to_string(request);
  line.push_back('\n');
  const std::string_view parts[] = {line};
  return bridge_call_text(bridge, parts);
}

// The parts go out back to back with nothing added, so together they must form one complete line,
// newline included.
std::expected<NativeSnapshot, std::string> bridge_call_text(NativeBridge& bridge,
                                                            std::span<const std::string_view> parts) {
  for (const std::string_view part : parts) {
    if (auto written = bridge.output->write_all(part); !written)
      return std::unexpected(std::move(written.error()));
  }
  if (auto flushed = bridge.output->flush(); !flushed) return std::unexpected(std::move(flushed.error()));

  auto text = bridge.input->read_text_line();
  if (!text) return std::unexpected(std::move(text.error()));
  auto reply = json::parse(*text);
  if (!reply) return std::unexpected(fmt::format("native bridge closed: {}", reply.error().message()));

  const json::Value* ok = reply->find("ok");
  if (ok && ok->is_bool() && ok->as_bool()) {
    // Stored before the snapshot is read, so the update is kept even when that read fails.
    // edition_step takes it out later; a newer update overwrites one not yet taken.
    if (const json::Value* update = reply->find("connection_update")) bridge.connection_update = *update;
    json::Value snapshot;
    if (json::Value* given = reply->find("snapshot")) snapshot = std::move(*given);
    auto read = archipelago::record::read<NativeSnapshot>(std::move(snapshot));
    if (!read) return std::unexpected(read.error().message());
    return std::move(*read);
  }
  if (const json::Value* error = reply->find("error"); error && error->is_string()) {
    return std::unexpected(error->as_string());
  }
  return std::unexpected(std::string("production bridge refused command"));
}

}  // namespace dovemark::mossling
