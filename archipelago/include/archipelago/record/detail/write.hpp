/*
 * Turns a C++ value into a sequence of calls on a json::Writer, picking the JSON form at compile
 * time from the value's type. write_value is the dispatcher and calls itself for what optionals,
 * maps and sequences hold. A record goes through write_members, which hands each field it keeps
 * back to write_value, so nesting follows the types. The writer is the only state passed along, so
 * the order of calls is the order of the output, and each key must be directly followed by its
 * value.
 */
#pragma once
// The machinery of the generic record writer (record/write.hpp): how each kind of type is written.
// Nothing here is called from outside the writer.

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
#include "archipelago/record/codec.hpp"
#include "archipelago/record/declare.hpp"
#include "archipelago/record/detail/traits.hpp"

namespace archipelago::record::detail {

// Asks only that the call compiles; whatever the codec's write returns is ignored.
template <typename T>
concept CustomWrite = requires(json::Writer& w, const T& v) {
  Codec<T>::write(w, v);
};

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

template <typename T>
concept StringLike = std::same_as<T, std::string> || std::same_as<T, std::string_view>;

// bool and the character types satisfy std::integral too, so they are shut out here; a plain char
// then has no form and stops the build instead of coming out as a number.
template <typename T>
concept Integer =
    std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char8_t> &&
    !std::same_as<T, char16_t> && !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>;

template <typename T>
concept MapLike = std::ranges::input_range<T> && requires {
  typename T::key_type;
  typename T::mapped_type;
};

// Maps and strings are ranges as well; excluding them keeps a string from being written as an
// array of characters.
template <typename T>
concept Sequence = std::ranges::input_range<T> && !MapLike<T> && !StringLike<T>;

template <typename K>
void write_key(json::Writer& w, const K& key) {
  if constexpr (std::same_as<K, Name>) {
    w.key(key.view());
  } else if constexpr (StringLike<K>) {
    w.key(key);
  } else if constexpr (Integer<K>) {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars has room
    // and its error code is not checked.
    char buf[24];
    auto end = std::to_chars(buf, buf + sizeof buf, key).ptr;
    w.key(std::string_view(buf, static_cast<std::size_t>(end - buf)));
  } else {
    static_assert(sizeof(K) == 0, "map keys must be names, strings or integers");
  }
}

// Declared ahead because write_value and write_members call each other.
template <typename T>
void write_members(json::Writer& w, const T& record);

template <typename T>
void write_value(json::Writer& w, const T& value) {
  // Tested first, so a codec takes precedence over every built-in form below, a described record's
  // included.
  if constexpr (CustomWrite<T>) {
    Codec<T>::write(w, value);
  } else if constexpr (std::same_as<T, bool>) {
    w.boolean(value);
  } else if constexpr (Integer<T>) {
    if constexpr (std::is_signed_v<T>)
      w.signed_number(value);
    else
      w.unsigned_number(value);
  } else if constexpr (std::floating_point<T>) {
    w.float_number(static_cast<double>(value));
  } else if constexpr (StringLike<T>) {
    w.string(value);
  } else if constexpr (std::same_as<T, Name>) {
    w.string(value.view());
  } else if constexpr (std::same_as<T, json::Value>) {
    w.value(value);
  } else if constexpr (is_optional<T>::value) {
    if (value)
      write_value(w, *value);
    else
      w.null();
  } else if constexpr (std::is_enum_v<T>) {
    static_assert(boost::describe::has_describe_enumerators<T>::value,
                  "describe the enum with BOOST_DESCRIBE_ENUM or give it a record::Codec write");
    // An enum holding a value outside its declaration can only come from a cast; write its number
    // rather than inventing a name.
    const char* name = boost::describe::enum_to_string(value, nullptr);
    // Both branches are compiled whatever the value, so the enum's underlying type must itself be
    // writable.
    if (name)
      w.string(name);
    else
      write_value(w, static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (Record<T>) {
    w.begin_object();
    write_members(w, value);
    w.end_object();
  } else if constexpr (MapLike<T>) {
    w.begin_object();
    // Entries come out in the container's own iteration order, which for an unordered map is
    // unspecified.
    for (const auto& [key, mapped] : value) {
      write_key(w, key);
      write_value(w, mapped);
    }
    w.end_object();
  } else if constexpr (Sequence<T>) {
    w.begin_array();
    for (const auto& element : value) write_value(w, element);
    w.end_array();
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type; give it a record::Codec write");
  }
}

template <typename T>
void write_members(json::Writer& w, const T& record) {
  static_assert(Record<T>, "declare the record with ARCHIPELAGO_RECORD");
  using Fields = boost::describe::describe_members<T, boost::describe::mod_public>;
  boost::mp11::mp_for_each<Fields>([&](auto field) {
    const auto& value = record.*field.pointer;
    using Field = std::remove_cvref_t<decltype(value)>;
    constexpr Omit rule = omit<decltype(field)::pointer>;
    if constexpr (rule == Omit::WhenAbsent) {
      static_assert(is_optional<Field>::value, "Omit::WhenAbsent needs an optional field");
      // Leaves only this field's lambda call; the walk goes on with the next field. The test comes
      // before the key is written, so an omitted field leaves no key without a value.
      if (!value) return;
    } else if constexpr (rule == Omit::WhenFalse) {
      static_assert(std::same_as<Field, bool>, "Omit::WhenFalse needs a bool field");
      if (!value) return;
    }
    w.key(field_key(field.name));
    write_value(w, value);
  });
}

}  // namespace archipelago::record::detail
