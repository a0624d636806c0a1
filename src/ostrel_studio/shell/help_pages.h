// Where the help pages are. An installed program finds them in its data
// directory next to the binary (<bin>/../share/ostrel); a build run in place
// falls back to the source tree it was built from.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::studio {

// The file of a Help menu entry ("User Guide", "Examples"; anything else is
// the project's home page), found under `exe_dir`'s data directory first,
// then under `source_root`; nullopt when neither holds it.
std::optional<std::filesystem::path> locate_help_page(std::string_view which, const std::filesystem::path& exe_dir,
                                                      const std::filesystem::path& source_root);

// The directory of the running program (empty when it cannot be found).
std::filesystem::path running_program_dir();

// The source tree this program was built from.
std::filesystem::path build_source_root();

// file:// address of a local file, its path percent-encoded.
std::string file_url(const std::filesystem::path& p);

}  // namespace ostrel::studio
