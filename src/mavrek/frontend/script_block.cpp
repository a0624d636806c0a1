/*
 * Finds where a script block ends by scanning its body into name, number, string and punctuation
 * tokens, checking UTF-8 and counting lines and characters on the way. It then judges a `main`
 * block's tokens in one forward pass. BlockScanner starts on the opening brace and tracks brace
 * depth, so only the matching '}' ends the block. It leaves comments and the outer braces out of
 * the token list. MainBlockCheck visits the tokens in order, and step() and punct() share its
 * state: bracket depth, the extent of a `var` declaration, the names declared local, a stack of
 * for-loop body ends and counts of generate and solve calls.
 */
#include "mavrek/frontend/script_block.h"

#include <algorithm>
#include <array>
#include <set>

#include "mavrek/frontend/scanner.h"
#include "mavrek/frontend/syntax_error.h"

namespace mavrek::frontend_detail {

namespace {

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// Operators of two or three characters, longest first.
constexpr std::array<std::string_view, 17> kOperators = {"===", "!==", "==", "!=", "<=", ">=", "&&", "||", "++",
                                                         "--",  "+=",  "-=", "*=", "/=", "%=", "=>", "::"};

class BlockScanner {
 public:
  BlockScanner(std::string_view text, std::size_t open, std::int64_t line, std::string_view keyword)
      : text_(text), pos_(open), line_(line), open_line_(line), keyword_(keyword) {}

  ScriptBlock scan() {
    ScriptBlock block;
    // depth counts the braces left open outside strings and comments. The '{' at pos_ takes it to
    // 1, and the block ends when it returns to 0.
    int depth = 0;
    while (true) {
      // Reaching the end of the text before depth returns to 0 means the block never closes, and
      // the error names the line of the opening brace.
      if (pos_ >= text_.size()) {
        throw OPLLexerError("The '" + std::string(keyword_) + "' block opened on line " + std::to_string(open_line_) +
                                " has no closing '}'.",
                            open_line_);
      }
      const char c = text_[pos_];
      if (c == '\n' || c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        step();
      } else if (c == '/' && peek(1) == '/') {
        while (pos_ < text_.size() && text_[pos_] != '\n') step_lenient(block.repaired);
      } else if (c == '/' && peek(1) == '*') {
        comment(block.repaired);
      } else if (c == '"' || c == '\'') {
        string(block.tokens);
      } else if (c == '{' || c == '}') {
        // The block's own braces are not among its tokens.
        const bool own = c == '{' ? depth++ == 0 : --depth == 0;
        // For '{' the post-increment makes only the first brace the block's own; for '}' the
        // pre-decrement makes only the brace that brings depth back to 0 its own. In `{ if (a) {
        // b; } }` the inner pair becomes Punct tokens and the outer pair does not.
        if (!own) block.tokens.push_back({ScriptTokenKind::Punct, text_.substr(pos_, 1), line_});
        step();
        // step() has already moved past the '}', so end is one byte beyond it.
        if (depth == 0) {
          block.end = pos_;
          block.end_line = line_;
          block.chars = chars_;
          return block;
        }
      } else if (is_name_start(c) || (c >= '0' && c <= '9')) {
        const std::size_t start = pos_;
        // A token that starts with a digit also takes '.', so `3.14` is one Number. A name does
        // not take '.', so `a.b` becomes Name, Punct, Name. Letters continue a number, so `1e5`
        // stays one token, while `1e-5` splits at the '-'.
        while (pos_ < text_.size() && (is_name_char(text_[pos_]) || (text_[pos_] == '.' && !is_name_start(c)))) {
          step();
        }
        block.tokens.push_back({is_name_start(c) ? ScriptTokenKind::Name : ScriptTokenKind::Number,
                                text_.substr(start, pos_ - start), line_});
      } else {
        const std::size_t start = pos_;
        std::size_t len = 0;
        // Each longer operator comes before its prefixes, so `===` is never read as `==` followed
        // by `=`.
        for (std::string_view op : kOperators) {
          if (text_.substr(pos_, op.size()) == op) {
            len = op.size();
            break;
          }
        }
        if (len != 0) {
          // Every listed operator is ASCII, so its byte length equals its character count.
          chars_ += static_cast<std::int64_t>(len);
        } else {
          // Any other character becomes a one-code-point Punct token, and a byte that starts no
          // valid sequence is an error, because this is outside comments.
          len = utf8_sequence_length(text_, pos_);
          if (len == 0) invalid_utf8_error(text_, pos_, line_);
          ++chars_;
        }
        pos_ += len;
        block.tokens.push_back({ScriptTokenKind::Punct, text_.substr(start, len), line_});
      }
    }
  }

 private:
  // Returns '\0' past the end, so lookahead never reads beyond the text.
  char peek(std::size_t k) const { return pos_ + k < text_.size() ? text_[pos_ + k] : '\0'; }

