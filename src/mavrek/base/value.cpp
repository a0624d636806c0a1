/*
 * Implements the dynamic Value type with Python-like behaviour: construction, scalar and container
 * reads, in-place mutation, deep and shallow copies, identity, equality, hashing, ordering and
 * integer and float arithmetic. Container payloads live in shared objects reached through
 * ValueAccess, so mutators are const methods that change the object behind the handle rather than
 * the handle itself. Equality, ordering and hashing treat bool, int and float as one numeric
 * family, so 1, 1.0 and True compare and hash alike. Failures raise exceptions named after
 * Python's, with Python's message texts.
 */
#include "mavrek/base/value.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "mavrek/base/value_internal.h"

namespace mavrek {

namespace {

using A = ValueAccess;

[[noreturn]] void type_error(const std::string& msg) { throw TypeError(msg); }

std::string quoted_type(const Value& v) { return std::string("'") + v.type_name() + "'"; }

bool int_like(const Value& v) { return v.kind() == Kind::Int || v.kind() == Kind::Bool; }
bool numeric(const Value& v) { return int_like(v) || v.kind() == Kind::Float; }

// 2^63, the first magnitude outside int64; floats at or beyond it cannot be cast to int64 without
// overflow.
constexpr double kTwo63 = 9223372036854775808.0;

// Three-way comparison of an int with a float; nullopt when the float is NaN.
std::optional<int> compare_int_float(std::int64_t i, double d) {
  // NaN is unordered, so callers turn nullopt into "not equal" and "not less".
  if (std::isnan(d)) return std::nullopt;
  // Any float at or above 2^63 exceeds every int64, and any float below -2^63 lies under all of
  // them, so these are decided before the cast.
  if (d >= kTwo63) return -1;
  if (d < -kTwo63) return 1;
  // Compares integer parts first, then the fraction: for i=3, d=3.5, t=3 equals i and d>t gives
  // -1; for i=-3, d=-3.5, t=-3 and d<t gives 1.
  double t = std::trunc(d);
  auto ti = static_cast<std::int64_t>(t);
  if (i < ti) return -1;
  if (i > ti) return 1;
  if (d > t) return -1;
  if (d < t) return 1;
  return 0;
}

// Three-way numeric comparison across bool, int and float; ints are never widened to double, so
// large ints keep their exact value.
std::optional<int> compare_numbers(const Value& a, const Value& b) {
  bool ai = int_like(a), bi = int_like(b);
  if (ai && bi) {
    std::int64_t x = A::raw_int(a), y = A::raw_int(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (ai) return compare_int_float(A::raw_int(a), A::raw_float(b));
  if (bi) {
    // With the float on the left the int-first helper is called with swapped operands, so its sign
    // is flipped; a NaN result passes through unchanged.
    auto c = compare_int_float(A::raw_int(b), A::raw_float(a));
    if (!c) return c;
    return -*c;
  }
  double x = A::raw_float(a), y = A::raw_float(b);
  if (std::isnan(x) || std::isnan(y)) return std::nullopt;
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Scrambles all 64 bits so nearby integers land in distant buckets.
std::size_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return static_cast<std::size_t>(x);
}

std::size_t hash_int(std::int64_t i) { return mix(static_cast<std::uint64_t>(i)); }

std::size_t hash_float(double d) {
  if (std::isnan(d)) return 0x7ff8;
  if (d == std::trunc(d) && d >= -kTwo63 && d < kTwo63) return hash_int(static_cast<std::int64_t>(d));
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return mix(bits ^ 0x5bd1e995ULL);
}

// Python-style index: negatives count from the end, so -1 on size 3 gives 2, while -4 stays
// negative after adding 3 and raises IndexError with the given message.
std::size_t checked_index(std::int64_t index, std::size_t size, const char* what) {
  std::int64_t n = static_cast<std::int64_t>(size);
  if (index < 0) index += n;
  if (index < 0 || index >= n) throw IndexError(std::string(what));
  return static_cast<std::size_t>(index);
}

[[noreturn]] void no_attribute(const Value& v, const char* name) {
  throw AttributeError(quoted_type(v) + " object has no attribute '" + name + "'");
}

}  // namespace

// Python's type names, used in every error message built here.
const char* kind_name(Kind k) noexcept {
  switch (k) {
    case Kind::None: return "NoneType";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Float: return "float";
    case Kind::Str: return "str";
    case Kind::List: return "list";
    case Kind::Tuple: return "tuple";
    case Kind::Map: return "dict";
    case Kind::Set: return "set";
  }
  return "object";
}

// ---- construction ---------------------------------------------------------

void Value::throw_int_overflow() { throw OverflowError("int too large to convert to a 64-bit integer"); }

// A null pointer becomes the empty string instead of being dereferenced.
Value::Value(const char* text) : Value(std::string(text ? text : "")) {}
Value::Value(std::string_view text) : Value(std::string(text)) {}
Value::Value(std::string text) : kind_(Kind::Str), i_(0), obj_(std::make_shared<std::string>(std::move(text))) {}

Value Value::list(std::initializer_list<Value> items) { return list(std::vector<Value>(items)); }
Value Value::list(std::vector<Value> items) {
  auto obj = std::make_shared<SeqObject>();
  obj->items = std::move(items);
  return A::make(Kind::List, std::move(obj));
}
Value Value::tuple(std::initializer_list<Value> items) { return tuple(std::vector<Value>(items)); }
Value Value::tuple(std::vector<Value> items) {
  auto obj = std::make_shared<SeqObject>();
  obj->items = std::move(items);
  return A::make(Kind::Tuple, std::move(obj));
}
Value Value::map(std::initializer_list<Entry> entries) { return map(std::vector<Entry>(entries)); }
Value Value::map(std::vector<Entry> entries) {
  auto obj = std::make_shared<MapObject>();
  obj->adopt(std::move(entries));
  return A::make(Kind::Map, std::move(obj));
}

// Takes ownership of a batch of entries. A large batch with no duplicate key is moved in wholesale
// and its lookup index is marked stale for rebuilding; small batches, and any with a duplicate, go
// through put one entry at a time.
void MapObject::adopt(std::vector<Value::Entry> all) {
  // A small map is searched linearly anyway.
  bool distinct = all.size() > KeyIndex::kLinearLimit;
  if (distinct) {
    // Keys sorted by hash: a duplicate sits among keys of its own hash.
    std::vector<std::pair<std::size_t, std::size_t>> hashed;
    hashed.reserve(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) hashed.emplace_back(all[i].first.hash(), i);
    std::sort(hashed.begin(), hashed.end());
    // Only neighbours with the same hash can be equal keys, so each key is compared backwards
    // while the hash matches: for sorted hashes 5,7,7,7 the key at position 3 is checked against
    // positions 2 and 1 only.
    for (std::size_t i = 1; distinct && i < hashed.size(); ++i) {
      for (std::size_t j = i; j-- > 0 && hashed[j].first == hashed[i].first;) {
        if (all[hashed[j].second].first == all[hashed[i].second].first) {
          distinct = false;
          break;
        }
      }
    }
  }
  if (distinct) {
    entries = std::move(all);
    index.invalidate();
    return;
  }
  entries.reserve(all.size());
  for (auto& e : all) put(e.first, std::move(e.second));
}
Value Value::set(std::initializer_list<Value> items) { return set(std::vector<Value>(items)); }
// Goes through add for each item, so a repeated member is stored by add's rules rather than pushed
// twice blindly.
Value Value::set(std::vector<Value> items) {
  auto obj = std::make_shared<SetObject>();
  for (auto& v : items) obj->add(v);
  return A::make(Kind::Set, std::move(obj));
}

const char* Value::type_name() const noexcept { return kind_name(kind_); }

// ---- scalar reads ---------------------------------------------------------

bool Value::as_bool() const {
  if (kind_ != Kind::Bool) type_error("expected bool, got " + quoted_type(*this));
  return i_ != 0;
}

std::int64_t Value::as_int() const {
  // Bool is accepted because it is an int kind; True reads as 1.
  if (kind_ != Kind::Int && kind_ != Kind::Bool) type_error("expected int, got " + quoted_type(*this));
  return i_;
}

double Value::as_float() const {
  if (kind_ == Kind::Float) return f_;
  // Ints and bools widen to double, so as_float works on every numeric kind.
  if (kind_ == Kind::Int || kind_ == Kind::Bool) return static_cast<double>(i_);
  type_error("must be real number, not " + std::string(type_name()));
}

const std::string& Value::as_str() const {
  if (kind_ != Kind::Str) type_error("expected str, got " + quoted_type(*this));
  return A::text(*this);
}

bool Value::truthy() const {
  switch (kind_) {
    case Kind::None: return false;
    case Kind::Bool:
    case Kind::Int: return i_ != 0;
    case Kind::Float: return f_ != 0.0;
    case Kind::Str: return !A::text(*this).empty();
    case Kind::List:
    case Kind::Tuple: return !A::seq(*this).items.empty();
    case Kind::Map: return !A::map(*this).entries.empty();
    case Kind::Set: return !A::set(*this).items.empty();
  }
  return false;
}

// ---- container reads ------------------------------------------------------

std::size_t Value::size() const {
  switch (kind_) {
    // Length of a string is counted in code points, not bytes: a two-byte UTF-8 character counts
    // as 1.
    case Kind::Str: return utf8_decode(A::text(*this)).size();
    case Kind::List:
    case Kind::Tuple: return A::seq(*this).items.size();
    case Kind::Map: return A::map(*this).entries.size();
    case Kind::Set: return A::set(*this).items.size();
    default: type_error("object of type " + quoted_type(*this) + " has no len()");
  }
}

// Lists, tuples and sets share this read; maps raise, since their members are entries, not items.
const std::vector<Value>& Value::items() const {
  if (kind_ == Kind::List || kind_ == Kind::Tuple) return A::seq(*this).items;
  if (kind_ == Kind::Set) return A::set(*this).items;
  type_error(quoted_type(*this) + " object has no items");
}

const std::vector<Value::Entry>& Value::entries() const {
  if (kind_ != Kind::Map) type_error(quoted_type(*this) + " object is not a dict");
  return A::map(*this).entries;
}

std::vector<Value> Value::keys() const {
  std::vector<Value> out;
  for (const auto& e : entries()) out.push_back(e.first);
  return out;
}

std::vector<Value> Value::values() const {
  std::vector<Value> out;
  for (const auto& e : entries()) out.push_back(e.second);
  return out;
}

// Iteration yields a map's keys and a string's code points, each as a one-character string.
std::vector<Value> Value::iterate() const {
  switch (kind_) {
    case Kind::List:
    case Kind::Tuple:
    case Kind::Set: return items();
    case Kind::Map: return keys();
    case Kind::Str: {
      std::vector<Value> out;
      for (char32_t cp : utf8_decode(A::text(*this))) {
        std::string s;
        utf8_append(s, cp);
        out.emplace_back(std::move(s));
      }
      return out;
    }
    default: type_error(quoted_type(*this) + " object is not iterable");
  }
}

const Value& Value::operator[](const Value& key) const {
  switch (kind_) {
    case Kind::Map: {
      const MapObject& m = A::map(*this);
      std::ptrdiff_t pos = m.find(key);
      if (pos < 0) throw KeyError(key);
      return m.entries[static_cast<std::size_t>(pos)].second;
    }
    case Kind::List:
    case Kind::Tuple:
      // Bools are accepted as indices since they are int kinds; the int overload below does the
      // range check.
      if (!int_like(key)) {
        type_error(std::string(type_name()) + " indices must be integers or slices, not " + key.type_name());
      }
      return (*this)[A::raw_int(key)];
    default: type_error(quoted_type(*this) + " object is not subscriptable");
  }
}

const Value& Value::operator[](std::int64_t index) const {
  if (kind_ == Kind::List || kind_ == Kind::Tuple) {
    const auto& items = A::seq(*this).items;
    return items[checked_index(index, items.size(),
                               kind_ == Kind::List ? "list index out of range" : "tuple index out of range")];
  }
  // Non-sequences get the index wrapped as a Value, so a map keyed by ints is looked up, and other
  // kinds raise from the Value overload.
  return (*this)[Value(index)];
}

const Value& Value::operator[](const char* key) const {
  if (kind_ != Kind::Map) return (*this)[Value(key)];
  const MapObject& m = A::map(*this);
  // Maps search by text directly so no temporary Value is built; a null key is read as the empty
  // string.
  std::ptrdiff_t pos = m.find_text(key ? key : "");
  if (pos < 0) throw KeyError(Value(key));
  return m.entries[static_cast<std::size_t>(pos)].second;
}

Value Value::get(const char* key, const Value& default_value) const {
  const Value* p = find(key);
  return p ? *p : default_value;
}

const Value* Value::find(const char* key) const {
  // Non-maps raise AttributeError naming "get", matching what Python reports for dict.get on
  // another type.
  if (kind_ != Kind::Map) no_attribute(*this, "get");
  const MapObject& m = A::map(*this);
  std::ptrdiff_t pos = m.find_text(key ? key : "");
  return pos < 0 ? nullptr : &m.entries[static_cast<std::size_t>(pos)].second;
}

bool Value::contains(const char* x) const {
  if (kind_ == Kind::Map) return A::map(*this).find_text(x ? x : "") >= 0;
  return contains(Value(x));
}

Value Value::get(const Value& key, const Value& default_value) const {
  const Value* p = find(key);
  return p ? *p : default_value;
}

const Value* Value::find(const Value& key) const {
  if (kind_ != Kind::Map) no_attribute(*this, "get");
  const MapObject& m = A::map(*this);
  std::ptrdiff_t pos = m.find(key);
  return pos < 0 ? nullptr : &m.entries[static_cast<std::size_t>(pos)].second;
}

bool Value::contains(const Value& x) const {
  switch (kind_) {
    case Kind::Map: return A::map(*this).find(x) >= 0;
    case Kind::Set: return A::set(*this).find(x) >= 0;
    case Kind::List:
    case Kind::Tuple:
      for (const Value& item : A::seq(*this).items) {
        // Identity is tried before equality, so a float NaN is found when the very same bits are
        // stored, although NaN != NaN.
        if (item.is(x) || item == x) return true;
      }
      return false;
    case Kind::Str:
      // Strings search by substring on the UTF-8 bytes, and only a string may be searched for.
      if (!x.is_str()) type_error(std::string("'in <string>' requires string as left operand, not ") + x.type_name());
      return A::text(*this).find(A::text(x)) != std::string::npos;
    default: type_error("argument of type " + quoted_type(*this) + " is not iterable");
  }
}

// ---- mutation -------------------------------------------------------------

void Value::set_item(const Value& key, Value value) const {
  switch (kind_) {
    // Tuples fall to the default branch and refuse assignment because they are immutable.
    case Kind::Map: A::map(*this).put(key, std::move(value)); return;
    case Kind::List: {
      if (!int_like(key)) type_error("list indices must be integers or slices, not " + std::string(key.type_name()));
      auto& items = A::seq(*this).items;
      items[checked_index(A::raw_int(key), items.size(), "list assignment index out of range")] = std::move(value);
      return;
    }
    default: type_error(quoted_type(*this) + " object does not support item assignment");
  }
}

void Value::append(Value item) const {
  if (kind_ != Kind::List) no_attribute(*this, "append");
  A::seq(*this).items.push_back(std::move(item));
}

void Value::extend(const Value& iterable) const {
  if (kind_ != Kind::List) no_attribute(*this, "extend");
  std::vector<Value> more = iterable.iterate();
  auto& items = A::seq(*this).items;
  items.insert(items.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

void Value::insert(std::int64_t index, Value item) const {
  if (kind_ != Kind::List) no_attribute(*this, "insert");
  auto& items = A::seq(*this).items;
  std::int64_t n = static_cast<std::int64_t>(items.size());
  // Out-of-range positions are clamped, not rejected: on a list of 3, index -10 inserts at 0 and
  // index 10 appends at 3.
  if (index < 0) index = std::max<std::int64_t>(0, index + n);
  if (index > n) index = n;
  items.insert(items.begin() + index, std::move(item));
}

Value Value::pop() const {
  if (kind_ != Kind::List) no_attribute(*this, "pop");
  auto& items = A::seq(*this).items;
  // An empty list raises here rather than reading back() of an empty vector.
  if (items.empty()) throw IndexError("pop from empty list");
  Value last = std::move(items.back());
  items.pop_back();
  return last;
}

Value Value::pop(const Value& key) const {
  if (kind_ != Kind::Map) no_attribute(*this, "pop");
  MapObject& m = A::map(*this);
  std::ptrdiff_t pos = m.find(key);
  if (pos < 0) throw KeyError(key);
  // The value is copied before erase_at, which would otherwise release the entry it refers to.
  Value out = m.entries[static_cast<std::size_t>(pos)].second;
  m.erase_at(static_cast<std::size_t>(pos));
  return out;
}

bool Value::erase(const Value& key) const {
  if (kind_ == Kind::Map) {
    MapObject& m = A::map(*this);
    std::ptrdiff_t pos = m.find(key);
    if (pos < 0) return false;
    m.erase_at(static_cast<std::size_t>(pos));
    return true;
  }
  if (kind_ == Kind::Set) {
    SetObject& s = A::set(*this);
    std::ptrdiff_t pos = s.find(key);
    if (pos < 0) return false;
    s.erase_at(static_cast<std::size_t>(pos));
    return true;
  }
  // Other kinds raise AttributeError under the name "pop", the operation callers map this to.
  no_attribute(*this, "pop");
}

const Value& Value::setdefault(const Value& key, Value default_value) const {
  if (kind_ != Kind::Map) no_attribute(*this, "setdefault");
  MapObject& m = A::map(*this);
  std::ptrdiff_t pos = m.find(key);
  if (pos >= 0) return m.entries[static_cast<std::size_t>(pos)].second;
  // A missing key is added, and the reference returned is the last entry, where put is expected to
  // place the new key.
  m.put(key, std::move(default_value));
  return m.entries.back().second;
}

void Value::update(const Value& other_map) const {
  if (kind_ != Kind::Map) no_attribute(*this, "update");
  // Copy first: updating a map with itself must not walk a changing vector.
  std::vector<Entry> add = other_map.entries();
  // A key already present gets the new value through put; absent keys are added.
  for (auto& e : add) A::map(*this).put(e.first, std::move(e.second));
}

void Value::add(Value member) const {
  if (kind_ != Kind::Set) no_attribute(*this, "add");
  A::set(*this).add(member);
}

void Value::clear() const {
  switch (kind_) {
    case Kind::List: A::seq(*this).items.clear(); return;
    case Kind::Map:
      A::map(*this).entries.clear();
      // The lookup index is marked stale together with the entries so no lookup uses positions of
      // removed entries.
      A::map(*this).index.invalidate();
      return;
    case Kind::Set:
      A::set(*this).items.clear();
      A::set(*this).index.invalidate();
      return;
    default: no_attribute(*this, "clear");
  }
}

Value Value::shallow_copy() const {
  switch (kind_) {
    case Kind::List: return list(A::seq(*this).items);
    case Kind::Map: return map(A::map(*this).entries);
    case Kind::Set: return set(A::set(*this).items);
    // Tuples, strings and scalars are immutable, so the same value is returned rather than a copy.
    default: return *this;
  }
}

namespace {
// Recursive copy with a memo keyed by object identity, so shared sub-objects stay shared in the
// copy and a list or map that contains itself is copied once.
Value deep_copy_with(const Value& v, std::unordered_map<const void*, Value>& memo) {
  switch (v.kind()) {
    case Kind::List:
    case Kind::Map:
    case Kind::Set:
    case Kind::Tuple: break;
    default: return v;
  }
  auto hit = memo.find(v.identity());
  if (hit != memo.end()) return hit->second;
  if (v.is_list()) {
    Value out = Value::list();
    // Lists and maps are registered before their contents are copied, so a cycle back to them
    // resolves to the new, still-filling copy.
    memo.emplace(v.identity(), out);
    for (const Value& item : v.items()) out.append(deep_copy_with(item, memo));
    return out;
  }
  if (v.is_map()) {
    Value out = Value::map();
    memo.emplace(v.identity(), out);
    for (const auto& [k, val] : v.entries()) out.set_item(deep_copy_with(k, memo), deep_copy_with(val, memo));
    return out;
  }
  std::vector<Value> items;
  for (const Value& item : v.items()) items.push_back(deep_copy_with(item, memo));
  // Tuples and sets are built from their finished items and only then registered; they have no
  // empty shell to hand out early.
  Value out = v.is_set() ? Value::set(std::move(items)) : Value::tuple(std::move(items));
  memo.emplace(v.identity(), out);
  return out;
}
}  // namespace

Value Value::deep_copy() const {
  std::unordered_map<const void*, Value> memo;
  return deep_copy_with(*this, memo);
}

// ---- identity, equality, hashing ------------------------------------------

bool Value::is(const Value& other) const noexcept {
  // Different kinds are never identical, so True is not the int 1.
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::None: return true;
    case Kind::Bool:
    case Kind::Int: return i_ == other.i_;
    // Floats are identical when their bits match, so a NaN is identical to itself while 0.0 and
    // -0.0 are not.
    case Kind::Float: return std::memcmp(&f_, &other.f_, sizeof f_) == 0;
    default: return obj_ == other.obj_;
  }
}

std::size_t IdentityHash::operator()(const Value& v) const noexcept {
  if (v.identity()) return std::hash<const void*>{}(v.identity());
  // Values without an identity pointer hash their raw integer payload with the kind shifted into
  // the top byte, so equal payloads of different kinds spread apart.
  return mix(static_cast<std::uint64_t>(A::raw_int(v)) ^ (static_cast<std::uint64_t>(v.kind()) << 56));
}

std::size_t Value::hash() const {
  switch (kind_) {
    case Kind::None: return 0x6e6f6e65;
    case Kind::Bool:
    case Kind::Int: return hash_int(i_);
    case Kind::Float: return hash_float(f_);
    // Must agree with the text-key lookups, which hash a string_view.
    case Kind::Str: return std::hash<std::string_view>{}(A::text(*this));
    // Tuple hash folds each item's hash in order, so (1, 2) and (2, 1) differ, and a tuple holding
    // a list raises as unhashable.
    case Kind::Tuple: {
      std::size_t h = 0x345678;
      for (const Value& item : A::seq(*this).items) h = mix(h * 1000003ULL ^ item.hash());
      return h;
    }
    // Lists, maps and sets are mutable and raise TypeError, as in Python.
    default: type_error("unhashable type: " + quoted_type(*this));
  }
}

bool operator==(const Value& a, const Value& b) {
  // Numbers compare across kinds first, so True == 1 == 1.0 even though their kinds differ; NaN
  // never equals anything here.
  if (numeric(a) && numeric(b)) {
    auto c = compare_numbers(a, b);
    return c && *c == 0;
  }
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::None: return true;
    case Kind::Str: return A::text(a) == A::text(b);
    case Kind::List:
    case Kind::Tuple: {
      // The same underlying object is equal to itself without walking its items.
      if (a.identity() == b.identity()) return true;
      const auto& x = A::seq(a).items;
      const auto& y = A::seq(b).items;
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        // Each element pair counts as equal when identical or equal, so a list holding a NaN
        // equals itself element by element.
        if (!(x[i].is(y[i]) || x[i] == y[i])) return false;
      }
      return true;
    }
    case Kind::Map: {
      if (a.identity() == b.identity()) return true;
      const MapObject& x = A::map(a);
      const MapObject& y = A::map(b);
      if (x.entries.size() != y.entries.size()) return false;
      for (const auto& [k, v] : x.entries) {
        std::ptrdiff_t pos = y.find(k);
        if (pos < 0) return false;
        const Value& w = y.entries[static_cast<std::size_t>(pos)].second;
        if (!(v.is(w) || v == w)) return false;
      }
      return true;
    }
    case Kind::Set: {
      const SetObject& x = A::set(a);
      const SetObject& y = A::set(b);
      // Sets are equal when sizes match and every member of one is found in the other; order is
      // ignored.
      if (x.items.size() != y.items.size()) return false;
      for (const Value& k : x.items) {
        if (y.find(k) < 0) return false;
      }
      return true;
    }
    default: return false;
  }
}

// Python's "<": numbers across kinds, strings by bytes, lists and tuples lexicographically; mixed
// non-numeric kinds and maps or sets raise TypeError.
bool py_lt(const Value& a, const Value& b) {
  if (numeric(a) && numeric(b)) {
    auto c = compare_numbers(a, b);
    return c && *c < 0;
  }
  if (a.kind() == b.kind()) {
    if (a.is_str()) return A::text(a) < A::text(b);  // UTF-8 byte order is code point order
    if (a.is_sequence()) {
      const auto& x = A::seq(a).items;
      const auto& y = A::seq(b).items;
      std::size_t n = std::min(x.size(), y.size());
      for (std::size_t i = 0; i < n; ++i) {
        // The first pair that is neither identical nor equal decides the order; if all shared
        // positions match, the shorter wins, so (1, 2) < (1, 2, 3).
        if (!(x[i].is(y[i]) || x[i] == y[i])) return py_lt(x[i], y[i]);
      }
      return x.size() < y.size();
    }
  }
  type_error(std::string("'<' not supported between instances of ") + quoted_type(a) + " and " + quoted_type(b));
}

// ---- conversions and arithmetic -------------------------------------------

std::int64_t checked_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  // GCC and Clang builtins report int64 overflow, which is raised instead of wrapping.
  if (__builtin_add_overflow(a, b, &r)) Value::throw_int_overflow();
  return r;
}
std::int64_t checked_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) Value::throw_int_overflow();
  return r;
}
std::int64_t checked_mul(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) Value::throw_int_overflow();
  return r;
}
// Rounds toward negative infinity: -7 / 2 gives C++'s -3, the remainder is nonzero and the signs
// differ, so q becomes -4.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  if (b == 0) throw ZeroDivisionError("integer division or modulo by zero");
  // INT64_MIN / -1 is the one quotient that does not fit in int64.
  if (a == INT64_MIN && b == -1) Value::throw_int_overflow();
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
// Result takes the divisor's sign: -7 % 2 gives C++'s -1, the signs differ, so 2 is added to give
// 1.
std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  if (b == 0) throw ZeroDivisionError("integer modulo by zero");
  // Any value mod -1 is 0, and returning early avoids INT64_MIN % -1, whose C++ evaluation
  // overflows.
  if (b == -1) return 0;
  std::int64_t r = a % b;
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}

