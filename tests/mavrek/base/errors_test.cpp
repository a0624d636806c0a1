// Error kinds: Python kind names, "Kind: message", and catching by kind
// across shared-library boundaries.
#include <gtest/gtest.h>

#include "mavrek/base/value.h"
#include "thrower.h"

using namespace mavrek;

namespace {

TEST(ErrorKinds, CaughtByKindFromAnotherLibrary) {
  // Each kind is thrown inside a separate shared library built with hidden
  // visibility and must be caught here by its own type and by its bases.
  const char* kinds[] = {"KeyError",          "ValueError",     "TypeError",     "NotImplementedError",
                         "ZeroDivisionError", "AttributeError", "SemanticError", "OverflowError",
                         "Exception"};
  for (std::string kind : kinds) {
    try {
      throw_error_kind(kind);
      ADD_FAILURE() << kind;
    } catch (const Exception& e) {
      EXPECT_EQ(e.kind(), kind);
    }
  }
  EXPECT_THROW(throw_error_kind("KeyError"), KeyError);
  EXPECT_THROW(throw_error_kind("KeyError"), LookupError);
  EXPECT_THROW(throw_error_kind("ValueError"), ValueError);
  EXPECT_THROW(throw_error_kind("TypeError"), TypeError);
  EXPECT_THROW(throw_error_kind("NotImplementedError"), NotImplementedError);
  EXPECT_THROW(throw_error_kind("NotImplementedError"), RuntimeError);
  EXPECT_THROW(throw_error_kind("ZeroDivisionError"), ZeroDivisionError);
  EXPECT_THROW(throw_error_kind("OverflowError"), ArithmeticError);
  EXPECT_THROW(throw_error_kind("AttributeError"), AttributeError);
  EXPECT_THROW(throw_error_kind("SemanticError"), SemanticError);
  EXPECT_THROW(throw_error_kind("SemanticError"), std::exception);
  try {
    throw_error_kind("SemanticError");
  } catch (const SemanticError& e) {
    EXPECT_EQ(e.message(), "Set 'S' missing.");
    EXPECT_EQ(e.lineno(), 7);
  }
  // A kind is not caught as an unrelated one.
  try {
    throw_error_kind("ValueError");
  } catch (const TypeError&) {
    ADD_FAILURE() << "ValueError caught as TypeError";
  } catch (const ValueError&) {}
}

TEST(ErrorKinds, DisplayAsKindAndMessage) {
  EXPECT_EQ(KeyError(Value("op")).display(), "KeyError: 'op'");
  EXPECT_EQ(KeyError(Value(Value::tuple({1, "a"}))).message(), "(1, 'a')");
  EXPECT_EQ(ValueError("bad index").display(), "ValueError: bad index");
  EXPECT_EQ(NotImplementedError("x").display(), "NotImplementedError: x");
  EXPECT_EQ(Exception("Unsupported range bound expr: {}").display(), "Exception: Unsupported range bound expr: {}");
  EXPECT_EQ(Exception().display(), "Exception");
  EXPECT_STREQ(ZeroDivisionError("z").what(), "z");
  EXPECT_STREQ(JSONDecodeError("j").kind(), "JSONDecodeError");
}

TEST(SemanticErrorKind, MessageAndOptionalLine) {
  SemanticError plain("Range 'R' not found in declarations.");
  EXPECT_EQ(plain.display(), "SemanticError: Range 'R' not found in declarations.");
  EXPECT_FALSE(plain.lineno().has_value());
  // The line comes from a declaration node's `lineno` entry, which may be
  // absent (read as none).
  Value with_line = from_json_text(R"({"name": "S", "lineno": 12})");
  Value without_line = from_json_text(R"({"name": "S"})");
  EXPECT_EQ(SemanticError("m", with_line.get("lineno")).lineno(), 12);
  EXPECT_FALSE(SemanticError("m", without_line.get("lineno")).lineno().has_value());
  // The line is not part of the message.
  EXPECT_EQ(SemanticError("m", with_line.get("lineno")).message(), "m");
}

}  // namespace
