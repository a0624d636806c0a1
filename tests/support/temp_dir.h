// A fresh, private folder under the system's temporary directory for a test
// to work in; the caller removes it (fs::remove_all) when done.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrel::testing {

inline std::filesystem::path make_temp_dir(std::string_view prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "_XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder for " + pattern);
  return pattern;
}

}  // namespace ostrel::testing
