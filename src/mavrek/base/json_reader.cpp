// JSON reader with Python json.loads semantics: key order kept, int and
// float told apart, NaN/Infinity accepted, Python's error texts.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "mavrek/base/value.h"

namespace mavrek {

namespace {

// Nesting deeper than this is refused rather than risking the stack.
constexpr int kMaxDepth = 2000;

// A recursive-descent reader. pos_ is the single cursor, a byte offset: each reading method starts
// with pos_ on its first byte and leaves it just past what it read. s_ only views the caller's
// text, which must outlive the reader.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : s_(text) {}

  // UTF-8 is checked over the whole text first, so string() can copy runs of bytes without
  // checking characters. After the value only whitespace may follow: "1 2" fails with "Extra data"
  // at the 2.
  Value document() {
    if (!is_valid_utf8(s_)) {
      throw JSONDecodeError("Invalid UTF-8 in JSON text");
    }
    skip_ws();
    Value v = value(0);
    skip_ws();
    if (pos_ != s_.size()) fail("Extra data", pos_);
    return v;
  }

 private:
  [[noreturn]] void fail(const std::string& msg, std::size_t at) const {
    // Python reports positions in characters, lines and columns from 1.
    std::size_t line = 1, col = 1, chr = 0;
    for (std::size_t i = 0; i < at && i < s_.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(s_[i]);
      if ((c & 0xC0) == 0x80) continue;
      ++chr;
      if (c == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
    }
    throw JSONDecodeError(msg + ": line " + std::to_string(line) + " column " + std::to_string(col) + " (char " +
                          std::to_string(chr) + ")");
  }

  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

  // Matches only a prefix at pos_ and leaves pos_ alone on a mismatch; substr stops at the end of
  // the text, so a short tail is never overread. What follows the word is not checked: "nullx"
  // takes "null", then fails as extra data.
  bool take(std::string_view word) {
    if (s_.substr(pos_, word.size()) == word) {
      pos_ += word.size();
      return true;
    }
    return false;
  }

  // depth counts the enclosing arrays and objects. A literal that does not match breaks out of the
  // switch to "Expecting value" at its first byte, because take() moved nothing.
  Value value(int depth) {
    if (depth > kMaxDepth) fail("Nesting too deep", pos_);
    if (pos_ >= s_.size()) fail("Expecting value", pos_);
    char c = s_[pos_];
    switch (c) {
      case '{': return object(depth);
      case '[': return array(depth);
      case '"': return Value(string());
      case 'n':
        if (take("null")) return Value();
        break;
      case 't':
        if (take("true")) return Value(true);
        break;
      case 'f':
        if (take("false")) return Value(false);
        break;
      case 'N':
        if (take("NaN")) return Value(std::nan(""));
        break;
      case 'I':
        if (take("Infinity")) return Value(HUGE_VAL);
        break;
      // Tries "-Infinity" first; on no match it falls through to read a negative number.
      case '-':
        if (take("-Infinity")) return Value(-HUGE_VAL);
        [[fallthrough]];
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          if (auto n = number()) return *n;
        }
    }
    fail("Expecting value", pos_);
  }