  // One character that must be UTF-8.
  void step() {
    const std::size_t len = utf8_sequence_length(text_, pos_);
    if (len == 0) invalid_utf8_error(text_, pos_, line_);
    if (text_[pos_] == '\n') ++line_;
    pos_ += len;
    ++chars_;
  }

  // One character inside a comment: a byte that is not UTF-8 is one.
  void step_lenient(bool& repaired) {
    const std::size_t len = utf8_sequence_length(text_, pos_);
    // A bad byte sets repaired and advances exactly one byte, counted as one character, so the
    // comment scan carries on.
    repaired |= len == 0;
    if (text_[pos_] == '\n') ++line_;
    pos_ += len == 0 ? 1 : len;
    ++chars_;
  }

  void comment(bool& repaired) {
    const std::int64_t start_line = line_;
    step();
    step();
    while (!(text_[pos_] == '*' && peek(1) == '/')) {
      if (pos_ + 1 >= text_.size()) {
        throw OPLLexerError(
            "Unterminated comment in the '" + std::string(keyword_) + "' block: '/*' without a closing '*/'.",
            start_line);
      }
      step_lenient(repaired);
    }
    step();
    step();
  }

  void string(std::vector<ScriptToken>& tokens) {
    const std::size_t start = pos_;
    const char quote = text_[pos_];
    step();
    while (pos_ < text_.size() && text_[pos_] != quote && text_[pos_] != '\n') {
      // A backslash also consumes the next character, so an escaped quote does not end the string.
      // A backslash before a newline is no escape, and the newline then ends the loop.
      if (text_[pos_] == '\\' && pos_ + 1 < text_.size() && text_[pos_ + 1] != '\n') step();
      step();
    }
    // Strings cannot span lines: stopping at a newline or at the end without the closing quote is
    // an error on the line reached.
    if (pos_ >= text_.size() || text_[pos_] != quote) {
      throw OPLLexerError("Unterminated string in the '" + std::string(keyword_) + "' block. Hint: close it with " +
                              std::string(1, quote) + " on the same line.",
                          line_);
    }
    step();
    // The token text keeps both quotes.
    tokens.push_back({ScriptTokenKind::String, text_.substr(start, pos_ - start), line_});
  }

  std::string_view text_;
  std::size_t pos_;
  std::int64_t line_;
  std::int64_t open_line_;
  std::string_view keyword_;
  std::int64_t chars_ = 0;
};

// ---- main blocks ----------------------------------------------------------

bool is(const ScriptToken& t, std::string_view text) { return t.text == text; }

std::string at_line(const ScriptToken& t) { return " (line " + std::to_string(t.line) + ")"; }

// Words followed by '(' that are not calls.
bool is_statement_word(std::string_view w) {
  return w == "if" || w == "for" || w == "switch" || w == "return" || w == "typeof" || w == "catch" || w == "else";
}

// Calls that only read values or write output.
bool is_reading_call(std::string_view receiver, std::string_view method) {
  static const std::set<std::string_view> kReading = {
      "write", "writeln",  "close",      "postProcess", "printSolution", "end",  "toFixed", "toString",
      "isNaN", "parseInt", "parseFloat", "Number",      "String",        "abs",  "round",   "ceil",
      "floor", "min",      "max",        "sqrt",        "pow",           "log",  "exp",     "trunc",
      "maxl",  "minl",     "item",       "first",       "last",          "next", "prev",    "ord",
      "size",  "contains", "find",       "toUpperCase", "toLowerCase"};
  // Any method longer than "get" that starts with it counts as a read, as does every method on
  // Math or Opl. A bare "get" falls through to the set.
  if (method.size() > 3 && method.substr(0, 3) == "get") return true;  // getObjValue, getCplexStatus, ...
  if (receiver == "Math" || receiver == "Opl") return true;
  return kReading.contains(method);
}

class MainBlockCheck {
 public:
  explicit MainBlockCheck(const std::vector<ScriptToken>& t) : t_(t) {}

  std::optional<std::string> refusal() {
    // Before each token, loop ends that lie behind i_ are popped from the back, so a non-empty
    // loop_ends_ means token i_ lies inside a for body.
    for (i_ = 0; i_ < t_.size(); ++i_) {
      while (!loop_ends_.empty() && i_ > loop_ends_.back()) loop_ends_.pop_back();
      if (auto why = step()) return why;
    }
    // The counts are checked only after every token has passed, so any refusal found during the
    // pass is reported first.
    if (generates_ == 0) return "does not call generate()";
    if (solves_ == 0) return "does not call solve()";
    return std::nullopt;
  }

 private:
  const ScriptToken* at(std::size_t k) const { return k < t_.size() ? &t_[k] : nullptr; }
  bool at_text(std::size_t k, std::string_view text) const { return k < t_.size() && t_[k].text == text; }

