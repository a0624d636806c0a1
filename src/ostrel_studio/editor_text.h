// Small helpers of the editors' colouring that need no window.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::studio {

// Index "line.col" (Tk columns) of a code-point offset in `utf8`, found by
// counting line feeds; the offset is clamped to the text first.
std::string index_from_pos(std::string_view utf8, long long pos);

// Applies a flat list of indices (start/end pairs) in calls of at most 2000
// indices each, so no range is split across calls.
template <class Sink>
void add_tag_in_chunks(const std::vector<std::string>& indices, Sink&& sink) {
  constexpr std::size_t kChunk = 2000;
  for (std::size_t i = 0; i < indices.size(); i += kChunk) {
    std::size_t end = i + kChunk < indices.size() ? i + kChunk : indices.size();
    sink(indices.begin() + static_cast<std::ptrdiff_t>(i),
         indices.begin() + static_cast<std::ptrdiff_t>(end));
  }
}

}  // namespace ostrel::studio
