// The .mod parser: recursive descent over the lexer's tokens into the AST
// the code generator reads (shapes summarised in opl_frontend.h).
//
// The parser keeps a symbol table of declarations and a scope of iterators,
// because several node shapes depend on what a name is: [R] over a range
// and [S] over a set give different dimension nodes, `i in R` and `i in S`
// different range nodes, and iterators over tuple sets carry their tuple
// type. Names must be declared before they are used, as in OPL.

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "mavrek/frontend/cursor.h"
#include "mavrek/frontend/opl_frontend.h"
#include "mavrek/frontend/script_block.h"

namespace mavrek {

namespace {

using frontend_detail::describe;
using frontend_detail::entry;
using frontend_detail::kind_v;
using frontend_detail::main_block_refusal;
using frontend_detail::negated_number_value;
using frontend_detail::node;
using frontend_detail::number_value;
using frontend_detail::parse_error;
using frontend_detail::scan_script_block;
using frontend_detail::string_value;
using frontend_detail::VectorCursor;
using frontend_detail::operator""_v;

// Constraint: a name declared with `constraint c;` for `c = ...` statements.
// PostProcessed: a declaration after the constraints that reads decision
// variables, skipped (computed after the solve).
enum class SymKind {
  // An inline range: declared with its bounds, which Symbol::start and Symbol::end keep.
  Range,
  // A range declared = ...;. Its bounds come from the data, so it can index and iterate, but it
  // cannot give a decision variable its domain.
  ExternalRange,
  Set,
  // A set of tuples. Symbol::tuple_type names the element type, and iterators over the set carry
  // it as sem_type.
  TupleSet,
  Param,
  Dvar,
  Dexpr,
  TupleType,
  // An array of tuples indexed by one set, declared as T name[S].
  TupleArray,
  Constraint,
  PostProcessed
};

// What the parser knows of a declared name. Its kind picks node shapes, line goes into 'already
// declared' messages, and dims is checked against the subscripts of every use.
struct Symbol {
  SymKind kind = SymKind::Param;
  std::int64_t line = 0;
  std::size_t dims = 0;
  std::string tuple_type;                                   // element type of a tuple set or tuple array
  Value start, end;                                         // bounds of an inline range (never handed out)
  std::vector<std::pair<std::string, std::string>> fields;  // tuple type: name, type
};

// An iterator in scope, coming from a forall, a sum or a named dimension. Lookups search the
// innermost iterator first.
struct Iterator {
  std::string name;
  std::string tuple_type;  // empty unless it runs over a tuple set
};

// The six comparison operators, != included, as tokens and as binop texts.
bool is_comparison_token(TokenKind k) {
  return k == TokenKind::LE || k == TokenKind::GE || k == TokenKind::EQ || k == TokenKind::NEQ || k == TokenKind::LT ||
         k == TokenKind::GT;
}
// Tests a binop's op text. comparison_inside uses it to tell comparisons apart from arithmetic
// binops.
bool is_comparison_op_including_ne(const std::string& op) {
  return op == "<=" || op == ">=" || op == "==" || op == "!=" || op == "<" || op == ">";
}

// A domain bound side, or a missing side for `infinity`.
using OptionalBound = std::optional<Value>;

// A decision variable's domain, kept until the constraints are complete.
struct Domain {
  // Filled by parse_domain and turned into constraints by append_domain_bounds once parsing ends.
  std::string dvar;
  Value dims;                        // the declaration's dimension nodes
  std::vector<std::string> indices;  // the names given to the dimensions ("" where none)
  // nullopt where the side is left open by infinity or maxint.
  OptionalBound lo, hi;
};

// The type written in a declaration, for scalar types; nullopt otherwise.
std::optional<std::string> scalar_type_text(TokenKind k) {
  // Besides giving the text, the optional tells callers whether a token starts a scalar type.
  switch (k) {
    case TokenKind::INT: return "int";
    case TokenKind::INT_POS: return "int+";
    case TokenKind::FLOAT: return "float";
    case TokenKind::FLOAT_POS: return "float+";
    case TokenKind::BOOLEAN: return "boolean";
    case TokenKind::STRING: return "string";
    default: return std::nullopt;
  }
}

// Returns an empty string for anything that is not a map with a text type, so comparing the result
// with a node kind simply fails.
std::string type_of(const Value& n) {
  if (!n.is_map()) return {};
  const Value* t = n.find("type");
  return t != nullptr && t->is_str() ? t->as_str() : std::string();
}

// The comparison a statement or implication side holds, parentheses
// around it removed; nullptr when it is not a comparison.
const Value* comparison_inside(const Value& e) {
  // Example: ((x <= 3)) gives the binop x <= 3, while (x + 1) gives nullptr.
  const Value* inner = &e;
  while (type_of(*inner) == ast::kParenthesizedExpression) inner = &(*inner)["expression"];
  if (type_of(*inner) == ast::kBinop && is_comparison_op_including_ne((*inner)["op"].as_str())) return inner;
  return nullptr;
}

// plural(1, "field") is "1 field", and plural(3, "dimension") is "3 dimensions".
std::string plural(std::size_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// The operator text of a binop, shared.
const Value* op_value(TokenKind k) {
  // Each pointer refers to a function-local static made by operator""_v, so it stays valid for the
  // rest of the program. DIV maps to "//" and MOD to "%".
  switch (k) {
    case TokenKind::PLUS: return &"+"_v;
    case TokenKind::MINUS: return &"-"_v;
    case TokenKind::TIMES: return &"*"_v;
    case TokenKind::DIVIDE: return &"/"_v;
    case TokenKind::MOD: return &"%"_v;
    case TokenKind::DIV: return &"//"_v;
    case TokenKind::LE: return &"<="_v;
    case TokenKind::GE: return &">="_v;
    case TokenKind::EQ: return &"=="_v;
    case TokenKind::NEQ: return &"!="_v;
    case TokenKind::LT: return &"<"_v;
    case TokenKind::GT: return &">"_v;
    default: return nullptr;
  }
}
// mul_op and add_op tell parse_binop_chain which operators belong to its level; nullptr ends the
// chain.
const Value* mul_op(TokenKind k) {
  return k == TokenKind::TIMES || k == TokenKind::DIVIDE || k == TokenKind::MOD || k == TokenKind::DIV ? op_value(k)
                                                                                                       : nullptr;
}
const Value* add_op(TokenKind k) { return k == TokenKind::PLUS || k == TokenKind::MINUS ? op_value(k) : nullptr; }

// Recursive descent over one token list, with all state belonging to one parse. symbols_ and
// scope_ decide node shapes and catch undeclared names. forall_iterators_ feeds labels, and
// domains_ holds domains until the end. depth_ and chain_links_ bound the nesting.
class ModelParser {
 public:
  // cur_ keeps pointers into tokens, so the token list must outlive the parser. warnings may be
  // null, in which case warnings are dropped.
  ModelParser(const std::vector<Token>& tokens, std::vector<ModelWarning>* warnings)
      : cur_(tokens), warnings_(warnings) {}

  Value parse();

 private:
  // Counts nesting on the recursive paths; deep input ends in an error
  // instead of exhausting the stack.
  struct DepthGuard {
    // Each guard adds one level for its lifetime. The destructor gives the level back, both on
    // return and while an error unwinds.
    explicit DepthGuard(ModelParser& p) : p_(p) {
      if (++p_.depth_ > kMaxNesting) {
        parse_error("The text nests too deeply here (more than " + std::to_string(kMaxNesting) +
                        " levels of parentheses, brackets, operators or blocks). Hint: split "
                        "the expression.",
                    p_.peek().line);
      }
    }
    ~DepthGuard() { --p_.depth_; }
    ModelParser& p_;
  };
  // Counts the links of the operator chains being parsed: each link nests
  // the tree one level, as nesting does.
  struct ChainLinks {
    // start_ is the count when this chain began, and it is restored on exit, so only the links of
    // chains still open are counted. Example: a + b + c adds 2 links, and add() compares links
    // plus depth_ with kMaxExpressionDepth.
    explicit ChainLinks(ModelParser& p) : p_(p), start_(p.chain_links_) {}
    ~ChainLinks() { p_.chain_links_ = start_; }
    void add() {
      if (++p_.chain_links_ + p_.depth_ > kMaxExpressionDepth) {
        parse_error("The expression is too long: more than " + std::to_string(kMaxExpressionDepth) +
                        " operators in a row. Hint: sum over a range, e.g. sum(i in 1..n) a[i] * x[i], "
                        "or split it into parts: a dvar float for each part, tied to it by a constraint "
                        "(part1 == ...;), and the parts in its place.",
                    p_.peek().line);
      }
    }
    ModelParser& p_;
    int start_;
  };

  // ---- tokens -------------------------------------------------------------
  const Token& peek(std::size_t k = 0) const { return cur_.peek(k); }
  bool at(TokenKind k, std::size_t ahead = 0) const { return peek(ahead).kind == k; }
  bool at_name(const char* text, std::size_t ahead = 0) const {
    return peek(ahead).kind == TokenKind::NAME && peek(ahead).value == text;
  }
  // The returned reference stays valid after advance(): VectorCursor points into the caller's
  // token list, and its end token is a member of cur_.
  const Token& take() {
    const Token& t = peek();
    cur_.advance();
    return t;
  }
  // Consumes the token only when it has kind k.
  bool accept(TokenKind k) {
    if (!at(k)) return false;
    cur_.advance();
    return true;
  }
  // The error is placed on the line of the unexpected token.
  void expect(TokenKind k, const std::string& what, const std::string& hint = {}) {
    if (accept(k)) return;
    parse_error("Expected " + what + ", found " + describe(peek()) + "." + (hint.empty() ? "" : " Hint: " + hint),
                peek().line);
  }
  // A missing ';' is reported on the line where the statement ends.
  void expect_semi(const std::string& after) {
    if (accept(TokenKind::SEMI)) return;
    parse_error("Expected ';' " + after + ", found " + describe(peek()) + ". Hint: end the statement with ';'.",
                cur_.prev().line);
  }
  // Returns the name's text and consumes it.
  std::string expect_name(const std::string& what) {
    if (!at(TokenKind::NAME)) {
      parse_error("Expected " + what + ", found " + describe(peek()) + ".", peek().line);
    }
    return take().value;
  }
  // Unlike expect_semi, this reports on the line of the token found, not on the line of the last
  // consumed token.
  void expect_close(TokenKind k, const char* text, const char* open, std::int64_t open_line) {
    if (accept(k)) return;
    parse_error(std::string("Expected '") + text + "' to close the '" + open + "' opened on line " +
                    std::to_string(open_line) + ", found " + describe(peek()) + ".",
                peek().line);
  }

  // ---- symbols ------------------------------------------------------------
  const Symbol* lookup(const std::string& name) const {
    // Symbol pointers stay valid as symbols_ grows, since an unordered_map never moves its
    // elements on insertion.
    const auto it = symbols_.find(name);
    return it == symbols_.end() ? nullptr : &it->second;
  }
  const Iterator* lookup_iterator(const std::string& name) const {
    // Searches from the innermost iterator outward, so the nearest binding wins.
    for (auto it = scope_.rbegin(); it != scope_.rend(); ++it) {
      if (it->name == name) return &*it;
    }
    return nullptr;
  }
  // Only declarations are checked here; iterators are checked by check_new_iterator.
  void check_new(const std::string& name, std::int64_t line) {
    if (const Symbol* s = lookup(name)) {
      parse_error("'" + name + "' is already declared on line " + std::to_string(s->line) +
                      ". Hint: give each declaration its own name.",
                  line);
    }
  }
  // An iterator never takes over a declared name or an enclosing iterator:
  // every use inside its loop would read something else than written.
  void check_new_iterator(const std::string& name, std::int64_t line) {
    if (const Symbol* s = lookup(name)) {
      parse_error("The iterator '" + name + "' has the name of '" + name + "' declared on line " +
                      std::to_string(s->line) + ". Hint: give the iterator a name of its own.",
                  line);
    }
    if (lookup_iterator(name) != nullptr) {
      parse_error("The iterator '" + name + "' has the name of an enclosing iterator '" + name +
                      "'. Hint: give the iterator a name of its own.",
                  line);
    }
  }
  // symbols_[name] creates the entry. Callers run check_new first and declare only after the whole
  // declaration is read, so a declaration cannot read its own name: range r = 1..r; reports r as
  // undeclared.
  Symbol& declare(const std::string& name, SymKind kind, std::int64_t line, std::size_t dims = 0) {
    Symbol& s = symbols_[name];
    s.kind = kind;
    s.line = line;
    s.dims = dims;
    return s;
  }
  // Identifier texts are immutable: one shared value per distinct name.
  Value ident(const std::string& name) {
    auto [it, inserted] = idents_.try_emplace(name);
    if (inserted) it->second = Value(name);
    return it->second;
  }
  [[noreturn]] void undeclared(const std::string& name, std::int64_t line) {
    parse_error("'" + name + "' is not declared. Hint: declare it before its first use.", line);
  }
  // Warnings are collected only when the caller passed a list.
  void warn(std::string message, std::int64_t line) {
    if (warnings_ != nullptr) warnings_->push_back({std::move(message), line});
  }
  // Index of the token that closes the bracket at peek(k), or 0 when the
  // text ends first.
  std::size_t matching_close(std::size_t k) const;
  // Iterators named in a declaration's dimensions stay in scope until the
  // declaration ends.
  struct ScopeRestore {
    // mark_ is the scope size on entry. The destructor truncates back to it, including when an
    // error unwinds.
    explicit ScopeRestore(ModelParser& p) : p_(p), mark_(p.scope_.size()) {}
    ~ScopeRestore() { p_.scope_.resize(mark_); }
    ModelParser& p_;
    std::size_t mark_;
  };

  // ---- what is skipped ----------------------------------------------------
  bool skip_script_block(bool after_constraints);
  bool skip_post_processing_declaration();
  void parse_constraint_name_declaration();

  // ---- declarations -------------------------------------------------------
  Value parse_tuple_type();
  Value parse_dvar();
  Value parse_dexpr();
  Value parse_range_decl();
  Value parse_param();
  Value parse_typed_set();
  Value parse_plain_set();
  Value parse_tuple_array();
  [[noreturn]] void refuse_top_level_name();
  // [d][d] or [d, d]; a dimension may name its index ([i in I]), which is
  // pushed on the scope and recorded in `indices` ("" where unnamed).
  Value parse_dimensions(const std::string& owner, std::vector<std::string>* indices = nullptr);
  Value parse_dimension(const std::string& owner, std::vector<std::string>* indices);
  Value named_dimension(const Token& t, const std::string& owner);
  void parse_domain(const std::string& dvar, const std::string& var_type, const Value& dims,
                    std::vector<std::string> indices);
  OptionalBound parse_domain_bound(const std::string& dvar);
  void append_domain_bounds(const Value& constraints);
  Value parse_literal(const std::string& owner);
  Value parse_initialiser(const std::string& owner);
  [[noreturn]] void non_literal(const std::string& owner, std::int64_t line);
  void check_leaves(const Value& v, const std::string& type, const std::string& owner, std::int64_t line);

  // ---- constraints --------------------------------------------------------
  Value parse_objective();
  void parse_subject_to(const Value& constraints);
  // `in_parens`: the statement is a forall body in parentheses, ended by
  // ')' instead of ';'.
  Value parse_statement(const std::optional<std::string>& inherited_label, bool in_parens = false);
  std::optional<std::string> parse_constraint_name();
  Value parse_forall(const std::optional<std::string>& label, bool in_parens);
  void attach_label(const Value& stmt, const std::string& label);
  Value to_constraint(const Value& e, std::int64_t line);
  Value implication_side(const Value& e, std::int64_t line);
  // Iterators with their filters (`i in I : f, j in J : g`), the filters
  // joined with && into `filter`, which stays none without any.
  Value parse_iterators(Value& filter);
  Value parse_iterator_range(const std::string& iterator, std::string& tuple_type);

  // ---- expressions --------------------------------------------------------
  Value parse_bound();
  Value parse_expr();
  Value parse_or();
  Value parse_and();
  Value parse_cmp();
  Value parse_add();
  Value parse_mul();
  Value parse_unary();
  Value parse_postfix();
  Value parse_primary();
  Value parse_name_expr();
  Value parse_call();
  Value parse_sum();
  Value parse_field_access(Value base, bool as_subscript);
  Value parse_subscripts(const std::string& owner, const Symbol& sym);
  Value parse_sub_add();
  Value parse_sub_mul();
  Value parse_sub_unary();
  // Left-associative chain `operand (op operand)*` as nested binop nodes;
  // expressions and subscripts share it with their own operand parsers.
  template <class Operand>
  Value parse_binop_chain(const Value* (*op_of)(TokenKind), Operand operand);
  // A unary minus (at `line`) before the operand at the cursor: a number
  // literal is read negated into a node of `number_type` (so the most
  // negative 64-bit integer can be written), a number node folded, anything
  // else wrapped in uminus.
  Value parse_negated(const Value& number_type, std::int64_t line, Value (ModelParser::*operand)());
  // The literal at the cursor (number, text or boolean); numbers become
  // nodes of `number_type`.
  Value parse_literal(const Value& number_type);
  // `( inner )`, kept as a parenthesized_expression unless parentheses are
  // being dropped.
  template <class Inner>
  Value parse_parenthesized(Inner inner);
  Value parse_sub_primary();
  Value parse_tuple_literal();

  VectorCursor cur_;
  std::unordered_map<std::string, Symbol> symbols_;
  std::vector<Iterator> scope_;
  std::unordered_map<std::string, Value> idents_;
  std::vector<std::string> forall_iterators_;
  std::vector<Domain> domains_;
  std::vector<ModelWarning>* warnings_;
  std::string last_dvar_read_;  // the decision variable an expression read last
  int depth_ = 0;
  int chain_links_ = 0;
  bool drop_parens_ = false;
};

// ===========================================================================
// Model

Value ModelParser::parse() {
  // Top-level loop: declarations, one objective and one 'subject to' block, in any order, with
  // each statement dispatched on its first token.
  Value declarations = Value::list();
  Value objective;
  Value constraints = Value::list();
  // A line of 0 marks 'not seen yet' for both the objective and the constraint block.
  std::int64_t objective_line = 0;
  std::int64_t subject_to_line = 0;

  while (!at(TokenKind::END_OF_INPUT)) {
    // Once the constraints are read, a declaration that reads decision variables is skipped here,
    // before the switch would hand its type token to parse_param.
    if (subject_to_line != 0 && skip_post_processing_declaration()) continue;
    switch (peek().kind) {
      case TokenKind::SEMI: cur_.advance(); break;
      case TokenKind::TUPLE: declarations.append(parse_tuple_type()); break;
      case TokenKind::DVAR: declarations.append(parse_dvar()); break;
      case TokenKind::DEXPR: declarations.append(parse_dexpr()); break;
      case TokenKind::RANGE: declarations.append(parse_range_decl()); break;
      case TokenKind::PARAM:
      case TokenKind::INT:
      case TokenKind::INT_POS:
      case TokenKind::FLOAT:
      case TokenKind::FLOAT_POS:
      case TokenKind::BOOLEAN:
      case TokenKind::STRING: declarations.append(parse_param()); break;
      case TokenKind::SET: declarations.append(parse_plain_set()); break;
      case TokenKind::LBRACE: declarations.append(parse_typed_set()); break;
      case TokenKind::MINIMIZE:
      case TokenKind::MAXIMIZE:
        if (objective_line != 0) {
          parse_error("A model has one objective; another one starts here (the first is on line " +
                          std::to_string(objective_line) + ").",
                      peek().line);
        }
        objective_line = peek().line;
        objective = parse_objective();
        break;
      case TokenKind::SUBJECT_TO:
        if (subject_to_line != 0) {
          parse_error(
              "A model has one 'subject to' block; another one starts here (the first "
              "is on line " +
                  std::to_string(subject_to_line) + "). Hint: put all constraints in one block.",
              peek().line);
        }
        subject_to_line = peek().line;
        parse_subject_to(constraints);
        break;
      case TokenKind::NAME: {
        // Script blocks are tried first. The argument lets an 'execute' after the constraints be
        // skipped, and makes one before them an error.
        if (skip_script_block(subject_to_line != 0)) break;
        // 'constraint' starts a name declaration only when another name follows it.
        if (at_name("constraint") && at(TokenKind::NAME, 1)) {
          parse_constraint_name_declaration();
          break;
        }
        const Symbol* s = lookup(peek().value);
        if (s != nullptr && s->kind == SymKind::TupleType) {
          declarations.append(parse_tuple_array());
          break;
        }
        // refuse_top_level_name never returns, so this case does not fall through into FORALL.
        refuse_top_level_name();
      }
      case TokenKind::FORALL: parse_error("Constraints belong inside 'subject to { ... }'.", peek().line);
      default:
        parse_error("Unexpected " + describe(peek()) +
                        ". Hint: a model holds declarations, an objective ('minimize ...;' or "
                        "'maximize ...;') and 'subject to { ... }'.",
                    peek().line);
    }
  }
  // The objective is required. A model without 'subject to' still gets its domain bounds as
  // constraints.
  if (objective_line == 0) {
    parse_error(
        "The model has no objective. Hint: add 'minimize <expression>;' or "
        "'maximize <expression>;' before 'subject to'.",
        peek().line);
  }
  // Domain bounds come last, after every constraint the model writes.
  append_domain_bounds(constraints);
  return node({{"type"_v, kind_v<ast::kModel>()},
               {"declarations"_v, declarations},
               {"objective"_v, objective},
               {"constraints"_v, constraints}});
}

// peek(k) must be an opening bracket. All three bracket kinds count alike, so only the depth is
// tracked. Example: ( 0 .. 1 ) ; from k = 0 returns 4. The close always comes after the opener, so
// 0 is free to mean 'not found'.
std::size_t ModelParser::matching_close(std::size_t k) const {
  int depth = 0;
  for (;; ++k) {
    switch (peek(k).kind) {
      case TokenKind::LPAREN:
      case TokenKind::LBRACKET:
      case TokenKind::LBRACE: ++depth; break;
      case TokenKind::RPAREN:
      case TokenKind::RBRACKET:
      case TokenKind::RBRACE:
        if (--depth == 0) return k;
        break;
      case TokenKind::END_OF_INPUT: return 0;
      default: break;
    }
  }
}

// ===========================================================================
// What is read past: script blocks, post-processing declarations, and
// constraint names declared the old way

// `execute [NAME] { ... }` after the constraints runs after the solve, and a
// `main` block that only generates, solves once and prints asks for what
// solving the model does: both are skipped with a warning. An execute block
// before the constraints can change the data the model is built from.
bool ModelParser::skip_script_block(bool after_constraints) {
  // Recognises execute { ... }, execute NAME { ... } and main { ... }; k is the index of the
  // SCRIPT token that holds the block. Anything else returns false without consuming, leaving
  // refuse_top_level_name to report it.
  const bool is_execute = at_name("execute");
  if (!is_execute && !at_name("main")) return false;
  const std::size_t k = is_execute && at(TokenKind::NAME, 1) ? 2 : 1;
  if (!at(TokenKind::SCRIPT, k)) return false;
  const std::int64_t line = peek().line;
  if (is_execute) {
    if (!after_constraints) {
      parse_error(
          "'execute' blocks are not supported before the constraints: they run before the model is built and can "
          "change its data. Hint: remove the block; an 'execute' block after 'subject to { ... }' is skipped as "
          "post-processing.",
          line);
    }
    warn("The 'execute' block on line " + std::to_string(line) +
             " runs after the solve and does not change the model; it is skipped.",
         line);
  } else {
    const Token& block = peek(k);
    // The main block's text is scanned, and main_block_refusal decides whether it does anything
    // beyond generating, solving once and printing. If it returns a reason, the block is an error.
    const auto scanned = scan_script_block(block.value, 0, block.line, "main");
    if (auto why = main_block_refusal(scanned.tokens)) {
      parse_error("'main' blocks (flow control scripts) are not supported: this one " + *why +
                      ". Hint: remove the block; a model is solved once as it stands.",
                  line);
    }
    warn("The 'main' block on line " + std::to_string(line) +
             " only generates the model, solves it once and prints; it is skipped.",
         line);
  }
  // Consumes the keyword, the optional block name and the SCRIPT token.
  for (std::size_t j = 0; j <= k; ++j) cur_.advance();
  return true;
}

// A declaration after the constraints whose value reads decision variables
// (or other such declarations), e.g. {int} S = {j | j in I: x[j] == 1};, is
// computed after the solve: skipped with a warning, up to its ';'.
bool ModelParser::skip_post_processing_declaration() {
  // Decides by look-ahead alone; nothing is consumed unless the declaration is skipped. The type
  // may be a scalar type, {T} or a declared tuple type, each optionally after 'param'.
  std::size_t k = at(TokenKind::PARAM) ? 1 : 0;
  if (scalar_type_text(peek(k).kind)) {
    ++k;
  } else if (at(TokenKind::LBRACE, k) && at(TokenKind::RBRACE, k + 2)) {
    // Steps over the three tokens of {T}.
    k += 3;
  } else if (at(TokenKind::NAME, k) && lookup(peek(k).value) != nullptr &&
             lookup(peek(k).value)->kind == SymKind::TupleType) {
    ++k;
  } else {
    return false;
  }
  if (!at(TokenKind::NAME, k)) return false;
  const Token& name = peek(k);
  bool assigned = false;
  std::string read;
  int depth = 0;
  // Scans to the ';' at bracket depth 0, noting the first name after '=' that is a decision
  // variable or another skipped declaration. Names before '=', such as dimension sets, do not
  // count. Example: in {int} S = {j | j in I: x[j] == 1}; with x a dvar, read becomes x.
  for (++k;; ++k) {
    const Token& t = peek(k);
    if (t.kind == TokenKind::END_OF_INPUT) return false;
    if (t.kind == TokenKind::LPAREN || t.kind == TokenKind::LBRACKET || t.kind == TokenKind::LBRACE) ++depth;
    if (t.kind == TokenKind::RPAREN || t.kind == TokenKind::RBRACKET || t.kind == TokenKind::RBRACE) --depth;
    // A closer without an opener inside the declaration means the text is not a declaration of
    // this form.
    if (depth < 0) return false;
    if (depth == 0 && t.kind == TokenKind::ASSIGN) assigned = true;
    if (depth == 0 && t.kind == TokenKind::SEMI) break;
    if (assigned && read.empty() && t.kind == TokenKind::NAME) {
      const Symbol* s = lookup(t.value);
      if (s != nullptr && (s->kind == SymKind::Dvar || s->kind == SymKind::PostProcessed)) read = t.value;
    }
  }
  // A declaration whose value reads no decision variable is parsed normally.
  if (read.empty()) return false;
  check_new(name.value, name.line);
  // Declared PostProcessed so that later uses are refused, and later declarations that read it are
  // skipped too.
  declare(name.value, SymKind::PostProcessed, name.line);
  warn("'" + name.value + "' (line " + std::to_string(name.line) + ") reads '" + read +
           "', so it is computed after the solve and does not change the model; it is skipped.",
       name.line);
  // k is the index of the ';', so k + 1 tokens are consumed.
  for (std::size_t j = 0; j <= k; ++j) cur_.advance();
  return true;
}

// `constraint c;` or `constraint c[I];`: a name for `c = ...;` (or
// `c[i] = ...;` inside a forall over i) in the constraints, which is read
// as the label `c: ...`.
void ModelParser::parse_constraint_name_declaration() {
  // Takes the word 'constraint' and the name, which the caller has already checked is a NAME.
  const std::int64_t line = take().line;
  const std::string name = take().value;
  check_new(name, line);
  // Index names in the dimensions leave scope when the declaration ends. Only their count is kept,
  // for checking subscripts.
  ScopeRestore restore(*this);
  const Value dims = parse_dimensions(name);
  expect_semi("after the declaration of the constraint name '" + name + "'");
  declare(name, SymKind::Constraint, line, dims.size());
}

// Picks a message for a name that cannot start a top-level statement. Specific words come first,
// then shapes: NAME NAME (an unknown type), NAME = (a missing type), and then anything that looks
// like a constraint. It always throws.
void ModelParser::refuse_top_level_name() {
  const Token& t = peek();
  const std::string& w = t.value;
  if (w == "using") {
    parse_error("'using " + (at(TokenKind::NAME, 1) ? peek(1).value : std::string("...")) +
                    "' is not supported: models are translated for a MILP solver. Hint: remove "
                    "the 'using' line.",
                t.line);
  }
  if (w == "execute") {
    parse_error("Expected '{' to begin the 'execute' block, found " + describe(peek(1)) + ".", t.line);
  }
  if (w == "main") {
    parse_error("'main' blocks (flow control scripts) are not supported.", t.line);
  }
  if (w == "constraint") {
    parse_error("Expected a name after 'constraint', found " + describe(peek(1)) + ". Hint: write e.g. constraint cap;",
                t.line);
  }
  if (w == "constraints" && at(TokenKind::LBRACE, 1)) {
    parse_error(
        "Unexpected 'constraints'. Hint: write the constraint block as 'subject to { "
        "... }'.",
        t.line);
  }
  // Example: 'minimise' keeps its first six letters, so the hint reads 'minimize'.
  if (w == "minimise" || w == "maximise") {
    parse_error("Unexpected '" + w + "'. Hint: write '" + w.substr(0, 6) + "ze'.", t.line);
  }
  if (w == "subject") {
    parse_error("Unexpected 'subject'. Hint: the constraint block begins with 'subject to'.", t.line);
  }
  if (w == "var") {
    parse_error(
        "Unexpected 'var'. Hint: decision variables are declared with 'dvar', e.g. "
        "dvar float+ x;",
        t.line);
  }
  if (at(TokenKind::NAME, 1)) {
    parse_error("Unknown type '" + w +
                    "'. Hint: use int, float, boolean, string, or declare "
                    "the tuple type first: tuple " +
                    w + " { ... }",
                t.line);
  }
  if (at(TokenKind::ASSIGN, 1)) {
    parse_error(
        "'" + w + "' is declared without a type. Hint: write e.g. 'int " + w + " = ...;' or 'float " + w + " = ...;'.",
        t.line);
  }
  if (lookup(w) != nullptr || at(TokenKind::COLON, 1) || at(TokenKind::LBRACKET, 1)) {
    parse_error("Constraints belong inside 'subject to { ... }'; found " + describe(t) + ".", t.line);
  }
  parse_error("Unexpected " + describe(t) + ".", t.line);
}

// ===========================================================================
// Declarations

Value ModelParser::parse_tuple_type() {
  // tuple NAME { field; ... }, with an optional ';' after the brace.
  const std::int64_t line = take().line;
  const std::string name = expect_name("the name of the tuple type after 'tuple'");
  check_new(name, line);
  const std::int64_t open_line = peek().line;
  expect(TokenKind::LBRACE, "'{' after 'tuple " + name + "'",
         "write the fields in braces, e.g. tuple " + name + " { string from; int cost; }");
  Value fields = Value::list();
  std::vector<std::pair<std::string, std::string>> field_list;
  while (!accept(TokenKind::RBRACE)) {
    if (at(TokenKind::END_OF_INPUT)) {
      expect_close(TokenKind::RBRACE, "}", "{", open_line);
    }
    if (at_name("key")) cur_.advance();  // key fields are ordinary fields here
    std::string ftype;
    // A field type is a scalar type or a tuple type declared earlier. The type being declared is
    // not a symbol yet, so it cannot contain itself.
    if (auto st = scalar_type_text(peek().kind)) {
      ftype = *st;
    } else if (at(TokenKind::NAME) && lookup(peek().value) != nullptr &&
               lookup(peek().value)->kind == SymKind::TupleType) {
      ftype = peek().value;
    } else {
      parse_error("Expected the type of a field of '" + name +
                      "' (int, float, string, boolean or a tuple type), found " + describe(peek()) + ".",
                  peek().line);
    }
    cur_.advance();
    const std::int64_t fline = peek().line;
    const std::string fname = expect_name("the name of a field of '" + name + "'");
    if (at(TokenKind::LBRACKET)) {
      parse_error("Array fields in tuples are not supported ('" + fname + "' in '" + name + "').", peek().line);
    }
    // The duplicate-field check runs after the ';' but reports the field's own line.
    expect_semi("after the field '" + fname + "'");
    for (const auto& f : field_list) {
      if (f.first == fname) {
        parse_error("Tuple type '" + name + "' has two fields named '" + fname + "'.", fline);
      }
    }
    field_list.emplace_back(fname, ftype);
    fields.append(node({{"name"_v, fname}, {"type"_v, ftype}}));
  }
  if (field_list.empty()) {
    parse_error("Tuple type '" + name + "' has no fields.", line);
  }
  accept(TokenKind::SEMI);
  // The field list goes into the symbol so that field accesses can be checked and typed.
  declare(name, SymKind::TupleType, line).fields = std::move(field_list);
  return node({{"type"_v, kind_v<ast::kTupleType>()}, {"name"_v, name}, {"fields"_v, fields}, {"lineno"_v, line}});
}

Value ModelParser::parse_dvar() {
  const std::int64_t line = take().line;
  const Token& type_tok = peek();
  std::string var_type;
  // string is not among the accepted types, and a tuple type gets a message of its own.
  switch (type_tok.kind) {
    case TokenKind::INT: var_type = "int"; break;
    case TokenKind::INT_POS: var_type = "int+"; break;
    case TokenKind::FLOAT: var_type = "float"; break;
    case TokenKind::FLOAT_POS: var_type = "float+"; break;
    case TokenKind::BOOLEAN: var_type = "boolean"; break;
    default:
      if (type_tok.kind == TokenKind::NAME && lookup(type_tok.value) != nullptr &&
          lookup(type_tok.value)->kind == SymKind::TupleType) {
        parse_error("Decision variables of a tuple type are not supported ('dvar " + type_tok.value + " ...').",
                    type_tok.line);
      }
      parse_error(
          "Expected the type of the decision variable after 'dvar' (int, int+, float, "
          "float+ or boolean), found " +
              describe(type_tok) + ".",
          type_tok.line);
  }
  cur_.advance();
  const std::string name = expect_name("the name of the decision variable");
  check_new(name, line);
  // Index names in the dimensions (x[i in I]) stay in scope through the domain, so its bounds can
  // read them.
  ScopeRestore restore(*this);
  std::vector<std::string> indices;
  Value dims = parse_dimensions(name, &indices);
  // A domain is kept in domains_ and emitted as constraints at the end, not stored in this node.
  if (accept(TokenKind::IN)) parse_domain(name, var_type, dims, std::move(indices));
  if (at(TokenKind::ASSIGN)) {
    parse_error("A decision variable cannot be given a value ('" + name +
                    "'). Hint: a value belongs in a parameter, e.g. float " + name + " = ...;",
                peek().line);
  }
  expect_semi("after the declaration of '" + name + "'");
  // Declared after the ';', so a dimension or domain bound cannot read the variable itself.
  declare(name, SymKind::Dvar, line, dims.size());
  // A scalar dvar gets a kDvar node; an array gets a kDvarIndexed node with its dimensions.
  if (dims.empty()) {
    return node({{"type"_v, kind_v<ast::kDvar>()}, {"name"_v, name}, {"var_type"_v, var_type}, {"lineno"_v, line}});
  }
  return node({{"type"_v, kind_v<ast::kDvarIndexed>()},
               {"name"_v, name},
               {"var_type"_v, var_type},
               {"dimensions"_v, dims},
               {"lineno"_v, line}});
}

Value ModelParser::parse_dexpr() {
  const std::int64_t line = take().line;
  // Any scalar type token is accepted here.
  if (!scalar_type_text(peek().kind)) {
    parse_error("Expected the type of the dexpr after 'dexpr' (int or float), found " + describe(peek()) + ".",
                peek().line);
  }
  cur_.advance();
  const std::string name = expect_name("the name of the dexpr");
  check_new(name, line);
  if (at(TokenKind::LBRACKET)) {
    parse_error("Indexed dexpr ('" + name +
                    "[...]') are not supported. Hint: write the "
                    "expression out where it is used.",
                peek().line);
  }
  expect(TokenKind::ASSIGN, "'=' after the dexpr '" + name + "'");
  // The expression is read before the dexpr is declared, so it cannot refer to itself.
  Value expression = parse_expr();
  expect_semi("after the dexpr '" + name + "'");
  declare(name, SymKind::Dexpr, line);
  return node({{"type"_v, kind_v<ast::kDexpr>()}, {"name"_v, name}, {"expression"_v, expression}, {"lineno"_v, line}});
}

Value ModelParser::parse_range_decl() {
  const std::int64_t line = take().line;
  if (at(TokenKind::FLOAT)) {
    parse_error("Float ranges ('range float') are not supported.", peek().line);
  }
  const std::string name = expect_name("the name of the range after 'range'");
  check_new(name, line);
  expect(TokenKind::ASSIGN, "'=' after 'range " + name + "'", "write e.g. range " + name + " = 1..n;");
  // range R = ...; takes its bounds from the data, so the symbol keeps none.
  if (accept(TokenKind::ELLIPSIS)) {
    expect_semi("after the declaration of '" + name + "'");
    declare(name, SymKind::ExternalRange, line);
    return node({{"type"_v, kind_v<ast::kRangeDeclarationExternal>()}, {"name"_v, name}, {"lineno"_v, line}});
  }
  // Bounds are read with parse_bound, so parentheses in them leave no node in the tree.
  Value start = parse_bound();
  expect(TokenKind::DOTDOT, "'..' in the range '" + name + "'", "write e.g. range " + name + " = 1..n;");
  Value end = parse_bound();
  expect_semi("after the declaration of '" + name + "'");
  Symbol& s = declare(name, SymKind::Range, line);
  // The symbol keeps its own deep copies, and every user gets further copies, so no node of this
  // declaration is shared with another.
  s.start = start.deep_copy();
  s.end = end.deep_copy();
  return node({{"type"_v, kind_v<ast::kRangeDeclarationInline>()},
               {"name"_v, name},
               {"start"_v, start},
               {"end"_v, end},
               {"lineno"_v, line}});
}

Value ModelParser::parse_param() {
  const std::int64_t line = peek().line;
  // 'param' is optional, but when written a scalar type must follow. Without it, the caller
  // dispatched on a scalar type token, so the dereference below always has a value.
  if (accept(TokenKind::PARAM) && !scalar_type_text(peek().kind)) {
    parse_error("Expected a type after 'param' (int, float, boolean or string), found " + describe(peek()) + ".",
                peek().line);
  }
  const std::string type = *scalar_type_text(peek().kind);
  cur_.advance();
  // int x in ... puts a dvar-style domain on a parameter and is refused.
  if (at(TokenKind::NAME) && at(TokenKind::IN, 1)) {
    parse_error("Unexpected 'in' after '" + type + " " + peek().value +
                    "'. Hint: decision variables are declared with 'dvar', and their bounds are "
                    "written as constraints.",
                peek(1).line);
  }
  const std::string name = expect_name("the name of the " + type + " parameter");
  check_new(name, line);
  ScopeRestore restore(*this);
  Value dims = parse_dimensions(name);
  const bool indexed = !dims.empty();
  // Without '=' the parameter is external; with = ... it is explicitly external; with a literal it
  // is inline. Each kind has an indexed form when dimensions are given. Example: float c[I] = ...;
  // is kParameterExternalExplicitIndexed.
  std::string kind(indexed ? ast::kParameterExternalIndexed : ast::kParameterExternal);
  Value value;
  bool inline_value = false;
  if (accept(TokenKind::ASSIGN)) {
    if (accept(TokenKind::ELLIPSIS)) {
      kind = indexed ? ast::kParameterExternalExplicitIndexed : ast::kParameterExternalExplicit;
    } else {
      const std::int64_t vline = peek().line;
      value = parse_initialiser(name);
      // An array needs a [ ... ] literal and a scalar needs a single value. check_leaves then
      // tests every element against the declared type.
      if (indexed && !value.is_list()) {
        parse_error("The value of the array '" + name + "' must be written as [ ... ].", vline);
      }
      if (!indexed && (value.is_list() || value.is_tuple())) {
        parse_error("'" + name +
                        "' is declared without dimensions but given an array. Hint: "
                        "declare its dimensions, e.g. " +
                        type + " " + name + "[1..n] = [ ... ];",
                    vline);
      }
      check_leaves(value, type, name, vline);
      kind = indexed ? ast::kParameterInlineIndexed : ast::kParameterInline;
      inline_value = true;
    }
  }
  expect_semi("after the declaration of '" + name + "'");
  declare(name, SymKind::Param, line, dims.size());
  // Entries come in this order: type, name, value_type, then dimensions and value where present,
  // then lineno.
  std::vector<Value::Entry> entries{entry("type"_v, kind), entry("name"_v, name), entry("value_type"_v, type)};
  if (indexed) entries.emplace_back("dimensions"_v, dims);
  if (inline_value) entries.emplace_back("value"_v, value);
  entries.emplace_back("lineno"_v, line);
  return node(std::move(entries));
}

Value ModelParser::parse_typed_set() {
  // {T} name, where T is a scalar type or a declared tuple type.
  const std::int64_t line = take().line;
  std::string elem_type;
  std::string tuple_type;
  if (auto st = scalar_type_text(peek().kind)) {
    elem_type = *st;
  } else if (at(TokenKind::NAME) && lookup(peek().value) != nullptr &&
             lookup(peek().value)->kind == SymKind::TupleType) {
    tuple_type = peek().value;
  } else {
    parse_error(
        "Expected the element type of the set after '{' (int, float, string or a tuple "
        "type), found " +
            describe(peek()) + ".",
        peek().line);
  }
  cur_.advance();
  expect(TokenKind::RBRACE, "'}' after the element type of the set");
  const std::string name = expect_name("the name of the set");
  check_new(name, line);
  if (at(TokenKind::LBRACKET)) {
    parse_error("Arrays of sets ('" + name + "[...]') are not supported.", peek().line);
  }
  bool external = true;
  Value value;
  // Short-circuit: without '=' the set stays external, and = ... consumes both tokens and also
  // stays external.
  if (accept(TokenKind::ASSIGN) && !accept(TokenKind::ELLIPSIS)) {
    const std::int64_t vline = peek().line;
    // Only a { ... } literal is accepted as the value.
    if (!at(TokenKind::LBRACE)) non_literal(name, vline);
    value = parse_initialiser(name);
    external = false;
    // A scalar set's elements must be single values of its type. A tuple set's elements must be
    // tuples with as many items as the tuple type has fields, e.g. <"a", 1> for a two-field type.
    for (const Value& e : value.items()) {
      if (tuple_type.empty()) {
        check_leaves(e, elem_type, name, vline);
        if (e.is_tuple() || e.is_list()) {
          parse_error("The elements of the set '" + name + "' must be single values.", vline);
        }
      } else {
        const std::size_t nfields = lookup(tuple_type)->fields.size();
        if (!e.is_tuple() || e.size() != nfields) {
          parse_error("Each element of '" + name + "' must be a tuple <...> of " + plural(nfields, "field") +
                          " (type '" + tuple_type + "'); found " + py_repr(e) + ".",
                      vline);
        }
      }
    }
  }
  expect_semi("after the declaration of '" + name + "'");
  Symbol& s = declare(name, tuple_type.empty() ? SymKind::Set : SymKind::TupleSet, line);
  s.tuple_type = tuple_type;
  if (tuple_type.empty()) {
    if (external) {
      return node({{"type"_v, kind_v<ast::kTypedSetExternal>()},
                   {"name"_v, name},
                   {"element_type"_v, elem_type},
                   {"lineno"_v, line}});
    }
    return node({{"type"_v, kind_v<ast::kTypedSet>()}, {"name"_v, name}, {"value"_v, value}, {"lineno"_v, line}});
  }
  if (external) {
    return node({{"type"_v, kind_v<ast::kSetOfTuplesExternal>()},
                 {"name"_v, name},
                 {"tuple_type"_v, tuple_type},
                 {"lineno"_v, line}});
  }
  return node({{"type"_v, kind_v<ast::kSetOfTuples>()},
               {"name"_v, name},
               {"tuple_type"_v, tuple_type},
               {"value"_v, value},
               {"lineno"_v, line}});
}

Value ModelParser::parse_plain_set() {
  const std::int64_t line = take().line;
  const std::string name = expect_name("the name of the set after 'set'");
  check_new(name, line);
  Value value;
  bool has_value = false;
  if (accept(TokenKind::ASSIGN) && !accept(TokenKind::ELLIPSIS)) {
    const std::int64_t vline = peek().line;
    if (!at(TokenKind::LBRACE)) non_literal(name, vline);
    value = parse_initialiser(name);
    has_value = true;
  }
  expect_semi("after the declaration of '" + name + "'");
  // An untyped set; its elements are not checked against any type.
  declare(name, SymKind::Set, line);
  if (has_value) {
    // Elements given in the model: the set is complete without data, which
    // is what a typed set means to the code generator.
    return node({{"type"_v, kind_v<ast::kTypedSet>()}, {"name"_v, name}, {"value"_v, value}, {"lineno"_v, line}});
  }
  return node({{"type"_v, kind_v<ast::kSetDeclaration>()}, {"name"_v, name}, {"lineno"_v, line}});
}

// Reached from parse() when a statement starts with a declared tuple type name.
Value ModelParser::parse_tuple_array() {
  const std::int64_t line = peek().line;
  const std::string tuple_type = take().value;
  const std::string name = expect_name("the name of the '" + tuple_type + "' array");
  check_new(name, line);
  ScopeRestore restore(*this);
  Value dims = parse_dimensions(name);
  if (dims.empty()) {
    parse_error("A single tuple ('" + tuple_type + " " + name + "') is not supported. Hint: use a set of tuples {" +
                    tuple_type +
                    "} or an "
                    "array indexed by a set, e.g. " +
                    tuple_type + " " + name + "[I] = ...;",
                line);
  }
  // The array must have exactly one dimension, and it must name a set; T a[1..n] is refused.
  if (dims.size() != 1 || type_of(dims[0]) != ast::kNamedSetDimension) {
    parse_error("The tuple array '" + name +
                    "' must have exactly one dimension, and it must be "
                    "a set. Hint: declare e.g. {int} I = ...; and write " +
                    tuple_type + " " + name + "[I] = ...;",
                line);
  }
  const std::string index_set = dims[0]["name"].as_str();
  // An initial value is refused, but both = ...; and a bare declaration are accepted.
  if (accept(TokenKind::ASSIGN) && !accept(TokenKind::ELLIPSIS)) {
    parse_error("Tuple arrays with values in the model are not supported ('" + name + "'). Hint: declare '" +
                    tuple_type + " " + name + "[" + index_set + "] = ...;' and give the values in the data file.",
                peek().line);
  }
  expect_semi("after the declaration of '" + name + "'");
  // dims of 1 makes every use give one subscript, and tuple_type gives those uses a sem_type for
  // field checks.
  declare(name, SymKind::TupleArray, line, 1).tuple_type = tuple_type;
  return node({{"type"_v, kind_v<ast::kTupleArrayExternal>()},
               {"name"_v, name},
               {"tuple_type"_v, tuple_type},
               {"index_set"_v, index_set},
               {"lineno"_v, line}});
}

// Both bracket styles flatten into one list: x[I][J] and x[I, J] each give two dimensions.
Value ModelParser::parse_dimensions(const std::string& owner, std::vector<std::string>* indices) {
  Value dims = Value::list();
  while (at(TokenKind::LBRACKET)) {
    const std::int64_t open_line = take().line;
    do {
      dims.append(parse_dimension(owner, indices));
    } while (accept(TokenKind::COMMA));
    expect_close(TokenKind::RBRACKET, "]", "[", open_line);
  }
  return dims;
}

Value ModelParser::parse_dimension(const std::string& owner, std::vector<std::string>* indices) {
  std::string index;
  std::string tuple_type;
  Value dim;
  // An optional 'i in' before the dimension names its index.
  if (at(TokenKind::NAME) && at(TokenKind::IN, 1)) {
    index = take().value;
    cur_.advance();
  }
  // A name alone before ']' or ',' is a declared set or range; anything else is read as a range
  // lo..hi.
  if (at(TokenKind::NAME) && (at(TokenKind::RBRACKET, 1) || at(TokenKind::COMMA, 1))) {
    const Token& t = take();
    dim = named_dimension(t, owner);
    // named_dimension has already refused undeclared names, so lookup returns a symbol here.
    if (lookup(t.value)->kind == SymKind::TupleSet) tuple_type = lookup(t.value)->tuple_type;
  } else {
    Value start = parse_bound();
    expect(TokenKind::DOTDOT, "'..' or the name of a set or range in the dimension of '" + owner + "'",
           "write e.g. " + owner + "[1..n] or " + owner + "[S].");
    Value end = parse_bound();
    dim = node({{"type"_v, kind_v<ast::kRangeIndex>()}, {"start"_v, start}, {"end"_v, end}});
  }
  // The index enters scope only after its own dimension is read. Later dimensions and the
  // declaration's domain can use it, but this dimension's bounds cannot.
  if (!index.empty()) scope_.push_back({index, tuple_type});
  // indices gets one entry per dimension, "" where unnamed, so its positions line up with dims.
  if (indices != nullptr) indices->push_back(index);
  return dim;
}

Value ModelParser::named_dimension(const Token& t, const std::string& owner) {
  const Symbol* s = lookup(t.value);
  if (s == nullptr) {
    parse_error("'" + t.value + "' is not declared. Hint: declare the set or range before '" + owner +
                    "', e.g. range " + t.value + " = 1..n;",
                t.line);
  }
  switch (s->kind) {
    // An inline range's dimension carries copies of its bounds; an external range's dimension
    // carries only the name.
    case SymKind::Range:
      return node({{"type"_v, kind_v<ast::kNamedRangeDimension>()},
                   {"name"_v, t.value},
                   {"start"_v, s->start.deep_copy()},
                   {"end"_v, s->end.deep_copy()}});
    case SymKind::ExternalRange: return node({{"type"_v, kind_v<ast::kNamedRangeDimension>()}, {"name"_v, t.value}});
    case SymKind::Set:
    case SymKind::TupleSet: return node({{"type"_v, kind_v<ast::kNamedSetDimension>()}, {"name"_v, t.value}});
    default:
      parse_error("'" + t.value + "' is not a set or a range, so it cannot index '" + owner + "'. Hint: write [1.." +
                      t.value + "].",
                  t.line);
  }
}

// `dvar T x[...] in lo..hi` (also `in (lo..hi)` and `in R` for a range R
// declared with its bounds): the bounds hold for every element. They become
// the constraints `x >= lo; x <= hi;` (under a forall over the dimensions)
// appended to the model's constraints, where the generator collects bounds.
// `infinity` or `maxint` (or their negation) leaves a side open.
void ModelParser::parse_domain(const std::string& dvar, const std::string& var_type, const Value& dims,
                               std::vector<std::string> indices) {
  const std::int64_t line = peek().line;
  Domain d{dvar, dims, std::move(indices), std::nullopt, std::nullopt};
  bool parenthesized = false;
  if (at(TokenKind::LPAREN)) {
    // `in (0..1)`, unlike `in (a + b)..c`, has its '..' inside the parentheses.
    const std::size_t close = matching_close(0);
    for (std::size_t k = 1; k < close && !parenthesized; ++k) parenthesized = at(TokenKind::DOTDOT, k);
    if (parenthesized) cur_.advance();
  }
  // A bare range name: not followed by '..', '[' or '(', and declared as a range.
  if (at(TokenKind::NAME) && !at(TokenKind::DOTDOT, 1) && !at(TokenKind::LBRACKET, 1) && !at(TokenKind::LPAREN, 1) &&
      lookup(peek().value) != nullptr &&
      (lookup(peek().value)->kind == SymKind::Range || lookup(peek().value)->kind == SymKind::ExternalRange)) {
    const Token& r = take();
    const Symbol* s = lookup(r.value);
    if (s->kind == SymKind::ExternalRange) {
      parse_error("The domain of '" + dvar + "' is the range '" + r.value +
                      "', whose bounds come from the data. Hint: write the bounds, e.g. dvar " + var_type + " " + dvar +
                      " in 0..n;",
                  r.line);
    }
    d.lo = s->start.deep_copy();
    d.hi = s->end.deep_copy();
  } else {
    d.lo = parse_domain_bound(dvar);
    expect(TokenKind::DOTDOT, "'..' in the domain of '" + dvar + "'",
           "write e.g. dvar " + var_type + " " + dvar + " in 0..10;");
    d.hi = parse_domain_bound(dvar);
  }
  // A parenthesized domain must close with ')' after its upper bound.
  if (parenthesized) expect_close(TokenKind::RPAREN, ")", "(", line);
  domains_.push_back(std::move(d));
}

OptionalBound ModelParser::parse_domain_bound(const std::string& dvar) {
  // infinity and maxint, unless the model declares them, leave the side open.
  const std::size_t k = at(TokenKind::MINUS) ? 1 : 0;
  // k looks past an optional '-', so -infinity also leaves the lower side open.
  const Token& word = peek(k);
  if (word.kind == TokenKind::NAME && (word.value == "infinity" || word.value == "maxint") &&
      lookup(word.value) == nullptr && !at(TokenKind::LBRACKET, k + 1) && !at(TokenKind::LPAREN, k + 1)) {
    // Consumes the '-' if present, and the word.
    for (std::size_t j = 0; j <= k; ++j) cur_.advance();
    return std::nullopt;
  }
  const std::int64_t line = peek().line;
  // Cleared before the bound so that any dvar read inside it, recorded by parse_name_expr, is
  // caught. With several, the last one read is named.
  last_dvar_read_.clear();
  Value bound = parse_add();
  if (!last_dvar_read_.empty()) {
    parse_error("The domain of '" + dvar + "' must be constant, but its bound reads the decision variable '" +
                    last_dvar_read_ + "'. Hint: write a constraint instead, e.g. " + dvar + " <= " + last_dvar_read_ +
                    ";",
                line);
  }
  return bound;
}

// The domains' bounds as constraints, after the model's own. Dimensions
// without a name get iterators named after no declaration of the model.
void ModelParser::append_domain_bounds(const Value& constraints) {
  // Each domain gives a forall over its dimensions holding up to two constraints, or plain
  // constraints for a scalar dvar.
  for (Domain& d : domains_) {
    std::vector<std::string> names = d.indices;
    int fresh = 0;
    for (std::string& n : names) {
      // Fills unnamed dimensions with i, j, k, l, then i1, i2 and so on, skipping declared names
      // and names already in this list. Example: x[I][j in J] with no declared i gets the names i
      // and j.
      while (n.empty()) {
        static const char* const kNames[] = {"i", "j", "k", "l"};
        std::string candidate = fresh < 4 ? kNames[fresh] : "i" + std::to_string(fresh - 3);
        ++fresh;
        if (lookup(candidate) == nullptr && std::find(names.begin(), names.end(), candidate) == names.end()) {
          n = candidate;
        }
      }
    }
    // Builds a fresh node on each call, so the lower and upper constraints share no node.
    const auto element = [&] {
      if (names.empty()) return node({{"type"_v, kind_v<ast::kName>()}, {"value"_v, ident(d.dvar)}});
      Value subs = Value::list();
      for (const std::string& n : names)
        subs.append(node({{"type"_v, kind_v<ast::kNameReferenceIndex>()}, {"name"_v, ident(n)}}));
      return node({{"type"_v, kind_v<ast::kIndexedName>()}, {"name"_v, ident(d.dvar)}, {"dimensions"_v, subs}});
    };
    Value body = Value::list();
    if (d.lo) {
      body.append(
          node({{"type"_v, kind_v<ast::kConstraint>()}, {"op"_v, ">="_v}, {"left"_v, element()}, {"right"_v, *d.lo}}));
    }
    if (d.hi) {
      body.append(
          node({{"type"_v, kind_v<ast::kConstraint>()}, {"op"_v, "<="_v}, {"left"_v, element()}, {"right"_v, *d.hi}}));
    }
    // A scalar dvar's bounds are added as plain constraints; when both sides are open, nothing is
    // added.
    if (names.empty() || body.empty()) {
      for (const Value& c : body.items()) constraints.append(c);
      continue;
    }
    Value iterators = Value::list();
    for (std::size_t k = 0; k < names.size(); ++k) {
      const Value& dim = d.dims[static_cast<std::int64_t>(k)];
      const std::string dim_type = type_of(dim);
      // The iterator runs over what the dimension names: a range index becomes a range specifier
      // with copied bounds, a set becomes a named set, and anything else a named range.
      Value range = dim_type == ast::kRangeIndex
                        ? node({{"type"_v, kind_v<ast::kRangeSpecifier>()},
                                {"start"_v, dim["start"].deep_copy()},
                                {"end"_v, dim["end"].deep_copy()}})
                        : node({{"type"_v, dim_type == ast::kNamedSetDimension ? kind_v<ast::kNamedSet>()
                                                                               : kind_v<ast::kNamedRange>()},
                                {"name"_v, dim["name"]}});
      iterators.append(node({{"iterator"_v, names[k]}, {"range"_v, range}}));
    }
    // Example: dvar float x[I] in 0..5; becomes forall(i in I) { x[i] >= 0; x[i] <= 5; }.
    constraints.append(
        node({{"type"_v, kind_v<ast::kForallConstraint>()}, {"iterators"_v, iterators}, {"constraints"_v, body}}));
  }
}

// Always throws. When the value is missing, the error goes on the previous token's line. A '..' at
// or just after the current token makes the hint suggest a range.
void ModelParser::non_literal(const std::string& owner, std::int64_t line) {
  if (at(TokenKind::SEMI) || at(TokenKind::END_OF_INPUT)) {
    parse_error("Expected the value of '" + owner + "', found " + describe(peek()) + ". Hint: write the value, e.g. " +
                    owner + " = 5;, or " + owner + " = ...; to read it from the data file.",
                cur_.prev().line);
  }
  std::string hint = "declare '" + owner + " = ...;' and give the value in the data file.";
  if (at(TokenKind::DOTDOT) || at(TokenKind::DOTDOT, 1)) {
    hint = "for consecutive integers declare a range instead, e.g. range " + owner + " = 1..n;";
  }
  parse_error("The value of '" + owner +
                  "' must be written out as a literal (numbers, strings, "
                  "true/false, [ ... ], { ... }, < ... >); expressions are not supported here. "
                  "Hint: " +
                  hint,
              line);
}

// Literal values only: numbers with an optional sign, strings, booleans, and nested [ ], { } or <
// > groups. [ and { give lists, while < gives a tuple.
Value ModelParser::parse_literal(const std::string& owner) {
  DepthGuard guard(*this);
  const Token& t = peek();
  switch (t.kind) {
    case TokenKind::NUMBER: cur_.advance(); return number_value(t);
    case TokenKind::MINUS:
    case TokenKind::PLUS: {
      const bool negative = t.kind == TokenKind::MINUS;
      cur_.advance();
      if (!at(TokenKind::NUMBER)) non_literal(owner, t.line);
      // A sign must be followed by a NUMBER token, so -x is not a literal.
      return negative ? negated_number_value(take()) : number_value(take());
    }
    case TokenKind::STRING_LITERAL: cur_.advance(); return Value(string_value(t));
    case TokenKind::BOOLEAN_LITERAL: cur_.advance(); return Value(t.value == "true");
    case TokenKind::LBRACKET:
    case TokenKind::LBRACE:
    case TokenKind::LT: {
      const TokenKind close = t.kind == TokenKind::LBRACKET ? TokenKind::RBRACKET
                              : t.kind == TokenKind::LBRACE ? TokenKind::RBRACE
                                                            : TokenKind::GT;
      const char* close_text = close == TokenKind::RBRACKET ? "]" : close == TokenKind::RBRACE ? "}" : ">";
      const std::string open_text = t.value;
      const std::int64_t open_line = t.line;
      cur_.advance();
      std::vector<Value> items;
      while (!accept(close)) {
        if (at(TokenKind::END_OF_INPUT)) {
          expect_close(close, close_text, open_text.c_str(), open_line);
        }
        items.push_back(parse_literal(owner));
        // After an item comes a comma, the close, or the start of another literal.
        if (!accept(TokenKind::COMMA) && !at(close)) {
          if (at(TokenKind::NUMBER) || at(TokenKind::STRING_LITERAL) || at(TokenKind::LT) || at(TokenKind::LBRACKET) ||
              at(TokenKind::LBRACE) || at(TokenKind::MINUS) || at(TokenKind::PLUS) || at(TokenKind::BOOLEAN_LITERAL)) {
            continue;  // commas between items are optional, as in data files
          }
          if (at(TokenKind::SEMI) || at(TokenKind::END_OF_INPUT) || at(TokenKind::RBRACKET) || at(TokenKind::RBRACE) ||
              at(TokenKind::GT)) {
            // A stray closer, a ';' or the end of the text is reported as an unclosed bracket.
            expect_close(close, close_text, open_text.c_str(), open_line);
          }
          non_literal(owner, peek().line);
        }
      }
      return close == TokenKind::GT ? Value::tuple(std::move(items)) : Value::list(std::move(items));
    }
    default: non_literal(owner, t.line);
  }
}

Value ModelParser::parse_initialiser(const std::string& owner) {
  // The literal must be the whole value: n = 5 + 1; stops at '+' and is refused.
  Value v = parse_literal(owner);
  if (!at(TokenKind::SEMI)) non_literal(owner, peek().line);
  return v;
}

// Walks lists and tuples down to single values and checks each one against the declared type.
// string takes only text, and boolean takes true, false, 0 or 1. int and int+ refuse non-integers,
// int+ and float+ refuse negatives, and the numeric types refuse text and booleans. Example: int+
// n = -3; reports -3 as negative.
void ModelParser::check_leaves(const Value& v, const std::string& type, const std::string& owner, std::int64_t line) {
  if (v.is_list() || v.is_tuple()) {
    for (const Value& item : v.items()) check_leaves(item, type, owner, line);
    return;
  }
  const std::string head = "'" + owner + "' is declared " + type + ", but its value " +
                           (v.is_str() ? "holds the text " : "holds ") + py_repr(v);
  if (type == "string") {
    if (!v.is_str()) parse_error(head + ". Hint: write text between double quotes.", line);
    return;
  }
  if (v.is_str()) parse_error(head + ".", line);
  if (type == "boolean") {
    if (!v.is_bool() && !(v.is_int() && (v.as_int() == 0 || v.as_int() == 1))) {
      parse_error(head + ". Hint: write true or false.", line);
    }
    return;
  }
  if (v.is_bool()) parse_error(head + ".", line);
  if ((type == "int" || type == "int+") && !v.is_int()) {
    parse_error(head + ", which is not an integer.", line);
  }
  if ((type == "int+" || type == "float+") && v.as_float() < 0) {
    parse_error(head + ", which is negative.", line);
  }
}

// ===========================================================================
// Objective and constraints

Value ModelParser::parse_objective() {
  // The node's type is the keyword's own text, taken from the token.
  const std::string sense = take().value;
  Value expression = parse_expr();
  expect_semi("after the objective");
  return node({{"type"_v, sense}, {"expression"_v, expression}});
}

// Reads statements until '}', skipping stray ';'. A ';' after the block is optional.
void ModelParser::parse_subject_to(const Value& constraints) {
  const std::int64_t line = take().line;
  expect(TokenKind::LBRACE, "'{' after 'subject to'");
  while (!accept(TokenKind::RBRACE)) {
    if (at(TokenKind::END_OF_INPUT)) expect_close(TokenKind::RBRACE, "}", "subject to {", line);
    if (accept(TokenKind::SEMI)) continue;
    constraints.append(parse_statement(std::nullopt));
  }
  accept(TokenKind::SEMI);
}

Value ModelParser::parse_statement(const std::optional<std::string>& inherited_label, bool in_parens) {
  DepthGuard guard(*this);
  std::optional<std::string> label = inherited_label;
  // A label is either NAME: or a name declared with 'constraint' followed by '='. Otherwise the
  // label inherited from a braced forall applies.
  if (at(TokenKind::NAME) && at(TokenKind::COLON, 1)) {
    label = take().value;
    cur_.advance();
  } else if (auto name = parse_constraint_name()) {
    label = std::move(name);
  }
  if (at(TokenKind::FORALL)) return parse_forall(label, in_parens);
  const Token& first = peek();
  if (at_name("if")) {
    parse_error(
        "'if' statements are not supported. Hint: use an implication, e.g. "
        "b == 1 => x >= 1;, or a forall filter.",
        first.line);
  }
  if (at(TokenKind::LBRACE)) {
    parse_error(
        "Unexpected '{'. Hint: braces group the constraints of a forall, e.g. "
        "forall(i in I) { ... }",
        first.line);
  }
  if (scalar_type_text(first.kind) || at(TokenKind::DVAR) || at(TokenKind::RANGE) || at(TokenKind::TUPLE)) {
    parse_error(
        "Declarations are not allowed inside 'subject to'. Hint: move it before "
        "the objective.",
        first.line);
  }
  const std::int64_t line = first.line;
  // parse_or is used rather than parse_expr, so a top-level '?' is left unread for to_constraint
  // to report.
  Value lhs = parse_or();
  Value stmt;
  // With '=>', each side may be a comparison or a logical combination, and only one '=>' is
  // allowed per statement.
  if (accept(TokenKind::IMPLIES)) {
    const std::int64_t rline = peek().line;
    Value rhs = parse_or();
    if (at(TokenKind::IMPLIES)) {
      parse_error("Only one '=>' is allowed in a constraint.", peek().line);
    }
    stmt = node({{"type"_v, kind_v<ast::kImplicationConstraint>()},
                 {"antecedent"_v, implication_side(lhs, line)},
                 {"consequent"_v, implication_side(rhs, rline)}});
  } else {
    stmt = to_constraint(lhs, line);
  }
  // A statement inside a forall's parentheses ends at the ')' that the caller expects.
  if (!in_parens) expect_semi("after the constraint");
  // The label is attached after the node is built, either as label or, inside foralls, as
  // label_template.
  if (label) attach_label(stmt, *label);
  return stmt;
}

void ModelParser::attach_label(const Value& stmt, const std::string& label) {
  // Inside foralls, the label becomes a template naming the iterators of every enclosing forall,
  // outermost first. Example: forall(i in I) forall(j in J) c: ... gives name c with iterators [i,
  // j].
  if (forall_iterators_.empty()) {
    stmt.set_item("label"_v, Value(label));
    return;
  }
  Value iters = Value::list();
  for (const std::string& it : forall_iterators_) iters.append(Value(it));
  stmt.set_item("label_template"_v, node({{"name"_v, label}, {"iterators"_v, iters}}));
}

// `c = ...` for a name declared with `constraint c;`, and `c[i][j] = ...`
// inside foralls over exactly i and j, read as the label c; nullopt where
// the statement does not start with such a name.
std::optional<std::string> ModelParser::parse_constraint_name() {
  // A name that is an iterator, or that was not declared by 'constraint', leaves the statement to
  // be read as an expression.
  if (!at(TokenKind::NAME) || lookup_iterator(peek().value) != nullptr) return std::nullopt;
  const Symbol* s = lookup(peek().value);
  if (s == nullptr || s->kind != SymKind::Constraint) return std::nullopt;
  const Token& t = take();
  const std::string name = t.value;
  // The subscripts must be exactly the enclosing forall iterators, in order and count. Example:
  // after constraint cap[I];, the statement forall(i in I) cap[i] = x[i] <= 1; is labelled cap.
  if (s->dims > 0 || at(TokenKind::LBRACKET)) {
    const Value subs = parse_subscripts(name, *s);
    bool by_iterators = subs.size() == forall_iterators_.size();
    for (std::size_t k = 0; by_iterators && k < subs.size(); ++k) {
      const Value& sub = subs[static_cast<std::int64_t>(k)];
      by_iterators = type_of(sub) == ast::kNameReferenceIndex && sub["name"].as_str() == forall_iterators_[k];
    }
    if (!by_iterators) {
      parse_error("The subscripts of the constraint name '" + name +
                      "' must be the iterators of the foralls around it, in order. Hint: write a label inside the "
                      "forall instead, e.g. forall(i in I) " +
                      name + ": ...;",
                  t.line);
    }
  }
  expect(TokenKind::ASSIGN, "'=' after the constraint name '" + name + "'",
         "write e.g. " + name + " = x <= 10;, or label the constraint: " + name + ": x <= 10;");
  return name;
}

Value ModelParser::to_constraint(const Value& e, std::int64_t line) {
  // Parentheses around a comparison are peeled off. Example: (x + y <= 5) becomes a kConstraint
  // with op <=, left x + y and right 5.
  if (const Value* cmp = comparison_inside(e)) {
    const Value& inner = *cmp;
    return node({{"type"_v, kind_v<ast::kConstraint>()},
                 {"op"_v, inner["op"]},
                 {"left"_v, inner["left"]},
                 {"right"_v, inner["right"]}});
  }
  Value inner = e;
  while (type_of(inner) == ast::kParenthesizedExpression) inner = inner["expression"];
  const std::string t = type_of(inner);
  if (t == ast::kAnd || t == ast::kOr || t == ast::kNot) {
    parse_error(
        "Logical combinations ('&&', '||', '!') are not supported as constraints on "
        "their own. Hint: write an implication, e.g. x >= 1 => y >= 1;, or separate "
        "constraints.",
        line);
  }
  // The statement stopped at a '?', which parse_or leaves unread.
  if (at(TokenKind::QUESTION)) {
    parse_error(
        "A conditional 'c ? a : b' is not a constraint. Hint: put it in parentheses "
        "inside a comparison, e.g. x >= (c ? a : b);",
        line);
  }
  parse_error(
      "Expected a constraint (a comparison such as x <= 10), but this statement has no "
      "comparison.",
      line);
}

Value ModelParser::implication_side(const Value& e, std::int64_t line) {
  // Comparisons become constraint nodes. &&, ||, ! and boolean literals are kept as written,
  // parentheses included.
  if (comparison_inside(e) != nullptr) return to_constraint(e, line);
  Value inner = e;
  while (type_of(inner) == ast::kParenthesizedExpression) inner = inner["expression"];
  const std::string t = type_of(inner);
  if (t == ast::kAnd || t == ast::kOr || t == ast::kNot || t == ast::kBooleanLiteral) return e;
  parse_error(
      "Each side of '=>' must be a comparison or a combination of comparisons with "
      "'&&', '||' or '!'. Hint: compare explicitly, e.g. b == 1 => x >= 1;",
      line);
}

Value ModelParser::parse_forall(const std::optional<std::string>& outer_label, bool in_parens) {
  const std::int64_t line = take().line;
  expect(TokenKind::LPAREN, "'(' after 'forall'", "write e.g. forall(i in I) x[i] >= 0;");
  // These marks restore scope_ and forall_iterators_ when the forall ends.
  const std::size_t scope_mark = scope_.size();
  const std::size_t forall_mark = forall_iterators_.size();
  Value filter;
  Value iterators = parse_iterators(filter);
  expect_close(TokenKind::RPAREN, ")", "forall(", line);
  // The iterators join forall_iterators_ only after the header, so labels and constraint names in
  // the body see them. parse_iterators has already put them in scope_ for the filters.
  for (const Value& it : iterators.items()) {
    forall_iterators_.push_back(it["iterator"].as_str());
  }
  std::vector<Value::Entry> entries{entry("type"_v, kind_v<ast::kForallConstraint>()), entry("iterators"_v, iterators)};
  if (!filter.is_none()) entries.emplace_back("index_constraint"_v, filter);
  // A label may also stand between the header and a braced body.
  std::optional<std::string> label = outer_label;
  // forall(i in I) c: { ... } is recognised by looking ahead for the '{'. With a single statement,
  // c: is read by parse_statement instead.
  if (at(TokenKind::NAME) && at(TokenKind::COLON, 1) && at(TokenKind::LBRACE, 2)) {
    label = take().value;
    cur_.advance();
  }
  if (at(TokenKind::LBRACE)) {
    const std::int64_t open_line = take().line;
    Value body = Value::list();
    while (!accept(TokenKind::RBRACE)) {
      if (at(TokenKind::END_OF_INPUT)) expect_close(TokenKind::RBRACE, "}", "{", open_line);
      if (accept(TokenKind::SEMI)) continue;
      body.append(parse_statement(label));
    }
    if (body.empty()) {
      parse_error(
          "This forall block has no constraints. Hint: add a constraint between the "
          "braces or remove the forall.",
          open_line);
    }
    // An optional ';' may follow the braces, unless the forall sits in parentheses.
    if (!in_parens) accept(TokenKind::SEMI);
    entries.emplace_back("constraints"_v, body);
  } else if (const std::size_t close = at(TokenKind::LPAREN) ? matching_close(0) : 0;
             close != 0 && (at(TokenKind::SEMI, close + 1) || (in_parens && at(TokenKind::RPAREN, close + 1)))) {
    // forall(...) ( statement );
    const std::int64_t open_line = take().line;
    // The parenthesized form is taken only when the matching ')' ends the statement. forall(i in
    // I) (x[i] >= 0); is a body in parentheses. In forall(i in I) (x[i] + 1) <= 2; the ')' is
    // followed by '<=', so the whole is read as one statement.
    entries.emplace_back("constraint"_v, parse_statement(label, true));
    expect_close(TokenKind::RPAREN, ")", "(", open_line);
    if (!in_parens) expect_semi("after the constraint");
  } else {
    // Otherwise the body is a single statement, ending at ';' or, inside parentheses, at the
    // caller's ')'.
    entries.emplace_back("constraint"_v, parse_statement(label, in_parens));
  }
  scope_.resize(scope_mark);
  forall_iterators_.resize(forall_mark);
  return node(std::move(entries));
}

// Reads comma-separated iterator groups, each with an optional ': filter'.
Value ModelParser::parse_iterators(Value& filter) {
  Value iterators = Value::list();
  std::vector<Value> filters;
  do {
    if (at(TokenKind::LT)) {
      parse_error(
          "Tuple patterns like '<i, j> in Arcs' are not supported. Hint: iterate over "
          "the tuples and use their fields, e.g. a in Arcs, then a.i and a.j.",
          peek().line);
    }
    if (at_name("ordered") && at(TokenKind::NAME, 1)) {
      parse_error(
          "'ordered' iterators are not supported. Hint: iterate over positions with a filter that orders them, "
          "e.g. i, j in 1..n : i < j.",
          peek().line);
    }
    // "i, j in S" declares several iterators over the same range.
    const std::int64_t names_line = peek().line;
    std::vector<std::string> names{expect_name("an iterator name")};
    // More names join only while each is followed by ',' or 'in'. So i, j in S gives two iterators
    // over S, and the ',' after S then starts the next group through the outer loop.
    while (at(TokenKind::COMMA) && at(TokenKind::NAME, 1) && (at(TokenKind::COMMA, 2) || at(TokenKind::IN, 2))) {
      cur_.advance();
      names.push_back(take().value);
    }
    for (const std::string& name : names) check_new_iterator(name, names_line);
    expect(TokenKind::IN, "'in' after the iterator '" + names.back() + "'",
           "write e.g. " + names.back() + " in 1..n or " + names.back() + " in S.");
    std::string tuple_type;
    // The range is read once: the first name takes it, and each further name gets a deep copy.
    Value range = parse_iterator_range(names.back(), tuple_type);
    for (std::size_t k = 0; k < names.size(); ++k) {
      iterators.append(node({{"iterator"_v, names[k]}, {"range"_v, k == 0 ? range : range.deep_copy()}}));
      // Iterators enter scope after their range, so the range cannot read them, but the filter and
      // later groups can.
      scope_.push_back({names[k], tuple_type});
    }
    if (accept(TokenKind::COLON)) filters.push_back(parse_expr());
  } while (accept(TokenKind::COMMA));
  // Filters after several iterators hold together: one filter over all of
  // them, each part in parentheses where && would bind it otherwise.
  for (Value& f : filters) {
    const std::string t = type_of(f);
    // Example: i in I : a || b, j in J : c gives (a || b) && c. A single filter is used as
    // written.
    const bool group = filters.size() > 1 && (t == ast::kOr || t == ast::kAnd || t == ast::kConditional);
    Value part = group ? node({{"type"_v, kind_v<ast::kParenthesizedExpression>()}, {"expression"_v, f}}) : f;
    filter = filter.is_none() ? part : node({{"type"_v, kind_v<ast::kAnd>()}, {"left"_v, filter}, {"right"_v, part}});
  }
  return iterators;
}

Value ModelParser::parse_iterator_range(const std::string& iterator, std::string& tuple_type) {
  // A name followed by ',', ':' or ')' must be a declared set or range. An iterator or any other
  // kind of name is refused, with a hint to write a range.
  if (at(TokenKind::NAME) && (at(TokenKind::COMMA, 1) || at(TokenKind::COLON, 1) || at(TokenKind::RPAREN, 1))) {
    const Token& t = take();
    const Symbol* s = lookup(t.value);
    if (s == nullptr || lookup_iterator(t.value) != nullptr) {
      if (s == nullptr && lookup_iterator(t.value) == nullptr) undeclared(t.value, t.line);
      parse_error("'" + t.value + "' is not a set or a range. Hint: write '" + iterator + " in 1.." + t.value + "'.",
                  t.line);
    }
    switch (s->kind) {
      case SymKind::Range:
      case SymKind::ExternalRange: return node({{"type"_v, kind_v<ast::kNamedRange>()}, {"name"_v, t.value}});
      case SymKind::TupleSet:
        // Iterators over a tuple set carry its tuple type for field checks.
        tuple_type = s->tuple_type;
        return node({{"type"_v, kind_v<ast::kNamedSet>()}, {"name"_v, t.value}});
      case SymKind::Set: return node({{"type"_v, kind_v<ast::kNamedSet>()}, {"name"_v, t.value}});
      default:
        parse_error("'" + t.value + "' is not a set or a range. Hint: write '" + iterator + " in 1.." + t.value + "'.",
                    t.line);
    }
  }
  // Anything else is a range lo..hi, read with parse_bound.
  Value start = parse_bound();
  expect(TokenKind::DOTDOT, "'..' or the name of a set or range after '" + iterator + " in'",
         "write e.g. " + iterator + " in 1..n or " + iterator + " in S.");
  Value end = parse_bound();
  return node({{"type"_v, kind_v<ast::kRangeSpecifier>()}, {"start"_v, start}, {"end"_v, end}});
}

// ===========================================================================
// Expressions

// A range bound: arithmetic without comparisons, parentheses dropped (the
// tree keeps the grouping; range-bound evaluators accept no parentheses).
Value ModelParser::parse_bound() {
  // Saved and restored so the setting lasts only for this bound, even when a bound contains
  // another, such as a sum over 1..n.
  const bool saved = drop_parens_;
  drop_parens_ = true;
  Value v = parse_add();
  drop_parens_ = saved;
  return v;
}

// Conditionals nest to the right: in a ? b : c ? d : e the else branch is read as another
// conditional. Both branches are full expressions.
Value ModelParser::parse_expr() {
  DepthGuard guard(*this);
  Value cond = parse_or();
  if (!at(TokenKind::QUESTION)) return cond;
  const std::int64_t line = take().line;
  Value then = parse_expr();
  if (!accept(TokenKind::COLON)) {
    parse_error("Expected ':' in the conditional 'c ? a : b' begun on line " + std::to_string(line) + ", found " +
                    describe(peek()) + ".",
                peek().line);
  }
  Value otherwise = parse_expr();
  return node(
      {{"type"_v, kind_v<ast::kConditional>()}, {"condition"_v, cond}, {"then"_v, then}, {"else"_v, otherwise}});
}

// The lowest binary level. || sits over &&, && over one comparison, the comparison over + and -,
// those over the mul_op operators, and those over the unary operators.
Value ModelParser::parse_or() {
  ChainLinks links(*this);
  Value left = parse_and();
  while (accept(TokenKind::OR)) {
    links.add();
    Value right = parse_and();
    left = node({{"type"_v, kind_v<ast::kOr>()}, {"left"_v, left}, {"right"_v, right}});
  }
  // A single '|' after the chain is refused with a hint.
  if (at(TokenKind::BAR)) parse_error("Unexpected '|'. Hint: write '||' for logical or.", peek().line);
  return left;
}

Value ModelParser::parse_and() {
  ChainLinks links(*this);
  Value left = parse_cmp();
  while (accept(TokenKind::AND)) {
    links.add();
    Value right = parse_cmp();
    left = node({{"type"_v, kind_v<ast::kAnd>()}, {"left"_v, left}, {"right"_v, right}});
  }
  return left;
}

// A comparison is optional and never chained; '=' and 'in' are refused with hints.
Value ModelParser::parse_cmp() {
  Value left = parse_add();
  const auto refuse_in = [&] {
    if (at(TokenKind::IN)) {
      parse_error(
          "Membership tests 'e in S' are not supported. Hint: iterate over the set "
          "instead, or compare values explicitly.",
          peek().line);
    }
  };
  refuse_in();
  if (at(TokenKind::ASSIGN)) {
    parse_error("Unexpected '='. Hint: write '==' to compare.", peek().line);
  }
  if (!is_comparison_token(peek().kind)) return left;
  const Value op = *op_value(take().kind);
  Value right = parse_add();
  // Example: 0 <= x <= 5 stops at the second '<=' with the two-constraint hint.
  if (is_comparison_token(peek().kind)) {
    parse_error(
        "Range constraints 'lo <= e <= hi' are not supported. Hint: write two "
        "constraints, lo <= e; and e <= hi;",
        peek().line);
  }
  refuse_in();
  return node({{"type"_v, kind_v<ast::kBinop>()},
               {"op"_v, op},
               {"left"_v, left},
               {"right"_v, right},
               {"sem_type"_v, "boolean"_v}});
}

// Builds a left-deep tree: a - b - c gives binop(-, binop(-, a, b), c).
template <class Operand>
Value ModelParser::parse_binop_chain(const Value* (*op_of)(TokenKind), Operand operand) {
  ChainLinks links(*this);
  Value left = operand();
  while (const Value* op = op_of(peek().kind)) {
    cur_.advance();
    links.add();
    Value right = operand();
    left = node({{"type"_v, kind_v<ast::kBinop>()}, {"op"_v, *op}, {"left"_v, left}, {"right"_v, right}});
  }
  return left;
}

// Callers call it only at NUMBER, STRING_LITERAL or BOOLEAN_LITERAL, so anything that is not a
// number or text is taken as a boolean.
Value ModelParser::parse_literal(const Value& number_type) {
  const Token& t = peek();
  cur_.advance();
  if (t.kind == TokenKind::NUMBER) return node({{"type"_v, number_type}, {"value"_v, number_value(t)}});
  if (t.kind == TokenKind::STRING_LITERAL) {
    return node({{"type"_v, kind_v<ast::kStringLiteral>()}, {"value"_v, string_value(t)}});
  }
  return node(
      {{"type"_v, kind_v<ast::kBooleanLiteral>()}, {"value"_v, t.value == "true"}, {"sem_type"_v, "boolean"_v}});
}

template <class Inner>
Value ModelParser::parse_parenthesized(Inner inner) {
  const std::int64_t line = peek().line;
  cur_.advance();
  Value v = inner();
  expect_close(TokenKind::RPAREN, ")", "(", line);
  // While range bounds are read, the inner node is returned on its own.
  if (drop_parens_) return v;
  return node({{"type"_v, kind_v<ast::kParenthesizedExpression>()}, {"expression"_v, v}});
}

Value ModelParser::parse_negated(const Value& number_type, std::int64_t line, Value (ModelParser::*operand)()) {
  // A literal followed by '.' is a field access, which binds first.
  if (at(TokenKind::NUMBER) && !at(TokenKind::DOT, 1)) {
    // Negating the literal's text lets -9223372036854775808 read as the smallest 64-bit integer.
    return node({{"type"_v, number_type}, {"value"_v, negated_number_value(take())}});
  }
  Value v = (this->*operand)();
  // A number node is folded into a negated number. Example: in - -9223372036854775808 the inner
  // minus yields the minimum, which has no positive counterpart, so the outer one refuses it.
  if (type_of(v) == number_type.as_str()) {
    const Value& n = v["value"];
    if (n.is_int() && n.as_int() == std::numeric_limits<std::int64_t>::min()) {
      parse_error("The integer 9223372036854775808 is too large (the largest is 9223372036854775807).", line);
    }
    return node({{"type"_v, number_type}, {"value"_v, n.is_int() ? Value(-n.as_int()) : Value(-n.as_float())}});
  }
  // Anything else, including a parenthesized number outside range bounds, is wrapped in uminus.
  return node({{"type"_v, kind_v<ast::kUminus>()}, {"value"_v, v}});
}

Value ModelParser::parse_add() {
  return parse_binop_chain(add_op, [this] { return parse_mul(); });
}

Value ModelParser::parse_mul() {
  return parse_binop_chain(mul_op, [this] { return parse_unary(); });
}

Value ModelParser::parse_unary() {
  DepthGuard guard(*this);
  // '-' keeps its own line for the overflow message; unary '+' is dropped, and '!' builds a kNot.
  if (at(TokenKind::MINUS)) return parse_negated(kind_v<ast::kNumber>(), take().line, &ModelParser::parse_unary);
  if (accept(TokenKind::PLUS)) return parse_unary();
  if (accept(TokenKind::NOT)) {
    Value v = parse_unary();
    return node({{"type"_v, kind_v<ast::kNot>()}, {"value"_v, v}});
  }
  return parse_postfix();
}

Value ModelParser::parse_postfix() {
  Value base = parse_primary();
  if (at(TokenKind::DOT)) base = parse_field_access(base, false);
  return base;
}

// base.f[.g...]: field_access nodes; as a subscript the outermost one is a
// field_access_index whose base stays an ordinary expression.
Value ModelParser::parse_field_access(Value base, bool as_subscript) {
  while (at(TokenKind::DOT)) {
    cur_.advance();
    const std::int64_t line = peek().line;
    const std::string field = expect_name("a field name after '.'");
    std::string field_type;
    // When the base's sem_type names a tuple type, the field is checked against it. Example:
    // a.cost on a tuple of type arc must be a field of arc, and the error otherwise lists arc's
    // fields. Without a sem_type the field is not checked.
    const Value* sem = base.is_map() ? base.find("sem_type") : nullptr;
    if (sem != nullptr && sem->is_str()) {
      const Symbol* tt = lookup(sem->as_str());
      if (tt != nullptr && tt->kind == SymKind::TupleType) {
        bool found = false;
        std::string names;
        for (const auto& [fname, ftype] : tt->fields) {
          if (fname == field) {
            found = true;
            field_type = ftype;
          }
          names += (names.empty() ? "" : ", ") + fname;
        }
        if (!found) {
          parse_error("Tuple type '" + sem->as_str() + "' has no field '" + field + "'. Its fields are: " + names + ".",
                      line);
        }
      }
    }
    const bool last = !at(TokenKind::DOT);
    std::vector<Value::Entry> entries{
        entry("type"_v, as_subscript && last ? kind_v<ast::kFieldAccessIndex>() : kind_v<ast::kFieldAccess>()),
        entry("base"_v, base), entry("field"_v, field)};
    const Symbol* ft = field_type.empty() ? nullptr : lookup(field_type);
    // Only a non-final link whose field is itself of a tuple type passes sem_type on, so in a.b.c
    // the field c is checked against b's type.
    if (!last && ft != nullptr && ft->kind == SymKind::TupleType) {
      entries.emplace_back("sem_type"_v, field_type);
    }
    base = node(std::move(entries));
  }
  // A subscript after the field chain is refused.
  if (at(TokenKind::LBRACKET)) {
    parse_error("Subscripts after a tuple field are not supported.", peek().line);
  }
  return base;
}

Value ModelParser::parse_primary() {
  const Token& t = peek();
  switch (t.kind) {
    case TokenKind::NUMBER:
    case TokenKind::STRING_LITERAL:
    // Numbers in expressions become kNumber nodes; in subscripts they become kNumberLiteralIndex
    // nodes instead.
    case TokenKind::BOOLEAN_LITERAL: return parse_literal(kind_v<ast::kNumber>());
    case TokenKind::LPAREN: return parse_parenthesized([this] { return parse_expr(); });
    case TokenKind::SUM: return parse_sum();
    case TokenKind::NAME: return parse_name_expr();
    case TokenKind::LT: parse_error("Tuples <...> can only be used as subscripts, e.g. p[<\"a\", 1>].", t.line);
    case TokenKind::FORALL:
      parse_error(
          "'forall' cannot be used inside an expression. Hint: a forall begins a "
          "constraint statement.",
          t.line);
    case TokenKind::END_OF_INPUT: parse_error("Expected an expression, found the end of the text.", t.line);
    default: parse_error("Expected an expression, found " + describe(t) + ".", t.line);
  }
}

Value ModelParser::parse_name_expr() {
  const Token& t = peek();
  // 'piecewise' is refused only when the model has not declared that name.
  if (t.value == "piecewise" && lookup(t.value) == nullptr) {
    parse_error(
        "Piecewise-linear functions ('piecewise') are not supported. Hint: model the pieces with variables and "
        "constraints.",
        t.line);
  }
  // A name followed by '(' is read as a function call.
  if (at(TokenKind::LPAREN, 1)) return parse_call();
  cur_.advance();
  const std::string& name = t.value;
  // Iterators are looked up before declarations. An iterator over a tuple set carries its tuple
  // type as sem_type.
  if (const Iterator* it = lookup_iterator(name)) {
    if (at(TokenKind::LBRACKET)) {
      parse_error("'" + name + "' is an iterator and has no subscripts.", peek().line);
    }
    if (it->tuple_type.empty()) return node({{"type"_v, kind_v<ast::kName>()}, {"value"_v, ident(name)}});
    return node({{"type"_v, kind_v<ast::kName>()}, {"value"_v, ident(name)}, {"sem_type"_v, ident(it->tuple_type)}});
  }
  const Symbol* s = lookup(name);
  if (s == nullptr) undeclared(name, t.line);
  switch (s->kind) {
    case SymKind::Dexpr:
      parse_error("'" + name +
                      "' is a dexpr; using a dexpr in an expression is not supported. "
                      "Hint: write its expression out in place of '" +
                      name + "'.",
                  t.line);
    case SymKind::TupleType: parse_error("'" + name + "' is a tuple type, not a value.", t.line);
    case SymKind::Constraint: parse_error("'" + name + "' names a constraint and is not a value.", t.line);
    case SymKind::PostProcessed:
      parse_error("'" + name + "' is computed after the solve and cannot be used in the model.", t.line);
    // Recording the dvar lets parse_domain_bound refuse bounds that read decision variables.
    case SymKind::Dvar: last_dvar_read_ = name; break;
    case SymKind::Range:
    case SymKind::ExternalRange:
    case SymKind::Set:
    case SymKind::TupleSet:
      parse_error("'" + name + "' is a " +
                      (s->kind == SymKind::Range || s->kind == SymKind::ExternalRange ? "range" : "set") +
                      " and cannot be used as a value here. Hint: iterate over it, e.g. sum(i in " + name + ") ...",
                  t.line);
    default: break;
  }
  // For parameters and dvars, a scalar takes no subscripts, while an array needs all of them.
  if (s->dims == 0) {
    if (at(TokenKind::LBRACKET)) {
      parse_error("'" + name + "' is not an array and has no subscripts.", peek().line);
    }
    return node({{"type"_v, kind_v<ast::kName>()}, {"value"_v, ident(name)}});
  }
  if (!at(TokenKind::LBRACKET)) {
    parse_error("'" + name + "' is an array with " + plural(s->dims, "dimension") + ": give its subscripts, e.g. " +
                    name + "[i].",
                t.line);
  }
  Value dims = parse_subscripts(name, *s);
  std::vector<Value::Entry> entries{entry("type"_v, kind_v<ast::kIndexedName>()), entry("name"_v, ident(name)),
                                    entry("dimensions"_v, dims)};
  // Tuple array elements carry their tuple type so that field accesses on them can be checked.
  if (s->kind == SymKind::TupleArray) entries.push_back(entry("sem_type"_v, s->tuple_type));
  return node(std::move(entries));
}

// Both bracket styles count together against the declared number of dimensions. Example: with 2
// dimensions, x[i] reports '2 dimensions but 1 subscript is given'.
Value ModelParser::parse_subscripts(const std::string& owner, const Symbol& sym) {
  const std::int64_t line = peek().line;
  Value dims = Value::list();
  while (at(TokenKind::LBRACKET)) {
    // Each bracket group adds one nesting level.
    DepthGuard guard(*this);
    const std::int64_t open_line = take().line;
    do {
      dims.append(parse_sub_add());
    } while (accept(TokenKind::COMMA));
    expect_close(TokenKind::RBRACKET, "]", "[", open_line);
  }
  if (dims.size() != sym.dims) {
    parse_error("'" + owner + "' has " + plural(sym.dims, "dimension") + " but " + plural(dims.size(), "subscript") +
                    (dims.size() == 1 ? " is" : " are") + " given.",
                line);
  }
  return dims;
}

// The subscript grammar mirrors + - and the mul_op operators but has no comparisons or logical
// operators. Its leaves become index node kinds.
Value ModelParser::parse_sub_add() {
  return parse_binop_chain(add_op, [this] { return parse_sub_mul(); });
}

Value ModelParser::parse_sub_mul() {
  return parse_binop_chain(mul_op, [this] { return parse_sub_unary(); });
}

Value ModelParser::parse_sub_unary() {
  DepthGuard guard(*this);
  if (at(TokenKind::MINUS)) {
    return parse_negated(kind_v<ast::kNumberLiteralIndex>(), take().line, &ModelParser::parse_sub_unary);
  }
  if (accept(TokenKind::PLUS)) return parse_sub_unary();
  return parse_sub_primary();
}

Value ModelParser::parse_sub_primary() {
  const Token& t = peek();
  switch (t.kind) {
    case TokenKind::NUMBER:
    case TokenKind::STRING_LITERAL:
    case TokenKind::BOOLEAN_LITERAL: return parse_literal(kind_v<ast::kNumberLiteralIndex>());
    case TokenKind::LPAREN: return parse_parenthesized([this] { return parse_sub_add(); });
    case TokenKind::LT: return parse_tuple_literal();
    case TokenKind::SUM: return parse_sum();
    case TokenKind::NAME: {
      // Subscripted names and calls are read as expressions, and a field chain after them becomes
      // a field_access_index.
      if (at(TokenKind::LPAREN, 1) || at(TokenKind::LBRACKET, 1)) {
        Value v = parse_name_expr();
        return at(TokenKind::DOT) ? parse_field_access(v, true) : v;
      }
      if (at(TokenKind::DOT, 1)) return parse_field_access(parse_name_expr(), true);
      // A bare identifier: checked like any name, written as itself.
      parse_name_expr();
      return node({{"type"_v, kind_v<ast::kNameReferenceIndex>()}, {"name"_v, ident(t.value)}});
    }
    default: parse_error("Expected a subscript, found " + describe(t) + ".", t.line);
  }
}

Value ModelParser::parse_tuple_literal() {
  const std::int64_t line = take().line;
  Value elements = Value::list();
  if (!at(TokenKind::GT)) {
    do {
      // Tuple elements are full arithmetic expressions, not subscript terms, and <> gives an empty
      // tuple.
      elements.append(parse_add());
    } while (accept(TokenKind::COMMA));
  }
  expect_close(TokenKind::GT, ">", "<", line);
  return node({{"type"_v, kind_v<ast::kTupleLiteral>()}, {"elements"_v, elements}});
}

Value ModelParser::parse_call() {
  const Token& t = take();
  const std::string& name = t.value;
  const std::int64_t line = t.line;
  // min and max are always refused. The look-ahead after '(' only picks the message: aggregate, as
  // in min(i in I) ..., or binary, as in min(a, b), which points to minl.
  if (name == "min" || name == "max") {
    cur_.advance();
    const bool iterator_list = at(TokenKind::NAME) && at(TokenKind::COMMA, 1) && at(TokenKind::NAME, 2) &&
                               (at(TokenKind::IN, 3) || at(TokenKind::COMMA, 3));
    if ((at(TokenKind::NAME) && at(TokenKind::IN, 1)) || iterator_list || at(TokenKind::LT)) {
      parse_error("'" + name +
                      "(i in ...)' aggregates are not supported. Hint: introduce a "
                      "variable z and constrain it, e.g. forall(i in I) z " +
                      (name == "min" ? "<=" : ">=") + " e[i];",
                  line);
    }
    parse_error("'" + name + "(a, b)' is not supported. Hint: write " + name + "l(a, b).", line);
  }
  // A declared name or an iterator followed by '(' is treated as a subscript written with the
  // wrong brackets.
  if (lookup(name) != nullptr || lookup_iterator(name) != nullptr) {
    parse_error("'" + name +
                    "' is not a function. Hint: subscripts are written in brackets, "
                    "e.g. " +
                    name + "[i].",
                line);
  }
  if (name != "sqrt" && name != "minl" && name != "maxl") {
    parse_error("The function '" + name +
                    "' is not supported. Hint: the supported functions "
                    "are sqrt, minl and maxl.",
                line);
  }
  cur_.advance();  // (
  Value args = Value::list();
  if (!at(TokenKind::RPAREN)) {
    do {
      args.append(parse_expr());
    } while (accept(TokenKind::COMMA));
  }
  expect_close(TokenKind::RPAREN, ")", (name + "(").c_str(), line);
  // sqrt becomes a kFuncall with exactly one argument. minl and maxl become nodes whose type is
  // their own name, with at least one argument.
  if (name == "sqrt") {
    if (args.size() != 1) {
      parse_error("sqrt takes one argument, " + std::to_string(args.size()) + " given.", line);
    }
    return node({{"type"_v, kind_v<ast::kFuncall>()}, {"name"_v, name}, {"args"_v, args}});
  }
  if (args.empty()) parse_error(name + " needs at least one argument.", line);
  return node({{"type"_v, name}, {"args"_v, args}});
}

Value ModelParser::parse_sum() {
  DepthGuard guard(*this);
  const std::int64_t line = take().line;
  expect(TokenKind::LPAREN, "'(' after 'sum'", "write e.g. sum(i in I) x[i]");
  const std::size_t mark = scope_.size();
  Value filter;
  Value iterators = parse_iterators(filter);
  expect_close(TokenKind::RPAREN, ")", "sum(", line);
  // The body is a single term read by parse_mul, so sum(i in I) a[i] + b adds b once, outside the
  // sum.
  Value body = parse_mul();
  // The sum's iterators leave scope after its body. They never join forall_iterators_, so they
  // cannot index constraint names.
  scope_.resize(mark);
  std::vector<Value::Entry> entries{entry("type"_v, kind_v<ast::kSum>()), entry("iterators"_v, iterators)};
  if (!filter.is_none()) entries.emplace_back("index_constraint"_v, filter);
  entries.emplace_back("expression"_v, body);
  return node(std::move(entries));
}

}  // namespace

// Parses a token list the caller keeps alive; warnings are not collected.
Value OPLParser::parse(const std::vector<Token>& tokens) const { return ModelParser(tokens, nullptr).parse(); }

Value OPLParser::parse(std::string_view code) const {
  // The token list lives until the parse returns, as the cursor's pointers into it require.
  const std::vector<Token> tokens = OPLLexer().tokenize(code);
  return ModelParser(tokens, nullptr).parse();
}

// Warnings about skipped blocks and declarations are appended to warnings.
Value OPLParser::parse(const std::vector<Token>& tokens, std::vector<ModelWarning>& warnings) const {
  return ModelParser(tokens, &warnings).parse();
}

Value OPLParser::parse(std::string_view code, std::vector<ModelWarning>& warnings) const {
  const std::vector<Token> tokens = OPLLexer().tokenize(code);
  return ModelParser(tokens, &warnings).parse();
}

}  // namespace mavrek
