#pragma once
// Customisation points of the generic record reader (record/read.hpp) for types whose JSON form has
// rules of their own. Kept light so that a type's header can declare its specialisation without
// pulling in the whole reader.

#include <expected>

#include "archipelago/json/reader.hpp"
#include "archipelago/json/value.hpp"

namespace archipelago::record {

// Specialise for a type with its own reading rules:
//
//   template <> struct archipelago::record::custom<Permission> {
//     static std::expected<Permission, json::Error> read(json::Value&& value);
//   };
//
// The reader gets the value buffered (read whole first when reading from text), may move out of it,
// and returns errors without a position; when reading from text the generic reader adds the position
// right after the value. A specialisation wins over every built-in rule, records included.
template <class T>
struct custom;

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
