#pragma once
// Interned names: one shared copy per distinct text (games, items, locations, players, tags).
// Comparing and hashing two names compares and hashes the shared copies, not the texts.

#include <compare>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include <boost/flyweight.hpp>

namespace archipelago {

class Name {
 public:
  // The empty name.
  Name() = default;
  explicit Name(std::string_view text) : text_(std::string(text)) {}
  explicit Name(std::string&& text) : text_(std::move(text)) {}
  explicit Name(const char* text) : text_(std::string(text)) {}

  const std::string& str() const noexcept { return text_.get(); }
  std::string_view view() const noexcept { return text_.get(); }
  operator std::string_view() const noexcept { return text_.get(); }

  friend bool operator==(const Name& a, const Name& b) noexcept { return a.text_ == b.text_; }
  friend bool operator==(const Name& a, std::string_view b) noexcept { return a.view() == b; }
  // Ordering by text, for sorted output.
  friend std::strong_ordering operator<=>(const Name& a, const Name& b) noexcept {
    return a.view() <=> b.view();
  }

  // Identity of the shared copy; equal names have equal identities.
  const void* identity() const noexcept { return &text_.get(); }

  friend std::ostream& operator<<(std::ostream& os, const Name& n) { return os << n.view(); }

 private:
  boost::flyweight<std::string> text_;
};

}  // namespace archipelago

template <>
struct std::hash<archipelago::Name> {
  std::size_t operator()(const archipelago::Name& n) const noexcept {
    return std::hash<const void*>{}(n.identity());
  }
};
