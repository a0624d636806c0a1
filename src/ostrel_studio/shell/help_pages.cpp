#include "ostrel_studio/shell/help_pages.h"

#include <system_error>

#ifdef __APPLE__
#include <mach-o/dyld.h>

#include <cstdint>
#include <vector>
#endif

#include "mavrek/base/percent_encoding.h"

#ifndef OSTREL_DATA_FROM_BIN
#define OSTREL_DATA_FROM_BIN "../share/ostrel"
#endif
#ifndef OSTREL_SOURCE_DIR
// Empty unless the build defines it, and then locate_help_page skips the source tree entirely.
#define OSTREL_SOURCE_DIR ""
#endif

namespace ostrel::studio {

namespace {

struct PageFiles {
  std::string_view installed;  // under the data directory
  std::string_view in_source;  // under the source tree
};

PageFiles page_files(std::string_view which) {
  if (which == "User Guide") return {"help/user_guide.html", "src/ostrel_studio/help/user_guide.html"};
  if (which == "Examples") return {"help/examples.html", "src/ostrel_studio/help/examples.html"};
  // The project's home page: the README until the project has a public address.
  return {"README.md", "README.md"};
}

bool is_file(const std::filesystem::path& p) {
  // The error_code overload turns a missing or unreadable path into false instead of throwing.
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

std::optional<std::filesystem::path> locate_help_page(std::string_view which, const std::filesystem::path& exe_dir,
                                                      const std::filesystem::path& source_root) {
  const PageFiles files = page_files(which);
  if (!exe_dir.empty()) {
    // For exe_dir /opt/o/bin and "User Guide" this gives /opt/o/share/ostrel/help/user_guide.html
    // once lexically_normal removes the "..".
    auto installed = (exe_dir / OSTREL_DATA_FROM_BIN / files.installed).lexically_normal();
    if (is_file(installed)) return installed;
  }
  if (!source_root.empty()) {
    auto in_source = (source_root / files.in_source).lexically_normal();
    if (is_file(in_source)) return in_source;
  }
  return std::nullopt;
}

std::filesystem::path running_program_dir() {
  std::error_code ec;
#ifdef __APPLE__
  std::uint32_t size = 0;
  // A call with no buffer only stores the needed length in size; the extra zeroed byte keeps the
  // buffer terminated.
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return {};
  auto exe = std::filesystem::weakly_canonical(buf.data(), ec);
#else
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
#endif
  if (ec || exe.empty()) return {};
  return exe.parent_path();
}

std::filesystem::path build_source_root() { return OSTREL_SOURCE_DIR; }

std::string file_url(const std::filesystem::path& p) {
  return "file://" + mavrek::percent_encode(p.generic_string(), "/");
}

}  // namespace ostrel::studio
