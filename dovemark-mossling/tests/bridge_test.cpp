/*
 * Checks calls over the native bridge, the offline command and the launch record, with pipes in
 * place of the game. Replies are fed before the call that reads them, since test and call share
 * one thread, and the request bytes are compared afterwards. Error texts are matched in full, so
 * their wording and positions count as behaviour.
 */
#include "dovemark/mossling/bridge.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archipelago/json/reader.hpp"
#include "archipelago/json/writer.hpp"
#include "dovemark/mossling/adapter.hpp"
#include "pipe_bridge.hpp"

namespace dovemark::mossling {
namespace {

namespace json = archipelago::json;

// The checked list is unsorted and repeats 3, so tests that expect {1, 3} also show that it is
// read as a set.
constexpr std::string_view snapshot_object =
    R"({"fingerprint":"fp","handshaken":true,"ready":false,"checked":[3,1,3],"received":2,"goal":false,)"
    R"("deaths":4,"death_link_unit":0,"total":9})";

// The head must open the object and stop right after the snapshot key's colon. The helper supplies
// the closing brace and the line feed that ends a reply.
std::string with_snapshot(std::string_view head) {
  return std::string(head) + std::string(snapshot_object) + "}\n";
}

TEST(BridgeCall, ReplyRules) {
  struct Case {
    std::string name;
    std::string reply;
    std::optional<std::string> error;           // absent: the call succeeds
    std::optional<std::string> pending_update;  // compact text of the stored connection update
  };
  // Only the boolean true in ok is a success. Otherwise a string in error is returned as it
  // stands, even an empty one, and the fixed refusal text is used when there is no such string. A
  // connection update is kept even if the snapshot beside it is unusable, and an explicit null
  // counts as an update while an absent member does not.
  const std::vector<Case> cases = {
      {"ok false without error",
       R"({"ok":false})"
       "\n",
       "production bridge refused command",
       {}},
      {"empty error text",
       R"({"ok":false,"error":""})"
       "\n",
       "",
       {}},
      {"error that is not a string",
       R"({"ok":false,"error":5})"
       "\n",
       "production bridge refused command",
       {}},
      {"ok as a string is a refusal",
       R"({"ok":"true","error":"nope"})"
       "\n",
       "nope",
       {}},
      {"ok absent",
       R"({"snapshot":null,"error":"why"})"
       "\n",
       "why",
       {}},
      {"reply not an object", "[true]\n", "production bridge refused command", {}},
      {"snapshot missing, update still stored",
       R"({"ok":true,"connection_update":{"server":"h:1"}})"
       "\n",
       "invalid type: null, expected struct NativeSnapshot", R"({"server":"h:1"})"},
      {"snapshot of the wrong form",
       R"({"ok":true,"snapshot":{"fingerprint":"x"}})"
       "\n",
       "missing field `handshaken`",
       {}},
      {"update null is stored",
       with_snapshot(R"({"ok":true,"connection_update":null,"snapshot":)"),
       {},
       "null"},
      {"snapshot as an array",
       R"({"ok":true,"snapshot":["fp",true,false,[1,3,3],2,false,4,0,9]})"
       "\n",
       {},
       {}},
      {"CR LF and trailing spaces",
       R"({"ok":true,"snapshot":)" + std::string(snapshot_object) + "}  \r\n",
       {},
       {}},
      {"not JSON", "nope\n", "native bridge closed: expected ident at line 1 column 2", {}},
      {"two values on one line",
       R"({"ok":false} {})"
       "\n",
       "native bridge closed: trailing characters at line 1 column 14",
       {}},
      {"not UTF-8", "{\"ok\":false,\"error\":\"\xff\"}\n", "stream did not contain valid UTF-8", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PipeBridge pipes;
    pipes.feed(c.reply);
    auto result = bridge_call(pipes.bridge, bridge_request("offline"));
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.error);
    } else {
      ASSERT_TRUE(result) << result.error();
      // The successful cases carry the same snapshot values, as an object or as an array in field
      // order, so one set of expectations serves them.
      EXPECT_EQ(result->fingerprint, "fp");
      EXPECT_EQ(result->checked, (std::set<std::int64_t>{1, 3}));
      EXPECT_EQ(result->deaths, 4u);
      EXPECT_EQ(result->total, 9u);
    }
    if (c.pending_update) {
      ASSERT_TRUE(pipes.bridge.connection_update);
      EXPECT_EQ(json::to_string(*pipes.bridge.connection_update), *c.pending_update);
    } else {
      EXPECT_FALSE(pipes.bridge.connection_update);
    }
    // The request goes out once and in full whatever becomes of the reply.
    EXPECT_EQ(pipes.requests(), "{\"cmd\":\"offline\"}\n");
  }
}

// A closed pipe is reported as a parse failure on empty input. It shares its prefix with malformed
// replies, so the prefix alone does not tell the two apart.
TEST(BridgeCall, ClosedInputFailsWithTheEndOfInputText) {
  PipeBridge pipes;
  pipes.close_replies();
  auto result = bridge_call(pipes.bridge, bridge_request("offline"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "native bridge closed: EOF while parsing a value at line 1 column 1");
}

// The first feed holds one whole reply and the start of another. The first call must stop at the
// line feed and leave the rest for the second; if it dropped them, the second reply would begin in
// the middle of an object and fail to parse.
TEST(BridgeCall, BytesAfterAReplyStartTheNextOne) {
  PipeBridge pipes;
  pipes.feed(R"({"ok":false,"error":"first"})"
             "\n"
             R"({"ok":false,)");
  EXPECT_EQ(bridge_call(pipes.bridge, bridge_request("offline")).error(), "first");
  pipes.feed(R"("error":"second"})"
             "\r\n");
  EXPECT_EQ(bridge_call(pipes.bridge, bridge_request("offline")).error(), "second");
  EXPECT_EQ(pipes.requests(), "{\"cmd\":\"offline\"}\n{\"cmd\":\"offline\"}\n");
}

TEST(BridgeCall, RequestLineIsCompactWithSortedKeysAtEveryLevel) {
  PipeBridge pipes;
  // An object without ok is a refusal, which is enough here: the result is discarded and only the
  // request matters.
  pipes.feed("{}\n");
  json::Value request(json::Object{
      {"items", json::Value(json::Array{json::Value::from_signed(-2)})},
      {"cmd", json::Value("pair")},
      {"slot_data", json::Value(json::Object{{"z", json::Value(1.5)}, {"a", json::Value("q\"")}})},
  });
  (void)bridge_call(pipes.bridge, request);
  EXPECT_EQ(pipes.requests(), R"({"cmd":"pair","items":[-2],"slot_data":{"a":"q\"","z":1.5}})"
                              "\n");
}

