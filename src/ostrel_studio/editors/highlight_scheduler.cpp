/*
 * Keeps at most one pending fast timer and one pending validating timer per editor widget, and
 * every change restarts them. Each callback checks the shutdown predicate again before it calls
 * the run pass, because shutdown may begin after the timer was set.
 */
#include "ostrel_studio/editors/highlight_scheduler.h"

#include <exception>

namespace ostrel::studio {

void HighlightScheduler::cancel(const std::string& widget, const std::string& kind) {
  auto it = ids_.find({widget, kind});
  if (it == ids_.end()) return;
  tk::TimerId id = it->second;
  ids_.erase(it);
  if (id == tk::kNoTimer) return;
  timers_->cancel(id);  // a timer that already ran is a no-op
}

void HighlightScheduler::schedule(const std::string& widget, bool is_data) {
  if (shutting_down_ && shutting_down_()) return;
  cancel(widget, "fast");
  cancel(widget, "validate");
  auto pass = [this, widget, is_data](bool validate) {
    return [this, widget, is_data, validate] {
      if (shutting_down_ && shutting_down_()) return;
      run_(widget, is_data, validate);
    };
  };
  // Only the data editor gets a fast entry, so for the model editor cancel(widget, "fast") finds
  // nothing and returns.
  if (is_data) ids_[{widget, "fast"}] = timers_->after(fast_ms, pass(false));
  ids_[{widget, "validate"}] = timers_->after(validate_ms, pass(true));
}

}  // namespace ostrel::studio
