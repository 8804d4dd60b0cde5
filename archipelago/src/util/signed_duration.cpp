/*
 * Measures the gap between two time points as a sign and a magnitude, and moves a time point by
 * such a gap. The arithmetic works on tick counts widened to 128 bits, so differences, products
 * and sums stay exact midway. Only the narrowing back to the time type can fail, and `shifted`
 * reports that with the error its caller chose for the direction of the move.
 */
#include "archipelago/util/signed_duration.hpp"

#include <limits>

namespace archipelago {

namespace {

__extension__ using Int128 = __int128;

constexpr std::int64_t ticks_per_second = TimePoint::period::den / TimePoint::period::num;
// A period of 1/1'000'000, for example, gives 1'000'000 ticks per second and 1000 nanoseconds per
// tick.
constexpr std::int64_t nanoseconds_per_tick = 1'000'000'000 / ticks_per_second;
static_assert(TimePoint::period::num == 1 && 1'000'000'000 % ticks_per_second == 0,
              "the time type counts whole fractions of a second down to nanoseconds");

// The magnitude in the time type's ticks, the nanoseconds cut to the tick.
Int128 magnitude_ticks(const SignedDuration::Magnitude& m) noexcept {
  return static_cast<Int128>(m.seconds) * ticks_per_second + m.nanoseconds / nanoseconds_per_tick;
}

std::expected<TimePoint, TimeRangeError> shifted(TimePoint t, Int128 delta, TimeRangeError error) noexcept {
  const Int128 result = static_cast<Int128>(t.time_since_epoch().count()) + delta;
  using Rep = TimePoint::rep;
  // The range check has to come before the cast, which would otherwise silently change the value.
  if (result < std::numeric_limits<Rep>::min() || result > std::numeric_limits<Rep>::max()) {
    return std::unexpected(error);
  }
  return TimePoint(TimePoint::duration(static_cast<Rep>(result)));
}

}  // namespace

std::string_view message(TimeRangeError error) noexcept {
  switch (error) {
    case TimeRangeError::AddOverflow:
      return "overflow when adding duration to the system time type";
    case TimeRangeError::SubtractOverflow:
      return "overflow when subtracting duration from the system time type";
  }
  return {};
}

SignedDuration SignedDuration::between(TimePoint a, TimePoint b) noexcept {
  const Int128 diff =
      static_cast<Int128>(a.time_since_epoch().count()) - static_cast<Int128>(b.time_since_epoch().count());
  // The sign is taken off before the split, so both parts stay non-negative: -1.5 s becomes
  // negative, 1 s and 500'000'000 ns.
  const Int128 ticks = diff < 0 ? -diff : diff;
  SignedDuration d;
  d.negative = diff < 0;
  d.magnitude.seconds = static_cast<std::uint64_t>(ticks / ticks_per_second);
  d.magnitude.nanoseconds = static_cast<std::uint32_t>((ticks % ticks_per_second) * nanoseconds_per_tick);
  return d;
}

std::expected<TimePoint, TimeRangeError> SignedDuration::add_to(TimePoint t) const noexcept {
  const Int128 ticks = magnitude_ticks(magnitude);
  return shifted(t, negative ? -ticks : ticks, TimeRangeError::AddOverflow);
}

std::expected<TimePoint, TimeRangeError> SignedDuration::subtract_from(TimePoint t) const noexcept {
  const Int128 ticks = magnitude_ticks(magnitude);
  // Subtracting a negative duration moves the time forward, hence the signs opposite to `add_to`.
  return shifted(t, negative ? ticks : -ticks, TimeRangeError::SubtractOverflow);
}

SignedDuration unix_duration(TimePoint t) noexcept {
  return SignedDuration::between(t, TimePoint{});
}

}  // namespace archipelago
