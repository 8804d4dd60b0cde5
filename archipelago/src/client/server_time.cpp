#include "archipelago/client/server_time.hpp"

namespace archipelago {
namespace {

// Where a conversion leaves the range, the time lies beyond the edge it ran past.
TimePoint edge(const std::expected<TimePoint, TimeRangeError>& converted, bool towards_future) {
  if (converted) return *converted;
  return towards_future ? TimePoint::max() : TimePoint::min();
}

}  // namespace

TimePoint server_to_local_time(const ServerTimeOffset& offset, TimePoint server_time) noexcept {
  return edge(offset.add_to(server_time), !offset.negative);
}

TimePoint local_to_server_time(const ServerTimeOffset& offset, TimePoint local_time) noexcept {
  return edge(offset.subtract_from(local_time), offset.negative);
}

}  // namespace archipelago
