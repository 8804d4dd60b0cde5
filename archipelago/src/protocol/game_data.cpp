/*
 * Writes game data as JSON text and reads it back, both through the record layer.
 */
#include "archipelago/protocol/game_data.hpp"

#include "archipelago/json/writer.hpp"
#include "archipelago/record/read.hpp"
#include "archipelago/record/write.hpp"

namespace archipelago::protocol {

void write_game_data(const GameData& data, std::string& out) {
  json::Writer w(out);
  record::write(w, data);
}

std::expected<GameData, json::Error> read_game_data(std::string_view text) {
  // Comes before the parse, as an estimate of the number of names made from the text's size alone.
  expect_names(text.size() / package_bytes_per_name);
  return record::read_text<GameData>(text);
}

}  // namespace archipelago::protocol
