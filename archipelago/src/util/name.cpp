#include "archipelago/name.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>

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

// The table's hash from the one kept in the text: the group comes from its high bits and the tag
// from its low byte, so the 32 kept bits are spread over all 64.
std::uint64_t table_hash(std::uint32_t hash) noexcept {
  const uint128 product = static_cast<uint128>(hash) * 0x9E3779B97F4A7C15ULL;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// One cache line of the table: a tag byte for each of seven slots (0 for a free one), a byte of
// overflow marks, and the slots. A probe reads one line; a text is read only when its tag matches.
// An overflow mark says that some entry whose hash has that mark went on past this full group.
struct alignas(64) Group {
  static constexpr std::size_t slots = 7;
  std::uint64_t meta;
  const NameText* texts[slots];
};
static_assert(sizeof(Group) == 64);

constexpr std::uint64_t tag_bytes = 0x0080808080808080ULL;

// Bits 7, 15, ... 55 set for each of the seven tag bytes equal to `tag`.
std::uint64_t matching(std::uint64_t meta, std::uint8_t tag) noexcept {
  const std::uint64_t x = meta ^ (0x0101010101010101ULL * tag);
  return ~(((x & 0x7F7F7F7F7F7F7F7FULL) + 0x7F7F7F7F7F7F7F7FULL) | x) & tag_bytes;
}

std::uint8_t tag_of(std::uint64_t h) noexcept {
  const auto tag = static_cast<std::uint8_t>(h);
  return tag == 0 ? 1 : tag;
}

std::uint64_t overflow_bit(std::uint64_t h) noexcept {
  return std::uint64_t{1} << (56 + ((h >> 8) & 7));
}

// Groups are filled to this share of their slots before the table grows.
constexpr std::size_t max_load_percent = 80;

// One part of the table, with its own lock. The table is open addressing over groups, probed one
// group after the other from the group the hash names.
struct alignas(64) Shard {
  std::mutex mutex;
  Group* groups = nullptr;
  std::size_t group_count = 0;
  std::size_t size = 0;
  std::size_t limit = 0;  // size at which the table grows
  // The groups for prefetching without the lock: a stale pair only fetches a useless line.
  std::atomic<std::uintptr_t> prefetch_groups{0};
  std::atomic<std::size_t> prefetch_count{0};

  static std::size_t home(std::uint64_t h, std::size_t count) noexcept {
    return static_cast<std::size_t>((static_cast<uint128>(h) * count) >> 64);
  }

  const NameText* find(const PreparedName& probe) const noexcept {
    if (group_count == 0) return nullptr;
    const std::uint64_t h = table_hash(probe.hash);
    const std::uint8_t tag = tag_of(h);
    const std::uint64_t mark = overflow_bit(h);
    // Every group at most once: marks left by erasures could otherwise close the loop.
    for (std::size_t g = home(h, group_count), left = group_count; left != 0; --left) {
      const Group& group = groups[g];
      for (std::uint64_t m = matching(group.meta, tag); m != 0; m &= m - 1) {
        const NameText* text = group.texts[std::countr_zero(m) / 8];
        if (text->hash == probe.hash && text->view() == probe.text) return text;
      }
      if ((group.meta & mark) == 0) return nullptr;
      if (++g == group_count) g = 0;
    }
    return nullptr;
  }

  // Places a text known to be absent; the table has room.
  static void place(Group* groups, std::size_t count, const NameText* text) noexcept {
    const std::uint64_t h = table_hash(text->hash);
    for (std::size_t g = home(h, count);;) {
      Group& group = groups[g];
      if (const std::uint64_t free = matching(group.meta, 0); free != 0) {
        const int slot = std::countr_zero(free) / 8;
        group.meta |= std::uint64_t{tag_of(h)} << (slot * 8);
        group.texts[slot] = text;
        return;
      }
      group.meta |= overflow_bit(h);
      if (++g == count) g = 0;
    }
  }

  static std::size_t capacity_of(std::size_t groups) noexcept {
    return groups * Group::slots * max_load_percent / 100;
  }
  static std::size_t groups_for(std::size_t count) noexcept {
    const std::size_t per_group = Group::slots * max_load_percent;
    return std::max<std::size_t>((count * 100 + per_group - 1) / per_group, 1);
  }

  void insert(const NameText* text) {
    if (size >= limit) {
      // Full: twice the groups. Otherwise erasures left overflow marks that lengthen probes (each
      // took one off the limit), and the same groups built again drop them.
      rehash(size + 1 > capacity_of(group_count)
                 ? std::max({groups_for(size + 1), group_count * 2, std::size_t{2}})
                 : group_count);
    }
    place(groups, group_count, text);
    ++size;
  }

  void erase(const NameText* text) noexcept {
    const std::uint64_t h = table_hash(text->hash);
    for (std::size_t g = home(h, group_count);;) {
      Group& group = groups[g];
      for (std::uint64_t m = matching(group.meta, tag_of(h)); m != 0; m &= m - 1) {
        const int slot = std::countr_zero(m) / 8;
        if (group.texts[slot] == text) {
          group.meta &= ~(std::uint64_t{0xFF} << (slot * 8));
          --size;
          if ((group.meta >> 56) != 0) --limit;
          return;
        }
      }
      if (++g == group_count) g = 0;
    }
  }

  // Room for `count` entries without growing.
  void reserve(std::size_t count) {
    if (count > limit) rehash(std::max(groups_for(count), group_count));
  }

  // The table built again in `count` groups, which hold every entry.
  void rehash(std::size_t count) {
    auto* fresh =
        static_cast<Group*>(::operator new (count * sizeof(Group), std::align_val_t{alignof(Group)}));
    for (std::size_t g = 0; g < count; ++g) fresh[g].meta = 0;
    // Placing reads each text's kept hash: the texts of a group two ahead are fetched meanwhile,
    // as they lie all over the heap.
    constexpr std::size_t lead = 2;
    const auto occupied = [&](std::size_t g) { return matching(groups[g].meta, 0) ^ tag_bytes; };
    for (std::size_t g = 0; g < group_count; ++g) {
      if (g + lead < group_count) {
        for (std::uint64_t m = occupied(g + lead); m != 0; m &= m - 1)
          __builtin_prefetch(groups[g + lead].texts[std::countr_zero(m) / 8]);
      }
      for (std::uint64_t m = occupied(g); m != 0; m &= m - 1)
        place(fresh, count, groups[g].texts[std::countr_zero(m) / 8]);
    }
    if (groups != nullptr) ::operator delete (groups, std::align_val_t{alignof(Group)});
    groups = fresh;
    group_count = count;
    limit = capacity_of(count);
    prefetch_groups.store(reinterpret_cast<std::uintptr_t>(groups), std::memory_order_relaxed);
    prefetch_count.store(group_count, std::memory_order_relaxed);
  }

  void prefetch(std::uint32_t hash) const noexcept {
    const std::size_t count = prefetch_count.load(std::memory_order_relaxed);
    const std::uintptr_t at = prefetch_groups.load(std::memory_order_relaxed);
    if (count == 0 || at == 0) return;
    __builtin_prefetch(reinterpret_cast<const void*>(at + home(table_hash(hash), count) * sizeof(Group)));
  }

  // A text of its own allocation, held once, so that it can be freed with its last holder.
  static const NameText* make(const PreparedName& probe) {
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

std::uint32_t name_hash(std::string_view text) noexcept {
  return static_cast<std::uint32_t>(text_hash(text));
}

void prefetch_name(std::uint32_t hash) noexcept {
  shard_of(hash).prefetch(hash);
}

const NameText* intern(std::string_view text) {
  return intern(text, name_hash(text));
}

const NameText* intern(std::string_view text, std::uint32_t hash) {
  if (text.empty()) return &empty_name_text;
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("name too long");
  const PreparedName probe{text, hash};
  Shard& shard = shard_of(probe.hash);
  std::lock_guard lock(shard.mutex);
  if (const NameText* found = shard.find(probe)) {
    // Under the lock, so that a last holder dropping it now sees this one.
    found->holders.fetch_add(1, std::memory_order_relaxed);
    return found;
  }
  const NameText* added = Shard::make(probe);
  try {
    shard.insert(added);
  } catch (...) {
    ::operator delete(const_cast<NameText*>(added));
    throw;
  }
  return added;
}

void release_last(const NameText* text) noexcept {
  Shard& shard = shard_of(text->hash);
  {
    std::lock_guard lock(shard.mutex);
    if (text->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    shard.erase(text);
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
    count += shard.size;
  }
  return count;
}

void expect_names(std::size_t count) {
  constexpr std::size_t shard_count = std::size_t{1} << detail::shard_bits;
  // Shards fill unevenly by a few hundredths; a little room spares a last growth at the end.
  const std::size_t per_shard = count / shard_count + count / shard_count / 16;
  for (detail::Shard& shard : detail::interner().shards) {
    std::lock_guard lock(shard.mutex);
    shard.reserve(per_shard);
  }
}

}  // namespace archipelago
