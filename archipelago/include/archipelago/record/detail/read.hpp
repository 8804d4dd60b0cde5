#pragma once
// The machinery of the generic record reader (record/read.hpp): the reading rules, written once over
// two sources (a buffered value and the text reader). Nothing here is called from outside the reader.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <forward_list>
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
#include <boost/unordered/unordered_flat_map.hpp>

#include "archipelago/json/reader.hpp"
#include "archipelago/json/value.hpp"
#include "archipelago/name.hpp"
#include "archipelago/record/codec.hpp"
#include "archipelago/record/declare.hpp"
#include "archipelago/record/detail/traits.hpp"
#include "archipelago/record/number_text.hpp"
#include "archipelago/util/usize.hpp"

namespace archipelago::record::detail {

// Error texts, shared by every instantiation (invalid_type and with_position are public, in
// record/codec.hpp).
json::Error invalid_integer(const json::Value& found, std::string_view expected);
json::Error missing_field(std::string_view key);
json::Error duplicate_field(std::string_view key);
json::Error array_too_short(std::size_t given, std::string_view record_name, std::size_t fields);
json::Error array_too_long(std::size_t total, std::size_t fields, ArrayExcess excess);

// The integer rules, inline: ids fill most of a data package, and only their errors need more.
inline std::expected<std::uint64_t, json::Error> read_unsigned(const json::Value& v, std::uint64_t max,
                                                               std::string_view expected) {
  if (v.kind() == json::Kind::Unsigned) {
    if (v.as_unsigned() > max) return std::unexpected(invalid_integer(v, expected));
    return v.as_unsigned();
  }
  if (v.kind() == json::Kind::Signed) return std::unexpected(invalid_integer(v, expected));
  return std::unexpected(invalid_type(v, expected));
}

inline std::expected<std::int64_t, json::Error> read_signed(const json::Value& v, std::string_view expected) {
  if (v.kind() == json::Kind::Signed) return v.as_signed();
  if (v.kind() == json::Kind::Unsigned) {
    if (v.as_unsigned() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(invalid_integer(v, expected));
    }
    return static_cast<std::int64_t>(v.as_unsigned());
  }
  return std::unexpected(invalid_type(v, expected));
}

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
template <class K, class V, class H, class E, class A>
struct map_traits<boost::unordered_flat_map<K, V, H, E, A>> : std::true_type {
  using key = K;
  using mapped = V;
};

template <class T>
concept CustomRead = requires(json::Value&& v) {
  { Codec<T>::read(std::move(v)) } -> std::same_as<std::expected<T, json::Error>>;
};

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

// ---- the two sources -------------------------------------------------------------------------------
//
// The rules below are written once, over a source: a buffered value (errors without a position; its
// strings, arrays and objects are moved out) or the text reader (errors at the reader's place). A
// source tells the shape of the value at hand, walks the members or elements of a container, handing
// each to a callback as a source of its own, and converts a value that is not walked (a leaf) whole.

enum class Shape { Object, Array, Other };

struct ValueSource {
  json::Value& value;
};

struct TextSource {
  json::Reader& reader;
};

template <class T>
concept Leaf = CustomRead<T> || std::is_same_v<T, json::Value> || std::is_same_v<T, bool> ||
    UnsignedInteger<T> || std::is_same_v<T, Usize> || std::is_same_v<T, std::int64_t> ||
    std::is_same_v<T, double> || std::is_same_v<T, std::string> || std::is_same_v<T, Name>;

// A leaf from a buffered value, which it may move from.
template <Leaf T>
std::expected<T, json::Error> leaf_from(json::Value& v) {
  if constexpr (CustomRead<T>) {
    return Codec<T>::read(std::move(v));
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
  } else {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a name"));
    return Name(std::move(v.as_string()));
  }
}

inline Shape shape(ValueSource s) noexcept {
  return s.value.is_object() ? Shape::Object : s.value.is_array() ? Shape::Array : Shape::Other;
}
inline Shape shape(TextSource s) {
  const auto c = s.reader.peek();
  return c == '{' ? Shape::Object : c == '[' ? Shape::Array : Shape::Other;
}

inline bool is_null(ValueSource s) noexcept {
  return s.value.is_null();
}
// A value starting with "n" is null or a syntax error, which reading it reports.
inline bool is_null(TextSource s) {
  return s.reader.peek() == 'n';
}

// The error gets the source's place, if it has one and the error has none yet.
inline json::Error locate(ValueSource, json::Error e) {
  return e;
}
inline json::Error locate(TextSource s, json::Error e) {
  return with_position(std::move(e), s.reader);
}

template <Leaf T>
std::expected<T, json::Error> leaf(ValueSource s) {
  return leaf_from<T>(s.value);
}
// "invalid type: {found}, expected {expected}" for a container that stands where a value of another
// kind belongs: its kind shows at its first byte, so the error stands there, before any of it is
// read. Its nesting or a text that ends inside it then cannot change the error or its place.
inline std::expected<void, json::Error> container_mismatch(TextSource s, Shape kind,
                                                           std::string_view expected) {
  const json::Value found = kind == Shape::Object ? json::Value(json::Object{}) : json::Value(json::Array{});
  return std::unexpected(locate(s, invalid_type(found, expected)));
}

// Read whole first; a conversion error stands right after the value.
template <Leaf T>
std::expected<T, json::Error> leaf(TextSource s) {
  if constexpr (!CustomRead<T> &&
                (UnsignedInteger<T> || std::is_same_v<T, Usize> || std::is_same_v<T, std::int64_t>)) {
    // Most integers need no value of their own parsed; every other text takes the general path.
    if (std::optional<json::Value> n = s.reader.read_integer()) {
      auto out = leaf_from<T>(*n);
      if (!out) return std::unexpected(locate(s, std::move(out.error())));
      return out;
    }
  }
  if constexpr (!CustomRead<T> && !std::is_same_v<T, json::Value>) {
    if (const Shape kind = shape(s); kind != Shape::Other) {
      return std::unexpected(container_mismatch(s, kind, expected_text<T>()).error());
    }
  }
  auto v = s.reader.read_value();
  if (!v) return std::unexpected(std::move(v.error()));
  auto out = leaf_from<T>(*v);
  if (!out) return std::unexpected(locate(s, std::move(out.error())));
  return out;
}

// "invalid type: {found}, expected {expected}" for the value at hand (read whole from text first).
inline json::Error mismatch(ValueSource s, std::string_view expected) {
  return invalid_type(s.value, expected);
}
inline json::Error mismatch(TextSource s, std::string_view expected) {
  if (const Shape kind = shape(s); kind != Shape::Other) return container_mismatch(s, kind, expected).error();
  auto v = s.reader.read_value();
  if (!v) return std::move(v.error());
  return locate(s, invalid_type(*v, expected));
}

// Passes over the value at hand (text still checked for syntax).
inline std::expected<void, json::Error> skip(ValueSource) {
  return {};
}
inline std::expected<void, json::Error> skip(TextSource s) {
  return s.reader.skip_value();
}

// Hands each member to on_member(key, source of the value) in document order; the first error ends
// the walk. The value at hand must be an object. The key is the buffered member's own std::string& (so
// that it can be moved out) or, from text, a std::string_view valid during the call.
template <class F>
std::expected<void, json::Error> each_member(ValueSource s, F&& on_member) {
  for (json::Member& m : s.value.as_object()) {
    if (auto r = on_member(m.key, ValueSource{m.value}); !r) return r;
  }
  return {};
}
template <class F>
std::expected<void, json::Error> each_member(TextSource s, F&& on_member) {
  if (auto b = s.reader.begin_object(); !b) return b;
  while (true) {
    auto key = s.reader.next_key_view();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) return {};
    if (auto r = on_member(**key, s); !r) return r;
  }
}

