/*
 * Turns a JSON number of seconds into a TimePoint and back. Reading scales the number to
 * nanoseconds, cuts it to a whole count, splits that into sign, seconds and remainder, and adds it
 * to the default TimePoint; each stage that can fail has its own error. Writing goes through a
 * double.
 */
#include "archipelago/protocol/time.hpp"

#include <cmath>

#include "archipelago/record/read.hpp"

namespace archipelago::protocol {

namespace {

__extension__ using Int128 = __int128;

// 2^64 seconds in nanoseconds: the largest magnitude a duration holds.
constexpr double max_nanoseconds = 1.8446744073709552e28;

json::Error error(std::string_view text) {
  return json::Error{std::string(text), std::nullopt};
}

double seconds_of(TimePoint t) {
  const SignedDuration d = unix_duration(t);
  const double x = static_cast<double>(d.magnitude.seconds) + d.magnitude.nanoseconds / 1e9;
  return d.negative ? -x : x;
}

}  // namespace

std::expected<TimePoint, json::Error> read_time(const json::Value& value) {
  if (!value.is_number()) return std::unexpected(record::invalid_type(value, "f64"));
  const double n = value.to_double() * 1e9;
  if (!std::isfinite(n)) return std::unexpected(error(time_text::non_finite));
  const double magnitude = std::fabs(n);
  // Tested before the cast, which is undefined for a value the integer cannot hold; below this
  // bound the seconds also fit in 64 bits.
  if (magnitude >= max_nanoseconds) return std::unexpected(error(time_text::overflow));
  const auto nanoseconds = static_cast<Int128>(magnitude);
  SignedDuration d;
  d.magnitude.seconds = static_cast<std::uint64_t>(nanoseconds / 1'000'000'000);
  d.magnitude.nanoseconds = static_cast<std::uint32_t>(nanoseconds % 1'000'000'000);
  // The cast drops the fraction, so -1e-10 seconds becomes zero and is not marked negative.
  d.negative = n < 0 && nanoseconds != 0;
  auto t = d.add_to(TimePoint{});
  if (!t) return std::unexpected(error(time_text::out_of_range));
  return *t;
}

void write_time(json::Writer& out, TimePoint t) {
  out.float_number(seconds_of(t));
}

void write_time(std::string& out, TimePoint t) {
  json::write_double(out, seconds_of(t));
}

}  // namespace archipelago::protocol
