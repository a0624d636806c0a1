#include "milp_emitter/json_data.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "mavrek/base/value.h"

namespace milp_emitter {
namespace {

constexpr int kMaxDepth = 64;

// Reads the Python literal the data section wrote and writes its JSON text,
// already escaped for a single-quoted Python string. Every read returns
// false for what JSON cannot carry exactly; the caller then keeps the
// literal.
class LiteralReader {
 public:
  explicit LiteralReader(std::string_view text) : s_(text) {}

  // The whole text is one scalar (a number, a text or None): its JSON text.
  bool whole_scalar(std::string& out) { return scalar(out) && at_end(); }
  // The whole text is one list of values JSON carries exactly: its items
  // as JSON list texts of at most `per_run` items each (one empty list for
  // an empty literal).
  bool whole_list_in_runs(std::size_t per_run, std::vector<std::string>& runs) {
    if (!eat('[')) return false;
    runs.assign(1, "[");
    std::size_t in_run = 0;
    bool first = true;
    while (!eat(']')) {
      if (!first && !eat(',')) return false;
      if (!first && eat(']')) break;
      first = false;
      if (in_run == per_run) {
        runs.back() += ']';
        runs.emplace_back("[");
        in_run = 0;
      }
      if (in_run++) runs.back() += ", ";
      if (!value(runs.back(), 1)) return false;
    }
    runs.back() += ']';
    return at_end();
  }

  // The expression that gives the literal's value from JSON text, or false.
  bool expression(std::string& out) {
    if (peek() == '[') {
      std::string json;
      if (!value(json, 0) || !at_end()) return false;
      out = "__import__('json').loads('" + json + "')";
      return true;
    }
    if (!eat('{')) return false;
    // Keys and values as separate JSON lists; tuple keys as one list per
    // position (columns), which json.loads reads faster than a list per key
    // and zip turns back into the tuples.
    std::vector<std::string> key_columns;
    std::string values = "[";
    bool tuple_keys = false;
    bool first = true;
    while (!eat('}')) {
      if (!first && !eat(',')) return false;
      if (!first && eat('}')) break;  // a trailing comma
      if (!first) values += ", ";
      bool is_tuple = peek() == '(';
      if (first) {
        tuple_keys = is_tuple;
        if (!is_tuple) key_columns.emplace_back();
        values.reserve(s_.size() / 2);
      }
      if (is_tuple != tuple_keys) return false;
      if (is_tuple ? !tuple_key(key_columns, first) : !scalar(comma(key_columns[0], first))) return false;
      if (!eat(':') || !value(values, 1)) return false;
      first = false;
    }
    if (!at_end() || first) return false;
    values += "]";
    std::string keys = "[";
    for (std::size_t k = 0; k < key_columns.size(); ++k) {
      if (tuple_keys) keys += k ? ", [" : "[";
      keys += key_columns[k];
      if (tuple_keys) keys += "]";
    }
    keys += "]";
    const std::string json = "[" + keys + ", " + values + "]";
    out = tuple_keys ? "(lambda _kv: dict(zip(zip(*_kv[0]), _kv[1])))(__import__('json').loads('" + json + "'))"
                     : "dict(zip(*__import__('json').loads('" + json + "')))";
    return true;
  }

