/*
 * Keeps a process-wide, mutex-guarded map from role names to entry functions, and runs one of them
 * as the whole process's work when argv carries the marker and a registered role name.
 * Registration must happen before dispatch_child_role is called. The lock is held only to read or
 * change the map, never while an entry runs. child_role_argv builds the argument list that a
 * parent passes to start such a child.
 */
#include "ostrel_studio/tk/child_role.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "ostrel_studio/tk/error.h"

namespace ostrel::tk {

namespace {
struct Registry {
  std::mutex mutex;
  std::map<std::string, ChildEntry> roles;
};
// A function-local static, so that registrations made from other static initialisers find the
// registry already constructed.
Registry& registry() {
  static Registry r;
  return r;
}
}  // namespace

void register_child_role(const std::string& role, ChildEntry entry) {
  std::lock_guard<std::mutex> lock(registry().mutex);
  // Registering a name again replaces its earlier entry.
  registry().roles[role] = std::move(entry);
}

bool has_child_role(const std::string& role) {
  std::lock_guard<std::mutex> lock(registry().mutex);
  return registry().roles.count(role) > 0;
}

std::optional<int> dispatch_child_role(int argc, char** argv) {
  if (argc < 2 || argv[1] == nullptr || std::string_view(argv[1]) != kChildRoleMarker) {
    return std::nullopt;
  }
  if (argc < 3 || argv[2] == nullptr) {
    std::fputs("child role: missing role name\n", stderr);
    return 2;
  }
  // The entry is copied out and called after the lock is released, so an entry may itself register
  // or look up roles without deadlocking the non-recursive mutex.
  ChildEntry entry;
  {
    std::lock_guard<std::mutex> lock(registry().mutex);
    auto it = registry().roles.find(argv[2]);
    if (it != registry().roles.end()) entry = it->second;
  }
  if (!entry) {
    std::fprintf(stderr, "child role: unknown role \"%s\"\n", argv[2]);
    return 2;
  }
  try {
    // The entry sees only what follows the marker and role: with argc 5 the span holds argv[3] and
    // argv[4], and with argc 3 it is empty.
    return entry(std::span<char* const>(argv + 3, static_cast<std::size_t>(argc - 3)));
  } catch (...) {
    auto e = std::current_exception();
    std::fprintf(stderr, "%s: %s\n", exception_kind(e).c_str(), exception_message(e).c_str());
    return 1;
  }
}

std::vector<std::string> child_role_argv(const std::string& role, const std::vector<std::string>& args) {
  std::vector<std::string> out{std::string(kChildRoleMarker), role};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

}  // namespace ostrel::tk
