// The insertion-ordered text-to-text map of the generator's name tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace milp_emitter {

// A map from text to text for the generator's name tables (such as OPL
// decision-variable name -> script name): entries kept in insertion order in
// one array, found through an open-addressing index, so a model with many
// variables costs one allocation per growth rather than one per name.
class NameMap {
 public:
  using Entry = std::pair<std::string, std::string>;
  std::size_t count(std::string_view key) const { return find(key) ? 1 : 0; }
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // The value stored under `key`, or nullptr.
  const std::string* find(std::string_view key) const;
  // The value under `key`, inserted empty when absent (valid until the next
  // insertion).
  std::string& operator[](const std::string& key);
  // The value under `key`; std::out_of_range when absent.
  const std::string& at(std::string_view key) const;
  void reserve(std::size_t n);
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

 private:
  std::size_t slot_of(std::string_view key, std::size_t hash) const;
  void rehash(std::size_t slot_count);
  std::vector<Entry> entries_;
  // Per slot: 0 when empty, else the entry's index + 1 in the low 32 bits and
  // the upper bits of the key's hash in the high 32 bits.
  std::vector<std::uint64_t> slots_;
};

}  // namespace milp_emitter
