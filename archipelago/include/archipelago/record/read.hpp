#pragma once
// The generic record reader: one mechanism reads every record declared with ARCHIPELAGO_RECORD
// (record/declare.hpp), from a buffered json::Value or straight from JSON text.
//
//   struct Initial { std::string server; std::optional<std::string> password; json::Value manifest; };
//   ARCHIPELAGO_RECORD(Initial, (server, password, manifest))
//
//   auto a = record::read<Initial>(std::move(value));   // errors carry no position
//   auto b = record::read_text<Initial>(line);          // errors end with " at line L column C"
//
// A record is read from an object by key (document order; unknown keys skipped whatever their value;
// a key met twice fails with "duplicate field `k`"; afterwards the first missing required field fails
// with "missing field `k`") or from an array of its fields in declaration order ("invalid length n,
// expected struct R with N elements" when it ends early, "invalid length n, expected N elements in
// sequence" when elements are left over). Presence: std::optional<T> fields are optional (missing or
// null is absent); `record::presence<&R::f> = Presence::Defaulted` keeps the default member
// initializer's value when the key is missing; every other field is required.
//
// Field types and their expected-kind texts in "invalid type: {found}, expected {kind}":
//   bool "a boolean"; std::uint8_t/16/32/64 "u8" "u16" "u32" "u64"; Usize "usize"; std::int64_t
//   "i64"; double "f64" (any JSON number); std::string "a string"; Name "a name";
//   std::vector / std::set / std::unordered_set "a sequence" (a set keeps a repeated element once);
//   std::map / std::unordered_map / boost::unordered_flat_map with keys std::string, Name or std::uint32_t
//   (the key's decimal digits, record/number_text.hpp) "a map" (a repeated key keeps its later value);
//   json::Value (anything, null included, kept as it stands); std::optional<T>; nested records
//   "struct Name". An integer out of a type's range fails with "invalid value: integer `n`, expected
//   {kind}"; 1.0 is a floating-point number and no integer type accepts it.
//
// Types with rules of their own give record::Codec<T> a read (record/codec.hpp); the specialisation
// must be visible wherever a record holding the type is read, so declare it in the type's header.
//
// From a buffered value, strings, arrays and objects are moved out of the value into the record.
// From text, errors carry the position where reading stood when they were raised: a duplicate key
// just after that key, a missing field or a wrong array length after the closing bracket, a type or
// range error right after the offending value (at the first byte of an array or object, which shows
// its kind there), a syntax error at the offending character.

#include <expected>
#include <string_view>
#include <utility>

#include "archipelago/json/reader.hpp"
#include "archipelago/json/value.hpp"
#include "archipelago/record/codec.hpp"
#include "archipelago/record/declare.hpp"
#include "archipelago/record/detail/read.hpp"

namespace archipelago::record {

// A value of type T from a buffered JSON value, which it may move from.
template <class T>
std::expected<T, json::Error> read(json::Value&& value) {
  return detail::read_from<T>(detail::ValueSource{value});
}

// A value of type T from the reader's place; the reader then stands after it.
template <class T>
std::expected<T, json::Error> read(json::Reader& reader) {
  return detail::read_from<T>(detail::TextSource{reader});
}

// A whole text as one value of type T; only whitespace may follow it ("trailing characters").
template <class T>
std::expected<T, json::Error> read_text(std::string_view text) {
  json::Reader reader(text);
  auto out = detail::read_from<T>(detail::TextSource{reader});
  if (!out) return out;
  if (auto f = reader.finish(); !f) return std::unexpected(std::move(f.error()));
  return out;
}

}  // namespace archipelago::record
