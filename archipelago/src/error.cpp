/*
 * Sorts Boost error codes into the kinds of WebSocketError and renders the library's error types
 * as text. A code is classified once, by websocket_error, which keeps its text as the detail that
 * message() later puts behind a prefix. Refusal strings likewise become typed reasons first and
 * readable text later. ClientError sits on top: its message() picks the alternative it holds and,
 * where that is an error type with its own message(), builds on that text.
 */
#include "archipelago/error.hpp"

#include <fmt/format.h>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include "archipelago/json/writer.hpp"

namespace archipelago {
namespace {

namespace websocket = boost::beast::websocket;
namespace http = boost::beast::http;

// Inherits from a set of lambdas and merges their call operators into one overload set, so
// std::visit picks the lambda by the type of the alternative held. With no catch-all lambda in the
// sets below, an alternative that none of them accepts is a compile error.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// The names carry their own ": ", so callers can put the result straight before the error text;
// None gives an empty prefix.
std::string_view tls_layer_name(TlsLayer tls) {
  switch (tls) {
    case TlsLayer::BuiltIn:
      return "built-in TLS: ";
    case TlsLayer::System:
      return "system TLS: ";
    case TlsLayer::None:
      break;
  }
  return "";
}

// Compares the start of the name, not the category object, so "boost.url" and any category named
// below it, such as "boost.url.grammar", both match.
bool is_url_category(const boost::system::error_category& category) {
  return std::string_view(category.name()).starts_with("boost.url");
}

}  // namespace

// Kinds with a fixed sentence ignore the detail; the others put a prefix before it. A Tls error
// from the system layer thus reads "TLS error: system TLS: " and then the underlying text.
std::string WebSocketError::message() const {
  switch (kind) {
    case Kind::ConnectionClosed:
      return "Connection closed normally";
    case Kind::AlreadyClosed:
      return "Trying to work with closed connection";
    case Kind::Io:
      return fmt::format("IO error: {}", detail);
    case Kind::Tls:
      return fmt::format("TLS error: {}", detail);
    case Kind::Capacity:
      return fmt::format("Space limit exceeded: {}", detail);
    case Kind::Protocol:
      return fmt::format("WebSocket protocol error: {}", detail);
    case Kind::WriteBufferFull:
      return "Write buffer is full";
    case Kind::Utf8:
      return fmt::format("UTF-8 encoding error: {}", detail);
    case Kind::AttackAttempt:
      return "Attack attempt detected";
    case Kind::Url:
      return fmt::format("URL error: {}", detail);
    case Kind::Http:
      return fmt::format("HTTP error: {}", detail);
    case Kind::HttpFormat:
      return fmt::format("HTTP format error: {}", detail);
  }
  // Reached only by a kind the switch does not handle, which then shows its bare detail.
  return detail;
}

// Classifies by stage first, then by category, and only then by value, because the same number
// means different things in different categories. The tls argument only adds a prefix to Tls
// errors; it never changes the kind.
WebSocketError websocket_error(const boost::system::error_code& ec, TlsLayer tls, bool in_tls_handshake) {
  using Kind = WebSocketError::Kind;
  const auto& category = ec.category();
  // Beast's own limits (the handshake, the idle pings, a TCP or TLS stage) end with this one code.
  std::string text = ec == boost::beast::error::timeout ? std::string(timed_out_text) : ec.message();
  // The stage outranks the category: a connection reset during the TLS handshake comes out as Tls,
  // while the same code at another time ends up as Io.
  if (in_tls_handshake) return {Kind::Tls, fmt::format("{}{}", tls_layer_name(tls), text)};

  // The sample code serves only to reach its category, which all websocket::error values share;
  // any other of them would do as well.
  if (category == websocket::make_error_code(websocket::error::closed).category()) {
    switch (static_cast<websocket::error>(ec.value())) {
      case websocket::error::closed:
        return {Kind::ConnectionClosed, std::move(text)};
      case websocket::error::buffer_overflow:
      case websocket::error::message_too_big:
        return {Kind::Capacity, std::move(text)};
      // Both codes cover text that is not valid UTF-8, in a message or in the reason of a close
      // frame.
      case websocket::error::bad_frame_payload:
      case websocket::error::bad_close_payload:
        return {Kind::Utf8, std::move(text)};
      // The server answered the upgrade request with an ordinary HTTP response instead of
      // switching protocols.
      case websocket::error::upgrade_declined:
        return {Kind::Http, std::move(text)};
      default:
        return {Kind::Protocol, std::move(text)};
    }
  }
  if (category == http::make_error_code(http::error::end_of_stream).category()) {
    switch (static_cast<http::error>(ec.value())) {
      // The peer ended the stream before or within a message, so this counts as a lost connection
      // and not as malformed HTTP.
      case http::error::end_of_stream:
      case http::error::partial_message:
        return {Kind::Io, std::move(text)};
      case http::error::buffer_overflow:
      case http::error::header_limit:
      case http::error::body_limit:
        return {Kind::Capacity, std::move(text)};
      default:
        return {Kind::HttpFormat, std::move(text)};
    }
  }
  // Two categories are needed: the first holds errors of the OpenSSL library itself, the second
  // those of Asio's stream, such as a connection cut without a TLS shutdown.
  if (category == boost::asio::error::get_ssl_category() ||
      category == boost::asio::ssl::error::get_stream_category()) {
    return {Kind::Tls, fmt::format("{}{}", tls_layer_name(tls), text)};
  }
  if (is_url_category(category)) return {Kind::Url, std::move(text)};
  // Asio's system, misc, netdb and addrinfo categories, and anything else the platform raises.
  return {Kind::Io, std::move(text)};
}

// The match is exact and case-sensitive. An unknown reason is no failure: its text is kept
// unchanged in Other, and message() returns it as it came.
RefusalReason parse_refusal_reason(std::string text) {
  if (text == "InvalidSlot") return {RefusalReason::InvalidSlot{}};
  if (text == "InvalidGame") return {RefusalReason::InvalidGame{}};
  if (text == "InvalidVersion") return {RefusalReason::InvalidVersion{}};
  if (text == "InvalidPassword") return {RefusalReason::InvalidPassword{}};
  if (text == "InvalidItemsHandling") return {RefusalReason::InvalidItemsHandling{}};
  return {RefusalReason::Other{std::move(text)}};
}

std::string RefusalReason::message() const {
  return std::visit(
      Overloaded{
          [](const InvalidSlot&) -> std::string {
            return "the name provided doesn't match any names on the server";
          },
          [](const InvalidGame&) -> std::string { return "this player isn't playing the expected game"; },
          [](const InvalidVersion&) -> std::string {
            return "this client's Archipelago protocol version is not compatible with this Archipelago "
                   "server";
          },
          [](const InvalidPassword&) -> std::string { return "invalid or missing password"; },
          [](const InvalidItemsHandling&) -> std::string { return "invalid ItemsHandling flag"; },
          [](const Other& other) -> std::string { return other.text; },
      },
      value);
}

std::string LookupError::message() const {
  return std::visit(
      Overloaded{
          [](const MissingGameTag& e) {
            // Builds the tags as a braced list with ", " between them; an empty list gives "{}".
            std::string set = "{";
            for (std::size_t i = 0; i < e.tags.size(); ++i) {
              if (i > 0) set += ", ";
              json::write_string_literal(set, e.tags[i].view());
            }
            set += "}";
            // The braces in set arrive as an argument, so fmt does not take them for placeholders.
            return fmt::format(
                R"(game was None but tags {} didn't contain "HintGame", "Tracker", or "TextOnly")", set);
          },
          [](const UnknownLocation& e) {
            return fmt::format("{} doesn't have a location with ID {}", e.game.view(), e.location);
          },
          [](const UnknownSlot& e) { return fmt::format("this multiworld doesn't have a slot {}", e.slot); },
      },
      value);
}

std::string ProtocolViolation::message() const {
  return std::visit(
      Overloaded{
          [](const Deserialize& e) {
            // The frame follows on a line of its own, so this message spans at least two lines.
            return fmt::format("failed to deserialize server message: {}\n{}", e.error.message(), e.frame);
          },
          [](const BinaryMessage&) -> std::string { return "unexpected binary message"; },
          [](const UnexpectedResponse& e) {
            return fmt::format("unexpected response {}, expected {}", e.received, e.expected);
          },
          [](const NoPlayers&) -> std::string { return "Connected message includes no players"; },
          [](const MissingPlayer& e) {
            return fmt::format("missing player on slot {}, team {}", e.slot, e.team);
          },
          [](const MissingSlotInfo& e) {
            return fmt::format("slot {} is missing from Connected.slot_info", e.slot);
          },
          [](const MissingDataPackage& e) {
            return fmt::format("no data package provided for {}", e.game.view());
          },
          [](const MissingItem& e) {
            return fmt::format("item {} is missing {}'s data package", e.item, e.game.view());
          },
          [](const MissingLocation& e) {
            return fmt::format("location {} is missing {}'s data package", e.location, e.game.view());
          },
          [](const WrongReceiver& e) { return fmt::format("server sent {} to this player", e.item.text()); },
          [](const UnrequestedResponse& e) {
            return fmt::format("server sent {} response that we didn't request", e.kind);
          },
      },
      value);
}

std::string ClientError::message() const {
  return std::visit(
      Overloaded{
          [](const WebSocketError& e) { return e.message(); },
          [](const IoError& e) { return e.text; },
          [](const ConnectionRefused& e) {
            // InvalidSlot and InvalidPassword together give "Archipelago refused connection: the
            // name provided doesn't match any names on the server, invalid or missing password".
            // Without reasons only the prefix remains.
            std::string text = "Archipelago refused connection: ";
            for (std::size_t i = 0; i < e.reasons.size(); ++i) {
              if (i > 0) text += ", ";
              text += e.reasons[i].message();
            }
            return text;
          },
          [](const LookupError& e) { return e.message(); },
          [](const Serialize& e) { return fmt::format("failed to serialize client message: {}", e.text); },
          [](const InvalidPacket& e) { return fmt::format("client sent invalid packet: {}", e.text); },
          [](const ProtocolViolation& e) {
            // Prefixes add up from the outside in: a BinaryMessage reads "Archipelago server
            // violated the expected protocol: unexpected binary message".
            return fmt::format("Archipelago server violated the expected protocol: {}", e.message());
          },
          [](const ClientDisconnected&) -> std::string { return "the client ended the connection"; },
          [](const Elsewhere&) -> std::string { return "a full error is available elsewhere"; },
      },
      value);
}

}  // namespace archipelago
