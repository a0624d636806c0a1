// Script blocks of a model, `execute [NAME] { ... }` and `main { ... }`
// (internal to the front end).
//
// Their bodies are scripts, not OPL: they may hold single-quoted strings,
// `%`, `|` and braces inside strings. The model lexer finds where a block
// ends with scan_script_block() and hands the whole block over as one
// SCRIPT token; the parser skips post-processing blocks and asks
// main_block_refusal() whether a `main` block does more than generate and
// solve the model once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mavrek::frontend_detail {

enum class ScriptTokenKind { Name, Number, String, Punct };

struct ScriptToken {
  ScriptTokenKind kind;
  std::string_view text;  // a view into the scanned text
  std::int64_t line;
};

struct ScriptBlock {
  std::size_t end = 0;              // offset just past the closing '}'
  std::int64_t end_line = 0;        // line of the closing '}'
  std::int64_t chars = 0;           // characters from '{' to '}', both included
  bool repaired = false;            // a comment held bytes that are not UTF-8
  std::vector<ScriptToken> tokens;  // between the braces; comments left out
};

// Scans the block whose '{' is at text[open], on line `line`, to its
// matching '}'. `keyword` ("execute" or "main") names the block in errors.
// Bytes that are not UTF-8 are accepted inside comments only. Throws
// OPLLexerError for a block, string or comment left open and for a bad byte
// elsewhere.
ScriptBlock scan_script_block(std::string_view text, std::size_t open, std::int64_t line, std::string_view keyword);

// Why a `main` block's tokens do more than generate the model once, solve
// it once with `cplex` or `cp` and print (local `var`s, `for` loops,
// branches, value reads, write/writeln, also to a new IloOplOutputFile),
// e.g. "calls cplex.solve() a second time (line 9)"; nullopt for a block
// that does only that.
std::optional<std::string> main_block_refusal(const std::vector<ScriptToken>& tokens);

}  // namespace mavrek::frontend_detail
