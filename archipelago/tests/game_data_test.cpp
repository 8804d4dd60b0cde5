/*
 * Checks the cache file form of a game's data, written to JSON by write_game_data and read by
 * read_game_data. One test sends records through both and expects equality. The others feed
 * hand-written text to the reader alone, covering the object and array forms, text nested
 * thousands deep, exact error messages and long maps. Error texts are compared whole, so a change
 * of wording or of reported column fails here.
 */
#include "archipelago/protocol/game_data.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace archipelago::protocol {
namespace {

std::string written(const GameData& data) {
  std::string out;
  write_game_data(data, out);
  return out;
}

TEST(GameDataFile, WriteAndReadBack) {
  EXPECT_EQ(written(GameData{}), R"({"item_name_to_id":{},"location_name_to_id":{},"checksum":""})");
  // The quotes in the item name must leave escaped, and the negative id must keep its sign.
  EXPECT_EQ(written(GameData{{{Name("Sword \"+1\""), -3}}, {{Name("Cave"), 9}}, "abc"}),
            R"({"item_name_to_id":{"Sword \"+1\"":-3},"location_name_to_id":{"Cave":9},"checksum":"abc"})");

  GameData big;
  big.checksum = "0123";
  // Item ids run from -250 to 249, so both signs occur. Location ids are 2^40 + i, beyond 32 bits;
  // i stays below 500, so the bitwise or acts as addition.
  for (int i = 0; i < 500; ++i) {
    big.item_name_to_id.emplace(Name("Item " + std::to_string(i)), i - 250);
    big.location_name_to_id.emplace(Name("Location " + std::to_string(i)), std::int64_t{1} << 40 | i);
  }
  for (const GameData& data : {GameData{}, big}) {
    auto back = read_game_data(written(data));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, data);
  }
}

TEST(GameDataFile, ReadsEveryForm) {
  // The array form goes by position: items, locations, checksum. Here A lands in the locations
  // because it stands in the second map.
  auto array = read_game_data(R"( [{}, {"A": 1}, "c"] )");
  ASSERT_TRUE(array) << array.error().message();
  EXPECT_EQ(*array, (GameData{{}, {{Name("A"), 1}}, "c"}));

  // Unknown members such as extra are passed over, and a key repeated inside a map takes its last
  // value. A repeated field of the record itself is an error, as the checksum case in
  // ErrorsWithPositions shows.
  auto repeated = read_game_data(
      R"({"checksum": "c", "extra": [1, {"x": null}], "item_name_to_id": {"A": 1, "A": -3},
          "location_name_to_id": {}})");
  ASSERT_TRUE(repeated) << repeated.error().message();
  EXPECT_EQ(repeated->item_name_to_id.at(Name("A")), -3);
}

// The frame reader's nesting limit is no limit of a cache file: what the record does not keep is
// passed over, and a container where another value belongs is the wrong type at its first byte,
// however deep it nests and wherever its text ends.
TEST(GameDataFile, DeepNestingOutsideTheRecordsValues) {
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  auto skipped = read_game_data(R"({"extra": )" + deep +
                                R"(, "item_name_to_id": {}, "location_name_to_id": {}, "checksum": "c"})");
  ASSERT_TRUE(skipped) << skipped.error().message();
  EXPECT_EQ(skipped->checksum, "c");

  // The column is that of the first bracket: the outer brace and key take columns 1 to 18, the
  // inner map opens at 21, A takes 22 to 24, and the value starts at 27.
  auto as_id = read_game_data(R"({"item_name_to_id": {"A": )" + deep + "}}");
  ASSERT_FALSE(as_id);
  EXPECT_EQ(as_id.error().message(), "invalid type: sequence, expected i64 at line 1 column 27");
  auto as_map = read_game_data(R"({"location_name_to_id": )" + deep + "}");
  ASSERT_FALSE(as_map);
  EXPECT_EQ(as_map.error().message(), "invalid type: sequence, expected a map at line 1 column 25");
  auto as_checksum = read_game_data(R"({"checksum": {"a": )" + deep + "}}");
  ASSERT_FALSE(as_checksum);
  EXPECT_EQ(as_checksum.error().message(), "invalid type: map, expected a string at line 1 column 14");
  // The text also ends with 5000 open arrays, yet the wrong type is reported, since it is known at
  // the first bracket.
  auto cut_short = read_game_data(R"({"item_name_to_id": )" + std::string(5000, '['));
  ASSERT_FALSE(cut_short);
  EXPECT_EQ(cut_short.error().message(), "invalid type: sequence, expected a map at line 1 column 21");
}

