#include "ostrel_studio/editors/find_replace.h"

#include "ostrel_studio/tk/offsets.h"

namespace ostrel::studio {

std::vector<Span> collect_matches(std::string_view text, std::string_view find, FindOptions opts) {
  std::vector<Span> out;
  tk::TextOffsets offs(text);
  if (!opts.regex && opts.case_sensitive) {
    if (find.empty()) return out;
    for (std::size_t at = text.find(find); at != std::string_view::npos; at = text.find(find, at + find.size()))
      out.emplace_back(offs.byte_to_cp(at), offs.byte_to_cp(at + find.size()));
    return out;
  }
  Regex re(find, {.caseless = !opts.case_sensitive, .literal = !opts.regex});
  for (auto m : re.find_all(text)) out.emplace_back(offs.byte_to_cp(m.start), offs.byte_to_cp(m.end));
  return out;
}

std::string replace_all_text(std::string_view text, std::string_view find, std::string_view replacement,
                             FindOptions opts) {
  if (opts.regex) return Regex(find, {.caseless = !opts.case_sensitive}).sub(replacement, text);
  if (opts.case_sensitive) {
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
  return Regex(find, {.caseless = true, .literal = true}).sub_literal(replacement, text);
}

std::string replace_first_in_segment(std::string_view segment, std::string_view find, std::string_view replacement,
                                     bool case_sensitive) {
  return Regex(find, {.caseless = !case_sensitive}).sub(replacement, segment, 1);
}

}  // namespace ostrel::studio