 private:
  void skip_space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  char peek() {
    skip_space();
    return i_ < s_.size() ? s_[i_] : '\0';
  }
  bool eat(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  bool at_end() { return peek() == '\0' && i_ == s_.size(); }

  // JSON text goes into a single-quoted Python string.
  static void put(std::string& out, char c) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  static void put(std::string& out, std::string_view text) {
    for (char c : text) put(out, c);
  }

  bool value(std::string& out, int depth) {
    if (depth > kMaxDepth) return false;
    char c = peek();
    if (c == '[') {
      ++i_;
      out += '[';
      bool first = true;
      while (!eat(']')) {
        if (!first && !eat(',')) return false;
        if (!first && eat(']')) break;
        if (!first) out += ", ";
        if (!value(out, depth + 1)) return false;
        first = false;
      }
      out += ']';
      return true;
    }
    if (c == '{') {  // a map inside a value: JSON keeps only text keys
      ++i_;
      out += '{';
      bool first = true;
      while (!eat('}')) {
        if (!first && !eat(',')) return false;
        if (!first && eat('}')) break;
        if (!first) out += ", ";
        if ((peek() != '\'' && peek() != '"') || !string(out) || !eat(':')) return false;
        out += ": ";
        if (!value(out, depth + 1)) return false;
        first = false;
      }
      out += '}';
      return true;
    }
    return scalar(out);
  }

  static std::string& comma(std::string& column, bool first) {
    if (!first) column += ", ";
    return column;
  }

  // A key tuple of scalars, ('a', 1) or ('a',), its k-th element added to
  // the k-th column; every key has the first key's length.
  bool tuple_key(std::vector<std::string>& columns, bool first) {
    if (!eat('(')) return false;
    std::size_t count = 0;
    bool trailing_comma = false;
    while (!eat(')')) {
      if (count > 0) {
        if (!eat(',')) return false;
        if (eat(')')) {
          trailing_comma = true;
          break;
        }
      }
      if (first) columns.emplace_back().reserve(s_.size() / 4);
      if (count >= columns.size() || peek() == '(' || peek() == '[' || peek() == '{' ||
          !scalar(comma(columns[count], first)))
        return false;
      ++count;
    }
    if (count == 1 && !trailing_comma) return false;  // (x) is not a tuple
    return count == columns.size() && count > 0;
  }

  // A number, a text or None.
  bool scalar(std::string& out) {
    char c = peek();
    if (c == '\'' || c == '"') return string(out);
    if (c == '-' || (c >= '0' && c <= '9')) return number(out);
    for (std::string_view none : {"None", "null"}) {
      if (s_.substr(i_, none.size()) == none && !word_char_at(i_ + none.size())) {
        i_ += none.size();
        out += "null";
        return true;
      }
    }
    return false;  // booleans, inf, nan, calls, names
  }

  bool word_char_at(std::size_t at) const {
    if (at >= s_.size()) return false;
    char c = s_[at];
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           static_cast<unsigned char>(c) >= 0x80;
  }

  // JSON's number grammar, which Python's int and float texts follow.
  bool number(std::string& out) {
    std::size_t start = i_;
    auto digits = [&] {
      std::size_t from = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      return i_ - from;
    };
    if (s_[i_] == '-') ++i_;
    std::size_t int_start = i_;
    std::size_t n = digits();
    if (n == 0 || (n > 1 && s_[int_start] == '0')) return false;
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (digits() == 0) return false;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (digits() == 0) return false;
    }
    if (word_char_at(i_) || (i_ < s_.size() && s_[i_] == '.')) return false;
    out.append(s_.substr(start, i_ - start));
    return true;
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // One code point given by an escape, as JSON writes it.
  static void put_code_point(std::string& out, std::uint32_t cp) {
    static const char* hex = "0123456789abcdef";
    auto escape16 = [&](std::uint32_t unit) {
      put(out, '\\');
      out += 'u';
      for (int shift = 12; shift >= 0; shift -= 4) out += hex[(unit >> shift) & 0xF];
    };
    if (cp < 0x20 || (cp >= 0xD800 && cp <= 0xDFFF)) {
      escape16(cp);
    } else if (cp == '"' || cp == '\\') {
      put(out, '\\');
      put(out, static_cast<char>(cp));
    } else if (cp < 0x80) {
      put(out, static_cast<char>(cp));
    } else {
      mavrek::utf8_append(out, static_cast<char32_t>(cp));
    }
  }

  // A Python text literal ('...' or "...") as a JSON string.
  bool string(std::string& out) {
    char quote = s_[i_++];
    std::size_t out_start = out.size();
    out += '"';
    std::string content;  // the text itself, to look for true and false
    while (true) {
      if (i_ >= s_.size()) return false;
      char c = s_[i_++];
      if (c == quote) break;
      if (c == '\n' || c == '\r') return false;
      if (c != '\\') {
        content += c;
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || c == '"') {
          put_code_point(out, byte);
        } else {
          put(out, c);
        }
        continue;
      }
      if (i_ >= s_.size()) return false;
      char e = s_[i_++];
      std::uint32_t cp = 0;
      int hex_digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
      if (hex_digits > 0) {
        if (i_ + static_cast<std::size_t>(hex_digits) > s_.size()) return false;
        for (int k = 0; k < hex_digits; ++k) {
          int h = hex_value(s_[i_++]);
          if (h < 0) return false;
          cp = cp * 16 + static_cast<std::uint32_t>(h);
        }
        if (cp > 0x10FFFF) return false;
      } else {
        switch (e) {
          case '\\': cp = '\\'; break;
          case '\'': cp = '\''; break;
          case '"': cp = '"'; break;
          case 'n': cp = '\n'; break;
          case 'r': cp = '\r'; break;
          case 't': cp = '\t'; break;
          case 'a': cp = 7; break;
          case 'b': cp = 8; break;
          case 'f': cp = 12; break;
          case 'v': cp = 11; break;
          default: return false;
        }
      }
      content += cp < 0x80 ? static_cast<char>(cp) : '?';
      put_code_point(out, cp);
    }
    if (content.find("true") != std::string::npos || content.find("false") != std::string::npos) {
      out.resize(out_start);
      return false;
    }
    out += '"';
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

std::string json_data_line(std::string line, std::size_t min_size) {
  std::size_t eq = line.find(" = ");
  if (eq == std::string::npos || line.size() - eq - 3 < min_size) return line;
  std::string expression;
  if (!LiteralReader(std::string_view(line).substr(eq + 3)).expression(expression)) return line;
  return line.substr(0, eq) + " = " + expression;
}

namespace {

// `head` + the map pairing the keys `keys` (a Python iterable expression
// giving them in order; `key_iterator` an iterator over them) with the
// values of the list literal `values`, read from JSON text: one line, or
// above `values_per_text` values the map `first_map` filled one statement
// per text (see json_product_line).
std::optional<std::string> keyed_values_lines(std::string_view head, const std::string& keys,
                                              const std::string& key_iterator, const std::string& first_map,
                                              std::string_view values, std::size_t values_per_text) {
  values_per_text = std::max<std::size_t>(values_per_text, 1);
  std::vector<std::string> runs;
  if (!LiteralReader(values).whole_list_in_runs(values_per_text, runs)) return std::nullopt;
  std::string lines(head);
  if (runs.size() == 1) {
    lines.append("dict(zip(").append(keys).append(", __import__('json').loads('").append(runs[0]).append("')))");
    return lines;
  }
  const std::string name = std::string(head.substr(0, head.find(" = ")));
  lines.append(first_map).append("\n_ostrel_keys = ").append(key_iterator);
  for (const std::string& run : runs) {
    lines.append("\n")
        .append(name)
        .append(".update(zip(__import__('itertools').islice(_ostrel_keys, ")
        .append(std::to_string(values_per_text))
        .append("), __import__('json').loads('")
        .append(run)
        .append("')))");
  }
  lines += "\ndel _ostrel_keys";
  return lines;
}

}  // namespace

std::optional<std::string> json_product_line(std::string_view head, const std::vector<std::vector<std::string>>& labels,
                                             std::string_view values, std::size_t values_per_text) {
  std::string label_json = "[";
  for (std::size_t d = 0; d < labels.size(); ++d) {
    label_json += d ? ", [" : "[";
    for (std::size_t j = 0; j < labels[d].size(); ++j) {
      if (j) label_json += ", ";
      if (!LiteralReader(labels[d][j]).whole_scalar(label_json)) return std::nullopt;
    }
    label_json += ']';
  }
  label_json += ']';
  // The values in texts of values_per_text each. More than one text are
  // read one statement at a time while the map fills, so the script never
  // holds a list of all values beside the map (and the solve's driver, which
  // runs a long statement on its own, frees each text once read).
  const std::string keys = "__import__('itertools').product(*__import__('json').loads('" + label_json + "'))";
  return keyed_values_lines(head, keys, keys, "{}", values, values_per_text);
}

std::optional<std::string> json_range_line(std::string_view head, std::int64_t first, std::int64_t last,
                                           std::string_view values, std::size_t values_per_text) {
  const std::string keys = "range(" + std::to_string(first) + ", " + std::to_string(last) + " + 1)";
  // The map starts with every key (None for its value), so all its growing
  // is done before any value is read; the texts then only replace values.
  // The interpreter's peak is about a sixth lower than when an empty map
  // grows while the values arrive.
  return keyed_values_lines(head, keys, "iter(" + keys + ")", "dict.fromkeys(" + keys + ")", values, values_per_text);
}

}  // namespace milp_emitter
