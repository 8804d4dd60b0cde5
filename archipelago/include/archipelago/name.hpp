#pragma once
// Interned names: one shared copy per distinct text (games, items, locations, players, tags).
// Comparing and hashing two names compares and hashes the shared copies, not the texts.
//
// A name is one pointer to its shared text. The texts live in large blocks that are never freed, so
// a name stays valid for the life of the program and copying or dropping one costs nothing. Names
// may be made and read from any thread.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace archipelago {

namespace detail {
// A shared text: its length, then its bytes.
struct NameText {
  std::uint32_t size;

  std::string_view view() const noexcept { return {reinterpret_cast<const char*>(this + 1), size}; }
};
inline constexpr NameText empty_name_text{0};

// The shared text for `text`, made on first use.
const NameText* intern(std::string_view text);
}  // namespace detail

class Name {
 public:
  // The empty name.
  constexpr Name() noexcept = default;
  explicit Name(std::string_view text) : text_(detail::intern(text)) {}
  explicit Name(const std::string& text) : Name(std::string_view(text)) {}
  explicit Name(std::string&& text) : Name(std::string_view(text)) {}
  explicit Name(const char* text) : Name(std::string_view(text)) {}

  // The text as a string of its own (a copy); view() costs nothing.
  std::string str() const { return std::string(view()); }
  std::string_view view() const noexcept { return text_->view(); }
  operator std::string_view() const noexcept { return view(); }

  friend bool operator==(const Name& a, const Name& b) noexcept { return a.text_ == b.text_; }
  friend bool operator==(const Name& a, std::string_view b) noexcept { return a.view() == b; }
  // Ordering by text, for sorted output.
  friend std::strong_ordering operator<=>(const Name& a, const Name& b) noexcept {
    return a.view() <=> b.view();
  }

  // Identity of the shared copy; equal names have equal identities.
  const void* identity() const noexcept { return text_; }

  friend std::ostream& operator<<(std::ostream& os, const Name& n) { return os << n.view(); }

 private:
  const detail::NameText* text_ = &detail::empty_name_text;
};

}  // namespace archipelago

template <>
struct std::hash<archipelago::Name> {
  std::size_t operator()(const archipelago::Name& n) const noexcept {
    return std::hash<const void*>{}(n.identity());
  }
};
