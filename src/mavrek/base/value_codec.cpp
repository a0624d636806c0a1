/*
 * Writes a Value as JSON text and reads it back, keeping the kinds JSON lacks through one-key tag
 * objects. Encoder walks the value recursively and keeps a stack of the containers on the current
 * path, so a value that contains itself raises ValueError. Maps with only text keys become JSON
 * objects; other maps become {"__map__": [[key, value], ...]}, and tuples and sets wrap their item
 * arrays the same way. decode_value parses with from_json_text, then untag rebuilds only the parts
 * that hold a tag and returns nothing for untouched parts, so those are reused rather than copied.
 */
#include "mavrek/base/value_codec.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

namespace mavrek {

namespace {

// The tag keys. On reading, a map with exactly one entry whose key is one of these is taken as a
// tag, so the encoder must never write such a map as a plain object.
constexpr std::string_view kTuple = "__tuple__";
constexpr std::string_view kMap = "__map__";
constexpr std::string_view kSet = "__set__";

// Declared ahead because untag and untagged call each other.
Value untagged(const Value& v);

bool is_tag(const Value& key) {
  if (!key.is_str()) return false;
  const std::string& k = key.as_str();
  return k == kTuple || k == kMap || k == kSet;
}

// A map JSON can hold as an object: text keys, and not one lone key that
// would read back as a tag.
bool plain_map(const Value& v) {
  const auto& entries = v.entries();
  // Example: {'__set__': 1} has one lone tag key, so it is written as {"__map__": [["__set__",
  // 1]]}; a map holding "__set__" next to other keys is not read as a tag and stays plain.
  if (entries.size() == 1 && is_tag(entries.front().first)) return false;
  return std::all_of(entries.begin(), entries.end(), [](const Value::Entry& e) { return e.first.is_str(); });
}

class Encoder {
 public:
  void write(const Value& v, std::string& out) {
    switch (v.kind()) {
      case Kind::None: out += "null"; return;
      case Kind::Bool: out += v.as_bool() ? "true" : "false"; return;
      case Kind::Int: {
        char buf[24];
        out.append(buf, std::to_chars(buf, buf + sizeof buf, v.as_int()).ptr);
        return;
      }
      case Kind::Float: write_float(v.as_float(), out); return;
      case Kind::Str: write_str(v.as_str(), out); return;
      default: break;
    }
    // Only list, tuple, map and set reach this point; their identity is the shared object's
    // address. active_ holds only the containers on the current path, so a container shared by two
    // siblings is written twice, while one inside itself throws.
    const void* id = v.identity();
    if (std::find(active_.begin(), active_.end(), id) != active_.end()) {
      throw ValueError("Circular reference detected");
    }
    active_.push_back(id);
    if (v.is_map()) {
      write_map(v, out);
    } else if (v.is_list()) {
      write_items(v, out);
    } else {
      // The text here must match kTuple and kSet, or decoding would not recognise the tag.
      out += v.is_tuple() ? "{\"__tuple__\":" : "{\"__set__\":";
      write_items(v, out);
      out += '}';
    }
    active_.pop_back();
  }

 private:
  // Shortest digits that read back as the same double, always with a point
  // or an exponent so that they read back as a float.
  static void write_float(double d, std::string& out) {
    if (std::isnan(d)) {
      out += "NaN";
    } else if (std::isinf(d)) {
      out += d < 0 ? "-Infinity" : "Infinity";
    } else {
      char buf[32];
      char* end = std::to_chars(buf, buf + sizeof buf, d).ptr;
      out.append(buf, end);
      // to_chars writes 1.0 as "1", which would read back as an int; ".0" keeps the float kind.
      // Forms such as 3.5 or 1e+20 already carry a point or an 'e' and are left alone.
      if (std::find_if(buf, end, [](char c) { return c == '.' || c == 'e'; }) == end) out += ".0";
    }
  }

  static void write_str(const std::string& text, std::string& out) { out += json_quote(text); }

  void write_items(const Value& v, std::string& out) {
    out += '[';
    bool first = true;
    for (const Value& item : v.items()) {
      if (!first) out += ',';
      first = false;
      write(item, out);
    }
    out += ']';
  }

