#include "archipelago/client/game.hpp"

#include <atomic>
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

// Lists an entry at the end of `list`, its id in `ids` and its name in `names`; an id already there
// takes the new position.
template <class Entry, class Ids, class Names>
void add_entry(std::vector<Entry>& list, Ids& ids, Names& names, Entry entry) {
  const auto position = static_cast<std::uint32_t>(list.size());
  list.push_back(std::move(entry));
  const auto [at, added] = ids.insert(position);
  if (!added) {
    ids.erase(at);
    ids.insert(position);
  }
  names.insert(position);
}

// An index over `list`, whose room must already be reserved: the index reads the list's buffer.
template <class Index, class Entry>
Index position_index(const std::vector<Entry>& list) {
  const Entry* entries = list.data();
  Index index(0, {entries, next_map_key()}, {entries});
  index.reserve(list.capacity());
  return index;
}

// The same positions, indexed over a copy of the list.
template <class Index, class Entry>
Index reindex(const std::vector<Entry>& list, const Index& from) {
  Index index = position_index<Index>(list);
  for (const std::uint32_t position : from) index.insert(position);
  return index;
}

// Room for `count` entries in a list and its two indexes.
template <class Entry, class Ids, class Names>
void reserve_entries(std::vector<Entry>& list, Ids& ids, Names& names, std::size_t count) {
  list.reserve(count);
  ids = position_index<Ids>(list);
  names = position_index<Names>(list);
}

}  // namespace

Game::Game(const Game& other) : name_(other.name_) {
  if (!other.tables_) return;
  const Tables& from = *other.tables_;
  tables_ = std::make_unique<Tables>(Tables{from.items, from.locations, {}, {}, {}, {}});
  tables_->item_ids = reindex(tables_->items, from.item_ids);
  tables_->item_names = reindex(tables_->items, from.item_names);
  tables_->location_ids = reindex(tables_->locations, from.location_ids);
  tables_->location_names = reindex(tables_->locations, from.location_names);
}

Game& Game::operator=(const Game& other) {
  if (this != &other) *this = Game(other);
  return *this;
}

Game Game::from_data(Name name, protocol::GameData data) {
  Game game(std::move(name), std::make_unique<Tables>());
  // One pass over each table, each entry appended and indexed by id and by name. Of two names
  // sharing an id, the id names the one walked last. Each of the package's maps is freed as soon as
  // it is walked, so that a package and its tables are not held at once.
  auto fill = [&game](auto& list, auto& ids, auto& names, protocol::NameIds& package) {
    reserve_entries(list, ids, names, package.size());
    for (const auto& [entry_name, id] : package) add_entry(list, ids, names, {entry_name, game.name_, id});
    protocol::NameIds().swap(package);
  };
  Tables& tables = *game.tables_;
  fill(tables.items, tables.item_ids, tables.item_names, data.item_name_to_id);
  fill(tables.locations, tables.location_ids, tables.location_names, data.location_name_to_id);
  return game;
}

const Item* Game::find_item(std::int64_t id) const noexcept {
  if (!tables_) return nullptr;
  const auto it = tables_->item_ids.find(id);
  return it == tables_->item_ids.end() ? nullptr : &tables_->items[*it];
}

const Item* Game::find_item(const Name& name) const noexcept {
  if (!tables_) return nullptr;
  const auto it = tables_->item_names.find(name);
  return it == tables_->item_names.end() ? nullptr : &tables_->items[*it];
}

const Location* Game::find_location(std::int64_t id) const noexcept {
  if (!tables_) return nullptr;
  const auto it = tables_->location_ids.find(id);
  return it == tables_->location_ids.end() ? nullptr : &tables_->locations[*it];
}

const Location* Game::find_location(const Name& name) const noexcept {
  if (!tables_) return nullptr;
  const auto it = tables_->location_names.find(name);
  return it == tables_->location_names.end() ? nullptr : &tables_->locations[*it];
}

const Game& archipelago_game() {
  static const Game game = [] {
    Game built(archipelago_name(), std::make_unique<Game::Tables>());
    Game::Tables& tables = *built.tables_;
    reserve_entries(tables.locations, tables.location_ids, tables.location_names, 2);
    for (const auto& [text, id] :
         {std::pair{"Cheat Console", std::int64_t{-1}}, std::pair{"Server", std::int64_t{-2}}}) {
      add_entry(tables.locations, tables.location_ids, tables.location_names,
                Location{Name(text), built.name_, id});
    }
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
  if (const auto it = games.find(player.game); it != games.end()) return std::cref(it->second);
  if (player.game == archipelago_name()) return std::cref(archipelago_game());
  return std::unexpected(ProtocolViolation{ProtocolViolation::MissingDataPackage{player.game}});
}

std::expected<LocatedItem, ProtocolViolation> resolve_game_pair(const Client& client,
                                                                const protocol::NetworkItem& item,
                                                                PlayerHandle sender, PlayerHandle receiver) {
  auto location_game = game_of(client.games(), *sender);
  if (!location_game) return std::unexpected(std::move(location_game.error()));
  auto item_game = game_of(client.games(), *receiver);
  if (!item_game) return std::unexpected(std::move(item_game.error()));
  return resolve_network_item(item, std::move(sender), std::move(receiver), *location_game, *item_game);
}

void extend_game_lookups(GameMap& games, DataPackages packages) {
  for (auto& [name, data] : packages) {
    games.insert_or_assign(name, Game::from_data(name, std::move(data)));
  }
}

std::string LocatedItem::text() const {
  return fmt::format("item {} ({}) at location {} ({}) from {} for {}", item.id, item.name.view(),
                     location.id, location.name.view(), sender->alias, receiver->alias);
}

}  // namespace archipelago
