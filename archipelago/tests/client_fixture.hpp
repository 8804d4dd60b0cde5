#pragma once
// A connected client as the connect sequence leaves it: its socket connected to the test server, built
// from handshake records read from the server's JSON. Frames the test server sends are received and
// dispatched the way the connection update does it.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "archipelago/client/client.hpp"
#include "archipelago/client/event.hpp"
#include "archipelago/connection/socket.hpp"
#include "archipelago/json/reader.hpp"
#include "archipelago/json/writer.hpp"
#include "archipelago/logging.hpp"
#include "archipelago/protocol/server_message.hpp"
#include "dovemark/testing/log_capture.hpp"
#include "dovemark/testing/poll_until.hpp"
#include "dovemark/testing/test_server.hpp"

namespace archipelago::test {

// The one message of a frame, of the kind the test expects.
template <class T>
T read_message(std::string_view frame) {
  auto messages = protocol::read_server_messages(frame);
  if (!messages || messages->size() != 1 || !std::holds_alternative<T>(messages->front())) {
    ADD_FAILURE() << "not one message of the expected kind: " << frame;
    return T{};
  }
  return std::get<T>(std::move(messages->front()));
}

// The handshake of a small room: the own slot 1 "Moss" plays Mossling; slot 2 "Bob" plays Gears; slot 3
// "Ann" plays "Lost Game", which the room lists but has no data package for; slot 7 "Cid" plays
// Mossling; slot 8 "Eve" plays "Unlisted", a game the room does not list; team 1 has slot 1 "Dee",
// who plays Mossling too (slot_info is keyed by slot alone).
inline const std::string room_info_frame = R"([{"cmd":"RoomInfo",
  "version":{"major":0,"minor":6,"build":6,"class":"Version"},
  "generator_version":{"major":0,"minor":6,"build":5,"class":"Version"},
  "tags":["AP"],"password":true,"permissions":{"release":2,"collect":1,"remaining":0},
  "hint_cost":10,"location_check_points":2,"games":["Mossling","Gears","Lost Game"],
  "datapackage_checksums":{},"seed_name":"S1","time":1700000000.0}])";

inline const std::string connected_frame = R"([{"cmd":"Connected","team":0,"slot":1,
  "players":[{"team":0,"slot":1,"alias":"Moss","name":"Moss"},{"team":0,"slot":2,"alias":"Bob","name":"Bob"},
             {"team":0,"slot":3,"alias":"Ann","name":"Ann"},{"team":0,"slot":7,"alias":"Cid","name":"Cid"},
             {"team":0,"slot":8,"alias":"Eve","name":"Eve"},
             {"team":1,"slot":1,"alias":"Dee","name":"Dee"}],
  "missing_locations":[1000,1001,1002],"checked_locations":[1003],"slot_data":{"goal":1},
  "slot_info":{"1":{"name":"Moss","game":"Mossling","type":1,"group_members":[]},
               "2":{"name":"Bob","game":"Gears","type":1,"group_members":[]},
               "3":{"name":"Ann","game":"Lost Game","type":1,"group_members":[]},
               "7":{"name":"Cid","game":"Mossling","type":1,"group_members":[]},
               "8":{"name":"Eve","game":"Unlisted","type":1,"group_members":[]}},
  "hint_points":10}])";

inline const std::string data_package_frame = R"([{"cmd":"DataPackage","data":{"games":{
  "Mossling":{"item_name_to_id":{"Moss Key":100,"Lantern":101,"Spore":102},
              "location_name_to_id":{"Cave":1000,"Pond":1001,"Hollow":1002,"Ridge":1003,"Glade":1004},
              "checksum":"m1"},
  "Gears":{"item_name_to_id":{"Cog":200,"Spring":201},"location_name_to_id":{"Workshop":2000,"Tower":-1},
           "checksum":"g1"}}}}])";

inline DataPackages default_packages() {
  return read_message<protocol::DataPackage>(data_package_frame).data.games;
}