  // A leading 0 takes no more digits, so "012" reads 0 and leaves "12" as extra data. A "." or
  // exponent counts only with a digit after it: "1." reads 1 and leaves "." behind. nullopt, with
  // pos_ unmoved, only when no digit follows the optional "-".
  std::optional<Value> number() {
    std::size_t start = pos_, i = pos_;
    auto digit = [&](std::size_t k) { return k < s_.size() && s_[k] >= '0' && s_[k] <= '9'; };
    if (s_[i] == '-') ++i;
    if (!digit(i)) return std::nullopt;
    if (s_[i] == '0') {
      ++i;
    } else {
      while (digit(i)) ++i;
    }
    bool is_float = false;
    if (i < s_.size() && s_[i] == '.' && digit(i + 1)) {
      is_float = true;
      ++i;
      while (digit(i)) ++i;
    }
    if (i < s_.size() && (s_[i] == 'e' || s_[i] == 'E')) {
      std::size_t j = i + 1;
      if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
      if (digit(j)) {
        is_float = true;
        i = j;
        while (digit(i)) ++i;
      }
    }
    std::string_view text = s_.substr(start, i - start);
    pos_ = i;
    // Out of double's range, from_chars leaves d unchanged; strtod then gives plus or minus
    // HUGE_VAL or a value rounded towards zero, so "1e400" reads as infinity.
    if (is_float) {
      double d = 0;
      auto res = std::from_chars(text.data(), text.data() + text.size(), d);
      if (res.ec == std::errc::result_out_of_range) d = std::strtod(std::string(text).c_str(), nullptr);
      return Value(d);
    }
    // A number with no fraction and no exponent must fit std::int64_t: 9223372036854775807 reads,
    // 9223372036854775808 throws OverflowError.
    std::int64_t v = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), v);
    if (res.ec != std::errc()) {
      throw OverflowError("integer " + std::string(text) + " does not fit in 64 bits");
    }
    return Value(v);
  }

  std::uint32_t hex4(std::size_t at) {
    if (at + 4 > s_.size()) fail("Invalid \\uXXXX escape", at - 1);
    std::uint32_t v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      char c = s_[k];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        fail("Invalid \\uXXXX escape", at - 1);
      }
    }
    return v;
  }

  // pos_ starts on the opening quote, and start keeps that position for the "Unterminated string"
  // message. Bytes below 0x20 must be escaped.
  std::string string() {
    std::size_t start = pos_++;
    std::string out;
    while (true) {
      if (pos_ >= s_.size()) fail("Unterminated string starting at", start);
      char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (static_cast<unsigned char>(c) < 0x20) fail("Invalid control character at", pos_);
      if (c != '\\') {
        // A run of plain characters in one step.
        std::size_t end = pos_ + 1;
        while (end < s_.size() && s_[end] != '"' && s_[end] != '\\' && static_cast<unsigned char>(s_[end]) >= 0x20) {
          ++end;
        }
        out.append(s_.data() + pos_, end - pos_);
        pos_ = end;
        continue;
      }
      if (pos_ + 1 >= s_.size()) fail("Unterminated string starting at", start);
      char e = s_[pos_ + 1];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint32_t cp = hex4(pos_ + 2);
          pos_ += 6;
          if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(pos_, 2) == "\\u") {
            std::uint32_t lo = hex4(pos_ + 2);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
              pos_ += 6;
            }
          }
          // A lone surrogate has no UTF-8 form: it reads as U+FFFD.
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
          utf8_append(out, cp);
          continue;
        }
        default: fail("Invalid \\escape", pos_);
      }
      // Steps over the backslash and its escape letter.
      pos_ += 2;
    }
  }

  // "[]" returns before any value is read. A trailing comma, "[1,]", fails with "Expecting value"
  // from the next value() call.
  Value array(int depth) {
    ++pos_;
    std::vector<Value> items;
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return Value::list();
    }
    while (true) {
      skip_ws();
      items.push_back(value(depth + 1));
      skip_ws();
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return Value::list(std::move(items));
      }
      if (pos_ >= s_.size() || s_[pos_] != ',') fail("Expecting ',' delimiter", pos_);
      ++pos_;
    }
  }

  // The entries are gathered first and become a map in one step (no
  // lookup per key while a large object is read; duplicates keep Python's
  // order: the first position, the last value).
  Value object(int depth) {
    ++pos_;
    std::vector<Value::Entry> entries;
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return Value::map();
    }
    while (true) {
      skip_ws();
      // Keys must be strings, so "{1:2}" and a trailing comma in "{"a":1,}" both fail here.
      if (pos_ >= s_.size() || s_[pos_] != '"') fail("Expecting property name enclosed in double quotes", pos_);
      Value key(string());
      skip_ws();
      if (pos_ >= s_.size() || s_[pos_] != ':') fail("Expecting ':' delimiter", pos_);
      ++pos_;
      skip_ws();
      entries.emplace_back(std::move(key), value(depth + 1));
      skip_ws();
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        return Value::map(std::move(entries));
      }
      if (pos_ >= s_.size() || s_[pos_] != ',') fail("Expecting ',' delimiter", pos_);
      ++pos_;
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

// A fresh reader for each call, so no position carries over; malformed text throws
// JSONDecodeError, and an integer too large for 64 bits throws OverflowError.
Value from_json_text(std::string_view text) { return JsonReader(text).document(); }

}  // namespace mavrek
