#pragma once
// Wall-clock times as the protocol carries them: seconds since the Unix epoch as a JSON number that
// may have a fraction (RoomInfo's `time`, a DeathLink's `time`).

#include <expected>
#include <string_view>

#include "archipelago/json/reader.hpp"
#include "archipelago/json/value.hpp"
#include "archipelago/json/writer.hpp"
#include "archipelago/record/codec.hpp"
#include "archipelago/util/signed_duration.hpp"

namespace archipelago::protocol {

using archipelago::TimePoint;

namespace time_text {
inline constexpr std::string_view non_finite = "got non-finite value when converting float to duration";
inline constexpr std::string_view overflow = "overflow when converting float to duration";
inline constexpr std::string_view out_of_range = "timestamp is outside the range of the system time type";
}  // namespace time_text

// Any JSON number (integers through a double) as a time point; errors carry no position.
std::expected<TimePoint, json::Error> read_time(const json::Value& value);

// One JSON floating-point number: the signed seconds since the epoch (the epoch itself as 0.0).
void write_time(json::Writer& out, TimePoint t);
// The same number appended to a text buffer.
void write_time(std::string& out, TimePoint t);

}  // namespace archipelago::protocol

template <>
struct archipelago::record::Codec<archipelago::TimePoint> {
  static std::expected<archipelago::TimePoint, json::Error> read(json::Value&& value) {
    return archipelago::protocol::read_time(value);
  }
  static void write(json::Writer& w, archipelago::TimePoint t) { archipelago::protocol::write_time(w, t); }
};
