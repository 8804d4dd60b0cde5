#pragma once
// A duration with a sign: the distance of a time point from the Unix epoch, and the offset between the
// server's clock and the local one (either clock may be ahead).

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <string_view>

namespace archipelago {

// The wall-clock time type of this client.
using TimePoint = std::chrono::system_clock::time_point;

enum class TimeRangeError : std::uint8_t {
  AddOverflow,
  SubtractOverflow,
};

// "overflow when adding duration to the system time type" and its subtracting twin.
std::string_view message(TimeRangeError error) noexcept;

struct SignedDuration {
  struct Magnitude {
    std::uint64_t seconds = 0;
    // Below 1,000,000,000.
    std::uint32_t nanoseconds = 0;
    friend constexpr bool operator==(const Magnitude&, const Magnitude&) = default;
    friend constexpr auto operator<=>(const Magnitude&, const Magnitude&) = default;
  };

  Magnitude magnitude;
  // Set when the duration points backwards in time; a zero duration is never negative.
  bool negative = false;

  // a - b. Never fails.
  static SignedDuration between(TimePoint a, TimePoint b) noexcept;

  // t + d, checked against the range of the time type.
  std::expected<TimePoint, TimeRangeError> add_to(TimePoint t) const noexcept;
  // t - d, checked likewise.
  std::expected<TimePoint, TimeRangeError> subtract_from(TimePoint t) const noexcept;

  friend constexpr bool operator==(const SignedDuration&, const SignedDuration&) = default;
};

// The distance of `t` from 1970-01-01T00:00:00Z.
SignedDuration unix_duration(TimePoint t) noexcept;

}  // namespace archipelago
