// The .dat parser: item = value; statements into an insertion-ordered map.

#include <limits>
#include <string>
#include <unordered_map>

#include "mavrek/frontend/cursor.h"
#include "mavrek/frontend/opl_frontend.h"

namespace mavrek {

namespace {

using frontend_detail::describe;
using frontend_detail::negated_number_value;
using frontend_detail::number_value;
using frontend_detail::parse_error;
using frontend_detail::string_value;

// Reads the statements of a data text into one map, over either cursor type; both provide peek(k),
// advance() and prev(). When lines_ is given, it also receives the line of each item.
template <class Cursor>
class DataParser {
 public:
  DataParser(Cursor& cur, Value* lines) : cur_(cur), lines_(lines) {}

  // Each statement is [param|set] NAME = value ;. Items enter the result in the order written.
  // defined_on remembers each name's first line so that a second definition is refused.
  Value parse() {
    Value result = Value::map();
    std::unordered_map<std::string, std::int64_t> defined_on;
    while (cur_.peek().kind != TokenKind::END_OF_INPUT) {
      if (cur_.peek().kind == TokenKind::SEMI) {  // empty statement
        cur_.advance();
        continue;
      }
      // "param" and "set" may prefix an item; they change nothing.
      if ((cur_.peek().kind == TokenKind::PARAM || cur_.peek().kind == TokenKind::SET) &&
          cur_.peek(1).kind == TokenKind::NAME) {
        // The prefix is dropped only before a name, so a lone 'param' still reaches the name check
        // below and is reported there.
        cur_.advance();
      }
      const Token& name_tok = cur_.peek();
      if (name_tok.kind != TokenKind::NAME) {
        parse_error("Expected the name of a data item, found " + describe(name_tok) +
                        ". Hint: data items are written 'name = value;'.",
                    name_tok.line);
      }
      // The name and line are copied before advancing, because with a StreamCursor the slot that
      // name_tok refers to is reused for a later token.
      const std::string name = name_tok.value;
      const std::int64_t line = name_tok.line;
      cur_.advance();
      if (cur_.peek().kind == TokenKind::LBRACKET) {
        parse_error("Data item '" + name +
                        "' is written with a subscript; give the whole array instead. Hint: "
                        "write '" +
                        name + " = [ ... ];'.",
                    line);
      }
      if (cur_.peek().kind != TokenKind::ASSIGN) {
        parse_error("Expected '=' after the data item name '" + name + "', found " + describe(cur_.peek()) + ".",
                    cur_.peek().line);
      }
      cur_.advance();
      // top=true is the only place where a range a..b is accepted.
      Value value = parse_value(0, /*top=*/true);
      if (cur_.peek().kind != TokenKind::SEMI) {
        parse_error("Expected ';' after the value of '" + name + "', found " + describe(cur_.peek()) +
                        ". Hint: end each data item with ';'.",
                    cur_.prev().line);
      }
      cur_.advance();
      // The duplicate check runs only after the whole statement is read. The error points at the
      // second definition's line and names the line of the first.
      const auto [it, inserted] = defined_on.emplace(name, line);
      if (!inserted) {
        parse_error("Data item '" + name + "' is defined twice (first on line " + std::to_string(it->second) + ").",
                    line);
      }
      // lines_ and result receive the same keys in the same order.
      if (lines_ != nullptr) lines_->set_item(Value(name), Value(line));
      result.set_item(Value(name), std::move(value));
    }
    return result;
  }

 private:
  // A number with an optional sign.
  Value parse_number() {
    // Callers reach this only at NUMBER, MINUS or PLUS. A sign must be followed by a NUMBER token.
    // A '-' goes through negated_number_value, so -9223372036854775808 is accepted.
    bool negative = false;
    const TokenKind first = cur_.peek().kind;
    if (first == TokenKind::MINUS || first == TokenKind::PLUS) {
      negative = first == TokenKind::MINUS;
      cur_.advance();
      if (cur_.peek().kind != TokenKind::NUMBER) {
        parse_error(std::string("Expected a number after '") + (negative ? "-" : "+") + "', found " +
                        describe(cur_.peek()) + ".",
                    cur_.peek().line);
      }
    }
    Value v = negative ? negated_number_value(cur_.peek()) : number_value(cur_.peek());
    cur_.advance();
    return v;
  }

  // A range bound: true and false are the numbers 1 and 0 there, as
  // everywhere a data file gives a number.
  static Value bound_number(const Value& v) {
    // Example: true..3 becomes the range from 1 to 3.
    return v.is_bool() ? Value(static_cast<std::int64_t>(v.as_bool() ? 1 : 0)) : v;
  }

