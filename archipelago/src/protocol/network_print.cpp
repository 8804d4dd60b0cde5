/*
 * Reads a print payload into a NetworkPrint with the tagged-or-fallback reader that network texts
 * also use, giving it the known kind names and the function for errors.
 */
#include "archipelago/protocol/network_print.hpp"

#include <array>

#include "archipelago/record/read.hpp"
#include "tagged_or_fallback.hpp"

namespace archipelago::protocol {

namespace {

// Change the count together with the list. With 15 as the size, a sixteenth name does not compile,
// but a removed one leaves an empty name at the end without any warning. The spelling and case are
// those of the JSON messages.
constexpr std::array<std::string_view, 15> kind_names = {"ItemSend",
                                                         "ItemCheat",
                                                         "Hint",
                                                         "Join",
                                                         "Part",
                                                         "Chat",
                                                         "ServerChat",
                                                         "Tutorial",
                                                         "TagsChanged",
                                                         "CommandResult",
                                                         "AdminCommandResult",
                                                         "Goal",
                                                         "Release",
                                                         "Collect",
                                                         "Countdown"};

}  // namespace

// The payload is moved into the reader, so the caller should not rely on its content afterwards,
// whether or not the read succeeds.
std::expected<NetworkPrint, json::Error> read_network_print(json::Value&& payload) {
  return detail::read_tagged_or_fallback<NetworkPrint>(std::move(payload), kind_names, network_print_error);
}

}  // namespace archipelago::protocol
