#include "ostrel_studio/sessions/line_diff.h"

#include <algorithm>
#include <climits>
#include <unordered_map>

namespace ostrel::studio {

namespace {

// Marks the lines of `a` and `b` that are not in the common subsequence the
// search finds: Myers' forward and backward searches meet at the middle of
// an edit script, which splits the problem in two (linear space). After
// `too_expensive` rounds without meeting, the furthest-reaching diagonal
// splits it instead (a near-minimal script in bounded time).
class Comparer {
 public:
  Comparer(const std::vector<int>& a, const std::vector<int>& b) : a_(a), b_(b) {
    const int diagonals = static_cast<int>(a.size() + b.size()) + 3;
    forward_.assign(diagonals, 0);
    backward_.assign(diagonals, 0);
    offset_ = static_cast<int>(b.size()) + 1;
    // About the square root of the diagonal count, at least 256.
    too_expensive_ = 1;
    for (int d = diagonals; d != 0; d >>= 2) too_expensive_ <<= 1;
    too_expensive_ = std::max(256, too_expensive_);
    a_changed.assign(a.size(), false);
    b_changed.assign(b.size(), false);
  }

  void run() {
    struct Range {
      int xoff, xlim, yoff, ylim;
      bool minimal;
    };
    std::vector<Range> todo{{0, static_cast<int>(a_.size()), 0, static_cast<int>(b_.size()), false}};
    while (!todo.empty()) {
      Range r = todo.back();
      todo.pop_back();
      while (r.xoff < r.xlim && r.yoff < r.ylim && a_[r.xoff] == b_[r.yoff]) ++r.xoff, ++r.yoff;
      while (r.xoff < r.xlim && r.yoff < r.ylim && a_[r.xlim - 1] == b_[r.ylim - 1]) --r.xlim, --r.ylim;
      if (r.xoff == r.xlim) {
        for (int y = r.yoff; y < r.ylim; ++y) b_changed[y] = true;
      } else if (r.yoff == r.ylim) {
        for (int x = r.xoff; x < r.xlim; ++x) a_changed[x] = true;
      } else {
        Split s = split(r.xoff, r.xlim, r.yoff, r.ylim, r.minimal);
        todo.push_back({s.x, r.xlim, s.y, r.ylim, s.hi_minimal});
        todo.push_back({r.xoff, s.x, r.yoff, s.y, s.lo_minimal});
      }
    }
  }

  std::vector<bool> a_changed, b_changed;

 private:
  struct Split {
    int x, y;
    bool lo_minimal, hi_minimal;
  };

  int& fd(int k) { return forward_[k + offset_]; }
  int& bd(int k) { return backward_[k + offset_]; }

  Split split(int xoff, int xlim, int yoff, int ylim, bool find_minimal) {
    const int dmin = xoff - ylim, dmax = xlim - yoff;  // diagonals k = x - y
    const int fmid = xoff - yoff, bmid = xlim - ylim;
    int fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
    const bool odd = ((fmid - bmid) & 1) != 0;
    fd(fmid) = xoff;
    bd(bmid) = xlim;
    for (int c = 1;; ++c) {
      // One more edit forward on every diagonal in reach.
      if (fmin > dmin) fd(--fmin - 1) = -1;
      else ++fmin;
      if (fmax < dmax) fd(++fmax + 1) = -1;
      else --fmax;
      for (int d = fmax; d >= fmin; d -= 2) {
        int tlo = fd(d - 1), thi = fd(d + 1);
        int x = tlo >= thi ? tlo + 1 : thi;
        int y = x - d;
        while (x < xlim && y < ylim && a_[x] == b_[y]) ++x, ++y;
        fd(d) = x;
        if (odd && bmin <= d && d <= bmax && bd(d) <= x) return {x, y, true, true};
      }
      // One more edit backward.
      if (bmin > dmin) bd(--bmin - 1) = INT_MAX;
      else ++bmin;
      if (bmax < dmax) bd(++bmax + 1) = INT_MAX;
      else --bmax;
      for (int d = bmax; d >= bmin; d -= 2) {
        int tlo = bd(d - 1), thi = bd(d + 1);
        int x = tlo < thi ? tlo : thi - 1;
        int y = x - d;
        while (x > xoff && y > yoff && a_[x - 1] == b_[y - 1]) --x, --y;
        bd(d) = x;
        if (!odd && fmin <= d && d <= fmax && x <= fd(d)) return {x, y, true, true};
      }
      if (find_minimal || c < too_expensive_) continue;
      // Too costly: split where one search got furthest.
      int fxybest = -1, fxbest = xoff;
      for (int d = fmax; d >= fmin; d -= 2) {
        int x = std::min(fd(d), xlim), y = x - d;
        if (ylim < y) x = ylim + d, y = ylim;
        if (fxybest < x + y) fxybest = x + y, fxbest = x;
      }
      int bxybest = INT_MAX, bxbest = xlim;
      for (int d = bmax; d >= bmin; d -= 2) {
        int x = std::max(xoff, bd(d)), y = x - d;
        if (y < yoff) x = yoff + d, y = yoff;
        if (x + y < bxybest) bxybest = x + y, bxbest = x;
      }
      if ((xlim + ylim) - bxybest < fxybest - (xoff + yoff)) return {fxbest, fxybest - fxbest, true, false};
      return {bxbest, bxybest - bxbest, false, true};
    }
  }