  // Index of the token that closes the bracket opened at `k`.
  std::size_t matching(std::size_t k) const {
    // All three bracket kinds share one depth, and only Punct tokens count, so brackets inside
    // String tokens are ignored. t_.size() means no match was found.
    int depth = 0;
    for (std::size_t j = k; j < t_.size(); ++j) {
      if (t_[j].kind != ScriptTokenKind::Punct) continue;
      const std::string_view p = t_[j].text;
      if (p == "(" || p == "[" || p == "{") ++depth;
      if ((p == ")" || p == "]" || p == "}") && --depth == 0) return j;
    }
    return t_.size();
  }

  // Last token of the statement that starts at `k`: a braced block, or up
  // to the ';' that ends it.
  std::size_t statement_end(std::size_t k) const {
    if (at_text(k, "{")) return matching(k);
    // Outside a braced block, a ';' or '}' at depth 0 or below ends the statement; a '}' closing
    // the enclosing block drives depth to -1 and ends it too. For `for (x in S) y = f(x);` the
    // body starting at y ends at the ';'.
    int depth = 0;
    for (std::size_t j = k; j < t_.size(); ++j) {
      const std::string_view p = t_[j].kind == ScriptTokenKind::Punct ? t_[j].text : std::string_view();
      if (p == "(" || p == "[" || p == "{") ++depth;
      if (p == ")" || p == "]" || p == "}") --depth;
      if (depth <= 0 && (p == ";" || p == "}")) return j;
    }
    return t_.size();
  }

  // The text of the assignment target that ends at token `last`, and the
  // index of its first token.
  std::pair<std::string, std::size_t> target_before(std::size_t last) const {
    // Walks back over `[...]` subscripts and `.name` members. For `x.a[i] = 1` with last on ']',
    // the walk jumps to 'a', then over '.' to 'x' at index 0, giving text "x.a[i]" and first 0.
    std::size_t first = last;
    while (first > 0) {
      if (is(t_[first], "]")) {
        std::size_t j = first;
        for (int depth = 0; j > 0; --j) {
          if (is(t_[j], "]")) ++depth;
          if (is(t_[j], "[") && --depth == 0) break;
        }
        // If the matching '[' is at index 0 or missing, the walk stops with first still on the
        // ']'.
        if (j == 0) break;
        first = j - 1;
      } else if (t_[first].kind == ScriptTokenKind::Name && first >= 2 && is(t_[first - 1], ".")) {
        first -= 2;
      } else {
        break;
      }
    }
    std::string text;
    for (std::size_t j = first; j <= last; ++j) text += t_[j].text;
    return {text, first};
  }

  std::optional<std::string> assignment(std::size_t last, const ScriptToken& op) const {
    // last is t_.size() when the caller found no target token, for example an '=' that is the
    // first token.
    if (last >= t_.size()) return "assigns to an unnamed target" + at_line(op);
    auto [text, first] = target_before(last);
    // Only the root name decides: writing a member or element of a local var or loop variable
    // passes, and any other root is refused.
    if (t_[first].kind == ScriptTokenKind::Name && locals_.contains(t_[first].text)) return std::nullopt;
    return "assigns to '" + text + "'" + at_line(op);
  }