Value py_int(const Value& v) {
  switch (v.kind()) {
    case Kind::Bool:
    case Kind::Int: return Value(A::raw_int(v));
    case Kind::Float: {
      double d = A::raw_float(v);
      if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
      if (std::isinf(d)) throw OverflowError("cannot convert float infinity to integer");
      // Truncates toward zero, so -2.7 becomes -2; results at or beyond 2^63 raise.
      double t = std::trunc(d);
      if (t >= kTwo63 || t < -kTwo63) Value::throw_int_overflow();
      return Value(static_cast<std::int64_t>(t));
    }
    case Kind::Str: {
      const std::string& s = A::text(v);
      // Surrounding whitespace is ignored, and a string of only whitespace is rejected.
      std::size_t b = s.find_first_not_of(" \t\n\r\f\v");
      std::size_t e = s.find_last_not_of(" \t\n\r\f\v");
      auto bad = [&]() { return ValueError("invalid literal for int() with base 10: " + py_str_repr(s)); };
      if (b == std::string::npos) throw bad();
      std::string_view t(s.data() + b, e - b + 1);
      bool neg = false;
      if (t[0] == '+' || t[0] == '-') {
        neg = t[0] == '-';
        t.remove_prefix(1);
      }
      // Underscores may only sit between digits: "1_000" parses, while "_1", "1_" and "1__0" raise
      // ValueError.
      if (t.empty() || t.front() == '_' || t.back() == '_') throw bad();
      std::uint64_t mag = 0;
      bool prev_us = false;
      for (char c : t) {
        if (c == '_') {
          if (prev_us) throw bad();
          prev_us = true;
          continue;
        }
        prev_us = false;
        if (c < '0' || c > '9') throw bad();
        // Stops before mag * 10 + 9 could pass UINT64_MAX, so accumulation never wraps.
        if (mag > (UINT64_MAX - 9) / 10) Value::throw_int_overflow();
        mag = mag * 10 + static_cast<std::uint64_t>(c - '0');
      }
      if (neg) {
        // Negatives may reach 2^63 so "-9223372036854775808" parses; 0 - mag wraps in unsigned
        // arithmetic to that two's-complement value.
        if (mag > static_cast<std::uint64_t>(INT64_MAX) + 1) Value::throw_int_overflow();
        return Value(static_cast<std::int64_t>(0 - mag));
      }
      return Value(mag);
    }
    default:
      type_error(std::string("int() argument must be a string, a bytes-like object or a real number, not ") +
                 quoted_type(v));
  }
}

