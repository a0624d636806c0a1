// Syntax errors of the OPL model and data front end.
//
// Both kinds read "SyntaxError" to users and carry the line (from 1) where
// the problem is, in lineno(). Messages name what is wrong in the modeller's
// terms; where a likely fix is known they end with " Hint: " and the fix.
#pragma once

#include <cstdint>
#include <string>

#include "mavrek/base/errors.h"

namespace mavrek {

class OPLSyntaxError : public Exception {
 public:
  OPLSyntaxError(std::string message, std::int64_t lineno);
  ~OPLSyntaxError() override;
  const char* kind() const noexcept override;
};

// Raised by tokenize(): a character or literal the language does not have.
class OPLLexerError : public OPLSyntaxError {
 public:
  using OPLSyntaxError::OPLSyntaxError;
  ~OPLLexerError() override;
};

// Raised by parse(): tokens in an order the language does not allow, or a
// construct that the code generator cannot translate.
class OPLParserError : public OPLSyntaxError {
 public:
  using OPLSyntaxError::OPLSyntaxError;
  ~OPLParserError() override;
};

}  // namespace mavrek
