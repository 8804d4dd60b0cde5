#include "archipelago/protocol/game_data.hpp"

#include "archipelago/json/writer.hpp"
#include "archipelago/record/read.hpp"

namespace archipelago::protocol {

namespace {

void write_ids(json::Writer& w, const std::unordered_map<Name, std::int64_t>& ids) {
  w.begin_object();
  for (const auto& [name, id] : ids) {
    w.key(name.view());
    w.signed_number(id);
  }
  w.end_object();
}

}  // namespace

void write_game_data(const GameData& data, std::string& out) {
  json::Writer w(out);
  w.begin_object();
  w.key("item_name_to_id");
  write_ids(w, data.item_name_to_id);
  w.key("location_name_to_id");
  write_ids(w, data.location_name_to_id);
  w.key("checksum");
  w.string(data.checksum);
  w.end_object();
}

std::expected<GameData, json::Error> read_game_data(std::string_view text) {
  return record::read_text<GameData>(text);
}

}  // namespace archipelago::protocol
