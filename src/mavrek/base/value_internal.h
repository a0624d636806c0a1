// Private layout of the shared objects behind Value (library-internal).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <functional>
#include <unordered_map>
#include <vector>

#include "mavrek/base/value.h"

namespace mavrek {

struct SeqObject {  // list and tuple
  std::vector<Value> items;
};

// Hash index over the keys of an insertion-ordered container. Small
// containers (most syntax-tree nodes) are searched linearly; the index is
// built once a container grows past kLinearLimit.
class KeyIndex {
 public:
  static constexpr std::size_t kLinearLimit = 8;

  // Lookup of a text key without building a Value for it.
  template <class KeyAt>
  std::ptrdiff_t find_text(std::string_view key, std::size_t count, KeyAt key_at) const {
    auto matches = [&](const Value& k) { return k.is_str() && k.as_str() == key; };
    if (count <= kLinearLimit) {
      for (std::size_t i = 0; i < count; ++i) {
        if (matches(key_at(i))) return static_cast<std::ptrdiff_t>(i);
      }
      return -1;
    }
    ensure(count, key_at);
    auto [lo, hi] = index_.equal_range(std::hash<std::string_view>{}(key));
    for (auto it = lo; it != hi; ++it) {
      if (matches(key_at(it->second))) return static_cast<std::ptrdiff_t>(it->second);
    }
    return -1;
  }

  template <class KeyAt>
  std::ptrdiff_t find(const Value& key, std::size_t count, KeyAt key_at) const {
    if (count <= kLinearLimit) {
      key.hash();  // unhashable keys fail even on a small container
      for (std::size_t i = 0; i < count; ++i) {
        if (key_at(i) == key) return static_cast<std::ptrdiff_t>(i);
      }
      return -1;
    }
    ensure(count, key_at);
    auto [lo, hi] = index_.equal_range(key.hash());
    for (auto it = lo; it != hi; ++it) {
      if (key_at(it->second) == key) return static_cast<std::ptrdiff_t>(it->second);
    }
    return -1;
  }
  // Records that position `pos` (the new last one) holds `key`.
  void added(const Value& key, std::size_t pos) {
    if (built_) index_.emplace(key.hash(), pos);
  }
  void invalidate() {
    index_.clear();
    built_ = false;
  }

 private:
  template <class KeyAt>
  void ensure(std::size_t count, KeyAt key_at) const {
    if (built_) return;
    index_.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) index_.emplace(key_at(i).hash(), i);
    built_ = true;
  }
  mutable std::unordered_multimap<std::size_t, std::size_t> index_;
  mutable bool built_ = false;
};

struct MapObject {
  std::vector<Value::Entry> entries;
  KeyIndex index;
  std::ptrdiff_t find(const Value& key) const {
    return index.find(key, entries.size(), [this](std::size_t i) -> const Value& { return entries[i].first; });
  }
  std::ptrdiff_t find_text(std::string_view key) const {
    return index.find_text(key, entries.size(), [this](std::size_t i) -> const Value& { return entries[i].first; });
  }
  // Inserts or replaces; the first key object and its position are kept.
  void put(const Value& key, Value value) {
    std::ptrdiff_t pos = find(key);
    if (pos >= 0) {
      entries[static_cast<std::size_t>(pos)].second = std::move(value);
      return;
    }
    entries.emplace_back(key, std::move(value));
    index.added(key, entries.size() - 1);
  }
  void erase_at(std::size_t pos) {
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(pos));
    index.invalidate();
  }
  // Takes `all` as the entries of an empty map, as putting them in order
  // would (a later duplicate replaces the value at the first position).
  // Distinct keys, the usual case (a parsed JSON object), are taken as
  // they are: the hash index is left to the first lookup.
  void adopt(std::vector<Value::Entry> all);
};

struct SetObject {
  std::vector<Value> items;
  KeyIndex index;
  std::ptrdiff_t find(const Value& key) const {
    return index.find(key, items.size(), [this](std::size_t i) -> const Value& { return items[i]; });
  }
  void add(const Value& key) {
    if (find(key) >= 0) return;
    items.push_back(key);
    index.added(key, items.size() - 1);
  }
  void erase_at(std::size_t pos) {
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(pos));
    index.invalidate();
  }
};

struct ValueAccess {
  static const std::shared_ptr<void>& obj(const Value& v) { return v.obj_; }
  static std::int64_t raw_int(const Value& v) { return v.i_; }
  static double raw_float(const Value& v) { return v.f_; }
  static SeqObject& seq(const Value& v) { return *static_cast<SeqObject*>(v.obj_.get()); }
  static MapObject& map(const Value& v) { return *static_cast<MapObject*>(v.obj_.get()); }
  static SetObject& set(const Value& v) { return *static_cast<SetObject*>(v.obj_.get()); }
  static const std::string& text(const Value& v) { return *static_cast<const std::string*>(v.obj_.get()); }
  static Value make(Kind kind, std::shared_ptr<void> obj) {
    Value v;
    v.kind_ = kind;
    v.obj_ = std::move(obj);
    return v;
  }
};

// Python's name of the kind, e.g. "NoneType", "dict".
const char* kind_name(Kind k) noexcept;

}  // namespace mavrek
