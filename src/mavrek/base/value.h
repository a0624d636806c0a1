// mavrek::Value — one dynamically typed value with Python's semantics, shared
// by the core and the code generator for syntax trees and data.
//
// Kinds: none, bool, int (64-bit; results that do not fit raise
// OverflowError, never wrap), float (double), str (UTF-8 text), list, tuple,
// map (Python's dict) and set.
//
// Building values
//     Value n;                          // None
//     Value b = true, i = 42, f = 2.5, s = "cap";
//     Value l = Value::list({1, "a", Value(), true, 2.0});
//     Value t = Value::tuple({1, 2});
//     Value node = Value::map({{"type", "binop"}, {"op", "+"},
//                              {"left", Value::map({{"type", "number"}, {"value", 1}})}});
//     Value ast = from_json_text(R"({"type": "name", "value": "x"})");
//
// Reading (wrong kinds raise TypeError, like Python)
//     node["type"]           map read; a missing key raises KeyError (text 'type')
//     node.get("lineno")     optional read: none when missing (dict.get)
//     node.find("op")        pointer to the value or nullptr
//     node.contains("op")    Python `in` (map keys, set members, items, substrings)
//     l[0], l[-1]            list/tuple index (negative from the end; IndexError)
//     v.as_str(), v.as_int(), v.as_float(), v.as_bool()
//     v.is_map(), v.is_list(), v.is_str(), v.is_sequence() (list or tuple) ...
//     for (const Value& item : l.items()) ...            list, tuple, set
//     for (const auto& [key, val] : node.entries()) ...  map, insertion order
//     v.truthy()             Python bool(v);  v.size() Python len(v)
//
// Sharing and identity
//     Lists, maps and sets are shared by reference, as in Python: copying a
//     Value copies the reference, and a change made through any copy is seen by
//     all. Mutators are therefore const members (a const Value& cannot be
//     re-pointed, but the object it refers to stays mutable, like a Python
//     name). Tuples and texts are immutable; mutating a tuple raises TypeError.
//         Value a = Value::list(); Value b = a; b.append(1);  // a is [1]
//         a.is(b)        Python `is`
//         a.identity()   address of the shared object, for registries keyed by
//                        node identity; or use
//                        std::unordered_map<Value, X, IdentityHash, IdentityEq>
//     shallow_copy() and deep_copy() make new objects (copy.copy / deepcopy).
//     Do not hold a reference returned by items()/entries()/operator[] across
//     a change of the same container.
//
// Maps
//     Insertion-ordered; re-assigning a key keeps its place. Keys compare and
//     hash as in Python: 1, 1.0 and True are one key, and the first key object
//     is kept. A list, map or set used as key raises TypeError
//     ("unhashable type: 'list'"). Sets follow the same rules and keep
//     insertion order too (Python's own set order is hash order).
//
// Text forms, exactly as Python 3.11 writes them
//     py_repr(v) / v.repr()      repr():   'it\'s' -> "it's", (1,), 1e-05, -0.0
//     py_str(v)  / v.str()       str():    texts as themselves, others as repr
//     json_dumps(v) / v.json()   json.dumps(v) with default settings
//     json_dumps(v, {.indent = 2, .sort_keys = true, .default_str = true})
//                                json.dumps(v, indent=2, sort_keys=True, default=str)
//     py_float_repr(d), py_int_repr(i), py_str_repr(text), json_quote(text)
//     Text with invalid UTF-8 is read with each bad byte as U+FFFD.
//
// Numbers follow Python arithmetic (py_add, py_floordiv, ...): int with int
// stays int (overflow raises OverflowError), a float operand gives a float,
// division by zero raises ZeroDivisionError.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mavrek/base/errors.h"

namespace mavrek {

enum class Kind : std::uint8_t { None, Bool, Int, Float, Str, List, Tuple, Map, Set };

template <class T>
concept IntegerArg =
    std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, wchar_t> &&
    !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;

class MAVREK_BASE_API Value {
 public:
  using Entry = std::pair<Value, Value>;