// A refusal leaves both the snapshot and history_ready as they were. A success replaces the
// snapshot and clears history_ready together.
TEST(SendOffline, ReplacesTheSnapshotOnlyOnSuccess) {
  PipeBridge pipes;
  EditionAdapter adapter;
  adapter.bridge = std::move(pipes.bridge);
  adapter.snapshot.fingerprint = "before";
  adapter.history_ready = true;

  pipes.feed(R"({"ok":false,"error":"busy"})"
             "\n");
  EXPECT_EQ(send_offline(adapter).error(), "busy");
  EXPECT_EQ(adapter.snapshot.fingerprint, "before");
  EXPECT_TRUE(adapter.history_ready);

  pipes.feed(with_snapshot(R"({"ok":true,"snapshot":)"));
  ASSERT_TRUE(send_offline(adapter));
  EXPECT_EQ(adapter.snapshot.fingerprint, "fp");
  EXPECT_FALSE(adapter.history_ready);
}

TEST(LaunchLine, RecordForms) {
  const std::string snapshot(snapshot_object);
  struct Case {
    std::string line;
    std::optional<std::string> error;  // absent: read, with the password below
    std::optional<std::string> password;
  };
  // The record may be an object or an array of six in the order server, slot, password, manifest,
  // fingerprint, snapshot. In an object the password may be absent or null, both read as no
  // password. The manifest may be null but must be present, and the array form may leave nothing
  // out.
  const std::vector<Case> cases = {
      {R"({"server":"h:1","slot":"Moss","manifest":null,"fingerprint":"f","snapshot":)" + snapshot + "}",
       {},
       {}},
      {R"({"server":"h:1","slot":"Moss","password":null,"manifest":{},"fingerprint":"f","snapshot":)" +
           snapshot + "}\r\n",
       {},
       {}},
      {R"(["h:1","Moss","pw",[1],"f",)" + snapshot + "]\n", {}, "pw"},
      {R"(["h:1","Moss",null,null,"f"])",
       "invalid length 5, expected struct Initial with 6 elements at line 1 column 29",
       {}},
      {R"({"server":"h:1","slot":"Moss","fingerprint":"f","snapshot":)" + snapshot + "}",
       "missing field `manifest` at line 1 column 198",
       {}},
      {R"({"server":"h:1","slot":"Moss","manifest":1,"fingerprint":"f","snapshot":[]})",
       "invalid length 0, expected struct NativeSnapshot with 9 elements at line 1 column 75",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto initial = read_initial(c.line);
    if (c.error) {
      ASSERT_FALSE(initial);
      EXPECT_EQ(initial.error(), *c.error);
    } else {
      ASSERT_TRUE(initial) << initial.error();
      EXPECT_EQ(initial->server, "h:1");
      EXPECT_EQ(initial->password, c.password);
      EXPECT_EQ(initial->snapshot.checked, (std::set<std::int64_t>{1, 3}));
    }
  }
}

}  // namespace
}  // namespace dovemark::mossling
