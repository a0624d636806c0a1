// Text forms of values: Python's repr() and str(), json.dumps(), and the
// UTF-8 helpers they rest on.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <system_error>
#include <vector>

#include "mavrek/base/value.h"
#include "mavrek/base/value_internal.h"

namespace mavrek {

namespace {
using A = ValueAccess;

const char kHex[] = "0123456789abcdef";

// Writes the low `digits` hex digits of v, most significant first, in lowercase; e.g. v = 0x7F,
// digits = 2 gives "7f".
void append_hex(std::string& out, std::uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}
}  // namespace

// ---- UTF-8 ----------------------------------------------------------------

namespace {
// Length of the well-formed UTF-8 sequence starting at s[i], or 0.
std::size_t utf8_seq(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t n;
  char32_t v;
  // lo and hi bound only the second byte: after E0 it must be A0..BF (no overlong three-byte
  // forms), after ED 80..9F (no surrogates), after F0 90..BF (no overlong four-byte forms), after
  // F4 80..8F (nothing above U+10FFFF). Lead bytes C0, C1, F5..FF and stray continuation bytes
  // reach the else branch and give 0.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    v = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    v = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    v = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as malformed.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    unsigned char t = b(i + k);
    if (k == 1 ? (t < lo || t > hi) : (t < 0x80 || t > 0xBF)) return 0;
    // Example: E2 82 AC starts with v = 2, then (2 << 6) | 2 = 0x82, then (0x82 << 6) | 0x2C =
    // 0x20AC.
    v = (v << 6) | (t & 0x3F);
  }
  cp = v;
  return n;
}
}  // namespace

