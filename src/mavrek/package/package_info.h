// Facts of the core package itself: version, year and bundled resources.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mavrek::package {

// The package's version ("0.1.0") and year ("2026"). Throw std::runtime_error
// when the facts are unavailable (only ever through the test seam below).
std::string version();
std::string year();

// Resource "dozizuv.png" of the resource package "icon": as bytes bundled into
// the program, or as a path to the file. Each throws std::runtime_error when
// that way of reaching it is unavailable.
std::string_view icon_bytes(std::string_view name);
std::filesystem::path icon_path(std::string_view name);

// Test seams: make the facts or one way to the resources unavailable, or
// replace the bytes (nullopt restores the real ones).
void set_info_available(bool available);
void set_icon_bytes_override(std::optional<std::string> bytes, bool unavailable = false);
void set_icon_path_override(std::optional<std::filesystem::path> path, bool unavailable = false);

}  // namespace mavrek::package
