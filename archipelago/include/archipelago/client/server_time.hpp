#pragma once
// The offset between the server's clock and the local one, and the conversions of DeathLink times
// between the two clocks.

#include "archipelago/util/signed_duration.hpp"

namespace archipelago {

// Local time minus server time, measured once when "RoomInfo" arrives (SignedDuration::between(local
// now, the room's time)); negative when the server's clock is ahead.
using ServerTimeOffset = SignedDuration;

// A server time on the local clock (server time + offset) and back (local time - offset). A result
// beyond the range of the time type is held at the range's edge, so that a skewed clock never loses a
// death.
TimePoint server_to_local_time(const ServerTimeOffset& offset, TimePoint server_time) noexcept;
TimePoint local_to_server_time(const ServerTimeOffset& offset, TimePoint local_time) noexcept;

}  // namespace archipelago
