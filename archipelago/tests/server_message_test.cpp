/*
 * Feeds frame text to read_server_messages and checks the decoded messages or the full error text
 * with its position. A frame is a JSON array of messages and is read all or nothing: one bad
 * message fails the good ones before it too. Tables of bad frames run through error_of, which
 * turns either outcome into a string. Envelope errors stand where the reader stopped, payload
 * errors after the whole message.
 */
#include "archipelago/protocol/server_message.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace archipelago::protocol {
namespace {

// The tail of the unknown-kind error. Print is the seventh name, which agrees with the variant
// index 6 checked below.
constexpr std::string_view kinds =
    "expected one of `RoomInfo`, `ConnectionRefused`, `Connected`, `ReceivedItems`, `LocationInfo`, "
    "`RoomUpdate`, `Print`, `PrintJSON`, `DataPackage`, `Bounced`, `InvalidPacket`, `Retrieved`, `SetReply`";

// Success gets a text too, so a frame accepted by mistake shows up as "read 1 messages" against
// the expected error.
std::string error_of(std::string_view frame) {
  auto messages = read_server_messages(frame);
  if (messages) return "read " + std::to_string(messages->size()) + " messages";
  return messages.error().message();
}

TEST(ServerMessages, PrintInEveryForm) {
  // The same message four ways: as an object, as an array of kind and payload, with cmd after the
  // text, and with an unknown member that is skipped.
  for (std::string_view frame : {
           R"([{"cmd": "Print", "text": "hello"}])",
           R"([["Print", "hello"]])",
           R"([{"text": "hello", "cmd": "Print"}])",
           R"( [ {"text": "hello", "cmd": "Print", "later": {"x": [1, 2]}} ] )",
       }) {
    auto messages = read_server_messages(frame);
    ASSERT_TRUE(messages) << frame << ": " << messages.error().message();
    ASSERT_EQ(messages->size(), 1u);
    EXPECT_EQ((*messages)[0].index(), 6u);
    EXPECT_EQ(std::get<PlainPrint>((*messages)[0]).text, "hello");
    EXPECT_EQ(command_name((*messages)[0]), "Print");
  }
}

TEST(ServerMessages, SeveralKindsInOrder) {
  auto messages = read_server_messages(
      R"([{"cmd": "ConnectionRefused"}, {"cmd": "InvalidPacket", "text": "no", "type": "cmd", "original_cmd": "X"},
          ["Retrieved", {"a": null}], {"cmd": "ReceivedItems", "index": 0, "items": [[1, 2, 3, 4]]}])");
  ASSERT_TRUE(messages) << messages.error().message();
  ASSERT_EQ(messages->size(), 4u);
  // A missing errors list reads as empty and does not fail the message.
  EXPECT_TRUE(std::get<ConnectionRefused>((*messages)[0]).errors.empty());
  EXPECT_EQ(std::get<InvalidPacket>((*messages)[1]).text, "no");
  // In array form the element after the name is the field itself, so the object becomes keys, and
  // its null is kept as an entry.
  EXPECT_TRUE(std::get<Retrieved>((*messages)[2]).keys.at("a").is_null());
  EXPECT_EQ(std::get<ReceivedItems>((*messages)[3]).items, (std::vector<NetworkItem>{{1, 2, 3, 4}}));
  EXPECT_EQ(command_name((*messages)[3]), "ReceivedItems");

  EXPECT_EQ(error_of("[]"), "read 0 messages");
  EXPECT_EQ(error_of(" \n[ ]\r\n\t"), "read 0 messages");
}

