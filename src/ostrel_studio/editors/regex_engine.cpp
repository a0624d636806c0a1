// Wraps PCRE2 in 8-bit UTF mode; the width macro must come before pcre2.h is included. The
// constructor compiles a pattern and attempts JIT compilation. each_match walks successive
// matches, and find_all, find_all_groups, search, sub and sub_literal each pass it a visitor. A
// replacement template is parsed into literal pieces and group numbers before any matching.
// substitute joins the text between matches with each match's expansion and stops after count
// matches when count is nonzero. PCRE2 failures surface as RegexError with PCRE2's message.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "ostrel_studio/editors/regex_engine.h"

#include <pcre2.h>

#include <algorithm>
#include <functional>

namespace ostrel::studio {

// Owns the compiled pattern and frees it in its destructor, so the pattern lives exactly as long
// as the Regex that holds this Impl, moves included.
struct Regex::Impl {
  pcre2_code* code = nullptr;
  ~Impl() {
    if (code) pcre2_code_free(code);
  }
};

namespace {

// pcre2_get_error_message returns a negative value for an unknown code or a too-small buffer, and
// the generic text stands in for those cases.
std::string pcre_message(int code) {
  PCRE2_UCHAR buf[256];
  int n = pcre2_get_error_message(code, buf, sizeof buf);
  return n < 0 ? "regular expression error" : std::string(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
}

struct MatchData {
  pcre2_match_data* md;
  // Sized from the pattern itself, so the ovector has a slot pair for every capture group.
  explicit MatchData(const pcre2_code* code) : md(pcre2_match_data_create_from_pattern(code, nullptr)) {}
  ~MatchData() { pcre2_match_data_free(md); }
};

// Returns the byte offset of the next UTF-8 character by skipping continuation bytes (10xxxxxx).
// At or past the end it returns i+1, which ends each_match's loop. For example, a three-byte
// character at 4 gives 7.
std::size_t next_char(std::string_view s, std::size_t i) {
  if (i >= s.size()) return i + 1;
  ++i;
  while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  return i;
}

// Walks the matches from the byte offset `start` on with Python's
// empty-match rule; `visit` gets the match data of each and returns false to
// stop.
void each_match(const pcre2_code* code, std::string_view subject, const std::function<bool(pcre2_match_data*)>& visit,
                std::size_t start = 0) {
  MatchData data(code);
  auto subj = reinterpret_cast<PCRE2_SPTR>(subject.data());
  std::size_t pos = start;
  bool after_empty = false, checked = false;
  while (pos <= subject.size()) {
    // The subject is checked as UTF-8 once, not again for every match.
    uint32_t flags = after_empty ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
    if (checked) flags |= PCRE2_NO_UTF_CHECK;
    checked = true;
    int rc = pcre2_match(code, subj, subject.size(), pos, flags, data.md, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) {
      // An unanchored search that finds nothing means no later match exists either.
      if (!after_empty) return;
      after_empty = false;
      pos = next_char(subject, pos);
      continue;
    }
    // Any other negative code, such as a hit match limit, is an error rather than the end of the
    // matches.
    if (rc < 0) throw RegexError(pcre_message(rc));
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.md);
    if (!visit(data.md)) return;
    // The visitor runs before pos moves on, and returning false stops the walk before the next
    // pcre2_match call.
    after_empty = ov[0] == ov[1];
    pos = ov[1];
  }
}

// The span of group `g` (0: the whole match) in a match, or nullopt when
// that group took no part in it.
std::optional<RegexMatch> group_span(pcre2_match_data* md, uint32_t g) {
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  // PCRE2_UNSET marks a group that took no part in the match; an index past the ovector count also
  // gives nullopt.
  if (g >= pcre2_get_ovector_count(md) || ov[2 * g] == PCRE2_UNSET) return std::nullopt;
  return RegexMatch{ov[2 * g], ov[2 * g + 1]};
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Writes one or two bytes, enough for the octal escapes, which never exceed 0377. For example,
// 0xE9 becomes C3 A9.
void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A parsed replacement template: literal pieces and group references.
struct TemplatePart {
  std::string literal;
  // -1 marks a literal piece; otherwise the piece is a reference to this group number, with 0
  // meaning the whole match.
  int group = -1;
};

std::vector<TemplatePart> parse_template(const pcre2_code* code, std::string_view t) {
  uint32_t groups = 0;
  // The capture count bounds group references. Group 0 is the whole match, so g may equal groups.
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
  std::vector<TemplatePart> parts;
  std::string lit;
  // A reference first closes the current literal piece, so parts keep the template's order.
  auto flush_group = [&](int g) {
    if (g < 0 || static_cast<uint32_t>(g) > groups) throw RegexError("invalid group reference " + std::to_string(g));
    parts.push_back({std::move(lit), -1});
    lit.clear();
    parts.push_back({"", g});
  };
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c != '\\') {
      lit += c;
      continue;
    }
    if (i + 1 >= t.size()) throw RegexError("bad escape (end of pattern)");
    char e = t[++i];
    if (e == 'g') {
      if (i + 1 >= t.size() || t[i + 1] != '<') throw RegexError("missing <");
      auto close = t.find('>', i + 2);
      if (close == std::string_view::npos) throw RegexError("missing >, unterminated name");
      std::string name(t.substr(i + 2, close - (i + 2)));
      if (name.empty()) throw RegexError("missing group name");
      int g;
      if (std::all_of(name.begin(), name.end(), is_digit)) {
        // A run of more than nine digits is rejected before std::stoi could overflow.
        if (name.size() > 9) throw RegexError("invalid group reference " + name);
        g = std::stoi(name);
      } else {
        // The lookup returns a negative code when no group has this name.
        g = pcre2_substring_number_from_name(code, reinterpret_cast<PCRE2_SPTR>(name.c_str()));
        if (g < 0) throw RegexError("unknown group name '" + name + "'");
      }
      flush_group(g);
      i = close;
    } else if (e == '0') {
      // \0 takes at most two more octal digits: \012 gives 10, while \08 gives NUL followed by a
      // literal '8'.
      unsigned v = 0;
      std::size_t k = 0;
      while (k < 2 && i + 1 < t.size() && is_octal(t[i + 1])) {
        v = v * 8 + static_cast<unsigned>(t[++i] - '0');
        ++k;
      }
      append_utf8(lit, v);
    } else if (is_digit(e)) {
      // Three octal digits make a character; otherwise one or two digits
      // name a group.
      if (i + 2 < t.size() && is_octal(e) && is_octal(t[i + 1]) && is_octal(t[i + 2])) {
        unsigned v = static_cast<unsigned>((e - '0') * 64 + (t[i + 1] - '0') * 8 + (t[i + 2] - '0'));
        // Three octal digits can reach 0777; for example, \400 (256) is rejected.
        if (v > 0377) throw RegexError("octal escape value outside of range 0-0o377");
        append_utf8(lit, v);
        i += 2;
      } else {
        int g = e - '0';
        if (i + 1 < t.size() && is_digit(t[i + 1])) g = g * 10 + (t[++i] - '0');
        flush_group(g);
      }
    } else {
      switch (e) {
        case 'n': lit += '\n'; break;
        case 't': lit += '\t'; break;
        case 'r': lit += '\r'; break;
        case 'f': lit += '\f'; break;
        case 'v': lit += '\v'; break;
        case 'a': lit += '\a'; break;
        case 'b': lit += '\b'; break;
        case '\\': lit += '\\'; break;
        default:
          // An unknown letter escape is an error; any other escaped character keeps its backslash.
          if (is_ascii_alpha(e)) throw RegexError(std::string("bad escape \\") + e);
          lit += '\\';
          lit += e;  // other escapes stay as written
      }
    }
  }
  // The trailing literal piece is always added, even when empty, so a template with no references
  // still yields one part.
  parts.push_back({std::move(lit), -1});
  return parts;
}

std::string substitute(const pcre2_code* code, std::string_view subject, std::size_t count,
                       const std::function<void(pcre2_match_data*, std::string&)>& expand) {
  std::string out;
  out.reserve(subject.size());
  std::size_t last = 0, done = 0;
  each_match(code, subject, [&](pcre2_match_data* md) {
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    // Copies the unmatched text between the end of the last match and the start of this one.
    out.append(subject.substr(last, ov[0] - last));
    expand(md, out);
    last = ov[1];
    ++done;
    // A count of 0 replaces every match; otherwise the walk stops after count replacements.
    return count == 0 || done < count;
  });
  out.append(subject.substr(last));
  return out;
}

}  // namespace

