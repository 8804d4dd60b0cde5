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
// Customisation point: a type with a form of its own specialises record::Writer with a static write
// function. A specialisation takes precedence over every rule above, also for records, and applies
// wherever the type appears (a field, an optional, an element, a map value):
//
//   template <>
//   struct archipelago::record::Writer<HintOffer> {
//     static void write(json::Writer& w, const HintOffer& offer);
//   };
//
// The specialisation must be visible wherever a record holding the type is written; declare it in
// the type's own header. Its write function writes exactly one JSON value.

#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>

#include <boost/describe.hpp>
#include <boost/mp11/algorithm.hpp>

#include "archipelago/json/value.hpp"
#include "archipelago/json/writer.hpp"
#include "archipelago/name.hpp"
#include "archipelago/record/declare.hpp"

namespace archipelago::record {

// Specialise for types with a form of their own (see above). The primary template has no write.
template <typename T>
struct Writer {};

template <typename T>
concept HasCustomWriter = requires(json::Writer& w, const T& v) {
  Writer<T>::write(w, v);
};

template <typename T>
void write(json::Writer& w, const T& value);

// The members of a record (without braces), for writers that put members of their own around them.
template <typename T>
void write_members(json::Writer& w, const T& record);

// A value as a whole JSON text.
template <typename T>
std::string to_json(const T& value, json::Layout layout = json::Layout::Compact);

namespace write_detail {

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

template <typename T>
concept StringLike = std::same_as<T, std::string> || std::same_as<T, std::string_view>;

template <typename T>
concept Integer =
    std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char8_t> &&
    !std::same_as<T, char16_t> && !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>;

template <typename T>
concept Record = boost::describe::has_describe_members<T>::value;

template <typename T>
concept MapLike = std::ranges::input_range<T> && requires {
  typename T::key_type;
  typename T::mapped_type;
};

template <typename T>
concept Sequence = std::ranges::input_range<T> && !MapLike<T> && !StringLike<T>;

template <typename K>
void write_key(json::Writer& w, const K& key) {
  if constexpr (std::same_as<K, Name>) {
    w.key(key.view());
  } else if constexpr (StringLike<K>) {
    w.key(key);
  } else if constexpr (Integer<K>) {
    char buf[24];
    auto end = std::to_chars(buf, buf + sizeof buf, key).ptr;
    w.key(std::string_view(buf, static_cast<std::size_t>(end - buf)));
  } else {
    static_assert(sizeof(K) == 0, "map keys must be names, strings or integers");
  }
}

}  // namespace write_detail

template <typename T>
void write(json::Writer& w, const T& value) {
  if constexpr (HasCustomWriter<T>) {
    Writer<T>::write(w, value);
  } else if constexpr (std::same_as<T, bool>) {
    w.boolean(value);
  } else if constexpr (write_detail::Integer<T>) {
    if constexpr (std::is_signed_v<T>)
      w.signed_number(value);
    else
      w.unsigned_number(value);
  } else if constexpr (std::floating_point<T>) {
    w.float_number(static_cast<double>(value));
  } else if constexpr (write_detail::StringLike<T>) {
    w.string(value);
  } else if constexpr (std::same_as<T, Name>) {
    w.string(value.view());
  } else if constexpr (std::same_as<T, json::Value>) {
    w.value(value);
  } else if constexpr (write_detail::is_optional<T>::value) {
    if (value)
      record::write(w, *value);
    else
      w.null();
  } else if constexpr (std::is_enum_v<T>) {
    static_assert(boost::describe::has_describe_enumerators<T>::value,
                  "describe the enum with BOOST_DESCRIBE_ENUM or give it a record::Writer");
    // An enum holding a value outside its declaration can only come from a cast; write its number
    // rather than inventing a name.
    const char* name = boost::describe::enum_to_string(value, nullptr);
    if (name)
      w.string(name);
    else
      record::write(w, static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (write_detail::Record<T>) {
    w.begin_object();
    write_members(w, value);
    w.end_object();
  } else if constexpr (write_detail::MapLike<T>) {
    w.begin_object();
    for (const auto& [key, mapped] : value) {
      write_detail::write_key(w, key);
      record::write(w, mapped);
    }
    w.end_object();
  } else if constexpr (write_detail::Sequence<T>) {
    w.begin_array();
    for (const auto& element : value) record::write(w, element);
    w.end_array();
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type; give it a record::Writer");
  }
}

template <typename T>
void write_members(json::Writer& w, const T& record) {
  static_assert(write_detail::Record<T>, "declare the record with ARCHIPELAGO_RECORD");
  using Fields = boost::describe::describe_members<T, boost::describe::mod_public>;
  boost::mp11::mp_for_each<Fields>([&](auto field) {
    const auto& value = record.*field.pointer;
    using Field = std::remove_cvref_t<decltype(value)>;
    constexpr Omit rule = omit<decltype(field)::pointer>;
    if constexpr (rule == Omit::WhenAbsent) {
      static_assert(write_detail::is_optional<Field>::value, "Omit::WhenAbsent needs an optional field");
      if (!value) return;
    } else if constexpr (rule == Omit::WhenFalse) {
      static_assert(std::same_as<Field, bool>, "Omit::WhenFalse needs a bool field");
      if (!value) return;
    }
    w.key(field_key(field.name));
    record::write(w, value);
  });
}

template <typename T>
std::string to_json(const T& value, json::Layout layout) {
  std::string out;
  json::Writer w(out, layout);
  record::write(w, value);
  return out;
}

}  // namespace archipelago::record
