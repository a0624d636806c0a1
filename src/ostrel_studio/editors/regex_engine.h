// Perl-style regular expressions for the editors (find and replace, data
// colouring): PCRE2 in UTF mode with Unicode properties, with Python's rules
// for empty matches and for replacement templates (\1, \g<name>, \n, ...).
// Offsets are UTF-8 byte offsets into the subject.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::studio {

class RegexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RegexMatch {
  std::size_t start = 0;
  std::size_t end = 0;
};

// A match with the spans of its capture groups: spans[0] is the whole match,
// spans[i] group i (nullopt when group i took no part in the match).
struct RegexGroupMatch {
  std::vector<std::optional<RegexMatch>> spans;
};

class Regex {
 public:
  struct Options {
    bool caseless = false;
    bool literal = false;  // the pattern is plain text
  };
  // Throws RegexError when the pattern is rejected.
  Regex(std::string_view pattern, Options opts);
  Regex(std::string_view pattern) : Regex(pattern, Options{}) {}
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  // Every match, left to right, without overlap. After an empty match the
  // next one may not be empty at the same place (Python's finditer).
  std::vector<RegexMatch> find_all(std::string_view subject) const;
  // The same matches with the spans of every capture group.
  std::vector<RegexGroupMatch> find_all_groups(std::string_view subject) const;
  // The first match that starts at or after the byte offset `start` (a
  // character boundary), or nullopt (Python's pattern.search(subject, start)).
  std::optional<RegexMatch> search(std::string_view subject, std::size_t start = 0) const;

  // Replaces the first `count` matches (0: all) with the expansion of a
  // Python-style template. Throws RegexError for a bad template.
  std::string sub(std::string_view tmpl, std::string_view subject, std::size_t count = 0) const;

  // Same, with the replacement inserted as it is (no template processing).
  std::string sub_literal(std::string_view replacement, std::string_view subject, std::size_t count = 0) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::studio
