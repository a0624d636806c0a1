#pragma once
// The runtime's Python programs (python/*.py), embedded by the build; each
// text is byte for byte as in the repository.
#include <string_view>

namespace mavrek::runtime {

// The HiGHS runtime module (python/highs_runtime.py).
std::string_view highs_runtime_source();
// The solve driver (python/driver.py): runs a script and writes its results.
std::string_view driver_source();
// The lighter import of scipy.optimize (python/scipy_import.py).
std::string_view scipy_import_source();
// What the import check does when the import fails (python/import_failure.py).
std::string_view import_failure_source();

}  // namespace mavrek::runtime
