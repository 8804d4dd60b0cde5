#pragma once
// How a record of the protocol (or of the bridge, or the status record) declares its fields once.
//
//   struct NetworkItem { std::int64_t item; std::int64_t location; std::uint32_t player; std::uint8_t flags;
//   }; ARCHIPELAGO_RECORD(NetworkItem, (item, location, player, flags))
//
// The macro goes in the namespace of the record, right after it. The field list is the declaration
// order: the order of the array form and of the written members. The generic readers and writers
// (record/read.hpp, record/write.hpp) walk these declarations; there is no per-record parsing code.
//
// Presence when read: a field of type std::optional<T> is optional (absent when its key is missing or
// its value is null), any other field is required, unless its presence is set to Defaulted, in which
// case a missing key leaves the value the record's default member initializer gives:
//
//   template <> inline constexpr archipelago::record::Presence
//       archipelago::record::presence<&ConnectionRefused::errors> = archipelago::record::Presence::Defaulted;
//
// Keys: a field's JSON key is its member name, except that a trailing underscore is dropped, so that a
// key which is a C++ keyword can be declared (`std::string class_;` has the key "class"). Readers and
// writers take keys from field_key().
//
// Omission when written: every field is written, an absent optional as null, unless its omission
// rule says otherwise (Omit::WhenAbsent leaves an absent optional out; Omit::WhenFalse leaves a false
// bool out).

#include <string_view>

#include <boost/describe.hpp>

namespace archipelago::record {

enum class Presence {
  // std::optional<T>: optional; anything else: required.
  Natural,
  // A missing key takes the default member initializer's value.
  Defaulted,
};

template <auto Member>
inline constexpr Presence presence = Presence::Natural;

enum class Omit {
  Never,
  WhenAbsent,
  WhenFalse,
};

template <auto Member>
inline constexpr Omit omit = Omit::Never;

// The JSON key of the member named `member_name`.
constexpr std::string_view field_key(std::string_view member_name) noexcept {
  if (!member_name.empty() && member_name.back() == '_') member_name.remove_suffix(1);
  return member_name;
}

}  // namespace archipelago::record

// Declares the fields of `Type` in order and its record name ("struct Type" in error texts).
#define ARCHIPELAGO_RECORD(Type, Fields)                                                    \
  BOOST_DESCRIBE_STRUCT(Type, (), Fields)                                                   \
  [[maybe_unused]] inline constexpr std::string_view archipelago_record_name(const Type*) { \
    return #Type;                                                                           \
  }
