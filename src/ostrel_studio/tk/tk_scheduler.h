#pragma once
// The real Scheduler: Tcl timer handlers, idle calls and the thread-safe
// hand-back (a worker's waits in a queue of ours, Tcl_ThreadAlert wakes the
// loop, an event source turns it into a Tcl event). A hand-back runs at
// the event loop's ordinary turn only, never inside one of Tk's waits that
// service window events alone. Internal to the bridge; window code sees
// only Scheduler.

#include <map>
#include <memory>

#include "ostrel_studio/tk/scheduler.h"

namespace ostrel::tk {

class App;
struct PostState;

class TkScheduler final : public Scheduler {
 public:
  explicit TkScheduler(App& app);
  ~TkScheduler() override;

  TimerId after(int ms, std::function<void()> fn) override;
  TimerId after_idle(std::function<void()> fn) override;
  void cancel(TimerId id) override;
  void update_idletasks() override;
  bool post(std::function<void()> fn) override;
  void close() override;

  // The App is going away: cancel everything, refuse further work.
  void detach();

  struct Entry;

 private:
  friend struct Entry;
  App* app_;
  TimerId next_id_ = 1;
  std::map<TimerId, std::unique_ptr<Entry>> entries_;
  std::shared_ptr<PostState> posts_;

 public:
  void fire(TimerId id);  // internal
};

}  // namespace ostrel::tk
