#pragma once
// The parsed JSON value of this project's JSON layer.
//
// Unlike general-purpose JSON libraries it keeps what the protocol needs: every object member in
// document order with repeated keys kept, and the distinction between integer numbers (unsigned or
// negative 64-bit) and floating-point numbers. A value is plain data: several readers can read it in
// turn, and its strings, arrays and objects can be moved out into records.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace archipelago::json {

class Value;
struct Member;

using Array = std::vector<Value>;
// Members in document order; a key may stand more than once.
using Object = std::vector<Member>;

enum class Kind : std::uint8_t {
  Null,
  Bool,
  // An integer number written without a minus sign: 0 to 18446744073709551615.
  Unsigned,
  // An integer number written with a minus sign: -9223372036854775808 to -1.
  Signed,
  // Every other number, minus zero and 1.0 included.
  Float,
  String,
  Array,
  Object,
};

class Value {
 public:
  Value() noexcept : kind_(Kind::Null) {}
  Value(std::nullptr_t) noexcept : kind_(Kind::Null) {}
  Value(bool b) noexcept : kind_(Kind::Bool) { u_.b = b; }
  Value(double d) noexcept : kind_(Kind::Float) { u_.d = d; }
  Value(std::string s) noexcept : kind_(Kind::String) { new (&u_.s) std::string(std::move(s)); }
  Value(std::string_view s) : Value(std::string(s)) {}
  Value(const char* s) : Value(std::string(s)) {}
  Value(Array a) noexcept : kind_(Kind::Array) { new (&u_.a) Array(std::move(a)); }
  Value(Object o) noexcept;

  // Integers are stored in their canonical kind: a non-negative number is always Unsigned.
  static Value from_unsigned(std::uint64_t n) noexcept {
    Value v;
    v.kind_ = Kind::Unsigned;
    v.u_.u = n;
    return v;
  }
  static Value from_signed(std::int64_t n) noexcept {
    if (n >= 0) return from_unsigned(static_cast<std::uint64_t>(n));
    Value v;
    v.kind_ = Kind::Signed;
    v.u_.i = n;
    return v;
  }

  Value(const Value& other);
  Value(Value&& other) noexcept : kind_(Kind::Null) { construct_from(std::move(other)); }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      destroy();
      construct_from(std::move(other));
    }
    return *this;
  }
  ~Value() { destroy(); }

  Kind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == Kind::Null; }
  bool is_bool() const noexcept { return kind_ == Kind::Bool; }
  bool is_integer() const noexcept { return kind_ == Kind::Unsigned || kind_ == Kind::Signed; }
  bool is_number() const noexcept { return is_integer() || kind_ == Kind::Float; }
  bool is_string() const noexcept { return kind_ == Kind::String; }
  bool is_array() const noexcept { return kind_ == Kind::Array; }
  bool is_object() const noexcept { return kind_ == Kind::Object; }

  // Accessors; the kind must match (checked only by assertions in debug builds).
  bool as_bool() const noexcept { return assert(is_bool()), u_.b; }
  std::uint64_t as_unsigned() const noexcept { return assert(kind_ == Kind::Unsigned), u_.u; }
  std::int64_t as_signed() const noexcept { return assert(kind_ == Kind::Signed), u_.i; }
  double as_float() const noexcept { return assert(kind_ == Kind::Float), u_.d; }
  const std::string& as_string() const& noexcept { return assert(is_string()), u_.s; }
  std::string& as_string() & noexcept { return assert(is_string()), u_.s; }
  const Array& as_array() const& noexcept { return assert(is_array()), u_.a; }
  Array& as_array() & noexcept { return assert(is_array()), u_.a; }
  const Object& as_object() const& noexcept { return assert(is_object()), u_.o; }
  Object& as_object() & noexcept { return assert(is_object()), u_.o; }

  // Any number as a double (integers beyond 2^53 lose their lowest digits).
  double to_double() const noexcept;

  // The value of the last member named `key` of an object (a later repetition replaces an earlier
  // one, as for any untyped JSON value); nullptr when absent or when this is not an object.
  const Value* find(std::string_view key) const noexcept;
  Value* find(std::string_view key) noexcept;

  // JSON equality: the same kind (so 1, -1 and 1.0 are three different kinds of number), equal
  // scalars, arrays with equal elements in order, objects with the same keys and equal values under
  // each key (member order does not matter; a repeated key counts with its last value).
  friend bool operator==(const Value& a, const Value& b) noexcept;

 private:
  // Moves and destruction sit on the parser's hot path, so they are inline; scalars need no
  // destructor call and are moved as their bits.
  void destroy() noexcept {
    if (kind_ >= Kind::String) destroy_heap();
    kind_ = Kind::Null;
  }
  void destroy_heap() noexcept;
  void construct_from(const Value& other);
  void construct_from(Value&& other) noexcept {
    if (other.kind_ < Kind::String) {
      u_.u = other.u_.u;
      kind_ = other.kind_;
    } else {
      move_heap(std::move(other));
    }
  }
  void move_heap(Value&& other) noexcept;

  union Storage {
    // Zeroed so that moving a null copies defined bits.
    Storage() noexcept : u(0) {}
    ~Storage() {}
    bool b;
    std::uint64_t u;
    std::int64_t i;
    double d;
    std::string s;
    Array a;
    Object o;
  } u_;
  Kind kind_;
};

struct Member {
  std::string key;
  Value value;

  friend bool operator==(const Member& a, const Member& b) noexcept {
    return a.key == b.key && a.value == b.value;
  }
};

// The members of an untyped object as they count: each distinct key once with its last value, sorted
// by key in byte order. Equality and the writer both go by these.
std::vector<const Member*> effective_members(const Object& object);

inline Value::Value(Object o) noexcept : kind_(Kind::Object) {
  new (&u_.o) Object(std::move(o));
}

inline void Value::move_heap(Value&& other) noexcept {
  switch (other.kind_) {
    case Kind::String:
      new (&u_.s) std::string(std::move(other.u_.s));
      break;
    case Kind::Array:
      new (&u_.a) Array(std::move(other.u_.a));
      break;
    default:
      new (&u_.o) Object(std::move(other.u_.o));
      break;
  }
  kind_ = other.kind_;
}

}  // namespace archipelago::json