TEST(ServerMessages, EnvelopeErrors) {
  // Positions count from 1, and the column is that of the next unread character: in [5] the number
  // is at column 2 and the error at 3. A duplicate cmd is reported after its colon at column 24,
  // hence 25.
  const struct {
    std::string_view frame;
    std::string message;
  } cases[] = {
      // The valid first message is not delivered either.
      {R"([{"cmd": "Print", "text": "a"}, {"cmd": "Sync"}])",
       "unknown variant `Sync`, " + std::string(kinds) + " at line 1 column 47"},
      // Unknown kinds fail at the end of the "cmd" value, before later members are looked at.
      {R"([{"cmd": "print", "text": [}])",
       "unknown variant `print`, " + std::string(kinds) + " at line 1 column 17"},
      {R"([{"cmd": 6, "text": "a"}])",
       "invalid type: integer `6`, expected variant identifier at line 1 column 11"},
      {R"([[6, "a"]])", "invalid type: integer `6`, expected variant identifier at line 1 column 4"},
      {R"([{"text": "a"}])", "missing field `cmd` at line 1 column 15"},
      {R"([[]])", "missing field `cmd` at line 1 column 4"},
      {R"([{"cmd": "Print", "cmd": "Print", "text": "a"}])", "duplicate field `cmd` at line 1 column 25"},
      {R"([5])",
       "invalid type: integer `5`, expected internally tagged enum ServerMessage at line 1 column 3"},
      {R"([null])", "invalid type: null, expected internally tagged enum ServerMessage at line 1 column 6"},
      // Frame-level errors.
      {R"({"cmd": "Print"})", "invalid type: map, expected a sequence at line 1 column 1"},
      {R"("x")", "invalid type: string \"x\", expected a sequence at line 1 column 4"},
      {R"([] [])", "trailing characters at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 1"},
      {"  \n ", "EOF while parsing a value at line 2 column 2"},
      {R"([{"cmd": "Print", "text": "a"})", "EOF while parsing a list at line 1 column 31"},
      {R"([{"cmd": "Print", "text": "a"},])", "trailing comma at line 1 column 32"},
      {R"([{"cmd": "Print" "text": "a"}])", "expected `,` or `}` at line 1 column 18"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.frame), c.message) << c.frame;
}

// A payload is read only once its message is read whole: its errors stand after the closing bracket.
TEST(ServerMessages, PayloadErrorsStandAfterTheMessage) {
  const struct {
    std::string_view frame;
    std::string_view message;
  } cases[] = {
      {R"([{"cmd": "Print"}])", "missing field `text` at line 1 column 18"},
      {R"([{"cmd": "Print", "text": "a", "text": "b"}])", "duplicate field `text` at line 1 column 44"},
      {R"([{"cmd": "Print", "text": null}])", "invalid type: null, expected a string at line 1 column 32"},
      {R"([["Print"]])", "invalid length 0, expected struct PlainPrint with 1 element at line 1 column 11"},
      {R"([["Print", "a", "b"]])", "invalid length 2, expected 1 element in sequence at line 1 column 21"},
      {"[{\"cmd\": \"Print\", \"text\": \"a\"},\n {\"cmd\": \"ReceivedItems\", \"index\": 0,\n \"items\": "
       "[[1, 2, -1, 0]]}]",
       "invalid value: integer `-1`, expected u32 at line 3 column 27"},
      {R"([{"cmd": "PrintJSON", "data": "x"}])",
       "data did not match any variant of untagged enum NetworkPrint at line 1 column 35"},
      {R"([{"cmd": "Bounced", "tags": ["DeathLink"]}])",
       "invalid type: null, expected struct DeathLink at line 1 column 43"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.frame), c.message) << c.frame;
}

TEST(ServerMessages, NestingLimit) {
  // The frame's array is the first level, the message object the second.
  auto nested = [](std::size_t levels) {
    std::string inner;
    // Both loops start at 2 because the array and the object already take two levels: nested(127)
    // adds 125 brackets.
    for (std::size_t i = 2; i < levels; ++i) inner += "[";
    for (std::size_t i = 2; i < levels; ++i) inner += "]";
    return R"([{"cmd": "Retrieved", "keys": {}, "extra": )" + inner + "}]";
  };
  EXPECT_EQ(error_of(nested(127)), "read 1 messages");
  // The first 24 characters are the message without its position.
  EXPECT_EQ(error_of(nested(128)).substr(0, 24), "recursion limit exceeded");
}

}  // namespace
}  // namespace archipelago::protocol