Value py_tuple(const Value& v) {
  // A tuple is immutable, so it is returned as is.
  if (v.is_tuple()) return v;
  return Value::tuple(v.iterate());
}

Value py_list(const Value& v) { return Value::list(v.iterate()); }

namespace {

[[noreturn]] void unsupported(const char* op, const Value& a, const Value& b) {
  type_error(std::string("unsupported operand type(s) for ") + op + ": " + quoted_type(a) + " and " + quoted_type(b));
}

// Repeats a string, list or tuple n times, keeping its kind; n of zero or less runs no loop and
// yields an empty result.
Value repeat(const Value& seq, std::int64_t n) {
  if (seq.is_str()) {
    std::string out;
    for (std::int64_t i = 0; i < n; ++i) out += A::text(seq);
    return Value(std::move(out));
  }
  std::vector<Value> out;
  for (std::int64_t i = 0; i < n; ++i) out.insert(out.end(), seq.items().begin(), seq.items().end());
  return seq.is_list() ? Value::list(std::move(out)) : Value::tuple(std::move(out));
}

}  // namespace

Value py_add(const Value& a, const Value& b) {
  if (numeric(a) && numeric(b)) {
    // Two int-like operands stay integers, so True + True is the int 2; any float operand makes
    // the sum a float.
    if (int_like(a) && int_like(b)) return Value(checked_add(A::raw_int(a), A::raw_int(b)));
    return Value(a.as_float() + b.as_float());
  }
  if ((a.is_str() || a.is_sequence())) {
    // Concatenation needs the same kind: list + tuple raises, and str + list raises.
    if (a.kind() != b.kind()) {
      type_error(std::string("can only concatenate ") + a.type_name() + " (not \"" + b.type_name() + "\") to " +
                 a.type_name());
    }
    if (a.is_str()) return Value(A::text(a) + A::text(b));
    std::vector<Value> out = a.items();
    out.insert(out.end(), b.items().begin(), b.items().end());
    return a.is_list() ? Value::list(std::move(out)) : Value::tuple(std::move(out));
  }
  unsupported("+", a, b);
}

