/*
 * Turns token offsets into Tk indices and plans, without a window, how a colouring is put on a
 * text widget. diff_tag_ranges compares a tag's ranges with the wanted ones. slice_colouring cuts
 * per-tag lists into line slices that are applied one at a time. take_long_lines pulls out lines
 * that carry too many ranges, and line_window and window_covers choose which of their ranges to
 * tag around the visible columns. Each of the three list functions reads "line.col" through
 * parse_index and keeps a list holding another index form whole.
 */
#include "ostrel_studio/editors/editor_text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

#include "ostrel_studio/tk/offsets.h"

namespace ostrel::studio {

// Example: in "ab\nc😀d", offset 5 covers a, b, the line feed, c and the emoji, so the result is
// "2.3".
std::string index_from_pos(std::string_view utf8, long long pos) {
  tk::TextOffsets t(utf8);
  std::size_t p = pos < 0 ? 0 : static_cast<std::size_t>(pos);
  if (p > t.code_points()) p = t.code_points();
  // Count line feeds among the first p characters.
  std::size_t line = 1, col = 0;
  std::size_t end_byte = t.cp_to_byte(p);
  for (std::size_t i = 0; i < end_byte;) {
    std::size_t len = 1;
    char32_t c = tk::decode_utf8(utf8, i, &len);
    if (c == U'\n') {
      ++line;
      col = 0;
    } else {
      col += c > 0xFFFF ? 2 : 1;
    }
    i += len;
  }
  return std::to_string(line) + "." + std::to_string(col);
}

void IndexCursor::step() {
  auto lead = static_cast<unsigned char>(text_[byte_]);
  // The length comes from the lead byte alone; a continuation byte or an invalid lead byte counts
  // as a one-byte character.
  std::size_t n = lead < 0x80             ? 1
                  : (lead & 0xE0) == 0xC0 ? 2
                  : (lead & 0xF0) == 0xE0 ? 3
                  : (lead & 0xF8) == 0xF0 ? 4
                                          : 1;
  if (byte_ + n > text_.size()) n = 1;
  if (lead == '\n') {
    ++line_;
    col_ = 0;
  } else {
    col_ += n == 4 ? 2 : 1;
  }
  byte_ += n;
  ++cp_;
}

std::string IndexCursor::current() const {
  char buf[48];
  char* p = std::to_chars(buf, buf + 20, line_).ptr;
  *p++ = '.';
  p = std::to_chars(p, buf + sizeof buf, col_).ptr;
  return std::string(buf, p);
}

// A byte offset inside a multi-byte character lands just past that character, because stepping
// stops only once byte_ reaches or passes it.
std::string IndexCursor::at_byte(std::size_t byte) {
  if (byte < byte_) *this = IndexCursor(text_);  // out of order: start again
  while (byte_ < byte && byte_ < text_.size()) step();
  return current();
}

std::string IndexCursor::at_code_point(std::size_t cp) {
  if (cp < cp_) *this = IndexCursor(text_);
  while (cp_ < cp && byte_ < text_.size()) step();
  return current();
}

namespace {

struct Pos {
  long line = 0, col = 0;
  auto operator<=>(const Pos&) const = default;
};

// "line.col" as numbers; nothing for any other index form.
std::optional<Pos> parse_index(std::string_view s) {
  Pos p;
  auto dot = s.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const char* b = s.data();
  auto r1 = std::from_chars(b, b + dot, p.line);
  auto r2 = std::from_chars(b + dot + 1, b + s.size(), p.col);
  // Both numbers must fill their side of the dot exactly, so "1.end" and "1.5x" give nothing.
  if (r1.ec != std::errc() || r1.ptr != b + dot || r2.ec != std::errc() || r2.ptr != b + s.size()) return std::nullopt;
  return p;
}

struct Range {
  Pos start, end;
  std::size_t first, last;  // where the start and end strings sit in `wanted`
};

}  // namespace

TagRangeDiff diff_tag_ranges(const std::vector<std::string>& current, const std::vector<std::string>& wanted) {
  TagRangeDiff d;
  std::vector<Range> ranges;
  ranges.reserve(wanted.size() / 2);
  bool sorted = true;
  for (std::size_t i = 0; i + 1 < wanted.size(); i += 2) {
    auto a = parse_index(wanted[i]), b = parse_index(wanted[i + 1]);
    if (!a || !b) {
      // An index form not understood here: start over, as a fresh colouring would.
      d.remove = current;
      d.add = wanted;
      return d;
    }
    if (!(*a < *b)) continue;  // empty: adds nothing
    if (!ranges.empty() && *a < ranges.back().start) sorted = false;
    ranges.push_back({*a, *b, i, i + 1});
  }
  // The sort is skipped when the starts already ascend; being stable, it keeps equal starts in
  // input order.
  if (!sorted)
    std::stable_sort(ranges.begin(), ranges.end(), [](const Range& x, const Range& y) { return x.start < y.start; });
  // Overlapping or touching ranges become one, as in the widget.
  std::vector<Range> merged;
  merged.reserve(ranges.size());
  for (const Range& r : ranges) {
    // Because the test is "<=", touching ranges merge: 1.0–1.5 and 1.5–1.8 become 1.0–1.8, taking
    // `first` from the former and `last` from the latter. A range inside the previous one changes
    // nothing.
    if (!merged.empty() && r.start <= merged.back().end) {
      if (merged.back().end < r.end) {
        merged.back().end = r.end;
        merged.back().last = r.last;
      }
    } else {
      merged.push_back(r);
    }
  }
  // Both lists ascend by start: walk them side by side.
  std::vector<bool> kept(merged.size(), false);
  std::size_t j = 0;
  for (std::size_t i = 0; i + 1 < current.size(); i += 2) {
    auto a = parse_index(current[i]);
    bool keep = false;
    if (a) {
      while (j < merged.size() && merged[j].start < *a) ++j;
      // A range is kept only when both index strings match exactly. "1.05" parses like "1.5", yet
      // such a range is removed and then added again.
      if (j < merged.size() && merged[j].start == *a && wanted[merged[j].first] == current[i] &&
          wanted[merged[j].last] == current[i + 1]) {
        keep = true;
        kept[j] = true;
      }
    }
    if (!keep) {
      d.remove.push_back(current[i]);
      d.remove.push_back(current[i + 1]);
    }
  }
  for (std::size_t k = 0; k < merged.size(); ++k) {
    if (kept[k]) continue;
    d.add.push_back(wanted[merged[k].first]);
    d.add.push_back(wanted[merged[k].last]);
  }
  return d;
}

std::vector<ColouringSlice> slice_colouring(std::vector<std::vector<std::string>> per_tag,
                                            std::size_t ranges_per_slice) {
  struct Item {
    Pos start, end;
    std::uint32_t tag;
    std::size_t at;  // start index's place in per_tag[tag]
  };
  std::vector<Item> items;
  bool parsed = true;
  for (std::uint32_t t = 0; t < per_tag.size() && parsed; ++t) {
    const auto& list = per_tag[t];
    for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
      auto a = parse_index(list[i]), b = parse_index(list[i + 1]);
      if (!a || !b) {
        parsed = false;
        break;
      }
      // Empty and reversed ranges are dropped. `at` lets the strings be moved out of per_tag
      // later, which this function takes by value.
      if (*a < *b) items.push_back({*a, *b, t, i});
    }
  }
  std::vector<ColouringSlice> slices;
  if (!parsed) {
    ColouringSlice all;
    // The fallback slice counts every pair, empty ones included, and its default first_line 1 and
    // end_line 0 make it span the whole text.
    for (const auto& list : per_tag) all.count += list.size() / 2;
    all.ranges = std::move(per_tag);
    slices.push_back(std::move(all));
    return slices;
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& x, const Item& y) { return x.start < y.start; });
  // A limit of zero is treated as one range per slice.
  if (ranges_per_slice == 0) ranges_per_slice = 1;
  slices.emplace_back();
  slices.back().ranges.resize(per_tag.size());
  Pos furthest;  // the furthest end among the current slice's ranges
  for (Item& item : items) {
    ColouringSlice& cur = slices.back();
    const long line = item.start.line;
    // A new slice may begin at this range's line when that is past the
    // current slice's first line and no range of the current slice runs
    // beyond its start.
    if (cur.count >= ranges_per_slice && line > cur.first_line &&
        (furthest.line < line || (furthest.line == line && furthest.col == 0))) {
      cur.end_line = line;
      slices.emplace_back();
      slices.back().first_line = line;
      slices.back().ranges.resize(per_tag.size());
      furthest = Pos{};
    }
    ColouringSlice& into = slices.back();
    auto& list = per_tag[item.tag];
    into.ranges[item.tag].push_back(std::move(list[item.at]));
    into.ranges[item.tag].push_back(std::move(list[item.at + 1]));
    ++into.count;
    // `furthest` was reset at the last cut. A range ending at column 0 of a line still lets that
    // line begin a new slice.
    if (furthest < item.end) furthest = item.end;
  }
  return slices;
}

