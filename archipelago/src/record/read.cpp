/*
 * Builds the error texts for values that do not fit the record being read. They start without a
 * position, and with_position adds the reader's.
 */
#include "archipelago/record/read.hpp"

#include <fmt/format.h>

namespace archipelago::record {

namespace {

json::Error error(std::string text) {
  return json::Error{std::move(text), std::nullopt};
}

// Any kind but Signed is read as unsigned, so the value must already be known to be an integer.
std::string integer_text(const json::Value& v) {
  return v.kind() == json::Kind::Signed ? fmt::to_string(v.as_signed()) : fmt::to_string(v.as_unsigned());
}

}  // namespace

json::Error invalid_type(const json::Value& found, std::string_view expected) {
  return error(fmt::format("invalid type: {}, expected {}", json::found_text(found), expected));
}

// A position already present is kept, so an outer caller can pass the error through again without
// moving it.
json::Error with_position(json::Error e, const json::Reader& reader) {
  if (!e.position) e.position = reader.position();
  return e;
}

namespace detail {

json::Error invalid_integer(const json::Value& found, std::string_view expected) {
  return error(fmt::format("invalid value: integer `{}`, expected {}", integer_text(found), expected));
}

json::Error missing_field(std::string_view key) {
  return error(fmt::format("missing field `{}`", key));
}

json::Error duplicate_field(std::string_view key) {
  return error(fmt::format("duplicate field `{}`", key));
}

json::Error array_too_short(std::size_t given, std::string_view record_name, std::size_t fields) {
  return error(fmt::format("invalid length {}, expected struct {} with {} element{}", given, record_name,
                           fields, fields == 1 ? "" : "s"));
}

// With total 3 and fields 2 the text is either "invalid length 3, expected fewer elements in
// array", which ignores fields, or "invalid length 3, expected 2 elements in sequence".
json::Error array_too_long(std::size_t total, std::size_t fields, ArrayExcess excess) {
  if (excess == ArrayExcess::FewerElementsInArray) {
    return error(fmt::format("invalid length {}, expected fewer elements in array", total));
  }
  return error(fmt::format("invalid length {}, expected {} element{} in sequence", total, fields,
                           fields == 1 ? "" : "s"));
}

}  // namespace detail

}  // namespace archipelago::record
