#pragma once
// One game's lookup tables, built from its data package, and the lookups that name item and location
// ids through them.
//
// Two policies: the lenient lookups (item_name, location_name) serve items that reach the game, so an
// id without a name gets a placeholder name and a warning and delivery never stops for a missing
// name; the strict lookups serve the checks of the server's messages, where an id without a name is
// a protocol violation. A name-only game (one the room lists but whose data package the client does
// not have) answers every lookup with a placeholder, without a warning.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "archipelago/error.hpp"
#include "archipelago/item.hpp"
#include "archipelago/name.hpp"
#include "archipelago/player.hpp"
#include "archipelago/protocol/game_data.hpp"
#include "archipelago/protocol/items.hpp"

namespace archipelago {

class Client;

// Read-only after construction; may be read from any thread.
class Game {
 public:
  // The name-only form.
  explicit Game(Name name);

  // The tables form, consuming the data package; its checksum is dropped. When two names share an
  // id, the id names the one walked last.
  static Game from_data(Name name, protocol::GameData data);

  const Name& name() const noexcept { return name_; }
  bool name_only() const noexcept { return tables_ == nullptr; }

  // Every entry of the tables, in no particular order; empty in the name-only form.
  std::span<const Item> items() const noexcept {
    return tables_ ? std::span<const Item>(tables_->items.entries) : std::span<const Item>();
  }
  std::span<const Location> locations() const noexcept {
    return tables_ ? std::span<const Location>(tables_->locations.entries) : std::span<const Location>();
  }

  // The entry for an id or a name, or null when the tables do not hold it (always null in the
  // name-only form).
  const Item* find_item(std::int64_t id) const noexcept;
  const Item* find_item(const Name& name) const noexcept;
  const Location* find_location(std::int64_t id) const noexcept;
  const Location* find_location(const Name& name) const noexcept;

 private:
  friend const Game& archipelago_game();

  // The hashed id index of a list: the positions of its entries, found by the entry's id. A position
  // takes 4 bytes where an id with its position would take 16. Ids are hashed with a random key of
  // the index's own, so that ids chosen by a peer cannot be made to collide. The index reads the
  // list's buffer, which moves with the list; a copied Game builds indexes of its own.
  template <class Entry>
  struct IdIndexHash {
    using is_transparent = void;
    using is_avalanching = std::true_type;
    std::size_t operator()(std::int64_t id) const noexcept { return hash_id(id, key); }
    std::size_t operator()(std::uint32_t position) const noexcept {
      return hash_id(entries[position].id, key);
    }
    const Entry* entries = nullptr;
    std::uint64_t key = 0;
  };
  template <class Entry>
  struct IdIndexEqual {
    using is_transparent = void;
    const Entry* entries = nullptr;
    bool operator()(std::uint32_t a, std::uint32_t b) const noexcept {
      return entries[a].id == entries[b].id;
    }
    bool operator()(std::int64_t id, std::uint32_t position) const noexcept {
      return entries[position].id == id;
    }
    bool operator()(std::uint32_t position, std::int64_t id) const noexcept {
      return entries[position].id == id;
    }
  };
  template <class Entry>
  using IdIndex = boost::unordered_flat_set<std::uint32_t, IdIndexHash<Entry>, IdIndexEqual<Entry>>;
  static std::size_t hash_id(std::int64_t id, std::uint64_t key) noexcept;

  // One list of the tables (the items or the locations) and its lookups. Most of a large package's
  // memory is here, so each lookup costs as little beside the list as it can:
  //   - by id: a world numbers its items and its locations each as one run of ids, and a list of one
  //     run is kept in id order, so that it is its own index. Any other list has the hashed index.
  //   - by name: the positions sorted by the address of the name's shared copy, searched by halving.
  template <class Entry>
  struct Table {
    std::vector<Entry> entries;
    bool run = false;
    std::int64_t first_id = 0;  // of a run
    IdIndex<Entry> ids;         // empty for a run
    std::vector<std::uint32_t> by_name;