  // ---- construction -------------------------------------------------------
  Value() noexcept : kind_(Kind::None), i_(0) {}
  Value(std::nullptr_t) noexcept : Value() {}
  Value(bool b) noexcept : kind_(Kind::Bool), i_(b ? 1 : 0) {}
  template <IntegerArg T>
  Value(T i) : kind_(Kind::Int), i_(0) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
      if (i > static_cast<T>(INT64_MAX)) throw_int_overflow();
    }
    i_ = static_cast<std::int64_t>(i);
  }
  Value(double d) noexcept : kind_(Kind::Float), f_(d) {}
  Value(const char* text);
  Value(std::string text);
  Value(std::string_view text);

  static Value list(std::initializer_list<Value> items = {});
  static Value list(std::vector<Value> items);
  static Value tuple(std::initializer_list<Value> items = {});
  static Value tuple(std::vector<Value> items);
  // Later duplicates of a key replace the value and keep the first position.
  static Value map(std::initializer_list<Entry> entries = {});
  static Value map(std::vector<Entry> entries);
  static Value set(std::initializer_list<Value> items = {});
  static Value set(std::vector<Value> items);

  // ---- kind ---------------------------------------------------------------
  Kind kind() const noexcept { return kind_; }
  bool is_none() const noexcept { return kind_ == Kind::None; }
  bool is_bool() const noexcept { return kind_ == Kind::Bool; }
  // Strictly the int kind: a bool is not an int here (test is_bool first
  // where Python's isinstance(x, int) would accept it).
  bool is_int() const noexcept { return kind_ == Kind::Int; }
  bool is_float() const noexcept { return kind_ == Kind::Float; }
  bool is_number() const noexcept { return kind_ == Kind::Int || kind_ == Kind::Float; }
  bool is_str() const noexcept { return kind_ == Kind::Str; }
  bool is_list() const noexcept { return kind_ == Kind::List; }
  bool is_tuple() const noexcept { return kind_ == Kind::Tuple; }
  bool is_sequence() const noexcept { return kind_ == Kind::List || kind_ == Kind::Tuple; }
  bool is_map() const noexcept { return kind_ == Kind::Map; }
  bool is_set() const noexcept { return kind_ == Kind::Set; }
  // Python's type name: NoneType, bool, int, float, str, list, tuple, dict, set.
  const char* type_name() const noexcept;

  // ---- scalar reads (TypeError on another kind) ---------------------------
  bool as_bool() const;               // bool only
  std::int64_t as_int() const;        // int, or bool as 0/1
  double as_float() const;            // float, int or bool
  const std::string& as_str() const;  // str only
  bool truthy() const;                // Python bool(v)

  // ---- container reads ----------------------------------------------------
  // Python len(): items of a container, code points of a text.
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  // Items of a list, tuple or set (set in insertion order).
  const std::vector<Value>& items() const;
  // Entries of a map in insertion order.
  const std::vector<Entry>& entries() const;
  std::vector<Value> keys() const;
  std::vector<Value> values() const;
  // What Python's `for x in v` visits: items, map keys, or a text's
  // characters (each a one-character str).
  std::vector<Value> iterate() const;

  // Python subscript v[key]: a map by key (KeyError), a list or tuple by
  // int index, negative from the end (IndexError).
  const Value& operator[](const Value& key) const;
  const Value& operator[](std::int64_t index) const;
  template <IntegerArg T>
  requires(!std::same_as<T, std::int64_t>) const Value& operator[](T index) const { return (*this)[Value(index)]; }
  // Text-key reads of maps (node["type"]) look up without building a Value.
  const Value& operator[](const char* key) const;
  const Value& at(const Value& key) const { return (*this)[key]; }
  // dict.get(key, default): maps only (AttributeError on other kinds, as
  // Python's `None.get` would be).
  Value get(const Value& key, const Value& default_value = Value()) const;
  Value get(const char* key, const Value& default_value = Value()) const;
  template <IntegerArg T>
  Value get(T key, const Value& default_value = Value()) const {
    return get(Value(key), default_value);
  }
  // Pointer to a map's value for key, or nullptr. Maps only.
  const Value* find(const Value& key) const;
  const Value* find(const char* key) const;
  template <IntegerArg T>
  const Value* find(T key) const {
    return find(Value(key));
  }
  // Python `x in v`.
  bool contains(const Value& x) const;
  bool contains(const char* x) const;
  template <IntegerArg T>
  bool contains(T x) const {
    return contains(Value(x));
  }

  // ---- mutation (lists, maps and sets; shared by every copy) --------------
  // v[key] = value: a map entry (added at the end, or replaced in place) or a
  // list item by index.
  void set_item(const Value& key, Value value) const;
  void append(Value item) const;                                         // list
  void extend(const Value& iterable) const;                              // list, from anything iterable
  void insert(std::int64_t index, Value item) const;                     // list, Python list.insert
  Value pop() const;                                                     // list: last item (IndexError when empty)
  Value pop(const Value& key) const;                                     // map: remove and return (KeyError)
  bool erase(const Value& key) const;                                    // map or set: false when absent
  const Value& setdefault(const Value& key, Value default_value) const;  // map
  void update(const Value& other_map) const;                             // map
  void add(Value member) const;                                          // set
  void clear() const;                                                    // list, map or set

  Value shallow_copy() const;
  Value deep_copy() const;

  // ---- identity, equality, hashing ----------------------------------------
  // Python `is`: the same list/map/set/tuple/str object; for none, bool, int
  // and float, the same kind and value.
  bool is(const Value& other) const noexcept;
  // Address of the shared object; nullptr for none, bool, int and float.
  const void* identity() const noexcept { return obj_.get(); }
  // Python hash(); TypeError for list, map and set (and tuples holding them).
  std::size_t hash() const;

  // ---- text forms ---------------------------------------------------------
  std::string repr() const;
  std::string str() const;
  std::string json() const;

  [[noreturn]] static void throw_int_overflow();

 private:
  friend struct ValueAccess;
  Kind kind_;
  union {
    std::int64_t i_;
    double f_;
  };
  std::shared_ptr<void> obj_;
};

