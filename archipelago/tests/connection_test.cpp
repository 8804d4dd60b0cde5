#include "archipelago/client/connection.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "dovemark/testing/log_capture.hpp"

namespace archipelago {
namespace {

namespace asio = boost::asio;

TEST(ConnectionOptions, ItemsHandlingTable) {
  const struct {
    std::optional<bool> receive_items;
    bool starting_inventory;
    std::uint8_t expected;
  } cases[] = {
      {std::nullopt, false, 0}, {std::nullopt, true, 0}, {false, false, 0},
      {false, true, 5},         {true, false, 3},        {true, true, 7},
  };
  for (const auto& c : cases) {
    ConnectionOptions options;
    options.receive_items = c.receive_items;
    options.receive_starting_inventory = c.starting_inventory;
    EXPECT_EQ(items_handling(options), c.expected);
  }
}

// Polls the connection as the worker does until it leaves the connecting state.
std::vector<Event> update_until_settled(Connection& connection) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (connection.kind() == Connection::Kind::Connecting && std::chrono::steady_clock::now() < deadline) {
    auto events = update_connection(connection);
    if (!events.empty()) return events;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {};
}

TEST(ConnectSequence, NoGameNeedsAGamelessTagBeforeAnyNetworkActivity) {
  asio::io_context io;
  ConnectionOptions options;
  options.tags = {Name("AP")};
  // Nothing listens on port 1: a sequence that touched the network would fail differently.
  Connection connection = begin_connect(io, "ws://127.0.0.1:1", "Moss", std::nullopt, options);
  const auto events = update_until_settled(connection);
  ASSERT_EQ(events.size(), 1u);
  const auto* error = std::get_if<Event::Error>(&events[0].value);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->error.kind(), ClientError::Kind::Elsewhere);
  ASSERT_NE(connection.error(), nullptr);
  EXPECT_EQ(connection.error()->kind(), ClientError::Kind::Lookup);
  EXPECT_THAT(connection.error()->message(),
              testing::StartsWith("game was None but tags {\"AP\"} didn't contain"));
  // Disconnected stays so.
  EXPECT_TRUE(update_connection(connection).empty());
  EXPECT_EQ(connection.kind(), Connection::Kind::Disconnected);
}

}  // namespace
}  // namespace archipelago