Value py_sub(const Value& a, const Value& b) {
  if (!(numeric(a) && numeric(b))) unsupported("-", a, b);
  if (int_like(a) && int_like(b)) return Value(checked_sub(A::raw_int(a), A::raw_int(b)));
  return Value(a.as_float() - b.as_float());
}

Value py_mul(const Value& a, const Value& b) {
  if (numeric(a) && numeric(b)) {
    if (int_like(a) && int_like(b)) return Value(checked_mul(A::raw_int(a), A::raw_int(b)));
    return Value(a.as_float() * b.as_float());
  }
  // Either operand may be the count, so "ab" * 3 and 3 * "ab" both give "ababab".
  if ((a.is_str() || a.is_sequence()) && int_like(b)) return repeat(a, A::raw_int(b));
  if ((b.is_str() || b.is_sequence()) && int_like(a)) return repeat(b, A::raw_int(a));
  unsupported("*", a, b);
}

Value py_truediv(const Value& a, const Value& b) {
  if (!(numeric(a) && numeric(b))) unsupported("/", a, b);
  double y = b.as_float();
  // Division always yields a float, so 7 / 2 gives 3.5; the zero-divisor message depends on
  // whether both operands were integers.
  if (y == 0.0) throw ZeroDivisionError(int_like(a) && int_like(b) ? "division by zero" : "float division by zero");
  return Value(a.as_float() / y);
}