std::u32string utf8_decode(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp;
    std::size_t n = utf8_seq(utf8, i, cp);
    // Only the first byte of a bad sequence is replaced, and decoding resumes at the next byte; a
    // text ending in E2 82 yields two U+FFFD, since 82 on its own is also malformed.
    if (n == 0) {
      out += U'\uFFFD';
      ++i;
    } else {
      out += cp;
      i += n;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp;
    std::size_t n = utf8_seq(utf8, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Example: 0xE9 is below 0x800, giving 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
void utf8_append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// ---- scalars --------------------------------------------------------------

std::string py_int_repr(std::int64_t i) { return std::to_string(i); }

std::string py_float_repr(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // Shortest round-trip digits with their exponent, e.g. "-1.5e-07".
  char buf[64];
  // Scientific form with no precision gives the shortest digits that round-trip, e.g. 1234.5 as
  // "1.2345e+03" and 0.0 as "0e+00".
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos)) {
    if (c != '.') digits += c;
  }
  int exp = std::atoi(std::string(sci.substr(epos + 1)).c_str());
  // Python's repr uses exponent form below 1e-4 and from 1e16 up, with at least two exponent
  // digits: 1e-05 gives digits "1", exp -5, so "1e-05".
  if (exp < -4 || exp >= 16) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int a = std::abs(exp);
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  if (exp >= 0) {
    std::size_t int_digits = static_cast<std::size_t>(exp) + 1;
    // Examples: 1234.5 has digits "12345", exp 3, so "1234" + "." + "5"; 1e15 has digits "1", exp
    // 15, so "1" padded with 15 zeros plus ".0". Zero takes this path as "0.0", or "-0.0" with the
    // sign kept above.
    if (digits.size() <= int_digits) {
      out += digits;
      out.append(int_digits - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, int_digits);
      out += '.';
      out.append(digits, int_digits);
    }
  } else {
    // Example: 0.00015 has digits "15", exp -4, so "0." + "000" + "15".
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  }
  return out;
}

std::string py_str_repr(std::string_view utf8) {
  std::u32string cps = utf8_decode(utf8);
  bool has_single = std::find(cps.begin(), cps.end(), U'\'') != cps.end();
  bool has_double = std::find(cps.begin(), cps.end(), U'"') != cps.end();
  // As Python does: single quotes unless the text has a ' and no ", so it's becomes "it's" with no
  // escape.
  char32_t quote = (has_single && !has_double) ? U'"' : U'\'';
  std::string out;
  out.reserve(utf8.size() + 2);
  out += static_cast<char>(quote);
  for (char32_t cp : cps) {
    if (cp == quote || cp == U'\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == U'\t') {
      out += "\\t";
    } else if (cp == U'\n') {
      out += "\\n";
    } else if (cp == U'\r') {
      out += "\\r";
    } else if (cp < 0x20 || cp == 0x7F) {
      out += "\\x";
      append_hex(out, cp, 2);
    } else if (cp < 0x7F) {
      out += static_cast<char>(cp);
    } else if (!is_printable(cp)) {
      if (cp < 0x100) {
        out += "\\x";
        append_hex(out, cp, 2);
      } else if (cp < 0x10000) {
        out += "\\u";
        append_hex(out, cp, 4);
      } else {
        out += "\\U";
        append_hex(out, cp, 8);
      }
    } else {
      utf8_append(out, cp);
    }
  }
  out += static_cast<char>(quote);
  return out;
}

namespace {
// A JSON string literal; with `ensure_ascii` every character outside
// printable ASCII is escaped, otherwise only quotes, backslashes and
// control characters are.
std::string json_string(std::string_view utf8, bool ensure_ascii) {
  // Most texts (names, keys) are printable ASCII without quotes or
  // backslashes: they are written as they are.
  const bool plain =
      std::all_of(utf8.begin(), utf8.end(), [](char c) { return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\'; });
  std::string out;
  // The check is bytewise: any byte of a multibyte sequence fails it, so non-ASCII text always
  // takes the decoding path below.
  if (plain) {
    out.reserve(utf8.size() + 2);
    out.append(1, '"').append(utf8).append(1, '"');
    return out;
  }
  out = "\"";
  for (char32_t cp : utf8_decode(utf8)) {
    switch (cp) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\b': out += "\\b"; break;
      case U'\f': out += "\\f"; break;
      default:
        if (cp >= 0x20 && (cp < 0x7F || !ensure_ascii)) {
          utf8_append(out, cp);
        } else if (cp < 0x10000) {
          out += "\\u";
          append_hex(out, cp, 4);
        } else {
          char32_t v = cp - 0x10000;
          out += "\\u";
          append_hex(out, 0xD800 | (v >> 10), 4);
          out += "\\u";
          append_hex(out, 0xDC00 | (v & 0x3FF), 4);
        }
    }
  }
  out += '"';
  return out;
}
}  // namespace

// Always ensure_ascii, as json.dumps writes by default.
std::string json_quote(std::string_view utf8) { return json_string(utf8, true); }

// ---- containers -----------------------------------------------------------

namespace {

class ReprWriter {
 public:
  // active_ holds the containers on the current path; a container met again inside itself is
  // written as [...], {...} or (...) instead of recursing without end.
  void write(const Value& v, std::string& out) {
    switch (v.kind()) {
      case Kind::None: out += "None"; return;
      // A bool holds 0 or 1 in the same storage as an int.
      case Kind::Bool: out += A::raw_int(v) ? "True" : "False"; return;
      case Kind::Int: out += py_int_repr(A::raw_int(v)); return;
      case Kind::Float: out += py_float_repr(A::raw_float(v)); return;
      case Kind::Str: out += py_str_repr(A::text(v)); return;
      default: break;
    }
    const void* id = v.identity();
    if (std::find(active_.begin(), active_.end(), id) != active_.end()) {
      out += v.is_list() ? "[...]" : (v.is_map() ? "{...}" : "(...)");
      return;
    }
    active_.push_back(id);
    if (v.is_map()) {
      out += '{';
      bool first = true;
      for (const auto& [k, val] : v.entries()) {
        if (!first) out += ", ";
        first = false;
        write(k, out);
        out += ": ";
        write(val, out);
      }
      out += '}';
    } else if (v.is_set() && v.items().empty()) {
      out += "set()";
    } else {
      const char* open = v.is_list() ? "[" : (v.is_tuple() ? "(" : "{");
      const char* close = v.is_list() ? "]" : (v.is_tuple() ? ")" : "}");
      out += open;
      const auto& items = v.items();
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        write(items[i], out);
      }
      // A one-item tuple needs the trailing comma, (1,), to differ from a parenthesised value.
      if (v.is_tuple() && items.size() == 1) out += ',';
      out += close;
    }
    active_.pop_back();
  }

 private:
  std::vector<const void*> active_;
};

// Finite values use float repr as Python's json does (1e-05, 0.1); non-finite ones use the NaN and
// Infinity tokens that from_json_text accepts.
std::string json_float(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
  return py_float_repr(d);
}

class JsonWriter {
 public:
  explicit JsonWriter(const JsonDumpOptions& options) : options_(options) {
    if (options.indent) {
      // With an indent, line breaks follow each comma, so the item separator loses its space; a
      // negative indent acts like 0, giving new lines with no indentation.
      indent_unit_.assign(static_cast<std::size_t>(std::max(0, *options.indent)), ' ');
      item_separator_ = ",";
    }
  }

  void write(const Value& v, std::string& out) {
    switch (v.kind()) {
      case Kind::None: out += "null"; return;
      case Kind::Bool: out += A::raw_int(v) ? "true" : "false"; return;
      case Kind::Int: out += py_int_repr(A::raw_int(v)); return;
      case Kind::Float: out += json_float(A::raw_float(v)); return;
      case Kind::Str: out += json_string(A::text(v), options_.ensure_ascii); return;
      case Kind::Set:
        // Sets are handled before the identity check; with default_str, {1, 2} is written as the
        // JSON string "{1, 2}".
        if (!options_.default_str) throw TypeError("Object of type set is not JSON serializable");
        out += json_string(py_str(v), options_.ensure_ascii);
        return;
      default: break;
    }
    const void* id = v.identity();
    if (std::find(active_.begin(), active_.end(), id) != active_.end()) {
      throw ValueError("Circular reference detected");
    }
    // Empty containers return before any line break, so "[]" and "{}" stay whole under indent;
    // tuples are written as arrays.
    if (v.is_map() ? v.entries().empty() : v.items().empty()) {
      out += v.is_map() ? "{}" : "[]";
      return;
    }
    active_.push_back(id);
    out += v.is_map() ? '{' : '[';
    ++level_;
    bool first = true;
    // Each item puts the separator after the previous one, then a new line at the current depth;
    // with indent 2, {'a': 1, 'b': 2} becomes {, then   "a": 1, and   "b": 2 on lines of their
    // own, then }.
    auto next_item = [&] {
      if (!first) out += item_separator_;
      first = false;
      new_line(out);
    };
    if (v.is_map()) {
      for (const Value::Entry* entry : entries_in_order(v)) {
        next_item();
        out += key_text(entry->first);
        out += ": ";
        write(entry->second, out);
      }
    } else {
      for (const Value& item : v.items()) {
        next_item();
        write(item, out);
      }
    }
    // The closing bracket goes on its own line at the parent's depth.
    --level_;
    new_line(out);
    out += v.is_map() ? '}' : ']';
    active_.pop_back();
  }

 private:
  void new_line(std::string& out) const {
    if (!options_.indent) return;
    out += '\n';
    for (int i = 0; i < level_; ++i) out += indent_unit_;
  }

  // Python sorts the entries before it converts any key, so keys that cannot
  // be compared fail here even where they could be written.
  std::vector<const Value::Entry*> entries_in_order(const Value& map) const {
    std::vector<const Value::Entry*> entries;
    for (const auto& entry : map.entries()) entries.push_back(&entry);
    if (options_.sort_keys) {
      // py_lt raises TypeError for keys of mixed kinds such as str and int, so sort_keys fails on
      // such a map before any entry is written.
      std::stable_sort(entries.begin(), entries.end(),
                       [](const Value::Entry* a, const Value::Entry* b) { return py_lt(a->first, b->first); });
    }
    return entries;
  }

  std::string key_text(const Value& k) const {
    switch (k.kind()) {
      case Kind::Str: return json_string(A::text(k), options_.ensure_ascii);
      // Non-text keys become texts as Python's json does: True as "true", 1 as "1", 1.5 as "1.5",
      // None as "null"; tuple keys raise TypeError, and default_str has no effect here.
      case Kind::Bool: return A::raw_int(k) ? "\"true\"" : "\"false\"";
      case Kind::Int: return "\"" + py_int_repr(A::raw_int(k)) + "\"";
      case Kind::Float: return "\"" + json_float(A::raw_float(k)) + "\"";
      case Kind::None: return "\"null\"";
      default: throw TypeError(std::string("keys must be str, int, float, bool or None, not ") + k.type_name());
    }
  }

  // Held by reference: each writer must not outlive the options it was given, which holds here as
  // each writer is a temporary inside json_dumps.
  const JsonDumpOptions& options_;
  std::string indent_unit_;
  std::string item_separator_ = ", ";
  int level_ = 0;
  std::vector<const void*> active_;
};

}  // namespace

std::string py_repr(const Value& v) {
  std::string out;
  ReprWriter().write(v, out);
  return out;
}

// Only a top-level text is unquoted; texts inside containers still appear in repr form.
std::string py_str(const Value& v) { return v.is_str() ? A::text(v) : py_repr(v); }

std::string json_dumps(const Value& v) { return json_dumps(v, JsonDumpOptions{}); }

std::string json_dumps(const Value& v, const JsonDumpOptions& options) {
  std::string out;
  JsonWriter(options).write(v, out);
  return out;
}

std::string Value::repr() const { return py_repr(*this); }
std::string Value::str() const { return py_str(*this); }
std::string Value::json() const { return json_dumps(*this); }

std::ostream& operator<<(std::ostream& os, const Value& v) { return os << py_repr(v); }

// ---- float() --------------------------------------------------------------

Value py_float(const Value& v) {
  switch (v.kind()) {
    case Kind::Bool:
    // Ints beyond 2^53 are rounded to the nearest double.
    case Kind::Int: return Value(static_cast<double>(A::raw_int(v)));
    case Kind::Float: return v;
    case Kind::Str: break;
    default:
      throw TypeError(std::string("float() argument must be a string or a real number, not '") + v.type_name() + "'");
  }
  const std::string& s = A::text(v);
  auto bad = [&]() { return ValueError("could not convert string to float: " + py_str_repr(s)); };
  // An empty or all-blank text raises ValueError.
  std::size_t b = s.find_first_not_of(" \t\n\r\f\v");
  if (b == std::string::npos) throw bad();
  std::size_t e = s.find_last_not_of(" \t\n\r\f\v");
  std::string t = s.substr(b, e - b + 1);
  bool neg = false;
  std::string body = t;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.erase(0, 1);
  }
  std::string lower;
  for (char c : body) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  // Matched without regard to case and after the sign, so "-Infinity" and "+INF" both work.
  if (lower == "inf" || lower == "infinity") return Value(neg ? -HUGE_VAL : HUGE_VAL);
  if (lower == "nan") return Value(neg ? -std::nan("") : std::nan(""));
  // Digits with single underscores between them, an optional fraction and
  // exponent; nothing else (no hex, no "nan(...)").
  std::string clean;
  bool digit_before = false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == '_') {
      // An underscore needs a digit on both sides: "1_000" passes, "_1", "1_", "1__0" and "1_.5"
      // raise ValueError.
      bool next_digit = i + 1 < body.size() && body[i + 1] >= '0' && body[i + 1] <= '9';
      if (!digit_before || !next_digit) throw bad();
      continue;
    }
    bool ok = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
    if (!ok) throw bad();
    digit_before = c >= '0' && c <= '9';
    clean += c;
  }
  // The sign was stripped once, so a second one as in "--1" or "+-1" is left at the front and
  // rejected.
  if (clean.empty() || clean[0] == '+' || clean[0] == '-') throw bad();
  double d = 0;
  auto res = std::from_chars(clean.data(), clean.data() + clean.size(), d, std::chars_format::general);
  // Trailing text that from_chars did not take, as in "1e" or "1.2.3", raises ValueError.
  if (res.ptr != clean.data() + clean.size()) throw bad();
  if (res.ec == std::errc::result_out_of_range) {
    // On result_out_of_range from_chars leaves d unchanged, so strtod supplies Python's results:
    // "1e400" gives inf and "1e-400" gives 0.0.
    d = std::strtod(clean.c_str(), nullptr);  // gives inf or 0 with the right sign
  } else if (res.ec != std::errc()) {
    throw bad();
  }
  // The sign is applied last, so "-0" gives -0.0.
  return Value(neg ? -d : d);
}

}  // namespace mavrek