LongLines take_long_lines(std::vector<std::vector<std::string>>& per_tag, std::size_t max_per_line) {
  std::map<long, std::size_t> per_line;
  for (const auto& list : per_tag) {
    for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
      auto a = parse_index(list[i]);
      // If any start index has another form, per_tag is left untouched and no long lines are
      // returned.
      if (!a) return {};
      ++per_line[a->line];
    }
  }
  LongLines lines;
  for (const auto& [line, n] : per_line)
    if (n > max_per_line) lines[line];
  if (lines.empty()) return lines;
  for (std::uint32_t t = 0; t < per_tag.size(); ++t) {
    auto& list = per_tag[t];
    std::size_t kept = 0;
    for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
      auto a = parse_index(list[i]), b = parse_index(list[i + 1]);
      auto it = a && b ? lines.find(a->line) : lines.end();
      if (it == lines.end()) {
        // Kept pairs are compacted forward in place, keeping their order, and resize then drops
        // the moved-out tail.
        if (kept != i) {
          list[kept] = std::move(list[i]);
          list[kept + 1] = std::move(list[i + 1]);
        }
        kept += 2;
        continue;
      }
      // An empty or reversed range on a long line is dropped from per_tag and from the result.
      if (!(*a < *b)) continue;
      it->second.push_back(LineRange{a->col, b->line == a->line ? b->col : LineRange::kPastLine, t, std::move(list[i]),
                                     std::move(list[i + 1])});
    }
    list.resize(kept);
  }
  // The ranges are sorted by start column, which the binary searches in meeting rely on.
  for (auto& [line, ranges] : lines)
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const LineRange& x, const LineRange& y) { return x.start_col < y.start_col; });
  return lines;
}