// Python ==: numbers across kinds (1 == 1.0 == True), lists and tuples never
// equal each other, maps and sets ignore order.
bool operator==(const Value& a, const Value& b);
// Python <, for sorting: numbers across kinds, texts by code point, lists and
// tuples item by item (same kind only). TypeError otherwise.
bool py_lt(const Value& a, const Value& b);

// Hash and equality functors with Python's key semantics.
struct ValueHash {
  std::size_t operator()(const Value& v) const { return v.hash(); }
};
struct ValueEq {
  bool operator()(const Value& a, const Value& b) const { return a == b; }
};
// Hash and equality by identity (Python `is`), for registries keyed by node.
struct IdentityHash {
  std::size_t operator()(const Value& v) const noexcept;
};
struct IdentityEq {
  bool operator()(const Value& a, const Value& b) const noexcept { return a.is(b); }
};

// ---- text forms -----------------------------------------------------------
std::string py_repr(const Value& v);
std::string py_str(const Value& v);
// json.dumps(v): separators ", " and ": ", ensure_ascii, NaN/Infinity.
// Sets, and map keys that are tuples, raise TypeError as in Python.
std::string json_dumps(const Value& v);
// json.dumps(v, indent=..., sort_keys=..., ensure_ascii=..., default=str).
struct JsonDumpOptions {
  // None: one line, separators ", " and ": ". A number: every item on a line
  // of its own, indented by that many spaces per level, separators "," and
  // ": "; empty containers stay "[]" and "{}".
  std::optional<int> indent = std::nullopt;
  // Map entries in key order; keys that cannot be compared with each other
  // raise TypeError, as Python's sorted() does.
  bool sort_keys = false;
  // Non-ASCII characters as \uXXXX escapes (surrogate pairs beyond the BMP);
  // false writes them as UTF-8.
  bool ensure_ascii = true;
  // default=str: a value JSON cannot hold (a set) is written as the JSON
  // string of its py_str instead of raising TypeError. Keys are not affected.
  bool default_str = false;
};
std::string json_dumps(const Value& v, const JsonDumpOptions& options);
// repr(float): shortest round-trip digits; 1e-05, 0.0001, 1e+16, -0.0, inf, nan.
std::string py_float_repr(double d);
std::string py_int_repr(std::int64_t i);
// repr(str): Python's quote choice and escapes for non-printables.
std::string py_str_repr(std::string_view utf8);
// A JSON string literal as json.dumps writes it (ensure_ascii).
std::string json_quote(std::string_view utf8);
std::ostream& operator<<(std::ostream& os, const Value& v);  // writes repr

// ---- JSON reading ---------------------------------------------------------
// Reads one JSON document (Python json.loads): objects become maps in key
// order (a repeated key keeps its first place and last value), arrays become
// lists, integers stay int and numbers with a fraction or exponent are float;
// NaN, Infinity and -Infinity are accepted. Malformed text or invalid UTF-8
// raises JSONDecodeError; an integer beyond 64 bits raises OverflowError.
Value from_json_text(std::string_view text);

// ---- Python conversions and arithmetic ------------------------------------
Value py_int(const Value& v);                  // int(v): trunc floats, parse decimal texts
Value py_float(const Value& v);                // float(v)
Value py_tuple(const Value& v);                // tuple(v)
Value py_list(const Value& v);                 // list(v)
Value py_add(const Value& a, const Value& b);  // numbers; str/list/tuple concatenation
Value py_sub(const Value& a, const Value& b);
Value py_mul(const Value& a, const Value& b);
Value py_truediv(const Value& a, const Value& b);
Value py_floordiv(const Value& a, const Value& b);
Value py_mod(const Value& a, const Value& b);
Value py_neg(const Value& a);
// int64 arithmetic that raises OverflowError instead of wrapping, and
// Python's floor division and modulo (ZeroDivisionError on 0).
std::int64_t checked_add(std::int64_t a, std::int64_t b);
std::int64_t checked_sub(std::int64_t a, std::int64_t b);
std::int64_t checked_mul(std::int64_t a, std::int64_t b);
std::int64_t floor_div(std::int64_t a, std::int64_t b);
std::int64_t floor_mod(std::int64_t a, std::int64_t b);

// ---- Unicode helpers (Python 3.11 character classes) ----------------------
// str.isprintable() for one code point.
bool is_printable(char32_t cp);
// Python's regex \w for one code point (alphanumeric or '_').
bool is_word_char(char32_t cp);
// Decodes UTF-8; each byte of an invalid sequence becomes U+FFFD.
std::u32string utf8_decode(std::string_view utf8);
void utf8_append(std::string& out, char32_t cp);
// True when the text is well-formed UTF-8 (no surrogates, no overlongs).
bool is_valid_utf8(std::string_view utf8);

}  // namespace mavrek

template <>
struct std::hash<mavrek::Value> {
  std::size_t operator()(const mavrek::Value& v) const { return v.hash(); }
};
