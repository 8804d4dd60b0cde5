#pragma once
// What the edition gives the Archipelago session at start-up.

#include <chrono>
#include <optional>
#include <string>

namespace dovemark::core {

struct SessionSettings {
  std::string server;
  std::string slot;
  std::string game;
  std::optional<std::string> password;
  std::optional<bool> receive_items;
  std::chrono::milliseconds reconnect_delay{2000};
  std::chrono::milliseconds report_interval{200};
  friend bool operator==(const SessionSettings&, const SessionSettings&) = default;
};

}  // namespace dovemark::core
