#pragma once
// The fields of a Client as the dispatch and the requests change them; nothing else includes this.

#include "archipelago/client/client.hpp"

namespace archipelago {

// A value no generation of any client has had yet.
std::uint64_t next_generation() noexcept;

struct Client::Access {
  static auto& received_items(Client& c) noexcept { return c.received_items_; }
  static void history_replaced(Client& c) noexcept { c.history_generation_ = next_generation(); }
  static void locations_changed(Client& c) noexcept { c.locations_generation_ = next_generation(); }
  static auto& pending_scouts(Client& c) noexcept { return c.pending_scouts_; }
  static auto& pending_gets(Client& c) noexcept { return c.pending_gets_; }
  static auto& tags(Client& c) noexcept { return c.tags_; }
  static auto& players(Client& c) noexcept { return c.players_; }
  static auto& locations(Client& c) noexcept { return c.locations_; }
  static auto& checked_locations(Client& c) noexcept { return c.checked_locations_; }
  static auto& location_check_points(Client& c) noexcept { return c.location_check_points_; }
  static auto& hint_points(Client& c) noexcept { return c.hint_points_; }
  static auto& permissions(Client& c) noexcept { return c.permissions_; }
  static auto& hint_cost(Client& c) noexcept { return c.hint_cost_; }
};

}  // namespace archipelago