Regex::Regex(std::string_view pattern, Options opts) : impl_(std::make_unique<Impl>()) {
  uint32_t flags = PCRE2_UTF;
  if (opts.literal) flags |= PCRE2_LITERAL;
  else flags |= PCRE2_UCP;
  if (opts.caseless) flags |= PCRE2_CASELESS;
  int err = 0;
  PCRE2_SIZE off = 0;
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &err, &off, nullptr);
  if (!impl_->code) throw RegexError(pcre_message(err) + " at position " + std::to_string(off));
  // The return value is ignored; matching works either way, with or without JIT.
  pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter when unavailable
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
  std::vector<RegexMatch> out;
  each_match(impl_->code, subject, [&](pcre2_match_data* md) {
    // Group 0 is set in every successful match, so the dereference always has a value.
    out.push_back(*group_span(md, 0));
    return true;
  });
  return out;
}

std::vector<RegexGroupMatch> Regex::find_all_groups(std::string_view subject) const {
  std::vector<RegexGroupMatch> out;
  uint32_t groups = 0;
  pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &groups);
  each_match(impl_->code, subject, [&](pcre2_match_data* md) {
    RegexGroupMatch match;
    // Stores one entry per group, group 0 included; groups that took no part are nullopt.
    for (uint32_t g = 0; g <= groups; ++g) match.spans.push_back(group_span(md, g));
    out.push_back(std::move(match));
    return true;
  });
  return out;
}

std::optional<RegexMatch> Regex::search(std::string_view subject, std::size_t start) const {
  std::optional<RegexMatch> first;
  // A start past the end would make pcre2_match return an error, which each_match would throw as a
  // RegexError.
  if (start > subject.size()) return first;
  each_match(
      impl_->code, subject,
      [&](pcre2_match_data* md) {
        first = group_span(md, 0);
        // Returning false stops the walk after the first match at or after start.
        return false;
      },
      start);
  return first;
}

std::string Regex::sub(std::string_view tmpl, std::string_view subject, std::size_t count) const {
  auto parts = parse_template(impl_->code, tmpl);  // a bad template fails even without a match
  return substitute(impl_->code, subject, count, [&](pcre2_match_data* md, std::string& out) {
    for (const auto& p : parts) {
      if (p.group < 0) {
        out += p.literal;
      } else if (auto span = group_span(md, static_cast<uint32_t>(p.group))) {
        out.append(subject.substr(span->start, span->end - span->start));
      }  // an unmatched group expands to nothing
    }
  });
}

std::string Regex::sub_literal(std::string_view replacement, std::string_view subject, std::size_t count) const {
  // Every match becomes the replacement exactly as given, with no template parsing.
  return substitute(impl_->code, subject, count, [&](pcre2_match_data*, std::string& out) { out += replacement; });
}

}  // namespace ostrel::studio
