// The assistant model the user selected, read by worker threads (the
// explanation after a solve) while the main thread may change it. Provider
// and model are read and written together, so a reader never sees the
// provider of one selection with the model of another.
//
//   selection.set({"openai", "gpt-4o"});          // main thread, on selection
//   auto [provider, model] = selection.get();     // any thread, when needed
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace ostrel::studio {

struct GenaiSelection {
  std::optional<std::string> provider;  // "openai", "google", "ollama"; none until selected
  std::optional<std::string> model;
};

class GenaiSelectionHolder {
 public:
  GenaiSelection get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return selection_;
  }
  void set(GenaiSelection selection) {
    std::lock_guard<std::mutex> lock(mutex_);
    selection_ = std::move(selection);
  }

 private:
  mutable std::mutex mutex_;
  GenaiSelection selection_;
};

}  // namespace ostrel::studio
