#pragma once
// The size type of the protocol (`index` of ReceivedItems). On this platform it is the same C++ type as
// std::uint64_t, so it gets a strong type of its own: readers and error texts tell it apart ("usize").

#include <cstdint>

namespace archipelago {

struct Usize {
  std::uint64_t value = 0;

  constexpr Usize() = default;
  constexpr Usize(std::uint64_t v) noexcept : value(v) {}
  // Comparisons go through this conversion: operators of its own would make `index == 0` ambiguous.
  constexpr operator std::uint64_t() const noexcept { return value; }
};

}  // namespace archipelago
