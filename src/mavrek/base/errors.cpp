/*
 * Implements the exception base, which keeps a message and an optional line number and renders
 * itself as "Kind: message". A macro gives each derived kind its destructor and a kind() that
 * returns the class name as written. KeyError's message is py_repr of the key. SemanticError takes
 * its line number as a number, an optional, or a script Value.
 */
#include "mavrek/base/errors.h"

#include "mavrek/base/value.h"

namespace mavrek {

Exception::Exception(std::string message) : message_(std::move(message)) {}
Exception::Exception(std::string message, std::optional<std::int64_t> lineno)
    : message_(std::move(message)), lineno_(lineno) {}
Exception::~Exception() = default;
const char* Exception::kind() const noexcept { return "Exception"; }

// An empty message gives just the kind, for example "ValueError" rather than "ValueError: ".
std::string Exception::display() const {
  std::string out = kind();
  if (!message_.empty()) {
    out += ": ";
    out += message_;
  }
  return out;
}

// #Name turns the class name into the kind string, so ValueError's kind() is "ValueError".
#define MAVREK_ERROR_KIND_IMPL(Name) \
  Name::~Name() = default;           \
  const char* Name::kind() const noexcept { return #Name; }

MAVREK_ERROR_KIND_IMPL(LookupError)
MAVREK_ERROR_KIND_IMPL(IndexError)
MAVREK_ERROR_KIND_IMPL(ValueError)
MAVREK_ERROR_KIND_IMPL(JSONDecodeError)
MAVREK_ERROR_KIND_IMPL(TypeError)
MAVREK_ERROR_KIND_IMPL(AttributeError)
MAVREK_ERROR_KIND_IMPL(RuntimeError)
MAVREK_ERROR_KIND_IMPL(NotImplementedError)
MAVREK_ERROR_KIND_IMPL(ArithmeticError)
MAVREK_ERROR_KIND_IMPL(ZeroDivisionError)
MAVREK_ERROR_KIND_IMPL(OverflowError)
MAVREK_ERROR_KIND_IMPL(KeyError)
MAVREK_ERROR_KIND_IMPL(SemanticError)

#undef MAVREK_ERROR_KIND_IMPL

KeyError::KeyError(const Value& key) : LookupError(py_repr(key)), key_(std::make_shared<const Value>(key)) {}

SemanticError::SemanticError(std::string message) : Exception(std::move(message)) {}
SemanticError::SemanticError(std::string message, std::optional<std::int64_t> lineno)
    : Exception(std::move(message), lineno) {}

SemanticError::SemanticError(std::string message, std::int64_t lineno) : Exception(std::move(message), lineno) {}

namespace {
// A None value means there is no line number; any other value is read with as_int.
std::optional<std::int64_t> lineno_of(const Value& v) {
  if (v.is_none()) return std::nullopt;
  return v.as_int();
}
}  // namespace

SemanticError::SemanticError(std::string message, const Value& lineno)
    : Exception(std::move(message), lineno_of(lineno)) {}

}  // namespace mavrek
