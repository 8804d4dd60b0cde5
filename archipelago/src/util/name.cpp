#include "archipelago/name.hpp"

#include <array>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>

#include <boost/unordered/unordered_flat_set.hpp>

namespace archipelago::detail {

namespace {

__extension__ typedef unsigned __int128 uint128;

// 64-bit hash of a short text, eight bytes per step (a multiply-and-fold mix; good enough for a
// table that also mixes, and much faster than a byte-wise hash on names of 10 to 40 bytes). The last
// bytes are read as one word that may overlap the previous one, never byte by byte.
std::uint64_t text_hash(std::string_view text) noexcept {
  constexpr std::uint64_t k0 = 0x9E3779B97F4A7C15ULL, k1 = 0xBF58476D1CE4E5B9ULL;
  const auto mix = [](std::uint64_t a, std::uint64_t b) noexcept {
    const uint128 product = static_cast<uint128>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
  };
  const auto load64 = [](const char* p) noexcept {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
  };
  const auto load32 = [](const char* p) noexcept {
    std::uint32_t word;
    std::memcpy(&word, p, 4);
    return std::uint64_t{word};
  };
  const char* p = text.data();
  const std::size_t n = text.size();
  std::uint64_t h = k0 ^ n;
  if (n >= 8) {
    const char* const last = p + n - 8;
    for (; p < last; p += 8) h = mix(h ^ load64(p), k1);
    h = mix(h ^ load64(last), k1);
  } else if (n >= 4) {
    h = mix(h ^ (load32(p) | load32(p + n - 4) << 32), k1);
  } else if (n > 0) {
    const auto byte = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])}; };
    h = mix(h ^ (byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16), k1);
  }
  return mix(h, k0);
}

// A table entry: the shared text and its whole hash. Keeping the hash beside the pointer lets the
// table grow without reading a text again and turns away every probe whose hash differs before the
// text is looked at, so that the cost per name stays flat however many names the table holds.
struct Entry {
  const NameText* text;
  std::uint64_t hash;
};

// A text being looked up, hashed once.
struct Probe {
  std::string_view text;
  std::uint64_t hash;
};

struct EntryHash {
  using is_transparent = void;
  using is_avalanching = void;
  std::size_t operator()(const Entry& entry) const noexcept { return entry.hash; }
  std::size_t operator()(const Probe& probe) const noexcept { return probe.hash; }
};

struct EntryEqual {
  using is_transparent = void;
  bool operator()(const Entry& a, const Entry& b) const noexcept { return a.text == b.text; }
  bool operator()(const Probe& a, const Entry& b) const noexcept {
    return a.hash == b.hash && a.text == b.text->view();
  }
  bool operator()(const Entry& a, const Probe& b) const noexcept { return (*this)(b, a); }
};

// One part of the table, with its own lock.
struct Shard {
  std::mutex mutex;
  boost::unordered_flat_set<Entry, EntryHash, EntryEqual> texts;

  // A text of its own allocation, held once, so that it can be freed with its last holder.
  static const NameText* make(std::string_view text) {
    char* at = static_cast<char*>(::operator new(sizeof(NameText) + text.size()));
    auto* header = new (at) NameText{static_cast<std::uint32_t>(text.size()), 1};
    std::memcpy(at + sizeof(NameText), text.data(), text.size());
    return header;
  }
};

constexpr std::size_t shard_bits = 4;

struct Interner {
  std::array<Shard, std::size_t{1} << shard_bits> shards;
};

// Never destroyed: names must stay valid in every static destructor too.
Interner& interner() {
  static Interner& instance = *new Interner;
  return instance;
}

// The table places entries by the hash's high bits and tags them by its low byte; the shard comes
// from bits in between, so that it biases neither.
Shard& shard_of(std::uint64_t hash) noexcept {
  return interner().shards[(hash >> 32) & ((std::size_t{1} << shard_bits) - 1)];
}

}  // namespace

const NameText* intern(std::string_view text) {
  if (text.empty()) return &empty_name_text;
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("name too long");
  const std::uint64_t hash = text_hash(text);
  Shard& shard = shard_of(hash);
  std::lock_guard lock(shard.mutex);
  const Probe probe{text, hash};
  auto found = shard.texts.find(probe);
  if (found != shard.texts.end()) {
    // Under the lock, so that a last holder dropping it now sees this one.
    found->text->holders.fetch_add(1, std::memory_order_relaxed);
    return found->text;
  }
  const NameText* added = Shard::make(text);
  shard.texts.insert(Entry{added, hash});
  return added;
}

void release_last(const NameText* text) noexcept {
  const std::uint64_t hash = text_hash(text->view());
  Shard& shard = shard_of(hash);
  {
    std::lock_guard lock(shard.mutex);
    if (text->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    shard.texts.erase(Entry{text, hash});
  }
  text->~NameText();
  ::operator delete(const_cast<NameText*>(text));
}

}  // namespace archipelago::detail

namespace archipelago {

std::size_t interned_name_count() {
  std::size_t count = 0;
  for (detail::Shard& shard : detail::interner().shards) {
    std::lock_guard lock(shard.mutex);
    count += shard.texts.size();
  }
  return count;
}

}  // namespace archipelago
