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
//   std::map / std::unordered_map with keys std::string, Name or std::uint32_t (the key's decimal
//   digits, record/number_text.hpp) "a map" (a repeated key keeps its later value);
//   json::Value (anything, null included, kept as it stands); std::optional<T>; nested records
//   "struct Name". An integer out of a type's range fails with "invalid value: integer `n`, expected
//   {kind}"; 1.0 is a floating-point number and no integer type accepts it.
//
// Types with rules of their own specialise record::custom<T> (record/custom.hpp); the specialisation
// must be visible wherever a record holding the type is read, so declare it in the type's header.
//
// From a buffered value, strings, arrays and objects are moved out of the value into the record.
// From text, errors carry the position where reading stood when they were raised: a duplicate key
// just after that key, a missing field or a wrong array length after the closing bracket, a type or
// range error right after the offending value, a syntax error at the offending character.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/describe.hpp>
#include <boost/mp11.hpp>

#include "archipelago/json/reader.hpp"
#include "archipelago/json/value.hpp"
#include "archipelago/name.hpp"
#include "archipelago/record/custom.hpp"
#include "archipelago/record/declare.hpp"
#include "archipelago/record/number_text.hpp"
#include "archipelago/util/usize.hpp"

namespace archipelago::record {

// A value of type T from a buffered JSON value, which it may move from.
template <class T>
std::expected<T, json::Error> read(json::Value&& value);

// A value of type T from the reader's place; the reader then stands after it.
template <class T>
std::expected<T, json::Error> read(json::Reader& reader);

// A whole text as one value of type T; only whitespace may follow it ("trailing characters").
template <class T>
std::expected<T, json::Error> read_text(std::string_view text);

namespace detail {

// Error texts, shared by every instantiation.
json::Error invalid_type(const json::Value& found, std::string_view expected);
json::Error invalid_integer(const json::Value& found, std::string_view expected);
json::Error missing_field(std::string_view key);
json::Error duplicate_field(std::string_view key);
json::Error array_too_short(std::size_t given, std::string_view record_name, std::size_t fields);
json::Error array_too_long(std::size_t total, std::size_t fields, ArrayExcess excess);
json::Error with_position(json::Error error, const json::Reader& reader);

std::expected<std::uint64_t, json::Error> read_unsigned(const json::Value& v, std::uint64_t max,
                                                        std::string_view expected);
std::expected<std::int64_t, json::Error> read_signed(const json::Value& v, std::string_view expected);

template <class T>
struct optional_traits : std::false_type {};
template <class T>
struct optional_traits<std::optional<T>> : std::true_type {
  using inner = T;
};

template <class T>
struct sequence_traits : std::false_type {};
template <class T, class A>
struct sequence_traits<std::vector<T, A>> : std::true_type {
  using element = T;
};
template <class T, class C, class A>
struct sequence_traits<std::set<T, C, A>> : std::true_type {
  using element = T;
};
template <class T, class H, class E, class A>
struct sequence_traits<std::unordered_set<T, H, E, A>> : std::true_type {
  using element = T;
};

template <class T>
struct map_traits : std::false_type {};
template <class K, class V, class C, class A>
struct map_traits<std::map<K, V, C, A>> : std::true_type {
  using key = K;
  using mapped = V;
};
template <class K, class V, class H, class E, class A>
struct map_traits<std::unordered_map<K, V, H, E, A>> : std::true_type {
  using key = K;
  using mapped = V;
};

template <class T>
concept Custom = requires(json::Value&& v) {
  { custom<T>::read(std::move(v)) } -> std::same_as<std::expected<T, json::Error>>;
};

template <class T>
concept Record = boost::describe::has_describe_members<T>::value;

template <class T>
concept UnsignedInteger = std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t> ||
    std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>;

template <class T>
using members = boost::describe::describe_members<T, boost::describe::mod_public>;

template <class T>
inline constexpr std::size_t field_count = boost::mp11::mp_size<members<T>>::value;

template <class T, std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> keys_of(std::index_sequence<I...>) {
  return {field_key(boost::mp11::mp_at_c<members<T>, I>::name)...};
}

template <class T>
inline constexpr auto field_keys = keys_of<T>(std::make_index_sequence<field_count<T>>{});

template <class T>
constexpr std::size_t field_index(std::string_view key) noexcept {
  for (std::size_t i = 0; i < field_count<T>; ++i) {
    if (field_keys<T>[i] == key) return i;
  }
  return field_count<T>;
}

template <class T>
std::string_view record_name() {
  return archipelago_record_name(static_cast<const T*>(nullptr));
}

template <class T>
std::string expected_text() {
  using U = std::remove_cvref_t<T>;
  if constexpr (optional_traits<U>::value) {
    return expected_text<typename optional_traits<U>::inner>();
  } else if constexpr (std::is_same_v<U, bool>) {
    return "a boolean";
  } else if constexpr (std::is_same_v<U, std::uint8_t>) {
    return "u8";
  } else if constexpr (std::is_same_v<U, std::uint16_t>) {
    return "u16";
  } else if constexpr (std::is_same_v<U, std::uint32_t>) {
    return "u32";
  } else if constexpr (std::is_same_v<U, std::uint64_t>) {
    return "u64";
  } else if constexpr (std::is_same_v<U, Usize>) {
    return "usize";
  } else if constexpr (std::is_same_v<U, std::int64_t>) {
    return "i64";
  } else if constexpr (std::is_same_v<U, double>) {
    return "f64";
  } else if constexpr (std::is_same_v<U, std::string>) {
    return "a string";
  } else if constexpr (std::is_same_v<U, Name>) {
    return "a name";
  } else if constexpr (sequence_traits<U>::value) {
    return "a sequence";
  } else if constexpr (map_traits<U>::value) {
    return "a map";
  } else if constexpr (Record<U>) {
    return "struct " + std::string(record_name<U>());
  } else {
    return "a value";
  }
}

template <class T>
struct unsupported : std::false_type {};

// ---- from a buffered value -------------------------------------------------------------------------

template <class T>
std::expected<T, json::Error> from_value(json::Value& v);

template <class K>
std::expected<K, json::Error> key_from(std::string&& key) {
  if constexpr (std::is_same_v<K, std::string>) {
    return std::move(key);
  } else if constexpr (std::is_same_v<K, Name>) {
    return Name(std::move(key));
  } else if constexpr (std::is_same_v<K, std::uint32_t>) {
    auto n = parse_u32_text(key);
    if (!n) return std::unexpected(json::Error{std::string(n.error()), std::nullopt});
    return *n;
  } else {
    static_assert(unsupported<K>::value, "map keys are std::string, Name or std::uint32_t");
  }
}

template <class T, std::size_t I>
std::expected<void, json::Error> field_from_value(T& out, json::Value& v) {
  using D = boost::mp11::mp_at_c<members<T>, I>;
  using F = std::remove_cvref_t<decltype(out.*D::pointer)>;
  auto r = from_value<F>(v);
  if (!r) return std::unexpected(std::move(r.error()));
  out.*D::pointer = std::move(*r);
  return {};
}

template <class T>
std::expected<void, json::Error> field_from_value(T& out, std::size_t index, json::Value& v) {
  return boost::mp11::mp_with_index<field_count<T>>(
      index, [&](auto I) { return field_from_value<T, decltype(I)::value>(out, v); });
}

// After the object form: the first field not given that is required fails.
template <class T>
std::expected<void, json::Error> settle_missing(const std::array<bool, field_count<T>>& seen) {
  std::expected<void, json::Error> result;
  boost::mp11::mp_for_each<boost::mp11::mp_iota_c<field_count<T>>>([&](auto I) {
    using D = boost::mp11::mp_at_c<members<T>, I>;
    using F = std::remove_cvref_t<decltype(std::declval<T&>().*D::pointer)>;
    if (!result || seen[I]) return;
    if (optional_traits<F>::value || presence<D::pointer> == Presence::Defaulted) return;
    result = std::unexpected(missing_field(field_keys<T>[I]));
  });
  return result;
}

// When an array form ends before field `from`: a defaulted field keeps its default, any other fails.
template <class T>
bool short_array_ok(std::size_t from) {
  bool ok = true;
  boost::mp11::mp_for_each<boost::mp11::mp_iota_c<field_count<T>>>([&](auto I) {
    using D = boost::mp11::mp_at_c<members<T>, I>;
    if (I >= from && presence<D::pointer> != Presence::Defaulted) ok = false;
  });
  return ok;
}

template <class T>
std::expected<T, json::Error> record_from_value(json::Value& v) {
  constexpr std::size_t n = field_count<T>;
  T out{};
  if (v.is_object()) {
    std::array<bool, n> seen{};
    for (json::Member& m : v.as_object()) {
      const std::size_t i = field_index<T>(m.key);
      if (i == n) continue;
      if (seen[i]) return std::unexpected(duplicate_field(m.key));
      seen[i] = true;
      if (auto r = field_from_value(out, i, m.value); !r) return std::unexpected(std::move(r.error()));
    }
    if (auto r = settle_missing<T>(seen); !r) return std::unexpected(std::move(r.error()));
    return out;
  }
  if (v.is_array()) {
    json::Array& a = v.as_array();
    const std::size_t given = a.size() < n ? a.size() : n;
    for (std::size_t i = 0; i < given; ++i) {
      if (auto r = field_from_value(out, i, a[i]); !r) return std::unexpected(std::move(r.error()));
    }
    if (a.size() < n && !short_array_ok<T>(a.size())) {
      return std::unexpected(array_too_short(a.size(), record_name<T>(), n));
    }
    if (a.size() > n) return std::unexpected(array_too_long(a.size(), n, array_excess<T>));
    return out;
  }
  return std::unexpected(invalid_type(v, expected_text<T>()));
}

template <class T>
std::expected<T, json::Error> from_value(json::Value& v) {
  if constexpr (Custom<T>) {
    return custom<T>::read(std::move(v));
  } else if constexpr (optional_traits<T>::value) {
    if (v.is_null()) return T{};
    auto r = from_value<typename optional_traits<T>::inner>(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return T{std::move(*r)};
  } else if constexpr (std::is_same_v<T, json::Value>) {
    return std::move(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_bool()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.as_bool();
  } else if constexpr (UnsignedInteger<T>) {
    auto r = read_unsigned(v, std::numeric_limits<T>::max(), expected_text<T>());
    if (!r) return std::unexpected(std::move(r.error()));
    return static_cast<T>(*r);
  } else if constexpr (std::is_same_v<T, Usize>) {
    auto r = read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "usize");
    if (!r) return std::unexpected(std::move(r.error()));
    return Usize(*r);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return read_signed(v, "i64");
  } else if constexpr (std::is_same_v<T, double>) {
    if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
    return v.to_double();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return std::move(v.as_string());
  } else if constexpr (std::is_same_v<T, Name>) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a name"));
    return Name(std::move(v.as_string()));
  } else if constexpr (sequence_traits<T>::value) {
    using E = typename sequence_traits<T>::element;
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    T out;
    if constexpr (requires { out.reserve(std::size_t{}); }) out.reserve(v.as_array().size());
    for (json::Value& e : v.as_array()) {
      auto r = from_value<E>(e);
      if (!r) return std::unexpected(std::move(r.error()));
      if constexpr (requires { out.push_back(std::move(*r)); }) {
        out.push_back(std::move(*r));
      } else {
        out.insert(std::move(*r));
      }
    }
    return out;
  } else if constexpr (map_traits<T>::value) {
    using K = typename map_traits<T>::key;
    using V = typename map_traits<T>::mapped;
    if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
    T out;
    if constexpr (requires { out.reserve(std::size_t{}); }) out.reserve(v.as_object().size());
    for (json::Member& m : v.as_object()) {
      auto k = key_from<K>(std::move(m.key));
      if (!k) return std::unexpected(std::move(k.error()));
      auto r = from_value<V>(m.value);
      if (!r) return std::unexpected(std::move(r.error()));
      out.insert_or_assign(std::move(*k), std::move(*r));
    }
    return out;
  } else if constexpr (Record<T>) {
    return record_from_value<T>(v);
  } else {
    static_assert(unsupported<T>::value, "no reading rule for this type: declare it or specialise custom<T>");
  }
}

// ---- from text -------------------------------------------------------------------------------------

template <class T>
std::expected<T, json::Error> from_text(json::Reader& r);

// Reads the value whole and converts it; a conversion error gets the position after the value.
template <class T>
std::expected<T, json::Error> buffered_from_text(json::Reader& r) {
  auto v = r.read_value();
  if (!v) return std::unexpected(std::move(v.error()));
  auto out = from_value<T>(*v);
  if (!out) return std::unexpected(with_position(std::move(out.error()), r));
  return out;
}

template <class T, std::size_t I>
std::expected<void, json::Error> field_from_text(T& out, json::Reader& r) {
  using D = boost::mp11::mp_at_c<members<T>, I>;
  using F = std::remove_cvref_t<decltype(out.*D::pointer)>;
  auto v = from_text<F>(r);
  if (!v) return std::unexpected(std::move(v.error()));
  out.*D::pointer = std::move(*v);
  return {};
}

template <class T>
std::expected<void, json::Error> field_from_text(T& out, std::size_t index, json::Reader& r) {
  return boost::mp11::mp_with_index<field_count<T>>(
      index, [&](auto I) { return field_from_text<T, decltype(I)::value>(out, r); });
}

template <class T>
std::expected<T, json::Error> record_from_text(json::Reader& r) {
  constexpr std::size_t n = field_count<T>;
  const auto c = r.peek();
  T out{};
  if (c == '{') {
    if (auto b = r.begin_object(); !b) return std::unexpected(std::move(b.error()));
    std::array<bool, n> seen{};
    while (true) {
      auto key = r.next_key();
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) break;
      const std::size_t i = field_index<T>(**key);
      if (i == n) {
        if (auto s = r.skip_value(); !s) return std::unexpected(std::move(s.error()));
        continue;
      }
      if (seen[i]) return std::unexpected(with_position(duplicate_field(**key), r));
      seen[i] = true;
      if (auto f = field_from_text(out, i, r); !f) return std::unexpected(std::move(f.error()));
    }
    if (auto m = settle_missing<T>(seen); !m) return std::unexpected(with_position(std::move(m.error()), r));
    return out;
  }
  if (c == '[') {
    if (auto b = r.begin_array(); !b) return std::unexpected(std::move(b.error()));
    for (std::size_t i = 0; i < n; ++i) {
      auto more = r.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) {
        if (!short_array_ok<T>(i))
          return std::unexpected(with_position(array_too_short(i, record_name<T>(), n), r));
        return out;
      }
      if (auto f = field_from_text(out, i, r); !f) return std::unexpected(std::move(f.error()));
    }
    std::size_t total = n;
    while (true) {
      auto more = r.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      if (auto s = r.skip_value(); !s) return std::unexpected(std::move(s.error()));
      ++total;
    }
    if (total > n) return std::unexpected(with_position(array_too_long(total, n, array_excess<T>), r));
    return out;
  }
  return buffered_from_text<T>(r);
}

