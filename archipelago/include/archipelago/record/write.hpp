#pragma once
// The generic record writer: one mechanism that writes every record declared with ARCHIPELAGO_RECORD
// (record/declare.hpp) through a json::Writer, so the same code serves the compact and the pretty
// layout.
//
// A record is written as an object whose members are its fields in declaration order (the key is the
// field's name, a trailing underscore dropped: `class_` is written as "class"), each field's
// omission rule applied (record::omit: Omit::WhenAbsent leaves an absent optional out, Omit::WhenFalse
// leaves a false bool out; every other field is written, an absent optional as null).
//
// Field types and how they are written:
//   bool                                         true / false
//   signed and unsigned integers of any width    decimal number
//   double, float                                json::write_double (NaN and infinities as null)
//   std::string, std::string_view, Name          string
//   json::Value                                  as held (json::Writer::value)
//   std::optional<T>                             null when absent, else T
//   enums described with BOOST_DESCRIBE_ENUM     the enumerator's name as a string
//   std::vector, std::deque, sets, other ranges  array, in iteration order
//   std::map, std::unordered_map                 object in iteration order; keys Name, strings, or
//                                                integers (written as decimal strings)
//   records (ARCHIPELAGO_RECORD)                 nested object
//
// A type with a form of its own gives record::Codec<T> (record/codec.hpp) a static write function,
// which takes precedence over every rule above, also for records:
//
//   template <>
//   struct archipelago::record::Codec<HintOffer> {
//     static void write(json::Writer& w, const HintOffer& offer);
//   };

#include <string>

#include "archipelago/json/writer.hpp"
#include "archipelago/record/codec.hpp"
#include "archipelago/record/detail/write.hpp"

namespace archipelago::record {

template <typename T>
void write(json::Writer& w, const T& value) {
  detail::write_value(w, value);
}

// The members of a record (without braces), for writers that put members of their own around them.
template <typename T>
void write_members(json::Writer& w, const T& record) {
  detail::write_members(w, record);
}

// A value as a whole JSON text.
template <typename T>
std::string to_json(const T& value, json::Layout layout = json::Layout::Compact) {
  std::string out;
  json::Writer w(out, layout);
  detail::write_value(w, value);
  return out;
}

}  // namespace archipelago::record
