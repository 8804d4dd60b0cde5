#pragma once
// Interned names: one shared copy per distinct text (games, items, locations, players, tags).
// Comparing and hashing two names compares and hashes the shared copies, not the texts.
//
// A name is one pointer to its shared text, which counts the names that hold it: the text is freed
// with the last of them, so that names a peer made up (fresh ones at every reconnect) do not stay
// for the life of the program. A view of a name's text is valid while some name holds it. Names may
// be made, copied, dropped and read from any thread.

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace archipelago {

namespace detail {
// A shared text: its length, the count of names holding it and the interner's hash of it, then its
// bytes. The empty text is never counted or freed.
struct NameText {
  std::uint32_t size;
  mutable std::atomic<std::uint32_t> holders;
  // Kept so that the table holds bare pointers and the last holder finds the text's shard without
  // reading the text again.
  std::uint32_t hash;

  std::string_view view() const noexcept { return {reinterpret_cast<const char*>(this + 1), size}; }
};
inline constinit NameText empty_name_text{0, 0, 0};

// The shared text for `text`, made on first use, counting one more holder.
const NameText* intern(std::string_view text);
// As intern(text), with the text's hash from name_hash.
const NameText* intern(std::string_view text, std::uint32_t hash);
// The hash the table keeps for a text.
std::uint32_t name_hash(std::string_view text) noexcept;
// Starts fetching the place in the table where a text of this hash is looked up.
void prefetch_name(std::uint32_t hash) noexcept;
// One holder fewer; the last one frees the text.
void release_last(const NameText* text) noexcept;

inline void hold(const NameText* text) noexcept {
  if (text->size != 0) text->holders.fetch_add(1, std::memory_order_relaxed);
}
inline void release(const NameText* text) noexcept {
  if (text->size == 0) return;
  // Only the last holder takes the table's lock: until then the count cannot reach zero, and a name
  // found in the table while the last one is dropped is counted under that lock.
  std::uint32_t count = text->holders.load(std::memory_order_relaxed);
  while (count > 1) {
    if (text->holders.compare_exchange_weak(count, count - 1, std::memory_order_release,
                                            std::memory_order_relaxed))
      return;
  }
  release_last(text);
}
}  // namespace detail

// How many distinct non-empty texts are held now (for memory checks).
std::size_t interned_name_count();

// A reader about to make up to `count` names at once (a data package) says so first, so that the
// table is sized for them once rather than grown step by step, every entry moved at each step. Held
// names count towards `count`; the table is never made smaller.
void expect_names(std::size_t count);

// A text about to become a name, hashed, its place in the table already being fetched: a reader that
// makes many names in a row prepares each a few names before it makes it, so that the table's memory
// is not waited for name by name.
struct PreparedName {
  std::string_view text;
  std::uint32_t hash;
};
inline PreparedName prepare_name(std::string_view text) noexcept {
  const PreparedName prepared{text, detail::name_hash(text)};
  detail::prefetch_name(prepared.hash);
  return prepared;
}

class Name {
 public:
  // The empty name.
  Name() noexcept = default;
  explicit Name(std::string_view text) : text_(detail::intern(text)) {}
  explicit Name(const std::string& text) : Name(std::string_view(text)) {}
  explicit Name(std::string&& text) : Name(std::string_view(text)) {}
  explicit Name(const char* text) : Name(std::string_view(text)) {}
  // The text must be as prepared (or a copy of it).
  explicit Name(const PreparedName& prepared) : text_(detail::intern(prepared.text, prepared.hash)) {}
  Name(const Name& other) noexcept : text_(other.text_) { detail::hold(text_); }
  Name(Name&& other) noexcept : text_(other.text_) { other.text_ = &detail::empty_name_text; }
  Name& operator=(const Name& other) noexcept {
    detail::hold(other.text_);
    detail::release(text_);
    text_ = other.text_;
    return *this;
  }
  Name& operator=(Name&& other) noexcept {
    if (this != &other) {
      detail::release(text_);
      text_ = other.text_;
      other.text_ = &detail::empty_name_text;
    }
    return *this;
  }
  ~Name() { detail::release(text_); }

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