// Hands each element to on_element(index, source of the element), which must read or skip it, and
// returns the number of elements. The value at hand must be an array.
template <class F>
std::expected<std::size_t, json::Error> each_element(ValueSource s, F&& on_element) {
  json::Array& a = s.value.as_array();
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (auto r = on_element(i, ValueSource{a[i]}); !r) return std::unexpected(std::move(r.error()));
  }
  return a.size();
}
template <class F>
std::expected<std::size_t, json::Error> each_element(TextSource s, F&& on_element) {
  if (auto b = s.reader.begin_array(); !b) return std::unexpected(std::move(b.error()));
  for (std::size_t i = 0;; ++i) {
    auto more = s.reader.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return i;
    if (auto r = on_element(i, s); !r) return std::unexpected(std::move(r.error()));
  }
}

inline std::size_t size_hint(ValueSource s) noexcept {
  return s.value.is_array()    ? s.value.as_array().size()
         : s.value.is_object() ? s.value.as_object().size()
                               : 0;
}
inline std::size_t size_hint(TextSource) noexcept {
  return 0;
}

// ---- the rules -------------------------------------------------------------------------------------

template <class T, class S>
std::expected<T, json::Error> read_from(S s);

// A map key from a buffered member's key (std::string&, moved from) or from text (std::string_view).
template <class K, class Key>
std::expected<K, json::Error> key_from(Key&& key) {
  if constexpr (std::is_same_v<K, std::string>) {
    return K(std::forward<Key>(key));
  } else if constexpr (std::is_same_v<K, Name>) {
    return Name(std::string_view(key));
  } else if constexpr (std::is_same_v<K, std::uint32_t>) {
    auto n = parse_u32_text(key);
    if (!n) return std::unexpected(json::Error{std::string(n.error()), std::nullopt});
    return *n;
  } else {
    static_assert(unsupported<K>::value, "map keys are std::string, Name or std::uint32_t");
  }
}

