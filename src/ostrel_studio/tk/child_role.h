#pragma once
// Child roles: the program re-executes itself (/proc/self/exe) to run work
// in a separate process. Such a child is started as
//   <exe> --ostrel-child-role <role> <args...>
// and main() dispatches it FIRST, before Tk, settings or sessions are
// touched; the role's entry runs and the process exits with its code.
// Test binaries dispatch the same way before the test framework starts
// (tests/common), so tests can spawn themselves in a child role.
//
//   // before dispatch (main, or a static ChildRoleRegistration in a test):
//   ostrel::tk::register_child_role("solver", [](std::span<char* const> args) {
//     return solve_entry(args);        // exit code
//   });
//   if (auto code = ostrel::tk::dispatch_child_role(argc, argv)) return *code;
//
// Roles in a static library are registered explicitly (a static registrar
// in a library object would be dropped by the linker).

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::tk {

inline constexpr std::string_view kChildRoleMarker = "--ostrel-child-role";

// The role's arguments after "<marker> <role>"; returns the exit code.
using ChildEntry = std::function<int(std::span<char* const> args)>;

void register_child_role(const std::string& role, ChildEntry entry);
bool has_child_role(const std::string& role);

// When argv[1] is the marker: runs the role named by argv[2] and returns its
// exit code (an unknown role or a missing name prints one line and gives
// 2; an exception escaping the entry prints "<Kind>: <message>" and gives
// 1). Otherwise returns nullopt and does nothing.
std::optional<int> dispatch_child_role(int argc, char** argv);

// The argv (without argv[0]) that starts `role` with `args`.
std::vector<std::string> child_role_argv(const std::string& role, const std::vector<std::string>& args = {});

// Registers at static initialisation; for test executables' own sources.
struct ChildRoleRegistration {
  ChildRoleRegistration(const std::string& role, ChildEntry entry) { register_child_role(role, std::move(entry)); }
};

}  // namespace ostrel::tk
