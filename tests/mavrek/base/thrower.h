#pragma once
#include <string>

#define THROWER_API __attribute__((visibility("default")))

// Raises the error kind named `kind` from inside another shared library.
THROWER_API void throw_error_kind(const std::string& kind);
