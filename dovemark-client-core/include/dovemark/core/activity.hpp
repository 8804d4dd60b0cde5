#pragma once
// The activity log: numbered, time-stamped lines kept in a ring inside the status record.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include <boost/describe/enum.hpp>

#include "archipelago/record/declare.hpp"
#include "dovemark/core/shared_list.hpp"

namespace dovemark::core {

enum class ActivityKind : std::uint8_t {
  Message,
  Command,
  CommandResult,
  LocationCheck,
  ReceivedItem,
  StorageDelivery,
  ParkedDelivery,
  Error,
  Hint,
};
BOOST_DESCRIBE_ENUM(ActivityKind, Message, Command, CommandResult, LocationCheck, ReceivedItem,
                    StorageDelivery, ParkedDelivery, Error, Hint)

enum class ItemClass : std::uint8_t { Progression, Useful, Trap, Filler };
BOOST_DESCRIBE_ENUM(ItemClass, Progression, Useful, Trap, Filler)

// The class stored as a small number: 0 to 3 are the classes, anything else is no class.
std::optional<ItemClass> item_class_from_code(std::uint8_t code) noexcept;

struct ActivityEntry {
  std::uint64_t sequence = 0;
  ActivityKind kind = ActivityKind::Message;
  std::string text;
  std::uint64_t timestamp_ms = 0;
  std::optional<ItemClass> item_class;
  friend bool operator==(const ActivityEntry&, const ActivityEntry&) = default;
};
ARCHIPELAGO_RECORD(ActivityEntry, (sequence, kind, text, timestamp_ms, item_class))

// The log as the status record holds it: shared by the published copies until the worker changes it.
using ActivityLog = SharedList<ActivityEntry, std::deque<ActivityEntry>>;

// Appends an already numbered entry, keeping at most `capacity` entries. An entry whose sequence is not
// above the newest one's is dropped, so the log stays strictly ordered.
void push_activity(std::deque<ActivityEntry>& log, ActivityEntry entry, std::uint64_t capacity);
void push_activity(ActivityLog& log, ActivityEntry entry, std::uint64_t capacity);

// Milliseconds since the Unix epoch: 0 before it, the maximum when it does not fit.
std::uint64_t unix_millis_at(std::chrono::system_clock::time_point t) noexcept;
std::uint64_t unix_millis_now() noexcept;

// Numbers, stamps and appends one line; `next_sequence` saturates at its maximum.
void log_activity_line(ActivityLog& log, std::uint64_t& next_sequence, std::uint64_t capacity,
                       ActivityKind kind, std::string text, std::optional<ItemClass> item_class);

}  // namespace dovemark::core
