// Any frame text either reads or fails with a positioned error; nothing else may happen. A frame that
// reads is valid JSON holding one element per message; a frame that is not valid JSON fails no later
// than the reader's syntax error, since messages are read in order and stop at the first failure.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <tuple>

#include "archipelago/json/reader.hpp"
#include "archipelago/protocol/server_message.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view frame(reinterpret_cast<const char*>(data), size);
  const auto messages = archipelago::protocol::read_server_messages(frame);
  const auto parsed = archipelago::json::parse(frame);
  if (messages) {
    check(parsed.has_value() && parsed->is_array() && parsed->as_array().size() == messages->size());
    for (const auto& m : *messages) check(!archipelago::protocol::command_name(m).empty());
    return 0;
  }
  const auto& at = messages.error().position;
  check(at.has_value() && at->line >= 1 && at->column >= 1 && at->column <= size + 1);
  if (!parsed) {
    const auto& syntax_at = *parsed.error().position;
    check(std::tie(at->line, at->column) <= std::tie(syntax_at.line, syntax_at.column));
  }
  return 0;
}
