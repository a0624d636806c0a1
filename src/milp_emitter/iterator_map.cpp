/*
 * Keeps the open iterators as an ordered list of (OPL name, script name) pairs, searched linearly.
 * Setting an existing name rewrites it in place, so each name appears once and keeps its first
 * position. `with` sets the name on a copy and leaves the original unchanged.
 */
#include "milp_emitter/iterator_map.h"

namespace milp_emitter {

IteratorMap::IteratorMap(std::initializer_list<std::pair<std::string, std::string>> items) {
  for (const auto& [k, v] : items) set(k, v);
}
// Names are unique, so the first match is the only one.
const std::string* IteratorMap::find(std::string_view opl_name) const {
  for (const auto& item : items_)
    if (item.first == opl_name) return &item.second;
  return nullptr;
}
void IteratorMap::set(const std::string& opl_name, const std::string& script_name) {
  for (auto& item : items_) {
    if (item.first == opl_name) {
      item.second = script_name;
      return;
    }
  }
  items_.emplace_back(opl_name, script_name);
}
bool IteratorMap::has_script_name(std::string_view script_name) const {
  for (const auto& item : items_)
    if (item.second == script_name) return true;
  return false;
}
IteratorMap IteratorMap::with(const std::string& opl_name, const std::string& script_name) const {
  IteratorMap copy = *this;
  copy.set(opl_name, script_name);
  return copy;
}

}  // namespace milp_emitter
