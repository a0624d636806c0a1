// libFuzzer target: the model lexer and parser on arbitrary bytes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<mavrek::Token> tokens;
  try {
    tokens = mavrek::OPLLexer().tokenize(text);
  } catch (const mavrek::OPLSyntaxError& e) {
    fuzz::check_error(e);
    // A lexer error must still carry a line and a message; with no token list there is nothing to
    // hand the parser.
    return 0;
  }
  fuzz::check_tokens(text, tokens);
  try {
    const mavrek::Value ast = mavrek::OPLParser().parse(tokens);
    // A parsed model must be a map holding a map under "objective"; repr is then called so that
    // printing the tree runs on every accepted input.
    if (!ast.is_map() || !ast["objective"].is_map()) fuzz::fail("model without objective node");
    (void)ast.repr();
  } catch (const mavrek::OPLSyntaxError& e) {
    fuzz::check_error(e);
  }
  return 0;
}
