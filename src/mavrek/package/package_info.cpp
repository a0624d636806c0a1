/*
 * Answers the package version and year from build-time macros, and serves the bundled icon as
 * embedded bytes or as a path under the resource directory. File-level flags and overrides, set
 * through the setters, make these answers throw or swap in other bytes or another path. Each
 * setting holds for every later call until it is set again.
 */
#include "mavrek/package/package_info.h"

#include <stdexcept>

namespace mavrek::package {

std::string_view embedded_icon_png();  // generated from icon/dozizuv.png

namespace {
bool info_available = true;
std::optional<std::string> bytes_override;
bool bytes_unavailable = false;
std::optional<std::filesystem::path> path_override;
bool path_unavailable = false;

// Any name other than dozizuv.png is refused with this error before any availability flag is
// consulted.
void check_name(std::string_view name) {
  if (name != "dozizuv.png")
    throw std::runtime_error("[Errno 2] No such resource: 'mavrek.icon/" + std::string(name) + "'");
}
}  // namespace

std::string version() {
  if (!info_available) throw std::runtime_error("package version unavailable");
  return MAVREK_PACKAGE_VERSION;
}

std::string year() {
  if (!info_available) throw std::runtime_error("package year unavailable");
  return MAVREK_PACKAGE_YEAR;
}

std::string_view icon_bytes(std::string_view name) {
  check_name(name);
  if (bytes_unavailable) throw std::runtime_error("resource bytes unavailable");
  // The view points into bytes_override, so it stays valid only until the next
  // set_icon_bytes_override call.
  if (bytes_override) return *bytes_override;
  return embedded_icon_png();
}

std::filesystem::path icon_path(std::string_view name) {
  check_name(name);
  if (path_unavailable) throw std::runtime_error("resource path unavailable");
  if (path_override) return *path_override;
  return std::filesystem::path(MAVREK_PACKAGE_RESOURCE_DIR) / "icon" / std::string(name);
}

void set_info_available(bool available) { info_available = available; }

void set_icon_bytes_override(std::optional<std::string> bytes, bool unavailable) {
  bytes_override = std::move(bytes);
  bytes_unavailable = unavailable;
}

void set_icon_path_override(std::optional<std::filesystem::path> path, bool unavailable) {
  path_override = std::move(path);
  path_unavailable = unavailable;
}

}  // namespace mavrek::package
