// The Python kind name of any error, for texts that read "<Kind>: <message>"
// (log records, error boxes, a child's error report).
//
//     try { ... } catch (...) {
//       auto e = std::current_exception();
//       show(mavrek::error_kind(e) + ": " + mavrek::error_message(e));
//     }
//
// The core's errors give their own kind (mavrek::Exception::kind():
// "SyntaxError", "SemanticError", "FileNotFoundError", a script's own kind);
// any other error gives its demangled C++ type ("std::runtime_error").
#pragma once

#include <exception>
#include <string>

namespace mavrek {

// "Error" for an empty pointer.
std::string error_kind(const std::exception_ptr& error);
// The error's message: what() of a std::exception, empty otherwise.
std::string error_message(const std::exception_ptr& error);
// The demangled C++ type of the error ("std::runtime_error",
// "mavrek::KeyError"); "Error" for an empty pointer or an unknown type.
std::string demangled_type_name(const std::exception_ptr& error);

}  // namespace mavrek