  std::optional<std::string> step() {
    const ScriptToken& t = t_[i_];
    if (t.kind == ScriptTokenKind::Punct) return punct(t);
    if (t.kind != ScriptTokenKind::Name) return std::nullopt;
    const std::string_view w = t.text;
    if (w == "new") {
      // An output file is only written to; any other object (a model, a
      // data source, a solver) would change what is solved.
      const ScriptToken* what = at(i_ + 1);
      if (what != nullptr && what->text == "IloOplOutputFile") {
        ++i_;  // the constructor is no call to check
        return std::nullopt;
      }
      return "creates a new object ('new " + std::string(what ? what->text : "") + "')" + at_line(t);
    }
    if (w == "while" || w == "do") return "has a '" + std::string(w) + "' loop" + at_line(t);
    if (w == "function") return "defines a function" + at_line(t);
    // An 'in' at the var's own bracket depth ends the declaration list, so in `for (var x in S)` x
    // becomes local but S does not.
    if (w == "in" && paren_depth_ == var_depth_) in_var_ = false;
    if (w == "var") {
      var_depth_ = paren_depth_;
      in_var_ = true;
      return std::nullopt;
    }
    if (w == "for") {
      // for (x in S) and for (var x ...): the loop variable is local.
      if (at_text(i_ + 1, "(") && at(i_ + 2) && at(i_ + 2)->kind == ScriptTokenKind::Name && at_text(i_ + 3, "in")) {
        locals_.insert(at(i_ + 2)->text);
      }
      // The body starts after the header's closing ')', or right after 'for' when no '(' follows.
      // Its last token is pushed so that every call up to it counts as inside the loop.
      const std::size_t header_end = at_text(i_ + 1, "(") ? matching(i_ + 1) : i_;
      loop_ends_.push_back(statement_end(header_end + 1));
      return std::nullopt;
    }
    const ScriptToken* before = i_ > 0 ? &t_[i_ - 1] : nullptr;
    // In `var a = 1, b = f(x, y)`, a and b become local but y does not, because its comma sits one
    // bracket deeper than the var.
    if (in_var_ && before && (is(*before, "var") || (is(*before, ",") && paren_depth_ == var_depth_))) {
      locals_.insert(w);
    }
    // A name not followed by '(' is only read and passes.
    if (!at_text(i_ + 1, "(") || is_statement_word(w)) return std::nullopt;
    const bool method = before && is(*before, ".");
    // The receiver is only the name right before the '.', so `a.b.c()` is checked as method c on
    // receiver b.
    const std::string_view receiver = method && i_ >= 2 ? t_[i_ - 2].text : std::string_view();
    const std::string callee = method ? std::string(receiver) + "." + std::string(w) : std::string(w);
    if (w == "generate" || w == "solve") {
      // solve must be called on cplex or cp, while generate passes on any receiver.
      if (w == "solve" && receiver != "cplex" && receiver != "cp") {
        return "calls " + callee + "(), not cplex.solve()" + at_line(t);
      }
      int& count = w == "generate" ? generates_ : solves_;
      // The loop test comes before the count is raised, so a call inside a loop is reported as
      // looped, not as a second call.
      if (!loop_ends_.empty()) return "calls " + callee + "() inside a loop" + at_line(t);
      if (++count > 1) return "calls " + callee + "() a second time" + at_line(t);
      return std::nullopt;
    }
    if (is_reading_call(receiver, w)) return std::nullopt;
    return "calls " + callee + "()" + at_line(t);
  }

  std::optional<std::string> punct(const ScriptToken& t) {
    const std::string_view p = t.text;
    // Only '(' and '[' move paren_depth_, not braces.
    if (p == "(" || p == "[") ++paren_depth_;
    if (p == ")" || p == "]") --paren_depth_;
    // A ';' ends a var statement, and a ')' falling below the var's depth ends one declared in a
    // header such as `for (var x in S)`.
    if (p == ";" || (p == ")" && paren_depth_ < var_depth_)) {
      in_var_ = false;
    }
    if (p == "=" || p == "+=" || p == "-=" || p == "*=" || p == "/=" || p == "%=") {
      // The target ends at the token before the operator, and an operator at index 0 has none.
      return i_ == 0 ? assignment(t_.size(), t) : assignment(i_ - 1, t);
    }
    if (p == "++" || p == "--") {
      // After a name or ']', the operator is postfix and the target ends before it; otherwise it
      // is prefix and the target follows it.
      const bool postfix = i_ > 0 && (t_[i_ - 1].kind == ScriptTokenKind::Name || is(t_[i_ - 1], "]"));
      if (postfix) return assignment(i_ - 1, t);
      // A prefix target grows over `.name` pairs: for `++a.b`, last moves from a to b, and
      // target_before then walks back to a, giving "a.b".
      std::size_t last = i_ + 1;
      while (last + 2 < t_.size() && is(t_[last + 1], ".") && t_[last + 2].kind == ScriptTokenKind::Name) last += 2;
      return assignment(last < t_.size() && t_[last].kind == ScriptTokenKind::Name ? last : t_.size(), t);
    }
    return std::nullopt;
  }

  const std::vector<ScriptToken>& t_;
  std::size_t i_ = 0;
  // Views into the token texts of names declared by var or as a for-in variable, kept for the rest
  // of the block whatever the scope.
  std::set<std::string_view> locals_;
  // Index of the last token of each enclosing for body, innermost at the back.
  std::vector<std::size_t> loop_ends_;
  int generates_ = 0;
  int solves_ = 0;
  // paren_depth_ counts open '(' and '['; var_depth_ is its value when the current var began, and
  // in_var_ stays true until that declaration ends.
  int paren_depth_ = 0;
  int var_depth_ = 0;
  bool in_var_ = false;
};

}  // namespace

// Each call builds its own scanner at the '{', so nothing carries over between blocks.
ScriptBlock scan_script_block(std::string_view text, std::size_t open, std::int64_t line, std::string_view keyword) {
  return BlockScanner(text, open, line, keyword).scan();
}

// A fresh checker per call, since its counts, locals and depths describe one block only.
std::optional<std::string> main_block_refusal(const std::vector<ScriptToken>& tokens) {
  return MainBlockCheck(tokens).refusal();
}

}  // namespace mavrek::frontend_detail
