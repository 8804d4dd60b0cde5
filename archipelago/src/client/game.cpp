/*
 * Turns item and location ids into named values, and names back into entries, one Game at a time.
 * Building a Game fills a table for items and one for locations: ids that form an unbroken run are
 * found by subtraction, others through a hash index of list positions, and names by binary search.
 * The free functions on top differ in what an unknown id gives: a placeholder, an error or an
 * empty result. A received item takes its location's name from the sender's game and its own from
 * the receiver's.
 */
#include "archipelago/client/game.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "archipelago/client/client.hpp"
#include "archipelago/logging.hpp"

namespace archipelago {
namespace {

const std::shared_ptr<spdlog::logger>& log() {
  static const std::shared_ptr<spdlog::logger> logger = logging::logger("archipelago::game");
  return logger;
}

// A fresh key for every map: one random seed for the process, spread by splitmix64.
std::uint64_t next_map_key() {
  // The seed is drawn once, on the first call. Each call then advances the state in one atomic
  // step, so concurrent callers get different keys; relaxed order is enough because no other data
  // depends on the counter.
  static std::atomic<std::uint64_t> state{[] {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
  }()};
  std::uint64_t z = state.fetch_add(0x9E3779B97F4A7C15ull, std::memory_order_relaxed) + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

Name placeholder(std::string_view kind, std::int64_t id) {
  return Name(fmt::format("<{} #{}>", kind, id));
}

Item placeholder_item(const Game& game, std::int64_t id) {
  return Item{placeholder("item", id), game.name(), id};
}

Location placeholder_location(const Game& game, std::int64_t id) {
  return Location{placeholder("location", id), game.name(), id};
}

}  // namespace

std::size_t Game::hash_id(std::int64_t id, std::uint64_t key) noexcept {
  // The finaliser of MurmurHash3 over the keyed id: every bit of the result depends on every bit of
  // the id and of the key.
  std::uint64_t h = static_cast<std::uint64_t>(id) ^ key;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return static_cast<std::size_t>(h);
}

Game::Game(Name name) : name_(std::move(name)) {}

namespace {

// An id index over `list`, whose room must already be reserved: the index reads the list's buffer.
template <class Index, class Entry>
Index id_index(const std::vector<Entry>& list) {
  // The index keeps this raw pointer in both its hash and its equality, so it is good only while
  // the list keeps this buffer: a reallocation, or a copy into another table, needs a new index.
  const Entry* entries = list.data();
  Index index(0, {entries, next_map_key()}, {entries});
  index.reserve(list.capacity());
  return index;
}

// The names of a package in id order when its ids are one run (as many ids as entries from the
// lowest to the highest, none shared), `first` set to the lowest; else nothing.
std::optional<std::vector<Name>> names_of_run(const protocol::NameIds& package, std::int64_t& first) {
  const std::size_t count = package.size();
  if (count == 0) return std::nullopt;
  std::int64_t low = std::numeric_limits<std::int64_t>::max();
  std::int64_t high = std::numeric_limits<std::int64_t>::min();
  for (const auto& entry : package) {
    low = std::min(low, entry.second);
    high = std::max(high, entry.second);
  }
  // Subtracted as unsigned, since the span of two signed ids can overflow. Ids 5, 6, 7 pass with 7
  // - 5 = 3 - 1, and so do 5, 5, 7, which the taken flags below turn away.
  if (static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low) != count - 1) return std::nullopt;
  std::vector<Name> names(count);
  std::vector<bool> taken(count);
  for (const auto& [name, id] : package) {
    const std::size_t at = static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(low);
    if (taken[at]) return std::nullopt;
    taken[at] = true;
    names[at] = name;
  }
  first = low;
  return names;
}

}  // namespace

// Keeps the pairs in the order given. When an id occurs twice, the index ends up with the later
// entry, yet the earlier one stays in the list and can still be found under a different name.
template <class Entry>
template <class Pairs>
void Game::Table<Entry>::fill_listed(const Name& game, const Pairs& pairs) {
  run = false;
  entries.clear();
  entries.reserve(std::size(pairs));
  ids = id_index<IdIndex<Entry>>(entries);
  for (const auto& [name, id] : pairs) {
    const auto position = static_cast<std::uint32_t>(entries.size());
    // The entry must be in the list before its position goes into the index, which hashes the id
    // it reads there.
    entries.push_back(Entry{name, game, id});
    const auto [at, added] = ids.insert(position);
    // Positions count as equal when their entries' ids are; the old one is taken out first because
    // insert never replaces.
    if (!added) {
      ids.erase(at);
      ids.insert(position);
    }
  }
  sort_names();
}

template <class Entry>
void Game::Table<Entry>::fill(const Name& game, protocol::NameIds& package) {
  std::int64_t low = 0;
  std::optional<std::vector<Name>> names = names_of_run(package, low);
  if (!names) {
    fill_listed(game, package);
    protocol::NameIds().swap(package);
    return;
  }
  // The map is freed before the list is made, and the names before the name index, so that each
  // can take the room of the one before.
  protocol::NameIds().swap(package);
  entries.clear();
  entries.reserve(names->size());
  // The size before the push is the offset from the lowest id: with low 10 the first name gets 10,
  // the second 11.
  for (Name& name : *names) entries.push_back(Entry{std::move(name), game, low + std::ssize(entries)});
  names.reset();
  run = true;
  first_id = low;
  sort_names();
}

// Must run again whenever the entries change, as the find by name does a binary search over this
// order and has to compare by the same identity().
template <class Entry>
void Game::Table<Entry>::sort_names() {
  by_name.resize(entries.size());
  for (std::uint32_t at = 0; at < by_name.size(); ++at) by_name[at] = at;
  std::ranges::sort(by_name, std::ranges::less(),
                    [this](std::uint32_t at) { return entries[at].name.identity(); });
}

// A copied index would go on reading the other table's buffer, so it is rebuilt over the copied
// entries. Only positions in the other index go in, so a repeated id resolves to the same entry.
template <class Entry>
Game::Table<Entry>::Table(const Table& other)
    : entries(other.entries), run(other.run), first_id(other.first_id), by_name(other.by_name) {
  if (run) return;
  ids = id_index<IdIndex<Entry>>(entries);
  for (const std::uint32_t position : other.ids) ids.insert(position);
}

template <class Entry>
const Entry* Game::Table<Entry>::find(std::int64_t id) const noexcept {
  if (run) {
    // An id below first_id wraps to a huge offset, so one comparison covers both ends: with
    // first_id 100 and 50 entries, 149 gives 49 and is found, 99 gives 2^64 - 1 and is not.
    const std::uint64_t at = static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(first_id);
    return at < entries.size() ? &entries[at] : nullptr;
  }
  const auto it = ids.find(id);
  return it == ids.end() ? nullptr : &entries[*it];
}

template <class Entry>
const Entry* Game::Table<Entry>::find(const Name& name) const noexcept {
  const auto it = std::ranges::lower_bound(by_name, name.identity(), std::ranges::less(),
                                           [this](std::uint32_t at) { return entries[at].name.identity(); });
  return it != by_name.end() && entries[*it].name == name ? &entries[*it] : nullptr;
}

Game::Game(const Game& other) : name_(other.name_) {
  if (other.tables_) tables_ = std::make_unique<Tables>(*other.tables_);
}

Game& Game::operator=(const Game& other) {
  // The copy is finished before it is moved in, so if copying throws, this game keeps its old
  // contents.
  if (this != &other) *this = Game(other);
  return *this;
}

Game Game::from_data(Name name, protocol::GameData data) {
  Game game(std::move(name), std::make_unique<Tables>());
  // The parameter `name` has been moved from, so the tables take game.name_. Each fill frees its
  // map, so the item map is gone before the location table is built.
  game.tables_->items.fill(game.name_, data.item_name_to_id);
  game.tables_->locations.fill(game.name_, data.location_name_to_id);
  return game;
}

const Item* Game::find_item(std::int64_t id) const noexcept {
  return tables_ ? tables_->items.find(id) : nullptr;
}

const Item* Game::find_item(const Name& name) const noexcept {
  return tables_ ? tables_->items.find(name) : nullptr;
}

const Location* Game::find_location(std::int64_t id) const noexcept {
  return tables_ ? tables_->locations.find(id) : nullptr;
}

const Location* Game::find_location(const Name& name) const noexcept {
  return tables_ ? tables_->locations.find(name) : nullptr;
}

const Game& archipelago_game() {
  static const Game game = [] {
    Game built(archipelago_name(), std::make_unique<Game::Tables>());
    // In this order, not in id order: the cheat console comes first.
    const std::pair<Name, std::int64_t> locations[] = {{Name("Cheat Console"), -1}, {Name("Server"), -2}};
    // Ids -2 and -1 form a run, so fill would put Server first; fill_listed keeps the order above.
    built.tables_->locations.fill_listed(built.name_, locations);
    return built;
  }();
  return game;
}

const Location& cheat_console_location() {
  static const Location& location = *archipelago_game().find_location(-1);
  return location;
}

const Location& server_location() {
  static const Location& location = *archipelago_game().find_location(-2);
  return location;
}

Item item_name(const Game& game, std::int64_t id) {
  if (game.name_only()) return placeholder_item(game, id);
  if (const Item* item = game.find_item(id)) return *item;
  log()->warn(
      "item {} is missing {}'s data package; using a placeholder name. The id is preserved, so delivery is "
      "unaffected.",
      id, game.name().view());
  return placeholder_item(game, id);
}

Location location_name(const Game& game, std::int64_t id) {
  if (game.name_only()) return placeholder_location(game, id);
  if (const Location* location = game.find_location(id)) return *location;
  log()->warn(
      "location {} is missing {}'s data package; using a placeholder name. The id is preserved, so delivery "
      "is unaffected.",
      id, game.name().view());
  return placeholder_location(game, id);
}

// Unlike item_name, refuses an unknown id rather than inventing a name, but a name-only game still
// yields a placeholder, not an error.
std::expected<Item, ProtocolViolation> item_name_lookup(const Game& game, std::int64_t id) {
  if (game.name_only()) return placeholder_item(game, id);
  if (const Item* item = game.find_item(id)) return *item;
  return std::unexpected(ProtocolViolation{ProtocolViolation::MissingItem{id, game.name()}});
}

std::optional<Location> location_name_lookup(const Game& game, std::int64_t id) {
  if (game.name_only()) return placeholder_location(game, id);
  if (const Location* location = game.find_location(id)) return *location;
  return std::nullopt;
}

std::expected<void, ProtocolViolation> location_name_check(const Game& game, std::int64_t id) {
  if (game.name_only() || game.find_location(id) != nullptr) return {};
  return std::unexpected(ProtocolViolation{ProtocolViolation::MissingLocation{id, game.name()}});
}

Location strict_location_name(const Game& game, std::int64_t id) {
  if (game.name_only()) return placeholder_location(game, id);
  if (const Location* location = game.find_location(id)) return *location;
  log()->error("{} doesn't contain an location with ID {}", game.name().view(), id);
  return placeholder_location(game, id);
}

LocatedItem resolve_network_item(const protocol::NetworkItem& item, PlayerHandle sender,
                                 PlayerHandle receiver, const Game& location_game, const Game& item_game) {
  LocatedItem located{
      item_name(item_game, item.item), {}, std::move(sender), std::move(receiver), item.flags};
  // The ids -2 and -1 stand for the built-in locations whatever the sender's game, so they are
  // tested before its table is asked.
  if (item.location == -2) {
    located.location = server_location();
  } else if (item.location == -1) {
    located.location = cheat_console_location();
  } else {
    located.location = location_name(location_game, item.location);
  }
  return located;
}

std::expected<std::reference_wrapper<const Game>, ProtocolViolation> game_of(const GameMap& games,
                                                                             const Player& player) {
  // The map comes first, so a data package stored under the built-in game's name takes precedence
  // over the built-in one.
  if (const auto it = games.find(player.game); it != games.end()) return std::cref(it->second);
  if (player.game == archipelago_name()) return std::cref(archipelago_game());
  return std::unexpected(ProtocolViolation{ProtocolViolation::MissingDataPackage{player.game}});
}

std::expected<LocatedItem, ProtocolViolation> resolve_game_pair(const Client& client,
                                                                const protocol::NetworkItem& item,
                                                                PlayerHandle sender, PlayerHandle receiver) {
  // Both games are looked up through the handles before these are moved away below; neither handle
  // may be null.
  auto location_game = game_of(client.games(), *sender);
  if (!location_game) return std::unexpected(std::move(location_game.error()));
  auto item_game = game_of(client.games(), *receiver);
  if (!item_game) return std::unexpected(std::move(item_game.error()));
  return resolve_network_item(item, std::move(sender), std::move(receiver), *location_game, *item_game);
}

void extend_game_lookups(GameMap& games, DataPackages packages) {
  for (auto& [name, data] : packages) {
    // Replaces a game already in the map as a whole, so Item and Location pointers taken from its
    // old tables are dead afterwards.
    games.insert_or_assign(name, Game::from_data(name, std::move(data)));
  }
}

std::string LocatedItem::text() const {
  return fmt::format("item {} ({}) at location {} ({}) from {} for {}", item.id, item.name.view(),
                     location.id, location.name.view(), sender->alias, receiver->alias);
}

}  // namespace archipelago
