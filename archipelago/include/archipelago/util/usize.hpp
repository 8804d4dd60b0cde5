#pragma once
// The size type of the protocol (`index` of ReceivedItems). On this platform it is the same C++ type as
// std::uint64_t, so it gets a strong type of its own: readers and error texts tell it apart ("usize").

#include <compare>
#include <cstdint>

namespace archipelago {

struct Usize {
  std::uint64_t value = 0;

  constexpr Usize() = default;
  constexpr Usize(std::uint64_t v) noexcept : value(v) {}
  constexpr operator std::uint64_t() const noexcept { return value; }

  friend constexpr bool operator==(Usize, Usize) = default;
  friend constexpr auto operator<=>(Usize, Usize) = default;
};

}  // namespace archipelago
