#pragma once
// The one customisation point for a type whose JSON form has rules of its own: record::Codec<T>
// holds how the type is read (by record/read.hpp), how it is written (by record/write.hpp), or both.
// Kept light so that a type's header can declare its specialisation without pulling in the reader
// or the writer.

#include <expected>
#include <string_view>

#include "archipelago/json/reader.hpp"
#include "archipelago/json/value.hpp"
#include "archipelago/json/writer.hpp"

namespace archipelago::record {

// Specialise for a type with its own rules, giving either function or both:
//
//   template <> struct archipelago::record::Codec<Permission> {
//     static std::expected<Permission, json::Error> read(json::Value&& value);
//     static void write(json::Writer& w, Permission p);
//   };
//
// read gets the value buffered (read whole first when reading from text), may move out of it, and
// returns errors without a position; when reading from text the generic reader adds the position
// right after the value. write writes exactly one JSON value. A specialisation wins over every
// built-in rule, records included, and applies wherever the type appears (a field, an optional, an
// element, a map value); it must be visible wherever a record holding the type is read or written,
// so declare it in the type's own header. The primary template has neither function.
template <class T>
struct Codec {};

// "invalid type: {found}, expected {expected}", without a position: for a read function's own checks.
json::Error invalid_type(const json::Value& found, std::string_view expected);

// The error with the reader's current place, unless it has a place already.
json::Error with_position(json::Error error, const json::Reader& reader);

// The error for an array form with elements left over after the last field.
enum class ArrayExcess {
  // "invalid length {total}, expected {N} elements in sequence"
  ElementsInSequence,
  // "invalid length {total}, expected fewer elements in array"
  FewerElementsInArray,
};

template <class T>
inline constexpr ArrayExcess array_excess = ArrayExcess::ElementsInSequence;

}  // namespace archipelago::record