class ConnectedClientTest : public ::testing::Test {
 protected:
  // A new WebSocket connection to the test server.
  Socket connect() {
    auto result = std::make_shared<std::optional<std::expected<Socket, ClientError>>>();
    boost::asio::co_spawn(
        io,
        [result, url = server.url()]() -> boost::asio::awaitable<void> {
          result->emplace(co_await socket_connect(url));
        },
        boost::asio::detached);
    pump([&] { return result->has_value(); });
    EXPECT_TRUE(result->has_value() && (*result)->has_value()) << "connect failed";
    connection = next_connection++;
    EXPECT_TRUE(server.wait_for_connection(connection));
    if (!result->has_value() || !(*result)->has_value()) return Socket();
    return std::move(***result);
  }

  std::expected<Client, ClientError> build(std::string_view room_info, std::string_view connected,
                                           DataPackages packages,
                                           ServerTimeOffset offset = ServerTimeOffset{}) {
    return build_connected_client(connect(), read_message<protocol::RoomInfo>(room_info), std::move(packages),
                                  read_message<protocol::Connected>(connected), offset);
  }

  // A build that must succeed.
  Client built(std::string_view room_info, std::string_view connected, DataPackages packages,
               ServerTimeOffset offset = ServerTimeOffset{}) {
    auto built = build(room_info, connected, std::move(packages), offset);
    if (!built) {
      ADD_FAILURE() << built.error().message();
      std::abort();
    }
    return std::move(*built);
  }

  // The client of the room above.
  Client client(ServerTimeOffset offset = ServerTimeOffset{}) {
    return built(room_info_frame, connected_frame, default_packages(), offset);
  }

  // The server sends the frame; the client receives every entry it makes and dispatches them in
  // order, as the connection update does.
  std::vector<Event> receive(Client& client, std::string frame) {
    auto messages = protocol::read_server_messages(frame);
    const std::size_t entries = messages ? messages->size() : 1;
    EXPECT_TRUE(server.send_text(connection, std::move(frame)));
    EXPECT_TRUE(pump([&] {
      socket_receive(client.socket());
      return client.socket().incoming().size() >= entries;
    }));
    std::vector<Event> events;
    for (SocketEntry& entry : client.socket().take_incoming()) {
      if (auto* error = std::get_if<ClientError>(&entry)) {
        events.push_back(Event{Event::Error{std::move(*error)}});
      } else if (auto event =
                     handle_server_message(client, std::get<protocol::ServerMessage>(std::move(entry)))) {
        events.push_back(std::move(*event));
      }
    }
    return events;
  }

  // The one event of a frame holding one message.
  Event receive_one(Client& client, std::string frame) {
    auto events = receive(client, std::move(frame));
    if (events.size() != 1) {
      ADD_FAILURE() << events.size() << " events";
      return Event{Event::Connected{}};
    }
    return std::move(events.front());
  }

  // Every message the server has received so far, once there are at least `count`.
  std::vector<dovemark::testing::ReceivedFrame> sent(std::size_t count) {
    std::vector<dovemark::testing::ReceivedFrame> frames;
    // The client's writes run when its context is polled.
    EXPECT_TRUE(pump([&] { return (frames = server.frames(connection)).size() >= count; }))
        << frames.size() << " of " << count << " messages";
    return frames;
  }

  template <class Done>
  bool pump(Done done) {
    return dovemark::testing::poll_until(io, done);
  }

  dovemark::testing::LogCapture logs;
  boost::asio::io_context io;
  dovemark::testing::TestServer server;
  // The connection of the client made last.
  std::size_t connection = 0;
  std::size_t next_connection = 0;
};

// The error an event holds, or a failure.
inline const ClientError* error_of(const Event& event) {
  const auto* error = std::get_if<Event::Error>(&event.value);
  return error ? &error->error : nullptr;
}

inline std::string error_text(const Event& event) {
  const ClientError* error = error_of(event);
  return error ? error->message() : "no error event";
}

}  // namespace archipelago::test