template <class T, class S>
std::expected<void, json::Error> field_from(T& out, std::size_t index, S s) {
  return boost::mp11::mp_with_index<field_count<T>>(index, [&](auto I) -> std::expected<void, json::Error> {
    using D = boost::mp11::mp_at_c<members<T>, decltype(I)::value>;
    using F = std::remove_cvref_t<decltype(out.*D::pointer)>;
    auto r = read_from<F>(s);
    if (!r) return std::unexpected(std::move(r.error()));
    out.*D::pointer = std::move(*r);
    return {};
  });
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

template <class T, class S>
std::expected<T, json::Error> record_from(S s) {
  constexpr std::size_t n = field_count<T>;
  T out{};
  switch (shape(s)) {
    case Shape::Object: {
      std::array<bool, n> seen{};
      auto walked = each_member(s, [&](auto& key, S value) -> std::expected<void, json::Error> {
        const std::size_t i = field_index<T>(key);
        if (i == n) return skip(value);
        if (seen[i]) return std::unexpected(locate(value, duplicate_field(key)));
        seen[i] = true;
        return field_from(out, i, value);
      });
      if (!walked) return std::unexpected(std::move(walked.error()));
      if (auto m = settle_missing<T>(seen); !m) return std::unexpected(locate(s, std::move(m.error())));
      return out;
    }
    case Shape::Array: {
      auto total = each_element(s, [&](std::size_t i, S element) -> std::expected<void, json::Error> {
        if (i >= n) return skip(element);
        return field_from(out, i, element);
      });
      if (!total) return std::unexpected(std::move(total.error()));
      if (*total < n && !short_array_ok<T>(*total)) {
        return std::unexpected(locate(s, array_too_short(*total, record_name<T>(), n)));
      }
      if (*total > n) return std::unexpected(locate(s, array_too_long(*total, n, array_excess<T>)));
      return out;
    }
    case Shape::Other:
      break;
  }
  return std::unexpected(mismatch(s, expected_text<T>()));
}

// A map keyed by names, from text. The members are gathered a batch at a time (keys as views of the
// text, copied only when decoded from escapes), then the batch's names are made in a row, each
// prepared a few names before it is made so that the name table's memory is fetched while the names
// between are made. A batch is small, so that what is gathered costs no memory to speak of. The
// names are made and the entries added in document order, as the plain reading does; a failure drops
// the names made so far with the map, which no one could have seen.
template <class T>
std::expected<T, json::Error> name_map_from(TextSource s) {
  using V = typename map_traits<T>::mapped;
  constexpr std::size_t ahead = 8;
  constexpr std::size_t batch = 256;
  struct Entry {
    std::string_view key;
    V value;
  };
  std::vector<Entry> entries;
  entries.reserve(batch);
  // Keys decoded from escapes, whose views from the reader end with its next step.
  std::forward_list<std::string> decoded;
  T out;
  const auto settle = [&] {
    std::array<std::uint32_t, ahead> hashes;
    const auto prepare = [&](std::size_t i) { hashes[i % ahead] = prepare_name(entries[i].key).hash; };
    for (std::size_t i = 0; i < std::min(ahead, entries.size()); ++i) prepare(i);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::uint32_t hash = hashes[i % ahead];
      if (i + ahead < entries.size()) prepare(i + ahead);
      out.insert_or_assign(Name(PreparedName{entries[i].key, hash}), entries[i].value);
    }
    entries.clear();
    decoded.clear();
  };
  auto walked =
      each_member(s, [&](std::string_view key, TextSource value) -> std::expected<void, json::Error> {
        auto v = read_from<V>(value);
        if (!v) return std::unexpected(std::move(v.error()));
        if (!s.reader.holds(key)) key = decoded.emplace_front(key);
        entries.push_back({key, *v});
        if (entries.size() == batch) settle();
        return {};
      });
  if (!walked) return std::unexpected(std::move(walked.error()));
  settle();
  return out;
}