  // The rest of a range 'a..b' after its first bound, at the '..'.
  Value parse_range_end(Value start, bool top) {
    // Ranges nested inside brackets or keys are refused. Example: [1..3] reaches here with top
    // false.
    if (!top) parse_error("A range 'a..b' can only be the whole value of a data item.", cur_.peek().line);
    cur_.advance();
    const TokenKind k = cur_.peek().kind;
    Value end;
    if (k == TokenKind::BOOLEAN_LITERAL) {
      end = bound_number(Value(cur_.peek().value == "true"));
      cur_.advance();
    } else if (k == TokenKind::NUMBER || k == TokenKind::MINUS || k == TokenKind::PLUS) {
      end = parse_number();
    } else {
      parse_error("Expected a number after '..', found " + describe(cur_.peek()) +
                      ". Hint: range bounds in a data file are numbers, e.g. 1..10.",
                  cur_.peek().line);
    }
    // Example: n = 1..10; yields a map whose type is ast::kRangeData, with start 1 and end 10.
    return Value::map({{"type", ast::kRangeData}, {"start", std::move(start)}, {"end", std::move(end)}});
  }

  Value parse_value(int depth, bool top) {
    // depth counts the brackets enclosing this value. Reaching kMaxNesting stops with an error
    // before the recursion grows any deeper.
    if (depth >= kMaxNesting) {
      parse_error("Data values nest too deeply (more than " + std::to_string(kMaxNesting) + " levels).",
                  cur_.peek().line);
    }
    const Token& tok = cur_.peek();
    // parse_error never returns, so the error cases need neither break nor return.
    switch (tok.kind) {
      case TokenKind::NUMBER:
      case TokenKind::MINUS:
      case TokenKind::PLUS: {
        Value v = parse_number();
        if (cur_.peek().kind == TokenKind::DOTDOT) return parse_range_end(std::move(v), top);
        return v;
      }
      case TokenKind::STRING_LITERAL: {
        Value v(string_value(tok));
        cur_.advance();
        return v;
      }
      case TokenKind::BOOLEAN_LITERAL: {
        // The literal reads as a boolean, but becomes 1 or 0 when it starts a range.
        Value v(tok.value == "true");
        cur_.advance();
        if (cur_.peek().kind == TokenKind::DOTDOT) return parse_range_end(bound_number(v), top);
        return v;
      }
      // [ ] and { } both give lists; only < > gives a tuple.
      case TokenKind::LBRACKET: return parse_sequence(depth, TokenKind::RBRACKET, "]", false);
      case TokenKind::LBRACE: return parse_sequence(depth, TokenKind::RBRACE, "}", false);
      case TokenKind::LT: return parse_sequence(depth, TokenKind::GT, ">", true);
      case TokenKind::HASH_LBRACKET: return parse_keyed(depth);
      case TokenKind::NAME:
        parse_error("Unexpected name " + describe(tok) +
                        " in a data value. Hint: write text between double quotes, e.g. \"" + tok.value + "\".",
                    tok.line);
      case TokenKind::ELLIPSIS:
        parse_error(
            "'...' belongs in the model file, not in the data file. Hint: give the "
            "item's value here.",
            tok.line);
      default: parse_error("Expected a data value, found " + describe(tok) + ".", tok.line);
    }
  }

  // [a, b], {a, b} or <a, b>; commas between items are optional.
  Value parse_sequence(int depth, TokenKind close, const char* close_text, bool tuple) {
    // The opener's text and line are saved for the unclosed-bracket message before the cursor
    // moves on.
    const std::int64_t open_line = cur_.peek().line;
    const std::string open_text = cur_.peek().value;
    cur_.advance();
    std::vector<Value> items;
    while (cur_.peek().kind != close) {
      const TokenKind k = cur_.peek().kind;
      // A ';', the end of the text, or a closer of another kind means this bracket was never
      // closed. At the end of the text, the message uses the last consumed token's line. Example:
      // [1, 2; reports the missing ']' at the ';'.
      if (k == TokenKind::END_OF_INPUT || k == TokenKind::SEMI || k == TokenKind::RBRACKET || k == TokenKind::RBRACE ||
          k == TokenKind::GT || k == TokenKind::RBRACKET_HASH) {
        parse_error(std::string("Expected '") + close_text + "' to close the '" + open_text + "' opened on line " +
                        std::to_string(open_line) + ", found " + describe(cur_.peek()) + ".",
                    k == TokenKind::END_OF_INPUT ? cur_.prev().line : cur_.peek().line);
      }
      items.push_back(parse_value(depth + 1, false));
      // Commas are optional, so [1 2 3] and [1, 2, 3] read the same.
      if (cur_.peek().kind == TokenKind::COMMA) cur_.advance();
    }
    cur_.advance();
    return tuple ? Value::tuple(std::move(items)) : Value::list(std::move(items));
  }

