/*
 * Answers the platform question from an atomic override that tests may set, falling back to the
 * build target while the override is -1.
 */
#include "ostrel_studio/tk/platform.h"

#include <atomic>

namespace ostrel::tk {

namespace {
// -1: no override, 0/1: forced value.
std::atomic<int> g_override{-1};

constexpr bool kBuiltForMacos =
#ifdef __APPLE__
    true;
#else
    false;
#endif
}  // namespace

bool is_macos() {
  int o = g_override.load();
  return o < 0 ? kBuiltForMacos : o == 1;
}

void set_macos_override(std::optional<bool> value) { g_override.store(value ? (*value ? 1 : 0) : -1); }

ScopedMacosOverride::ScopedMacosOverride(bool value) {
  int o = g_override.load();
  // Without an override previous_ stays empty, so the destructor restores the real answer.
  if (o >= 0) previous_ = (o == 1);
  set_macos_override(value);
}

ScopedMacosOverride::~ScopedMacosOverride() { set_macos_override(previous_); }

}  // namespace ostrel::tk