namespace {

// The ranges that meet columns [left, right): from the first that ends past
// `left` (ranges may overlap: those starting before it are looked back over)
// to the last that starts before `right`.
LineWindow meeting(const std::vector<LineRange>& ranges, long left, long right) {
  auto starting_before = [&](long col) {
    return static_cast<std::size_t>(
        std::partition_point(ranges.begin(), ranges.end(), [&](const LineRange& r) { return r.start_col < col; }) -
        ranges.begin());
  };
  std::size_t first = starting_before(left);
  while (first > 0 && ranges[first - 1].end_col > left) --first;
  return {first, std::max(first, starting_before(right))};
}

}  // namespace

LineWindow line_window(const std::vector<LineRange>& ranges, long left, long right, std::size_t cap) {
  auto [first, last] = meeting(ranges, left, right);
  if (last - first >= cap) return {first, first + cap};
  // Room left: as many on each side, the rest to the side that has more.
  const std::size_t spare = cap - (last - first);
  // Example: ten ranges, meeting [4, 6), cap 6: spare is 4, after = min(4, 4 − 2) = 2 and before =
  // 2, giving [2, 6+2) = [2, 8). With meeting [1, 3), before is 1 and after is 3, giving [0, 6).
  const std::size_t after = std::min(ranges.size() - last, spare - std::min(first, spare / 2));
  const std::size_t before = std::min(first, spare - after);
  return {first - before, last + after};
}

bool window_covers(const std::vector<LineRange>& ranges, LineWindow w, long left, long right) {
  const LineWindow need = meeting(ranges, left, right);
  // An empty window covers a view only when no range starts before `right`.
  return w.first <= need.first && need.last <= w.last;
}

}  // namespace ostrel::studio
