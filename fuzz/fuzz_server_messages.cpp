// Any frame text either reads or fails with a positioned error; nothing else may happen.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "archipelago/protocol/server_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view frame(reinterpret_cast<const char*>(data), size);
  auto messages = archipelago::protocol::read_server_messages(frame);
  if (!messages && !messages.error().position) std::abort();
  if (messages) {
    for (const auto& m : *messages) {
      if (archipelago::protocol::command_name(m).empty()) std::abort();
    }
  }
  return 0;
}