    // Entries in the order given, with the hashed id index; of two entries sharing an id, the id
    // finds the later.
    template <class Pairs>
    void fill_listed(const Name& game, const Pairs& pairs);
    // A run in id order where the ids are one run, else as fill_listed. Consumes the package's map,
    // freed as early as it can be, so that a package and its tables are not held at once.
    void fill(const Name& game, protocol::NameIds& package);
    void sort_names();
    const Entry* find(std::int64_t id) const noexcept;
    const Entry* find(const Name& name) const noexcept;

    Table() = default;
    Table(Table&&) noexcept = default;
    Table& operator=(Table&&) noexcept = default;
    // A copy indexes its own list.
    Table(const Table& other);
    Table& operator=(const Table&) = delete;
  };

  // The tables form's lists. They stand apart from the name, so that a name-only game, of which a
  // room may list very many, is no larger than its name and one pointer.
  struct Tables {
    Table<Item> items;
    Table<Location> locations;
  };

  Game(Name name, std::unique_ptr<Tables> tables) : name_(std::move(name)), tables_(std::move(tables)) {}

  Name name_;
  std::unique_ptr<Tables> tables_;  // null in the name-only form

 public:
  Game(Game&&) noexcept = default;
  Game& operator=(Game&&) noexcept = default;
  // A copy indexes its own lists.
  Game(const Game& other);
  Game& operator=(const Game& other);
};

// The games of a room by name.
using GameMap = std::unordered_map<Name, Game>;

// The server's own game "Archipelago": no items, the locations "Cheat Console" (-1) and "Server" (-2).
// Made once, on first use, safely from any thread, and kept for the life of the program.
const Game& archipelago_game();
const Location& cheat_console_location();
const Location& server_location();

// Lenient: the Item for the id, a placeholder "<item #{id}>" when the tables lack it (logged as a
// warning) or in a name-only game (not logged).
Item item_name(const Game& game, std::int64_t id);
// Lenient, likewise with "<location #{id}>".
Location location_name(const Game& game, std::int64_t id);

// Strict: the Item for the id (the placeholder in a name-only game), or MissingItem.
std::expected<Item, ProtocolViolation> item_name_lookup(const Game& game, std::int64_t id);
// The Location for the id (the placeholder in a name-only game), or nothing when the tables lack it.
std::optional<Location> location_name_lookup(const Game& game, std::int64_t id);
// Succeeds when location_name_lookup would give a Location, else MissingLocation.
std::expected<void, ProtocolViolation> location_name_check(const Game& game, std::int64_t id);
// For ids the caller knows to be in the game (those kept in the client's location tables, each
// checked against the own game when stored). An id the game lacks is a fault of the caller: it is
// logged as an error ("{game} doesn't contain an location with ID {id}") and named by a placeholder.
Location strict_location_name(const Game& game, std::int64_t id);

// Resolves a placed item. The location ids -1 and -2 are the built-in game's, whatever the sender's
// game; everything else is named leniently. Never fails.
LocatedItem resolve_network_item(const protocol::NetworkItem& item, PlayerHandle sender,
                                 PlayerHandle receiver, const Game& location_game, const Game& item_game);

// The game of a player: its entry in `games`, else the built-in game when the player's game is
// "Archipelago", else MissingDataPackage.
std::expected<std::reference_wrapper<const Game>, ProtocolViolation> game_of(const GameMap& games,
                                                                             const Player& player);

// resolve_network_item with the location named in the sender's game and the item in the receiver's
// (found with game_of in the client's games; the sender's is looked up first).
std::expected<LocatedItem, ProtocolViolation> resolve_game_pair(const Client& client,
                                                                const protocol::NetworkItem& item,
                                                                PlayerHandle sender, PlayerHandle receiver);

// Builds a Game for every data package and puts it under its name, replacing a game already there.
void extend_game_lookups(GameMap& games, DataPackages packages);

}  // namespace archipelago
