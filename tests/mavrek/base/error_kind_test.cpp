// The kind name of an error: the core's own kinds, otherwise the C++ type.
#include "mavrek/base/error_kind.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "mavrek/base/text_file.h"
#include "thrower.h"

using namespace mavrek;

namespace {

// Runs `fn` and returns whatever it threw, or null if it returned normally.
template <class F>
std::exception_ptr caught(F&& fn) {
  try {
    fn();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(ErrorKind, CoreKindsByTheirPythonName) {
  // Thrown by the helper library, which fixes SemanticError's message.
  auto semantic = caught([] { throw_error_kind("SemanticError"); });
  EXPECT_EQ(error_kind(semantic), "SemanticError");
  EXPECT_EQ(error_message(semantic), "Set 'S' missing.");
  EXPECT_EQ(error_kind(caught([] { throw_error_kind("KeyError"); })), "KeyError");
  EXPECT_EQ(error_kind(caught([] { throw FileError("FileNotFoundError", "gone"); })), "FileNotFoundError");
}

TEST(ErrorKind, OtherErrorsByTheirType) {
  auto runtime = caught([] { throw std::runtime_error("boom"); });
  EXPECT_EQ(error_kind(runtime), "std::runtime_error");
  EXPECT_EQ(error_message(runtime), "boom");
  // A thrown value that is not an exception still gets a kind, its type name, but an empty
  // message.
  auto number = caught([] { throw 42; });
  EXPECT_EQ(error_kind(number), "int");
  EXPECT_EQ(error_message(number), "");
  // A null exception pointer is reported as "Error" with an empty message.
  EXPECT_EQ(error_kind(nullptr), "Error");
  EXPECT_EQ(error_message(nullptr), "");
}

}  // namespace
