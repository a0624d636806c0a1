// The open OPL iterators of the code being written and their script names.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace milp_emitter {

// The map from each open OPL iterator to its name in the script, in the
// order the iterators were opened.
class IteratorMap {
 public:
  IteratorMap() = default;
  IteratorMap(std::initializer_list<std::pair<std::string, std::string>> items);

  bool contains(std::string_view opl_name) const { return find(opl_name) != nullptr; }
  // Script name of an open iterator, or nullptr.
  const std::string* find(std::string_view opl_name) const;
  // Opens (or re-binds) an iterator; a re-bound iterator keeps its place.
  void set(const std::string& opl_name, const std::string& script_name);
  // True when some open iterator has this script name.
  bool has_script_name(std::string_view script_name) const;
  // A copy with one more iterator.
  IteratorMap with(const std::string& opl_name, const std::string& script_name) const;

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

}  // namespace milp_emitter
