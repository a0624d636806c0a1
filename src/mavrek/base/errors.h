// Error kinds of the mavrek core, shaped like Python's built-in exceptions.
//
// Every kind derives from mavrek::Exception (itself a std::exception) and
// reports its Python kind name through kind(). What users see of a failure is
// display(), "Kind: message" (just "Kind" for an empty message), the way the
// last line of a Python traceback reads:
//
//     try { ... } catch (const mavrek::Exception& e) {
//         show(e.display());            // "ValueError: bad index"
//     }
//
// Kinds (Python's hierarchy is kept, so catching a base kind catches its
// sub-kinds):
//
//     Exception                 the general kind
//       LookupError
//         KeyError              message is repr(key): KeyError(Value("op")) -> 'op'
//         IndexError
//       ValueError
//         JSONDecodeError       from from_json_text()
//       TypeError
//       AttributeError
//       RuntimeError
//         NotImplementedError
//       ArithmeticError
//         ZeroDivisionError
//         OverflowError         int results beyond 64 bits
//       SemanticError           model/data errors a user must fix; may carry
//                               the model line (lineno)
//
// All classes are defined once, in libmavrek_base.so, with default visibility
// and out-of-line virtual members, so a kind thrown in one shared library is
// caught by kind in another.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

// Exported whatever visibility a consumer compiles with, so that type
// information of the error kinds is one and the same in every module.
#define MAVREK_BASE_API __attribute__((visibility("default")))

namespace mavrek {

class Value;

class MAVREK_BASE_API Exception : public std::exception {
 public:
  explicit Exception(std::string message = {});
  Exception(std::string message, std::optional<std::int64_t> lineno);
  ~Exception() override;

  // Python's kind name, e.g. "ValueError".
  virtual const char* kind() const noexcept;
  // Python's str(e): the message text.
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }
  // "Kind: message", or "Kind" when the message is empty.
  std::string display() const;
  // Line in the model the error refers to, when known (SemanticError and
  // syntax errors set it; Python code reads the attribute `lineno`).
  std::optional<std::int64_t> lineno() const noexcept { return lineno_; }

 private:
  std::string message_;
  std::optional<std::int64_t> lineno_;
};

#define MAVREK_ERROR_KIND(Name, Base)           \
  class MAVREK_BASE_API Name : public Base {    \
   public:                                      \
    using Base::Base;                           \
    ~Name() override;                           \
    const char* kind() const noexcept override; \
  };

MAVREK_ERROR_KIND(LookupError, Exception)
MAVREK_ERROR_KIND(IndexError, LookupError)
MAVREK_ERROR_KIND(ValueError, Exception)
MAVREK_ERROR_KIND(JSONDecodeError, ValueError)
MAVREK_ERROR_KIND(TypeError, Exception)
MAVREK_ERROR_KIND(AttributeError, Exception)
MAVREK_ERROR_KIND(RuntimeError, Exception)
MAVREK_ERROR_KIND(NotImplementedError, RuntimeError)
MAVREK_ERROR_KIND(ArithmeticError, Exception)
MAVREK_ERROR_KIND(ZeroDivisionError, ArithmeticError)
MAVREK_ERROR_KIND(OverflowError, ArithmeticError)

#undef MAVREK_ERROR_KIND

// A missing map key. Its message, like Python's str(KeyError(k)), is
// repr(key): KeyError(Value("op")).message() == "'op'".
class MAVREK_BASE_API KeyError : public LookupError {
 public:
  explicit KeyError(const Value& key);
  ~KeyError() override;
  const char* kind() const noexcept override;
  // The key that was looked up.
  const Value& key() const noexcept { return *key_; }

 private:
  std::shared_ptr<const Value> key_;
};

// Errors in a model or its data that the modeller must fix. Constructed with
// the complete message and, for some declaration errors, the declaration's
// line. Its message is the text alone; the line is only in lineno().
class MAVREK_BASE_API SemanticError : public Exception {
 public:
  explicit SemanticError(std::string message);
  SemanticError(std::string message, std::optional<std::int64_t> lineno);
  SemanticError(std::string message, std::int64_t lineno);
  // lineno given as an AST entry: an int, or none for "no line".
  SemanticError(std::string message, const Value& lineno);
  ~SemanticError() override;
  const char* kind() const noexcept override;
};

}  // namespace mavrek
