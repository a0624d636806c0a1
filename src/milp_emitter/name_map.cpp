/*
 * Implements NameMap's lookup index. entries_ holds the pairs in insertion order, and slots_ is a
 * power-of-two open-addressing table probed linearly, each nonzero slot packing the hash's high 32
 * bits with the entry's index plus one. Inserting grows the table first so it stays at most half
 * full, and rehash rebuilds every slot from entries_. No method here removes an entry.
 */
#include "milp_emitter/name_map.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace milp_emitter {

namespace {
std::size_t text_hash(std::string_view key) { return std::hash<std::string_view>{}(key); }
std::uint64_t hash_tag(std::size_t hash) { return static_cast<std::uint64_t>(hash >> 32) << 32; }
}  // namespace

std::size_t NameMap::slot_of(std::string_view key, std::size_t hash) const {
  // The slot holding `key`, or the empty slot where it would go.
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t tag = hash_tag(hash);
  // The probe ends only because an empty slot always remains, which the half-full limit in
  // operator[] and reserve guarantees.
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint64_t slot = slots_[i];
    if (slot == 0) return i;
    // The tag is compared before the text, so keys that merely share a probe chain rarely cost a
    // string comparison.
    if ((slot & 0xFFFFFFFF00000000ull) == tag && entries_[(slot & 0xFFFFFFFFu) - 1].first == key) return i;
  }
}

void NameMap::rehash(std::size_t slot_count) {
  slots_.assign(slot_count, 0);
  for (std::size_t index = 0; index < entries_.size(); ++index) {
    const std::size_t hash = text_hash(entries_[index].first);
    slots_[slot_of(entries_[index].first, hash)] = hash_tag(hash) | (index + 1);
  }
}

void NameMap::reserve(std::size_t n) {
  entries_.reserve(n);
  // Picks the smallest power of two that is at least 16 and at least 2n, so n=20 gives 64. The
  // table only grows here, never shrinks.
  std::size_t want = 16;
  while (want < 2 * n) want *= 2;
  if (want > slots_.size()) rehash(want);
}

const std::string* NameMap::find(std::string_view key) const {
  if (entries_.empty()) return nullptr;
  const std::uint64_t slot = slots_[slot_of(key, text_hash(key))];
  return slot ? &entries_[(slot & 0xFFFFFFFFu) - 1].second : nullptr;
}

std::string& NameMap::operator[](const std::string& key) {
  // Grows before probing, because rehash moves every slot. With 16 slots the 8th entry fits
  // (2*8=16) and the 9th doubles the table to 32.
  if (slots_.empty() || 2 * (entries_.size() + 1) > slots_.size()) rehash(std::max<std::size_t>(16, 2 * slots_.size()));
  const std::size_t hash = text_hash(key);
  const std::size_t i = slot_of(key, hash);
  if (slots_[i]) return entries_[(slots_[i] & 0xFFFFFFFFu) - 1].second;
  entries_.emplace_back(key, std::string());
  // After emplace_back, size() is the new entry's index plus one, so a filled slot is never 0.
  slots_[i] = hash_tag(hash) | entries_.size();
  return entries_.back().second;
}

const std::string& NameMap::at(std::string_view key) const {
  if (const std::string* value = find(key)) return *value;
  throw std::out_of_range("NameMap::at: no entry '" + std::string(key) + "'");
}

}  // namespace milp_emitter