TEST(GameDataFile, ErrorsWithPositions) {
  // A wrong scalar is placed one past its last byte: "5" fills columns 27 to 29 and is reported at
  // 30. A wrong container is placed at its opening bracket. A duplicate field is reported right
  // after its colon, before the value is read, and a missing field after the closing brace.
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {R"({"item_name_to_id": {}, "location_name_to_id": {}})",
       "missing field `checksum` at line 1 column 51"},
      {R"({"checksum": "a", "checksum": "b"})", "duplicate field `checksum` at line 1 column 30"},
      {R"([{}, {}])", "invalid length 2, expected struct GameData with 3 elements at line 1 column 9"},
      {R"([{}, {}, "c", 1])", "invalid length 4, expected 3 elements in sequence at line 1 column 17"},
      {"{\"item_name_to_id\": {\n\"A\": 5.0}}",
       "invalid type: floating point `5.0`, expected i64 at line 2 column 9"},
      {R"({"item_name_to_id": {"A": "5"}})", "invalid type: string \"5\", expected i64 at line 1 column 30"},
      {R"({"item_name_to_id": {"A": null}})", "invalid type: null, expected i64 at line 1 column 31"},
      {R"({"item_name_to_id": {"A": 9223372036854775808}})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 46"},
      {R"({"item_name_to_id": []})", "invalid type: sequence, expected a map at line 1 column 21"},
      {R"("text")", "invalid type: string \"text\", expected struct GameData at line 1 column 7"},
      {R"([{}, {}, "c"] [])", "trailing characters at line 1 column 15"},
      {R"({"item_name_to_id": {"A": 1,}})", "trailing comma at line 1 column 29"},
      {"", "EOF while parsing a value at line 1 column 1"},
      {"{\"checksum\": \"c\"", "EOF while parsing an object at line 1 column 17"},
  };
  for (const auto& c : cases) {
    auto r = read_game_data(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
}

// Maps longer than a few members, read from text: entries in document order (a repeated key keeps
// its last value, near or far), escaped keys decoded, and a failure late in a map leaves no names.
TEST(GameDataFile, LongMapsFromText) {
  std::string items;
  for (int i = 0; i < 40; ++i)
    items += (i ? "," : "") + ("\"I\\u0041 " + std::to_string(i) + "\":") + std::to_string(i);
  auto read = read_game_data(R"({"item_name_to_id": {)" + items +
                             R"(, "IA 3": -3, "IA 39": -39, "IA 0": 7, "IA 38": 1, "IA 38": 2},
                                 "location_name_to_id": {}, "checksum": "c"})");
  ASSERT_TRUE(read) << read.error().message();
  // Five more entries follow the forty, but they repeat four existing keys, so the size stays 40.
  ASSERT_EQ(read->item_name_to_id.size(), std::size_t{40});
  for (int i = 0; i < 40; ++i) {
    const std::int64_t expected = i == 3 ? -3 : i == 39 ? -39 : i == 0 ? 7 : i == 38 ? 2 : i;
    EXPECT_EQ(read->item_name_to_id.at(Name("IA " + std::to_string(i))), expected) << i;
  }

  // Counted after the first read, which has already interned the forty names, so just the two
  // fresh ones could raise it.
  const std::size_t before = interned_name_count();
  auto failed = read_game_data(R"({"item_name_to_id": {)" + items + R"(, "fresh 1": 1, "fresh 2": 2.5}})");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "invalid type: floating point `2.5`, expected i64 at line 1 column 671");
  EXPECT_EQ(interned_name_count(), before);
}

}  // namespace
}  // namespace archipelago::protocol