  const std::vector<int>& a_;
  const std::vector<int>& b_;
  std::vector<int> forward_, backward_;
  int offset_ = 0;
  int too_expensive_ = 256;
};

}  // namespace

std::string_view diff_code(DiffKind kind) {
  switch (kind) {
    case DiffKind::Removed: return "- ";
    case DiffKind::Added: return "+ ";
    default: return "  ";
  }
}

std::vector<DiffLine> diff_lines(const std::vector<std::string>& original, const std::vector<std::string>& revised) {
  // Lines as numbers, counted per side.
  std::unordered_map<std::string_view, int> ids;
  std::vector<int> count_original, count_revised;
  auto number = [&](const std::vector<std::string>& lines, std::vector<int>& counts) {
    std::vector<int> out;
    out.reserve(lines.size());
    for (const std::string& line : lines) {
      auto [it, added] = ids.emplace(line, static_cast<int>(ids.size()));
      if (added) count_original.push_back(0), count_revised.push_back(0);
      ++counts[it->second];
      out.push_back(it->second);
    }
    return out;
  };
  std::vector<int> a_ids = number(original, count_original);
  std::vector<int> b_ids = number(revised, count_revised);

  // A line found on one side only cannot be common: search without it.
  auto keep_shared = [](const std::vector<int>& side, const std::vector<int>& other_counts, std::vector<int>& kept,
                        std::vector<int>& positions) {
    for (std::size_t i = 0; i < side.size(); ++i) {
      if (other_counts[side[i]] > 0) kept.push_back(side[i]), positions.push_back(static_cast<int>(i));
    }
  };
  std::vector<int> a_kept, b_kept, a_pos, b_pos;
  keep_shared(a_ids, count_revised, a_kept, a_pos);
  keep_shared(b_ids, count_original, b_kept, b_pos);
  Comparer comparer(a_kept, b_kept);
  comparer.run();
  std::vector<bool> a_changed(original.size(), true), b_changed(revised.size(), true);
  for (std::size_t k = 0; k < a_kept.size(); ++k) a_changed[a_pos[k]] = comparer.a_changed[k];
  for (std::size_t k = 0; k < b_kept.size(); ++k) b_changed[b_pos[k]] = comparer.b_changed[k];

  // Walk both sides: in each gap the removed lines, then the added ones,
  // then the next common line.
  std::vector<DiffLine> out;
  out.reserve(original.size() + revised.size());
  std::size_t i = 0, j = 0;
  while (true) {
    while (i < original.size() && a_changed[i]) out.push_back({DiffKind::Removed, original[i++]});
    while (j < revised.size() && b_changed[j]) out.push_back({DiffKind::Added, revised[j++]});
    if (i >= original.size() || j >= revised.size()) break;
    out.push_back({DiffKind::Common, original[i]});
    ++i, ++j;
  }
  return out;
}

}  // namespace ostrel::studio
