// libFuzzer target: the data lexer and parser on arbitrary bytes. The
// token-list parse and the streaming parse must agree.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string from_tokens;
  try {
    mavrek::OPLDataLexer lexer;
    const auto tokens = lexer.tokenize(text);
    fuzz::check_tokens(text, tokens);
    from_tokens = mavrek::OPLDataParser().parse(tokens, &lexer).repr();
  } catch (const mavrek::OPLSyntaxError& e) {
    fuzz::check_error(e);
    from_tokens = "error";
  }
  std::string streamed;
  try {
    streamed = mavrek::OPLDataParser().parse(text).repr();
  } catch (const mavrek::OPLSyntaxError& e) {
    fuzz::check_error(e);
    streamed = "error";
  }
  if (from_tokens != streamed) fuzz::fail("token-list and streaming parses differ");
  return 0;
}
