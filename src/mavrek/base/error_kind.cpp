/*
 * Names and describes an error held in a std::exception_ptr by rethrowing it and catching it by
 * type. error_kind prefers the core's own kind() and otherwise falls back to the demangled C++
 * type. demangled_type_name takes that type from the ABI's current exception type.
 */
#include "mavrek/base/error_kind.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "mavrek/base/errors.h"

namespace mavrek {

namespace {

std::string demangle(const char* name) {
  int status = 0;
  // __cxa_demangle returns a buffer allocated with malloc, so it is freed with std::free; when
  // demangling fails, the mangled name is returned.
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return (status == 0 && out) ? std::string(out.get()) : std::string(name);
}

}  // namespace

std::string error_kind(const std::exception_ptr& error) {
  if (!error) return "Error";
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    return e.kind();
  } catch (...) {
    // The error is rethrown once more inside demangled_type_name to read its type.
    return demangled_type_name(std::current_exception());
  }
}

std::string demangled_type_name(const std::exception_ptr& error) {
  if (!error) return "Error";
  try {
    std::rethrow_exception(error);
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type ? demangle(type->name()) : std::string("Error");
  }
}

std::string error_message(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return {};
  }
}

}  // namespace mavrek
