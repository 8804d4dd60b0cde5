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

// A text being looked up, hashed once.
struct Probe {
  std::string_view text;
  std::uint32_t hash;
};

// The table's hash from the one kept in the text: the table places entries by the high bits of a
// 64-bit hash and tags them by its low byte, so the 32 kept bits are spread over all 64.
std::size_t table_hash(std::uint32_t hash) noexcept {
  const uint128 product = static_cast<uint128>(hash) * 0x9E3779B97F4A7C15ULL;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// The table holds bare pointers: growing it reads the hashes kept in the texts, and a probe whose
// tag differs is turned away by the table's metadata before any text is read, so that the cost per
// name stays flat however many names the table holds.
struct TextHash {
  using is_transparent = void;
  using is_avalanching = void;
  std::size_t operator()(const NameText* text) const noexcept { return table_hash(text->hash); }
  std::size_t operator()(const Probe& probe) const noexcept { return table_hash(probe.hash); }
};

struct TextEqual {
  using is_transparent = void;
  bool operator()(const NameText* a, const NameText* b) const noexcept { return a == b; }
  bool operator()(const Probe& a, const NameText* b) const noexcept {
    return a.hash == b->hash && a.text == b->view();
  }
  bool operator()(const NameText* a, const Probe& b) const noexcept { return (*this)(b, a); }
};

// One part of the table, with its own lock.
struct Shard {
  std::mutex mutex;
  boost::unordered_flat_set<const NameText*, TextHash, TextEqual> texts;

  // A text of its own allocation, held once, so that it can be freed with its last holder.
  static const NameText* make(const Probe& probe) {
    char* at = static_cast<char*>(::operator new(sizeof(NameText) + probe.text.size()));
    auto* header = new (at) NameText{static_cast<std::uint32_t>(probe.text.size()), 1, probe.hash};
    std::memcpy(at + sizeof(NameText), probe.text.data(), probe.text.size());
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

// The shard comes from the kept hash's top bits; the table's hash mixes all of them.
Shard& shard_of(std::uint32_t hash) noexcept {
  return interner().shards[hash >> (32 - shard_bits)];
}

}  // namespace

const NameText* intern(std::string_view text) {
  if (text.empty()) return &empty_name_text;
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("name too long");
  const Probe probe{text, static_cast<std::uint32_t>(text_hash(text))};
  Shard& shard = shard_of(probe.hash);
  std::lock_guard lock(shard.mutex);
  auto found = shard.texts.find(probe);
  if (found != shard.texts.end()) {
    // Under the lock, so that a last holder dropping it now sees this one.
    (*found)->holders.fetch_add(1, std::memory_order_relaxed);
    return *found;
  }
  const NameText* added = Shard::make(probe);
  shard.texts.insert(added);
  return added;
}

void release_last(const NameText* text) noexcept {
  Shard& shard = shard_of(text->hash);
  {
    std::lock_guard lock(shard.mutex);
    if (text->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    shard.texts.erase(text);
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

void expect_names(std::size_t count) {
  constexpr std::size_t shard_count = std::size_t{1} << detail::shard_bits;
  // Shards fill unevenly by a few hundredths; a little room spares a last growth at the end.
  const std::size_t per_shard = count / shard_count + count / shard_count / 16;
  for (detail::Shard& shard : detail::interner().shards) {
    std::lock_guard lock(shard.mutex);
    if (per_shard > shard.texts.max_load()) shard.texts.reserve(per_shard);
  }
}

}  // namespace archipelago