template <class T>
std::expected<T, json::Error> from_text(json::Reader& r) {
  if constexpr (Custom<T>) {
    return buffered_from_text<T>(r);
  } else if constexpr (optional_traits<T>::value) {
    if (r.peek() == 'n') return buffered_from_text<T>(r);
    auto v = from_text<typename optional_traits<T>::inner>(r);
    if (!v) return std::unexpected(std::move(v.error()));
    return T{std::move(*v)};
  } else if constexpr (std::is_same_v<T, json::Value>) {
    return r.read_value();
  } else if constexpr (sequence_traits<T>::value) {
    using E = typename sequence_traits<T>::element;
    if (r.peek() != '[') return buffered_from_text<T>(r);
    if (auto b = r.begin_array(); !b) return std::unexpected(std::move(b.error()));
    T out;
    while (true) {
      auto more = r.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return out;
      auto e = from_text<E>(r);
      if (!e) return std::unexpected(std::move(e.error()));
      if constexpr (requires { out.push_back(std::move(*e)); }) {
        out.push_back(std::move(*e));
      } else {
        out.insert(std::move(*e));
      }
    }
  } else if constexpr (map_traits<T>::value) {
    using K = typename map_traits<T>::key;
    using V = typename map_traits<T>::mapped;
    if (r.peek() != '{') return buffered_from_text<T>(r);
    if (auto b = r.begin_object(); !b) return std::unexpected(std::move(b.error()));
    T out;
    while (true) {
      auto key = r.next_key();
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) return out;
      auto k = key_from<K>(std::move(**key));
      if (!k) return std::unexpected(with_position(std::move(k.error()), r));
      auto v = from_text<V>(r);
      if (!v) return std::unexpected(std::move(v.error()));
      out.insert_or_assign(std::move(*k), std::move(*v));
    }
  } else if constexpr (Record<T>) {
    return record_from_text<T>(r);
  } else {
    return buffered_from_text<T>(r);
  }
}

}  // namespace detail

template <class T>
std::expected<T, json::Error> read(json::Value&& value) {
  return detail::from_value<T>(value);
}

template <class T>
std::expected<T, json::Error> read(json::Reader& reader) {
  return detail::from_text<T>(reader);
}

template <class T>
std::expected<T, json::Error> read_text(std::string_view text) {
  json::Reader reader(text);
  auto out = detail::from_text<T>(reader);
  if (!out) return out;
  if (auto f = reader.finish(); !f) return std::unexpected(std::move(f.error()));
  return out;
}

}  // namespace archipelago::record
