// Line diff in the ndiff style: every line of the original text once, as
// common ("  ") or removed ("- "), every line of the revised text once, as
// common or added ("+ "), each side in its own order. Between two common
// lines all removed lines come before all added ones.
//
//     auto diff = diff_lines(split_lines(old_text), split_lines(new_text));
//     for (const DiffLine& d : diff) show(diff_code(d.kind) + d.text);
//
// The common lines are a longest common subsequence (Myers' O(ND) algorithm
// in linear space). Lines found on one side only are set aside first, and a
// search that grows too costly settles for a near-minimal answer, so large
// texts (tens of thousands of lines) diff in milliseconds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::studio {

enum class DiffKind { Common, Removed, Added };

struct DiffLine {
  DiffKind kind;
  std::string text;
  bool operator==(const DiffLine&) const = default;
};

// "  ", "- " or "+ ".
std::string_view diff_code(DiffKind kind);

std::vector<DiffLine> diff_lines(const std::vector<std::string>& original, const std::vector<std::string>& revised);

}  // namespace ostrel::studio
