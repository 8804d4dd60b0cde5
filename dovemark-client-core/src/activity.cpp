/*
 * Keeps a bounded activity log and stamps its lines. log_activity_line takes the next sequence
 * number and the wall-clock time, then hands the entry to push_activity, which refuses stale
 * numbers and drops lines from the front to make room.
 */
#include "dovemark/core/activity.hpp"

#include <limits>
#include <utility>

namespace dovemark::core {

std::optional<ItemClass> item_class_from_code(std::uint8_t code) noexcept {
  if (code > static_cast<std::uint8_t>(ItemClass::Filler)) return std::nullopt;
  return static_cast<ItemClass>(code);
}

void push_activity(std::deque<ActivityEntry>& log, ActivityEntry entry, std::uint64_t capacity) {
  // Sequences rise strictly from front to back, so a repeated or older entry is dropped before the
  // capacity is looked at.
  if (!log.empty() && entry.sequence <= log.back().sequence) return;
  if (capacity == 0) {
    log.clear();
    return;
  }
  while (log.size() >= capacity) log.pop_front();
  log.push_back(std::move(entry));
}

void push_activity(ActivityLog& log, ActivityEntry entry, std::uint64_t capacity) {
  push_activity(log.edit(), std::move(entry), capacity);
}

std::uint64_t unix_millis_at(std::chrono::system_clock::time_point t) noexcept {
  using namespace std::chrono;
  const auto since = t.time_since_epoch();
  if (since < decltype(since)::zero()) return 0;
  const auto secs = duration_cast<seconds>(since);
  const auto sub_ms =
      static_cast<std::uint64_t>(duration_cast<nanoseconds>(since - secs).count() / 1'000'000);
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  const auto whole = static_cast<std::uint64_t>(secs.count());
  // Clamps before whole * 1000 + sub_ms could wrap. For 1.2345 s, whole is 1 and sub_ms is 234,
  // giving 1234.
  if (whole > (max - sub_ms) / 1000) return max;
  return whole * 1000 + sub_ms;
}

std::uint64_t unix_millis_now() noexcept {
  return unix_millis_at(std::chrono::system_clock::now());
}

void log_activity_line(ActivityLog& log, std::uint64_t& next_sequence, std::uint64_t capacity,
                       ActivityKind kind, std::string text, std::optional<ItemClass> item_class) {
  const std::uint64_t sequence = next_sequence;
  // Stops at the maximum, since a counter wrapped to 0 would be refused by push_activity as old.
  if (next_sequence != std::numeric_limits<std::uint64_t>::max()) ++next_sequence;
  push_activity(log, ActivityEntry{sequence, kind, std::move(text), unix_millis_now(), item_class}, capacity);
}

}  // namespace dovemark::core
