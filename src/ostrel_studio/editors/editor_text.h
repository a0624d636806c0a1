// Small helpers of the editors' colouring that need no window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::studio {

// Index "line.col" (Tk columns) of a code-point offset in `utf8`, found by
// counting line feeds; the offset is clamped to the text first.
std::string index_from_pos(std::string_view utf8, long long pos);

// Turns ascending offsets into Tk indices ("line.col", columns in UTF-16
// units) by walking the text once; each call continues from the last one.
class IndexCursor {
 public:
  explicit IndexCursor(std::string_view utf8) : text_(utf8) {}
  // Index of a byte offset (clamped to the text). Ascending calls are linear
  // overall; a smaller offset restarts from the top.
  std::string at_byte(std::size_t byte);
  // Index of a code-point offset (clamped), likewise.
  std::string at_code_point(std::size_t cp);

 private:
  void step();  // past one character
  std::string current() const;
  std::string_view text_;
  std::size_t byte_ = 0, cp_ = 0, line_ = 1, col_ = 0;
};

// Applies a flat list of indices (start/end pairs) in calls of at most 2000
// indices each, so no range is split across calls.
template <class Sink>
void add_tag_in_chunks(const std::vector<std::string>& indices, Sink&& sink) {
  constexpr std::size_t kChunk = 2000;
  for (std::size_t i = 0; i < indices.size(); i += kChunk) {
    std::size_t end = i + kChunk < indices.size() ? i + kChunk : indices.size();
    sink(indices.begin() + static_cast<std::ptrdiff_t>(i), indices.begin() + static_cast<std::ptrdiff_t>(end));
  }
}

// What to change so that a tag covering `current` (the widget's own range
// list for it: sorted, disjoint, flat start/end indices) covers exactly the
// union of `wanted` (flat start/end pairs in any order, possibly overlapping,
// touching or empty). Wanted ranges are merged the way the widget merges them,
// so a range already in place is neither removed nor added again; any other
// current range is removed whole and any other wanted range added.
struct TagRangeDiff {
  std::vector<std::string> remove, add;  // flat start/end pairs
};
TagRangeDiff diff_tag_ranges(const std::vector<std::string>& current, const std::vector<std::string>& wanted);

// One piece of a colouring applied piecewise: the lines [first_line,
// end_line) (end_line 0: to the end of the text) and, per tag, the ranges
// that start there (flat start/end pairs). No range crosses a slice's
// bounds, so removing every tag over a slice's lines and adding its ranges
// touches no other slice.
struct ColouringSlice {
  long first_line = 1, end_line = 0;
  std::vector<std::vector<std::string>> ranges;  // one list per tag
  std::size_t count = 0;                         // ranges in all lists
};
// Cuts per-tag ranges ("line.col" indices) into slices of about
// `ranges_per_slice` ranges each, in line order, covering every line from 1
// on. Empty ranges are dropped (adding one changes nothing); a list holding
// any other index form gives a single slice with every range.
std::vector<ColouringSlice> slice_colouring(std::vector<std::vector<std::string>> per_tag,
                                            std::size_t ranges_per_slice);

// One coloured range that starts on a line too long to carry its whole
// colouring: Tk lays a line out again for every tag range added to it and
// for every redisplay after that, at a cost that grows with the square of
// the ranges on the line, so such a line is coloured only around its view.
struct LineRange {
  long start_col = 0, end_col = 0;  // end_col: kPastLine when it ends on a later line
  std::uint32_t tag = 0;            // the list of per_tag it came from
  std::string start, end;           // its Tk indices
  static constexpr long kPastLine = 0x7fffffffL;
};
using LongLines = std::map<long, std::vector<LineRange>>;  // by line, each by start column
// Takes out of `per_tag` (flat "line.col" start/end pairs per tag) the
// ranges of every line on which more than `max_per_line` ranges start.
// Empty ranges are dropped there. Lists holding another index form are left
// alone.
LongLines take_long_lines(std::vector<std::vector<std::string>>& per_tag, std::size_t max_per_line);

// The ranges [first, last) of a long line to tag for a view of its columns
// [left, right): those that meet the view and, while fewer than `cap`, as
// many more on either side, at most `cap` in all.
struct LineWindow {
  std::size_t first = 0, last = 0;
  bool operator==(const LineWindow&) const = default;
};
LineWindow line_window(const std::vector<LineRange>& ranges, long left, long right, std::size_t cap);
// Whether a window's ranges leave no gap over columns [left, right): every
// range of the line that meets them is in the window.
bool window_covers(const std::vector<LineRange>& ranges, LineWindow w, long left, long right);

}  // namespace ostrel::studio
