/*
 * Copies, compares and searches JSON values held as a kind tag plus a union whose string, array
 * and object members are built and destroyed by hand. The tag decides which union member is alive,
 * so the two must change together. Objects may hold repeated keys; lookup, and equality through
 * effective_members, both let the last one win.
 */
#include "archipelago/json/value.hpp"

#include <algorithm>

namespace archipelago::json {

void Value::destroy_heap() noexcept {
  switch (kind_) {
    case Kind::String:
      u_.s.~basic_string();
      break;
    case Kind::Array:
      u_.a.~Array();
      break;
    case Kind::Object:
      u_.o.~Object();
      break;
    default:
      break;
  }
  // Resetting the tag makes a repeated call harmless, since Null owns nothing.
  kind_ = Kind::Null;
}

void Value::construct_from(const Value& other) {
  switch (other.kind_) {
    case Kind::String:
      new (&u_.s) std::string(other.u_.s);
      break;
    case Kind::Array:
      new (&u_.a) Array(other.u_.a);
      break;
    case Kind::Object:
      new (&u_.o) Object(other.u_.o);
      break;
    default:
      u_.u = other.u_.u;
      break;
  }
  // Set last, so that a throwing string, array or object copy never leaves a tag naming a member
  // that was not built.
  kind_ = other.kind_;
}

Value::Value(const Value& other) : kind_(Kind::Null) {
  construct_from(other);
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // Copying first matters when other lies inside this value, such as an element of its own
    // array, which destroy() would take with it. A copy that throws also leaves the old value
    // intact.
    Value copy(other);
    destroy();
    construct_from(std::move(copy));
  }
  return *this;
}

// Integers beyond 2^53 may be rounded. Kinds that are not numbers give 0.0, which a caller can't
// tell from a real zero.
double Value::to_double() const noexcept {
  switch (kind_) {
    case Kind::Unsigned:
      return static_cast<double>(u_.u);
    case Kind::Signed:
      return static_cast<double>(u_.i);
    case Kind::Float:
      return u_.d;
    default:
      return 0.0;
  }
}

const Value* Value::find(std::string_view key) const noexcept {
  if (kind_ != Kind::Object) return nullptr;
  // Searching backwards makes the last duplicate win: for {"a":1,"a":2}, "a" finds 2.
  for (auto it = u_.o.rbegin(); it != u_.o.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

Value* Value::find(std::string_view key) noexcept {
  return const_cast<Value*>(static_cast<const Value&>(*this).find(key));
}

// Returns one pointer per distinct key, sorted by key. The pointers refer into object, so they
// last only while its members stay in place.
std::vector<const Member*> effective_members(const Object& object) {
  std::vector<const Member*> members;
  members.reserve(object.size());
  for (const Member& m : object) members.push_back(&m);
  // The stable sort keeps repeated keys in document order, so the last of each run is the one that counts.
  std::stable_sort(members.begin(), members.end(),
                   [](const Member* a, const Member* b) { return a->key < b->key; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1]->key == members[i]->key) continue;
    // kept never exceeds i, so compacting in place overwrites no entry still to be read.
    members[kept++] = members[i];
  }
  members.resize(kept);
  return members;
}

// Kinds must match exactly, so unsigned 1 differs from float 1.0. Member order in objects doesn't
// count.
bool operator==(const Value& a, const Value& b) noexcept {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return a.u_.b == b.u_.b;
    case Kind::Unsigned:
      return a.u_.u == b.u_.u;
    case Kind::Signed:
      return a.u_.i == b.u_.i;
    case Kind::Float:
      return a.u_.d == b.u_.d;
    case Kind::String:
      return a.u_.s == b.u_.s;
    case Kind::Array:
      return a.u_.a == b.u_.a;
    case Kind::Object: {
      auto ma = effective_members(a.u_.o);
      auto mb = effective_members(b.u_.o);
      if (ma.size() != mb.size()) return false;
      for (std::size_t i = 0; i < ma.size(); ++i) {
        if (ma[i]->key != mb[i]->key || !(ma[i]->value == mb[i]->value)) return false;
      }
      return true;
    }
  }
  return false;
}

}  // namespace archipelago::json
