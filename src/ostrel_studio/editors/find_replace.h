// The searching and replacing behind the Find and Replace dialog, on plain
// UTF-8 text. Spans are code-point offsets.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel_studio/editors/regex_engine.h"

namespace ostrel::studio {

struct FindOptions {
  bool regex = false;
  bool case_sensitive = false;
};

using Span = std::pair<std::size_t, std::size_t>;

// Every match of `find` in `text`, left to right, without overlap: a regular
// expression (regex), the exact text (case-sensitive literal) or the text
// taken literally without regard to case. Throws RegexError.
std::vector<Span> collect_matches(std::string_view text, std::string_view find, FindOptions opts);

// The match Next goes to from the code point `from`. A regular expression:
// the first of collect_matches that starts at or after `from`, or none (no
// wrap). Otherwise the first occurrence of the text taken literally that
// starts at or after `from`, else the first in the text (the search wraps);
// it may overlap the one found before it. Throws RegexError.
std::optional<Span> next_match(std::string_view text, std::string_view find, std::size_t from, FindOptions opts);

// Whether `span` is still the match of `find` that Next would find from its
// start, with the options as they stand: an empty find text matches nothing.
// Throws RegexError.
bool still_a_match(std::string_view text, std::string_view find, Span span, FindOptions opts);

// The whole text with every match replaced: with regex on, `replacement` is a
// template (\1, \g<name>, \n...); otherwise it goes in as typed. Throws
// RegexError.
std::string replace_all_text(std::string_view text, std::string_view find, std::string_view replacement,
                             FindOptions opts);

// A segment with its first regex match replaced by the template; the segment
// unchanged when there is no match. Throws RegexError.
std::string replace_first_in_segment(std::string_view segment, std::string_view find, std::string_view replacement,
                                     bool case_sensitive);

}  // namespace ostrel::studio
