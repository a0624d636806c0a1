/*
 * Throws the library error type named by `kind`, so tests can catch exceptions raised inside
 * another shared library; any unrecognised name throws the base Exception.
 */
#include "thrower.h"

#include "mavrek/base/value.h"

void throw_error_kind(const std::string& kind) {
  using namespace mavrek;
  if (kind == "KeyError") throw KeyError(Value("op"));
  if (kind == "ValueError") throw ValueError("bad value");
  if (kind == "TypeError") throw TypeError("bad type");
  if (kind == "NotImplementedError") throw NotImplementedError("no handler");
  if (kind == "ZeroDivisionError") throw ZeroDivisionError("division by zero");
  if (kind == "AttributeError") throw AttributeError("no attribute");
  if (kind == "SemanticError") throw SemanticError("Set 'S' missing.", std::int64_t{7});
  // No throw statement here: the error has to come from checked_add itself, or control falls
  // through to the general Exception.
  if (kind == "OverflowError") checked_add(INT64_MAX, 1);
  throw Exception("general");
}
