/*
 * Carries out the searches and replacements over UTF-8 text. Byte offsets from
 * std::string_view::find or from Regex matches are turned into code-point Spans through
 * tk::TextOffsets, and next_match turns code points back into bytes to start mid-text. A
 * case-sensitive literal search uses plain find; a caseless or regex search compiles a Regex,
 * flagged literal when regex mode is off. still_a_match is built on next_match.
 */
#include "ostrel_studio/editors/find_replace.h"

#include "ostrel_studio/tk/offsets.h"

namespace ostrel::studio {

std::vector<Span> collect_matches(std::string_view text, std::string_view find, FindOptions opts) {
  std::vector<Span> out;
  tk::TextOffsets offs(text);
  if (!opts.regex && opts.case_sensitive) {
    if (find.empty()) return out;
    // Each search resumes at the end of the previous hit, so hits never overlap: "aa" in "aaaa"
    // gives byte spans 0-2 and 2-4, two matches rather than three.
    for (std::size_t at = text.find(find); at != std::string_view::npos; at = text.find(find, at + find.size()))
      out.emplace_back(offs.byte_to_cp(at), offs.byte_to_cp(at + find.size()));
    return out;
  }
  // With literal set, the pattern matches find exactly as typed, so a caseless plain-text search
  // runs on the same engine as regex mode.
  Regex re(find, {.caseless = !opts.case_sensitive, .literal = !opts.regex});
  for (auto m : re.find_all(text)) out.emplace_back(offs.byte_to_cp(m.start), offs.byte_to_cp(m.end));
  return out;
}

std::optional<Span> next_match(std::string_view text, std::string_view find, std::size_t from, FindOptions opts) {
  if (find.empty()) return std::nullopt;
  if (opts.regex) {
    for (const Span& m : collect_matches(text, find, opts))
      if (m.first >= from) return m;
    return std::nullopt;
  }
  tk::TextOffsets offs(text);
  std::optional<Regex> caseless;
  // The caseless pattern is compiled once and serves both the forward search and the wrapped one.
  if (!opts.case_sensitive) caseless.emplace(find, Regex::Options{.caseless = true, .literal = true});
  auto occurrence_at_or_after = [&](std::size_t byte) -> std::optional<Span> {
    std::optional<RegexMatch> m;
    if (caseless) {
      m = caseless->search(text, byte);
    } else if (std::size_t at = text.find(find, byte); at != std::string_view::npos) {
      m = RegexMatch{at, at + find.size()};
    }
    if (!m) return std::nullopt;
    return Span{offs.byte_to_cp(m->start), offs.byte_to_cp(m->end)};
  };
  // If nothing starts at or after from's byte, the search starts again from byte 0, so the result
  // can lie before from.
  if (auto m = occurrence_at_or_after(offs.cp_to_byte(from))) return m;
  return occurrence_at_or_after(0);
}

bool still_a_match(std::string_view text, std::string_view find, Span span, FindOptions opts) {
  // The spans are equal only when Next from span.first lands exactly on span. If an edit means
  // find now matches 3-5 where span was 3-6, the result is false.
  return next_match(text, find, span.first, opts) == span;
}

std::string replace_all_text(std::string_view text, std::string_view find, std::string_view replacement,
                             FindOptions opts) {
  if (opts.regex) return Regex(find, {.caseless = !opts.case_sensitive}).sub(replacement, text);
  if (opts.case_sensitive) {
    // An empty find text leaves the text unchanged, so find never searches for an empty string.
    if (find.empty()) return std::string(text);
    std::string out;
    std::size_t last = 0;
    for (std::size_t at = text.find(find); at != std::string_view::npos; at = text.find(find, at + find.size())) {
      out.append(text.substr(last, at - last));
      out.append(replacement);
      last = at + find.size();
    }
    out.append(text.substr(last));
    return out;
  }
  // sub_literal inserts the replacement as typed, so backslashes in it are not template escapes.
  return Regex(find, {.caseless = true, .literal = true}).sub_literal(replacement, text);
}

std::string replace_first_in_segment(std::string_view segment, std::string_view find, std::string_view replacement,
                                     bool case_sensitive) {
  return Regex(find, {.caseless = !case_sensitive}).sub(replacement, segment, 1);
}

}  // namespace ostrel::studio