template <class T, class S>
std::expected<T, json::Error> read_from(S s) {
  if constexpr (Leaf<T>) {
    return leaf<T>(s);
  } else if constexpr (optional_traits<T>::value) {
    if (is_null(s)) {
      auto null = leaf<json::Value>(s);
      if (!null) return std::unexpected(std::move(null.error()));
      return T{};
    }
    auto r = read_from<typename optional_traits<T>::inner>(s);
    if (!r) return std::unexpected(std::move(r.error()));
    return T{std::move(*r)};
  } else if constexpr (sequence_traits<T>::value) {
    using E = typename sequence_traits<T>::element;
    if (shape(s) != Shape::Array) return std::unexpected(mismatch(s, "a sequence"));
    T out;
    if constexpr (requires { out.reserve(std::size_t{}); }) out.reserve(size_hint(s));
    auto walked = each_element(s, [&](std::size_t, S element) -> std::expected<void, json::Error> {
      auto e = read_from<E>(element);
      if (!e) return std::unexpected(std::move(e.error()));
      if constexpr (requires { out.push_back(std::move(*e)); }) {
        out.push_back(std::move(*e));
      } else {
        out.insert(std::move(*e));
      }
      return {};
    });
    if (!walked) return std::unexpected(std::move(walked.error()));
    return out;
  } else if constexpr (map_traits<T>::value) {
    using K = typename map_traits<T>::key;
    using V = typename map_traits<T>::mapped;
    if (shape(s) != Shape::Object) return std::unexpected(mismatch(s, "a map"));
    if constexpr (std::is_same_v<S, TextSource> && std::is_same_v<K, Name> &&
                  std::is_trivially_copyable_v<V> && std::is_default_constructible_v<V>) {
      return name_map_from<T>(s);
    }
    T out;
    if constexpr (requires { out.reserve(std::size_t{}); }) out.reserve(size_hint(s));
    auto walked = each_member(s, [&](auto& key, S value) -> std::expected<void, json::Error> {
      auto k = key_from<K>(std::move(key));
      if (!k) return std::unexpected(locate(value, std::move(k.error())));
      auto v = read_from<V>(value);
      if (!v) return std::unexpected(std::move(v.error()));
      out.insert_or_assign(std::move(*k), std::move(*v));
      return {};
    });
    if (!walked) return std::unexpected(std::move(walked.error()));
    return out;
  } else if constexpr (Record<T>) {
    return record_from<T>(s);
  } else {
    static_assert(unsupported<T>::value,
                  "no reading rule for this type: declare it or specialise record::Codec<T>");
  }
}

}  // namespace archipelago::record::detail