namespace {
// Python's float divmod.
std::pair<double, double> float_divmod(double vx, double wx) {
  // Floor quotient and remainder from fmod: for -7.0 and 2.0, fmod gives -1 and div -3; the signs
  // of mod and divisor differ, so mod becomes 1 and div -4.
  double mod = std::fmod(vx, wx);
  double div = (vx - mod) / wx;
  if (mod != 0.0) {
    if ((wx < 0) != (mod < 0)) {
      mod += wx;
      div -= 1.0;
    }
  } else {
    // A zero remainder takes the divisor's sign.
    mod = std::copysign(0.0, wx);
  }
  double floordiv;
  if (div != 0.0) {
    floordiv = std::floor(div);
    // div can land just under a whole number through rounding, so a fraction above one half rounds
    // up to that whole number instead of flooring below it.
    if (div - floordiv > 0.5) floordiv += 1.0;
  } else {
    // A zero quotient takes the sign of the true quotient, so -0.0 is kept where it arises.
    floordiv = std::copysign(0.0, vx / wx);
  }
  return {floordiv, mod};
}
}  // namespace

Value py_floordiv(const Value& a, const Value& b) {
  if (!(numeric(a) && numeric(b))) unsupported("//", a, b);
  if (int_like(a) && int_like(b)) return Value(floor_div(A::raw_int(a), A::raw_int(b)));
  double y = b.as_float();
  if (y == 0.0) throw ZeroDivisionError("float floor division by zero");
  return Value(float_divmod(a.as_float(), y).first);
}

Value py_mod(const Value& a, const Value& b) {
  if (!(numeric(a) && numeric(b))) unsupported("%", a, b);
  if (int_like(a) && int_like(b)) return Value(floor_mod(A::raw_int(a), A::raw_int(b)));
  double y = b.as_float();
  if (y == 0.0) throw ZeroDivisionError("float modulo");
  return Value(float_divmod(a.as_float(), y).second);
}

Value py_neg(const Value& a) {
  // Negation goes through checked_sub so -INT64_MIN raises instead of wrapping; a bool negates to
  // an int, as -True gives -1.
  if (int_like(a)) return Value(checked_sub(0, A::raw_int(a)));
  if (a.is_float()) return Value(-A::raw_float(a));
  type_error(std::string("bad operand type for unary -: ") + quoted_type(a));
}

}  // namespace mavrek