  void write_map(const Value& v, std::string& out) {
    const bool plain = plain_map(v);
    // A non-plain map is a list of [key, value] pairs, each key written through write so that it
    // keeps its kind.
    out += plain ? "{" : "{\"__map__\":[";
    bool first = true;
    for (const auto& [key, value] : v.entries()) {
      if (!first) out += ',';
      first = false;
      if (plain) {
        // plain_map has checked that every key is a str.
        write_str(key.as_str(), out);
        out += ':';
        write(value, out);
      } else {
        out += '[';
        write(key, out);
        out += ',';
        write(value, out);
        out += ']';
      }
    }
    out += plain ? "}" : "]}";
  }

  std::vector<const void*> active_;
};

// The content of a tag must be a JSON array; the returned reference lives inside content, which
// the caller keeps alive.
const std::vector<Value>& tagged_items(const Value& content, std::string_view tag) {
  if (!content.is_list()) throw ValueError("malformed " + std::string(tag) + " value: not a list");
  return content.items();
}

// The value of a tagged value, or nothing when v holds no tag at any depth
// (a solution map of numbers, most results): v is then taken as it is.
std::optional<Value> untag(const Value& v) {
  if (v.is_list()) {
    const auto& items = v.items();
    for (std::size_t k = 0; k < items.size(); ++k) {
      std::optional<Value> changed = untag(items[k]);
      if (!changed) continue;
      // Items before k did not change and are reused as they are; those after k go through
      // untagged, which hands back each item itself when it holds no tag.
      std::vector<Value> out(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(k));
      out.reserve(items.size());
      out.push_back(std::move(*changed));
      for (++k; k < items.size(); ++k) out.push_back(untagged(items[k]));
      return Value::list(std::move(out));
    }
    return std::nullopt;
  }
  if (!v.is_map()) return std::nullopt;
  const auto& entries = v.entries();
  // The same one-lone-tag-key rule as plain_map, so every map the encoder tagged is untagged here
  // and no plain map is mistaken for a tag.
  if (entries.size() == 1 && is_tag(entries.front().first)) {
    const std::string& tag = entries.front().first.as_str();
    const auto& content = tagged_items(entries.front().second, tag);
    if (tag == kMap) {
      std::vector<Value::Entry> pairs;
      pairs.reserve(content.size());
      for (const Value& pair : content) {
        // Each pair must be a two-item list; Value::map then keeps the first position of a
        // repeated key with its last value.
        if (!pair.is_list() || pair.size() != 2) throw ValueError("malformed __map__ value: not a [key, value] pair");
        pairs.emplace_back(untagged(pair[0]), untagged(pair[1]));
      }
      return Value::map(std::move(pairs));
    }
    std::vector<Value> items;
    items.reserve(content.size());
    for (const Value& item : content) items.push_back(untagged(item));
    return tag == kTuple ? Value::tuple(std::move(items)) : Value::set(std::move(items));
  }
  // JSON object keys are always texts, so only the values need untagging; the copy starts at the
  // first value that changes, as for lists.
  for (std::size_t k = 0; k < entries.size(); ++k) {
    std::optional<Value> changed = untag(entries[k].second);
    if (!changed) continue;
    std::vector<Value::Entry> out(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(k));
    out.reserve(entries.size());
    out.emplace_back(entries[k].first, std::move(*changed));
    for (++k; k < entries.size(); ++k) out.emplace_back(entries[k].first, untagged(entries[k].second));
    return Value::map(std::move(out));
  }
  return std::nullopt;
}

Value untagged(const Value& v) {
  std::optional<Value> changed = untag(v);
  // With no tag, v itself is returned, sharing its objects rather than copying them.
  return changed ? std::move(*changed) : v;
}

}  // namespace

std::string encode_value(const Value& value) {
  std::string out;
  // A fresh Encoder per call, so its stack of active containers starts empty.
  Encoder().write(value, out);
  return out;
}

Value decode_value(std::string_view text) { return untagged(from_json_text(text)); }

}  // namespace mavrek