  // #[key: value, ...]#
  Value parse_keyed(int depth) {
    // Entries are key: value, with optional commas. Keys are numbers, strings, booleans or tuples
    // <...>; values are any data value one level deeper.
    const std::int64_t open_line = cur_.peek().line;
    cur_.advance();
    Value result = Value::map();
    while (cur_.peek().kind != TokenKind::RBRACKET_HASH) {
      const Token& key_tok = cur_.peek();
      if (key_tok.kind == TokenKind::END_OF_INPUT || key_tok.kind == TokenKind::SEMI) {
        parse_error("Expected ']#' to close the '#[' opened on line " + std::to_string(open_line) + ", found " +
                        describe(key_tok) + ".",
                    key_tok.kind == TokenKind::END_OF_INPUT ? cur_.prev().line : key_tok.line);
      }
      // key_line is kept because key_tok may refer to a slot that is refilled once the cursor
      // moves.
      const std::int64_t key_line = key_tok.line;
      Value key;
      switch (key_tok.kind) {
        case TokenKind::NUMBER:
        case TokenKind::MINUS:
        case TokenKind::PLUS: key = parse_number(); break;
        case TokenKind::STRING_LITERAL:
          key = Value(string_value(key_tok));
          cur_.advance();
          break;
        case TokenKind::BOOLEAN_LITERAL:
          key = Value(key_tok.value == "true");
          cur_.advance();
          break;
        case TokenKind::LT: key = parse_sequence(depth + 1, TokenKind::GT, ">", true); break;
        case TokenKind::NAME:
          parse_error("Unexpected name " + describe(key_tok) +
                          " as a key. Hint: write text keys between double quotes, e.g. \"" + key_tok.value + "\".",
                      key_line);
        default:
          parse_error(
              "Expected a key (a number, a string or a tuple <...>) in '#[ ... ]#', "
              "found " +
                  describe(key_tok) + ".",
              key_line);
      }
      if (cur_.peek().kind != TokenKind::COLON) {
        parse_error("Expected ':' after the key " + py_repr(key) + ", found " + describe(cur_.peek()) +
                        ". Hint: write entries as key: value.",
                    cur_.peek().line);
      }
      cur_.advance();
      Value value = parse_value(depth + 1, false);
      try {
        // The duplicate test runs only after the value is read. A key that the map's lookup
        // rejects with TypeError is reported as unusable, on the key's line.
        if (result.find(key) != nullptr) {
          parse_error("The key " + py_repr(key) + " appears twice in this '#[ ... ]#' array.", key_line);
        }
      } catch (const TypeError&) {
        parse_error("The key " + py_repr(key) + " cannot be used as a key.", key_line);
      }
      result.set_item(key, std::move(value));
      if (cur_.peek().kind == TokenKind::COMMA) cur_.advance();
    }
    cur_.advance();
    return result;
  }

  Cursor& cur_;
  Value* lines_;
};

}  // namespace

// Reads an already tokenised text; item lines are not recorded.
Value OPLDataParser::parse(const std::vector<Token>& tokens, const OPLDataLexer*) const {
  frontend_detail::VectorCursor cur(tokens);
  return DataParser<frontend_detail::VectorCursor>(cur, nullptr).parse();
}

// Pulls tokens straight from the text, so no token list is built.
Value OPLDataParser::parse(std::string_view code) const {
  frontend_detail::StreamCursor cur(code, frontend_detail::LexMode::Data);
  return DataParser<frontend_detail::StreamCursor>(cur, nullptr).parse();
}

Value OPLDataParser::parse(std::string_view code, Value& item_lines) const {
  // item_lines is reset first, so it ends up holding only this text's items, each name mapped to
  // the line where it is defined.
  item_lines = Value::map();
  frontend_detail::StreamCursor cur(code, frontend_detail::LexMode::Data);
  return DataParser<frontend_detail::StreamCursor>(cur, &item_lines).parse();
}

}  // namespace mavrek
