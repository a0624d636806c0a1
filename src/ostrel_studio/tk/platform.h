#pragma once
// The one platform check. Every "is this macOS?" question (accelerator
// texts, Command-key bindings, application identity, appearance) asks
// is_macos() at the moment of use, so tests can flip it at run time.
// Only calls that exist on macOS alone are compiled out with __APPLE__.

#include <optional>

namespace ostrel::tk {

bool is_macos();

// Test override: std::nullopt restores the real answer.
void set_macos_override(std::optional<bool> value);

// RAII form of the override for a test's scope.
class ScopedMacosOverride {
 public:
  explicit ScopedMacosOverride(bool value);
  ~ScopedMacosOverride();
  ScopedMacosOverride(const ScopedMacosOverride&) = delete;
  ScopedMacosOverride& operator=(const ScopedMacosOverride&) = delete;

 private:
  std::optional<bool> previous_;
};

}  // namespace ostrel::tk