namespace archipelago::protocol {
namespace {

// A "DataPackage" whose "cmd" comes first is read straight into its records; it must give what the
// same message gives in array form (read as one buffered value), and fail as that reading fails.
TEST(ServerMessages, DataPackageReadStraightIntoItsRecords) {
  constexpr std::string_view data =
      R"({"games": {"G\u00e9": {"item_name_to_id": {"A\"b": 1, "C": -2, "A\"b": 3}, "location_name_to_id": {},
          "checksum": "c1", "extra": [{"x": null}]}, "H": {"location_name_to_id": {"L": 9},
          "item_name_to_id": {}, "checksum": "c2"}, "H": {"item_name_to_id": {}, "location_name_to_id": {},
          "checksum": "c3"}}, "more": 1})";
  // The unknown member after data and the Print that follows show that reading resumes at the
  // right place.
  auto in_place = read_server_messages(R"([{"cmd": "DataPackage", "data": )" + std::string(data) +
                                       R"(, "extra": [[]]}, {"cmd": "Print", "text": "a"}])");
  auto buffered = read_server_messages(R"([["DataPackage", )" + std::string(data) + "]]");
  ASSERT_TRUE(in_place) << in_place.error().message();
  ASSERT_TRUE(buffered) << buffered.error().message();
  ASSERT_EQ(in_place->size(), 2u);
  const auto& games = std::get<DataPackage>((*in_place)[0]).data.games;
  EXPECT_EQ(games, std::get<DataPackage>((*buffered)[0]).data.games);
  // The key occurs with 1 and then with 3, and the later value wins; likewise the second H
  // supplies the checksum c3.
  EXPECT_EQ(games.at(Name("G\u00e9")).item_name_to_id.at(Name("A\"b")), 3);
  EXPECT_EQ(games.at(Name("H")).checksum, "c3");
  EXPECT_EQ(std::get<PlainPrint>((*in_place)[1]).text, "a");

  // Frame, message and data already take three levels, so the 125th of these brackets would be
  // level 128. They start at column 52, which puts that one at 176, as the last row expects.
  const std::string deep = std::string(126, '[') + std::string(126, ']');
  // In the first row 1.5 ends at column 77, but the error waits for the message's closing brace at
  // 82 and so reads 83.
  const struct {
    std::string frame;
    std::string_view message;
  } cases[] = {
      // Payload errors stand after the message, as for every kind.
      {R"([{"cmd": "DataPackage", "data": {"games": {"G": {"item_name_to_id": {"A": 1.5}}}}}])",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 83"},
      {R"([{"cmd": "DataPackage", "data": {"games": {"G": {"item_name_to_id": [[[]]]}}}}])",
       "invalid type: sequence, expected a map at line 1 column 79"},
      {R"([{"cmd": "DataPackage", "data": {"games": {}}, "data": {"games": {}}}])",
       "duplicate field `data` at line 1 column 70"},
      {R"([{"cmd": "DataPackage"}])", "missing field `data` at line 1 column 24"},
      // A syntax error later in the message wins over a payload error before it.
      {R"([{"cmd": "DataPackage", "data": {"games": {"G": 5}}, "x": [1,]}])",
       "trailing comma at line 1 column 62"},
      {R"([{"cmd": "DataPackage", "data": {"games": {}}, "cmd": "Print"}])",
       "duplicate field `cmd` at line 1 column 54"},
      // What the record passes over is still held to the nesting limit.
      {R"([{"cmd": "DataPackage", "data": {"games": {}, "x": )" + deep + "}}]",
       "recursion limit exceeded at line 1 column 176"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.frame), c.message) << c.frame;
}

}  // namespace
}  // namespace archipelago::protocol
