/*
 * Makes up games with item and location tables from a seed and writes them as the JSON text of a
 * DataPackage command. A single random generator, started from the shape's seed, feeds the names,
 * id bases and checksums in turn. The order of the draws is therefore part of the result: adding,
 * dropping or moving one changes what comes after it. generate_games fills the tables, and
 * datapackage_frame streams them through the JSON writer in table order.
 */
#include "dovemark/testing/datapackage_fixture.hpp"

#include <array>
#include <string_view>
#include <unordered_set>

#include "archipelago/json/writer.hpp"

namespace dovemark::testing {

namespace {

// splitmix64: small, fast and the same on every platform, so the fixture's bytes never change.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Takes a remainder, so n must not be zero; the result lies in 0 to n - 1.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t state_;
};

constexpr std::array<std::string_view, 48> ascii_words = {
    "Progressive", "Sword",  "Shield",  "Bow",       "Arrow", "Bomb",    "Key",      "Small",
    "Big",         "Heart",  "Piece",   "Container", "Chest", "Cave",    "Tower",    "Temple",
    "Forest",      "Desert", "Ice",     "Fire",      "Water", "Shadow",  "Spirit",   "Boss",
    "Reward",      "Upper",  "Lower",   "Left",      "Right", "Hidden",  "Room",     "Bridge",
    "Golden",      "Silver", "Crystal", "Medallion", "Boots", "Gloves",  "Hookshot", "Lantern",
    "Mirror",      "Flute",  "Bottle",  "Rupee",     "Map",   "Compass", "Magic",    "Trap"};

constexpr std::array<std::string_view, 10> other_words = {"Café",  "Über",   "Ōkami",  "Sköll", "Forêt",
                                                          "Δέλτα", "Kraków", "日本刀", "Niño",  "Ægir"};

// A name of 10 to 40 bytes from a few words, now and then with a non-ASCII one or a number.
std::string make_name(Random& random) {
  // The target is 10 to 34 bytes, but the last word may overshoot the limit of 40. With 33 bytes
  // and a target of 34, a space and "Progressive" make 45, so the name is dropped and a fresh one
  // drawn.
  for (;;) {
    const std::size_t target = 10 + random.below(25);
    std::string name;
    while (name.size() < target) {
      if (!name.empty()) name.push_back(' ');
      if (random.below(12) == 0) {
        name += other_words[random.below(other_words.size())];
      } else if (!name.empty() && random.below(6) == 0) {
        // The test for an empty name comes before the draw, so a name cannot start with a number
        // and its first word spends no draw on this choice.
        name += std::to_string(1 + random.below(99));
      } else {
        name += ascii_words[random.below(ascii_words.size())];
      }
    }
    if (name.size() <= 40) return name;
  }
}

// Repeats until it has `count` distinct names. A duplicate uses up no id, because ids follow the
// table's size: base 5000 and count 3 give 5000, 5001 and 5002.
std::vector<std::pair<std::string, std::int64_t>> make_table(Random& random, std::size_t count,
                                                             std::int64_t base) {
  std::vector<std::pair<std::string, std::int64_t>> table;
  table.reserve(count);
  std::unordered_set<std::string> seen;
  while (table.size() < count) {
    std::string name = make_name(random);
    if (!seen.insert(name).second) continue;
    table.emplace_back(std::move(name), base + static_cast<std::int64_t>(table.size()));
  }
  return table;
}

}  // namespace

std::vector<GeneratedGame> generate_games(const DataPackageShape& shape) {
  Random random(shape.seed);
  std::vector<GeneratedGame> games;
  games.reserve(shape.games);
  std::unordered_set<std::string> names;
  while (games.size() < shape.games) {
    GeneratedGame game;
    game.name = make_name(random);
    // Names become keys of one JSON object, so a repeated one is skipped.
    if (!names.insert(game.name).second) continue;
    // Ids as real worlds number them: a base of the world's own, items and locations after it.
    const auto base = static_cast<std::int64_t>(1'000 + random.below(std::size_t{1} << 40));
    // With base 1000 and 3 items, the items take 1000 to 1002 and the locations start at 1003, so
    // the two ranges do not overlap.
    game.item_name_to_id = make_table(random, shape.items_per_game, base);
    game.location_name_to_id =
        make_table(random, shape.locations_per_game, base + static_cast<std::int64_t>(shape.items_per_game));
    static constexpr char hex[] = "0123456789abcdef";
    // Random digits, not a digest of the tables: editing a table later leaves the checksum as it
    // was.
    for (int i = 0; i < 40; ++i) game.checksum.push_back(hex[random.below(16)]);
    games.push_back(std::move(game));
  }
  return games;
}

std::string datapackage_frame(const std::vector<GeneratedGame>& games) {
  std::string out;
  archipelago::json::Writer writer(out);
  const auto table = [&](std::string_view key, const auto& entries) {
    writer.key(key);
    writer.begin_object();
    for (const auto& [name, id] : entries) {
      writer.key(name);
      writer.signed_number(id);
    }
    writer.end_object();
  };
  // A frame is an array of commands, here with one element:
  // [{"cmd":"DataPackage","data":{"games":{...}}}]. The ends below must mirror the begins in
  // reverse order.
  writer.begin_array();
  writer.begin_object();
  writer.key("cmd");
  writer.string("DataPackage");
  writer.key("data");
  writer.begin_object();
  writer.key("games");
  writer.begin_object();
  for (const GeneratedGame& game : games) {
    writer.key(game.name);
    writer.begin_object();
    table("item_name_to_id", game.item_name_to_id);
    table("location_name_to_id", game.location_name_to_id);
    writer.key("checksum");
    writer.string(game.checksum);
    writer.end_object();
  }
  writer.end_object();
  writer.end_object();
  writer.end_object();
  writer.end_array();
  return out;
}

std::string datapackage_frame(const DataPackageShape& shape) {
  return datapackage_frame(generate_games(shape));
}

}  // namespace dovemark::testing
