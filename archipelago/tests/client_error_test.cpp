/*
 * Fixes the wording of client errors and the way library error codes turn into them. The first two
 * tests build errors and refusal reasons directly and compare their text. The other two pass Boost
 * and OpenSSL codes through `websocket_error` and check the kind, the detail and the TLS layer
 * named in the message. Where the wording belongs to a library or the system, the expected text is
 * taken from the code itself instead of being written out.
 */
#include "archipelago/error.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/url/error.hpp>

namespace archipelago {
namespace {

using WsKind = WebSocketError::Kind;
using PV = ProtocolViolation;

// The alternatives convert to `ClientError` when a row is built, so one table can hold errors of
// different types.
struct TextCase {
  ClientError error;
  std::string text;
};

// WebSocket kinds built with an empty detail have a fixed sentence, while the others put a prefix
// before the detail. Refusal reasons are joined with ", "; the known ones get a wording of their
// own and "Full room" passes through unchanged. Tag names are quoted and escaped, so Dead"Link
// shows as "Dead\"Link", and an empty tag list shows as {}.
TEST(ClientErrorTest, EveryDisplayText) {
  const json::Error reader_error{"invalid type: integer `1`, expected a map", json::Position{1, 2}};
  // Some numbers are picked for their edges. 4294967295 is the largest unsigned 32-bit value and
  // must not turn negative. 9007199254740993 is 2^53 + 1, which a double cannot hold, so an id
  // that went through one would print as 9007199254740992. In the wrong-receiver row the first
  // player is the sender and the second the receiver, and item and location are each printed as
  // the id followed by the name in parentheses.
  const std::vector<TextCase> cases = {
      {WebSocketError{WsKind::ConnectionClosed, ""}, "Connection closed normally"},
      {WebSocketError{WsKind::AlreadyClosed, ""}, "Trying to work with closed connection"},
      {WebSocketError{WsKind::Io, "Connection refused"}, "IO error: Connection refused"},
      {WebSocketError{WsKind::Tls, "Invalid DNS name"}, "TLS error: Invalid DNS name"},
      {WebSocketError{WsKind::Capacity, "message too big"}, "Space limit exceeded: message too big"},
      {WebSocketError{WsKind::Protocol, "bad opcode"}, "WebSocket protocol error: bad opcode"},
      {WebSocketError{WsKind::WriteBufferFull, ""}, "Write buffer is full"},
      {WebSocketError{WsKind::Utf8, "bad payload"}, "UTF-8 encoding error: bad payload"},
      {WebSocketError{WsKind::AttackAttempt, ""}, "Attack attempt detected"},
      {WebSocketError{WsKind::Url, "bad scheme"}, "URL error: bad scheme"},
      {WebSocketError{WsKind::Http, "404 Not Found"}, "HTTP error: 404 Not Found"},
      {WebSocketError{WsKind::HttpFormat, "bad version"}, "HTTP format error: bad version"},
      {IoError{{}, "could not connect to any of the addresses"}, "could not connect to any of the addresses"},
      {ClientError::ConnectionRefused{{}}, "Archipelago refused connection: "},
      {ClientError::ConnectionRefused{{parse_refusal_reason("InvalidPassword")}},
       "Archipelago refused connection: invalid or missing password"},
      {ClientError::ConnectionRefused{
           {parse_refusal_reason("InvalidSlot"), parse_refusal_reason("Full room")}},
       "Archipelago refused connection: the name provided doesn't match any names on the server, Full room"},
      {ClientError::ConnectionRefused{{parse_refusal_reason("InvalidGame"),
                                       parse_refusal_reason("InvalidVersion"),
                                       parse_refusal_reason("InvalidItemsHandling")}},
       "Archipelago refused connection: this player isn't playing the expected game, this client's "
       "Archipelago "
       "protocol version is not compatible with this Archipelago server, invalid ItemsHandling flag"},
      {LookupError{LookupError::MissingGameTag{}},
       R"(game was None but tags {} didn't contain "HintGame", "Tracker", or "TextOnly")"},
      {LookupError{LookupError::MissingGameTag{{Name("AP"), Name("Dead\"Link")}}},
       R"(game was None but tags {"AP", "Dead\"Link"} didn't contain "HintGame", "Tracker", or "TextOnly")"},
      {LookupError{LookupError::UnknownLocation{Name("Mossling"), -12}},
       "Mossling doesn't have a location with ID -12"},
      {LookupError{LookupError::UnknownSlot{4294967295u}}, "this multiworld doesn't have a slot 4294967295"},
      {ClientError::Serialize{"key must be a string"},
       "failed to serialize client message: key must be a string"},
      {ClientError::InvalidPacket{"bad cmd"}, "client sent invalid packet: bad cmd"},
      {PV{PV::Deserialize{reader_error, "[1]"}},
       "Archipelago server violated the expected protocol: failed to deserialize server message: invalid "
       "type: "
       "integer `1`, expected a map at line 1 column 2\n[1]"},
      {PV{PV::BinaryMessage{{1, 2, 3}}},
       "Archipelago server violated the expected protocol: unexpected binary message"},
      {PV{PV::UnexpectedResponse{"Print", "RoomInfo"}},
       "Archipelago server violated the expected protocol: unexpected response Print, expected RoomInfo"},
      {PV{PV::NoPlayers{}},
       "Archipelago server violated the expected protocol: Connected message includes no players"},
      {PV{PV::MissingPlayer{3, 1}},
       "Archipelago server violated the expected protocol: missing player on slot 3, team 1"},
      {PV{PV::MissingSlotInfo{7}},
       "Archipelago server violated the expected protocol: slot 7 is missing from Connected.slot_info"},
      {PV{PV::MissingDataPackage{Name("Mossling")}},
       "Archipelago server violated the expected protocol: no data package provided for Mossling"},
      {PV{PV::MissingItem{-5, Name("Mossling")}},
       "Archipelago server violated the expected protocol: item -5 is missing Mossling's data package"},
      {PV{PV::MissingLocation{9007199254740993, Name("Mossling")}},
       "Archipelago server violated the expected protocol: location 9007199254740993 is missing Mossling's "
       "data "
       "package"},
      {PV{PV::WrongReceiver{LocatedItem{Item{Name("Moss Key"), Name("Mossling"), 77},
                                        Location{Name("<location #-5>"), Name("Gears"), -5},
                                        std::make_shared<const Player>(Player{.alias = "Bob"}),
                                        std::make_shared<const Player>(Player{.alias = "Moss"}), 1}}},
       "Archipelago server violated the expected protocol: server sent item 77 (Moss Key) at location -5 "
       "(<location #-5>) from Bob for Moss to this player"},
      {PV{PV::UnrequestedResponse{"LocationInfo"}},
       "Archipelago server violated the expected protocol: server sent LocationInfo response that we didn't "
       "request"},
      {ClientError::ClientDisconnected{}, "the client ended the connection"},
      {ClientError::Elsewhere{}, "a full error is available elsewhere"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

// Indexes 0 to 4 are the known reasons and 5 is the alternative that keeps unknown text. A change
// of case, a space on either side, an extra letter or an empty string is enough to land on 5.
TEST(ClientErrorTest, RefusalReasonsMatchOnlyTheExactNames) {
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"InvalidSlot", 0},          {"InvalidGame", 1},
      {"InvalidVersion", 2},       {"InvalidPassword", 3},
      {"InvalidItemsHandling", 4}, {"invalidslot", 5},
      {"INVALIDGAME", 5},          {" InvalidPassword", 5},
      {"InvalidPassword ", 5},     {"", 5},
      {"InvalidSlots", 5},
  };
  for (const auto& [text, index] : cases) {
    const RefusalReason reason = parse_refusal_reason(text);
    EXPECT_EQ(reason.value.index(), index) << text;
    // Only unknown reasons give their text back unchanged. A known one such as "InvalidPassword"
    // reads as "invalid or missing password", so the comparison would fail for it.
    if (index == 5) {
      EXPECT_EQ(reason.message(), text);
    }
  }
}

// The kind follows the meaning of the code and not just the library it comes from: a declined
// upgrade is a WebSocket code but counts as Http, and an HTTP header over its limit counts as
// Capacity. An ended stream is Io whether HTTP or Asio reports it.
TEST(ClientErrorTest, LibraryErrorCodesMapToTheirKinds) {
  namespace ws = boost::beast::websocket;
  namespace http = boost::beast::http;
  namespace asio_error = boost::asio::error;
  // The library enumerators convert to an `error_code` that carries its category. Numbers may
  // repeat between categories, so number and category together identify an error.
  struct Case {
    boost::system::error_code code;
    WsKind kind;
  };
  const std::vector<Case> cases = {
      {ws::error::closed, WsKind::ConnectionClosed},     {ws::error::message_too_big, WsKind::Capacity},
      {ws::error::buffer_overflow, WsKind::Capacity},    {ws::error::bad_frame_payload, WsKind::Utf8},
      {ws::error::bad_opcode, WsKind::Protocol},         {ws::error::no_sec_accept, WsKind::Protocol},
      {ws::error::upgrade_declined, WsKind::Http},       {http::error::bad_version, WsKind::HttpFormat},
      {http::error::header_limit, WsKind::Capacity},     {http::error::end_of_stream, WsKind::Io},
      {asio_error::connection_refused, WsKind::Io},      {asio_error::eof, WsKind::Io},
      {boost::urls::error::bad_pct_hexdig, WsKind::Url},
  };
  for (const auto& c : cases) {
    const WebSocketError e = websocket_error(c.code);
    EXPECT_EQ(e.kind, c.kind) << c.code.message();
    // The detail must be the library's text without additions, since the prefix is added only by
    // `message()`.
    EXPECT_EQ(e.detail, c.code.message());
  }
  // The system words this error differently from one platform to the next, so the expected text is
  // built from the same code.
  EXPECT_EQ(websocket_error(asio_error::connection_refused).message(),
            "IO error: " + boost::system::error_code(asio_error::connection_refused).message());
}

// A failure in the TLS layer must show which of the two TLS attempts it came from as well as the
// reason.
TEST(ClientErrorTest, TlsTextsNameTheFailedAttemptAndOpenSslText) {
  // Packs library and reason into one OpenSSL error number, the form from which Asio's SSL
  // category looks up its text. This gives a certificate failure without a real handshake.
  const boost::system::error_code verify(ERR_PACK(ERR_LIB_SSL, 0, SSL_R_CERTIFICATE_VERIFY_FAILED),
                                         boost::asio::error::get_ssl_category());
  const std::string openssl_text = verify.message();
  // With an empty text the two comparisons below could pass on the prefix alone, without showing
  // that the reason gets through.
  ASSERT_FALSE(openssl_text.empty());
  // The same code is used for both layers, so the only difference between the two messages is the
  // name of the layer.
  EXPECT_EQ(websocket_error(verify, TlsLayer::BuiltIn).message(), "TLS error: built-in TLS: " + openssl_text);
  EXPECT_EQ(websocket_error(verify, TlsLayer::System).message(), "TLS error: system TLS: " + openssl_text);
  // A truncated stream comes from Asio's own SSL stream errors and not from an OpenSSL number, and
  // still has to count as Tls.
  EXPECT_EQ(websocket_error(boost::asio::ssl::error::stream_truncated, TlsLayer::System).kind, WsKind::Tls);
  // A peer that hangs up during the handshake fails the TLS attempt, not the connection.
  const boost::system::error_code eof = boost::asio::error::eof;
  // The table above maps the same code to Io when it is passed alone. With the layer and the final
  // `true` it becomes a TLS error.
  EXPECT_EQ(websocket_error(eof, TlsLayer::BuiltIn, true).message(),
            "TLS error: built-in TLS: " + eof.message());
}

}  // namespace
}  // namespace archipelago
