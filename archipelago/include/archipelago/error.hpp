#pragma once
// The one error type of the Archipelago client. Every operation of the client that can fail (connect,
// receive, send, dispatch, look up a name) fails with a ClientError; what reaches the user is its
// message(), a fixed sentence with the error's data filled in.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/system/error_code.hpp>

#include "archipelago/item.hpp"
#include "archipelago/json/reader.hpp"
#include "archipelago/name.hpp"

namespace archipelago {

// Which TLS implementation an error came from; the two attempts of a wss connect are told apart in
// the error text.
enum class TlsLayer : std::uint8_t { None, BuiltIn, System };

// A failure inside the WebSocket client (TCP connect with an operating-system code, TLS, the upgrade
// handshake, reading and writing frames, a closed connection).
struct WebSocketError {
  enum class Kind : std::uint8_t {
    ConnectionClosed,  // the peer's close frame
    AlreadyClosed,     // use of a connection that is already closed
    Io,
    Tls,
    Capacity,  // a size limit exceeded
    Protocol,  // a breach of the WebSocket protocol
    WriteBufferFull,
    Utf8,
    AttackAttempt,
    Url,
    Http,  // the upgrade was answered with another status than 101; detail is "{code} {reason}"
    HttpFormat,
  };

  Kind kind;
  // The inner text: the platform's I/O text, the TLS layer and OpenSSL's text, the limit, ...
  std::string detail;

  std::string message() const;
  friend bool operator==(const WebSocketError&, const WebSocketError&) = default;
};

// The inner text of a WebSocket I/O error when the server did not answer within a time limit.
inline constexpr std::string_view timed_out_text = "the server stopped answering (timed out)";

// The one mapping from the error codes of Beast (websocket, http), Asio (system, misc, netdb, ssl) and
// Boost.URL to WebSocketError. `tls` names the TLS implementation the stream ran over, for TLS texts.
// During a TLS handshake (`in_tls_handshake`) every failure, an I/O one included, is a TLS failure.
WebSocketError websocket_error(const boost::system::error_code& ec, TlsLayer tls = TlsLayer::None,
                               bool in_tls_handshake = false);

// An I/O failure outside the WebSocket client: no address to connect to, a failed name resolution.
struct IoError {
  boost::system::error_code code;
  // The platform's text of `code`, or the text of an error that has no code.
  std::string text;

  static IoError from(const boost::system::error_code& ec) { return IoError{ec, ec.message()}; }
  friend bool operator==(const IoError&, const IoError&) = default;
};

struct RefusalReason {
  struct InvalidSlot {};
  struct InvalidGame {};
  struct InvalidVersion {};
  struct InvalidPassword {};
  struct InvalidItemsHandling {};
  struct Other {
    std::string text;
  };
  using Value =
      std::variant<InvalidSlot, InvalidGame, InvalidVersion, InvalidPassword, InvalidItemsHandling, Other>;

  Value value;

  std::string message() const;
};

// The server's refusal string as a reason: an exact, case-sensitive match of one of the five names,
// otherwise Other holding the text unchanged.
RefusalReason parse_refusal_reason(std::string text);

struct LookupError {
  struct MissingGameTag {
    // The tags given for the connection, in the set's iteration order.
    std::vector<Name> tags;
  };
  struct UnknownLocation {
    Name game;
    std::int64_t location;
  };
  struct UnknownSlot {
    std::uint32_t slot;
  };
  using Value = std::variant<MissingGameTag, UnknownLocation, UnknownSlot>;

  Value value;

  std::string message() const;
};

struct ProtocolViolation {
  struct Deserialize {
    json::Error error;
    // The whole text of the frame that failed.
    std::string frame;
  };
  struct BinaryMessage {
    std::vector<std::uint8_t> bytes;  // kept for diagnosis, never shown
  };
  struct UnexpectedResponse {
    std::string received;
    std::string expected;
  };
  struct NoPlayers {};
  struct MissingPlayer {
    std::uint32_t slot;
    std::uint32_t team;
  };
  struct MissingSlotInfo {
    std::uint32_t slot;
  };
  struct MissingDataPackage {
    Name game;
  };
  struct MissingItem {
    std::int64_t item;
    Name game;
  };
  struct MissingLocation {
    std::int64_t location;
    Name game;
  };
  struct WrongReceiver {
    // The item that arrived for another player.
    LocatedItem item;
  };
  struct UnrequestedResponse {
    std::string kind;
  };
  using Value =
      std::variant<Deserialize, BinaryMessage, UnexpectedResponse, NoPlayers, MissingPlayer, MissingSlotInfo,
                   MissingDataPackage, MissingItem, MissingLocation, WrongReceiver, UnrequestedResponse>;

  Value value;

  std::string message() const;
};

struct ClientError {
  struct ConnectionRefused {
    std::vector<RefusalReason> reasons;  // in the server's order
  };
  struct Serialize {
    std::string text;  // the JSON writer's error text
  };
  struct InvalidPacket {
    std::string text;  // the server's text
  };
  struct ClientDisconnected {};
  // Stands in an event for an error whose full value was moved into the disconnected connection.
  struct Elsewhere {};

  enum class Kind : std::uint8_t {
    WebSocket,
    Io,
    ConnectionRefused,
    Lookup,
    Serialize,
    InvalidPacket,
    ProtocolViolation,
    ClientDisconnected,
    Elsewhere,
  };
  // Alternatives in the order of Kind.
  using Value = std::variant<WebSocketError, IoError, ConnectionRefused, LookupError, Serialize,
                             InvalidPacket, ProtocolViolation, ClientDisconnected, Elsewhere>;

  Value value;

  ClientError(WebSocketError e) : value(std::move(e)) {}
  ClientError(IoError e) : value(std::move(e)) {}
  ClientError(ConnectionRefused e) : value(std::move(e)) {}
  ClientError(LookupError e) : value(std::move(e)) {}
  ClientError(Serialize e) : value(std::move(e)) {}
  ClientError(InvalidPacket e) : value(std::move(e)) {}
  ClientError(ProtocolViolation e) : value(std::move(e)) {}
  ClientError(ClientDisconnected e) : value(e) {}
  ClientError(Elsewhere e) : value(e) {}

  Kind kind() const noexcept { return static_cast<Kind>(value.index()); }
  std::string message() const;
};

}  // namespace archipelago
