// Debounced re-colouring of the editors: every change restarts that editor's
// timers; the data editor gets a fast pass and a validating pass, the model
// editor only a validating pass.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>

#include "ostrel_studio/tk/scheduler.h"

namespace ostrel::studio {

class HighlightScheduler {
 public:
  using RunPass = std::function<void(const std::string& widget, bool is_data, bool validate)>;

  HighlightScheduler(tk::Scheduler& timers, RunPass run, std::function<bool()> shutting_down)
      : timers_(&timers), run_(std::move(run)), shutting_down_(std::move(shutting_down)) {}

  int fast_ms = 150;
  int validate_ms = 800;

  void schedule(const std::string& widget, bool is_data);
  void cancel(const std::string& widget, const std::string& kind);
  // Pending (or spent) timer ids, keyed by (widget, "fast"/"validate").
  const std::map<std::pair<std::string, std::string>, tk::TimerId>& after_ids() const { return ids_; }

 private:
  tk::Scheduler* timers_;
  RunPass run_;
  std::function<bool()> shutting_down_;
  std::map<std::pair<std::string, std::string>, tk::TimerId> ids_;
};

}  // namespace ostrel::studio
