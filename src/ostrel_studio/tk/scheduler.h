#pragma once
// Timers, idle work and the hand-back from worker threads.
//
// Window code never calls Tk's `after` directly: it goes through a Scheduler
// (App::scheduler()), so tests swap in ManualScheduler and advance time by
// hand instead of sleeping.
//
//   auto id = sched.after(150, [this] { recolour(); });   // one-shot timer
//   sched.cancel(id);                                      // stale id: no-op
//   sched.after_idle([this] { sync_width(); });
//   sched.update_idletasks();                              // run idle work now
//   // from any thread; runs on the main thread, FIFO, dropped after close:
//   sched.post([this, result] { show(result); });
//
// Every callback runs guarded: an exception is reported (see error.h) and
// the loop goes on.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <deque>
#include <vector>

namespace ostrel::tk {

using TimerId = std::uint64_t;  // never 0; 0 can mean "no timer"
inline constexpr TimerId kNoTimer = 0;

class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // Runs fn once, `ms` milliseconds from now (ms <= 0: at the next turn).
  virtual TimerId after(int ms, std::function<void()> fn) = 0;
  // Runs fn once when the event loop is next idle.
  virtual TimerId after_idle(std::function<void()> fn) = 0;
  // Cancels a pending timer or idle call; unknown, fired or already
  // cancelled ids (and kNoTimer) are ignored.
  virtual void cancel(TimerId id) = 0;
  // Runs pending idle work (geometry, redraw, after_idle callbacks).
  virtual void update_idletasks() = 0;
  // Thread-safe: queues fn for the main thread, in FIFO order. Returns
  // false (and drops fn) once the window is gone / the scheduler closed.
  // A refused fn is destroyed on the posting thread, so posted closures
  // capture plain data (and weak/shared pointers), never a Var handle (the
  // last copy of a Var unsets its Tk variable).
  virtual bool post(std::function<void()> fn) = 0;
  // Refuses every later post and drops posts not yet run.
  virtual void close() = 0;
};

// Injectable clock: wall time for timestamps, monotonic time for elapsed
// displays.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  virtual std::chrono::steady_clock::time_point monotonic() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override;
  std::chrono::steady_clock::time_point monotonic() const override;
};

// A clock that moves only when told to.
class ManualClock final : public Clock {
 public:
  ManualClock();  // starts at 2024-01-01T00:00:00Z, monotonic at epoch
  std::chrono::system_clock::time_point now() const override;
  std::chrono::steady_clock::time_point monotonic() const override;
  void advance(std::chrono::milliseconds d);
  void set_now(std::chrono::system_clock::time_point t);

 private:
  mutable std::mutex mutex_;
  std::chrono::system_clock::time_point wall_;
  std::chrono::steady_clock::time_point mono_;
};

// Test scheduler: nothing runs until the test says so.
//   advance(ms)       fires due timers in time order (ties: scheduling
//                     order); after each one the loop "goes idle": posted
//                     work, then idle callbacks run. A linked ManualClock
//                     moves along.
//   run_idle()        runs posted work, then idle callbacks (also those
//                     they add), like an idle event loop.
//   update_idletasks() runs idle callbacks only.
class ManualScheduler final : public Scheduler {
 public:
  explicit ManualScheduler(ManualClock* clock = nullptr) : clock_(clock) {}

  TimerId after(int ms, std::function<void()> fn) override;
  TimerId after_idle(std::function<void()> fn) override;
  void cancel(TimerId id) override;
  void update_idletasks() override;
  bool post(std::function<void()> fn) override;
  void close() override;

  void advance(int ms);
  void run_idle();
  void run_posted();

  long long now_ms() const { return now_ms_; }
  std::size_t pending_timers() const { return timers_.size(); }
  std::size_t pending_idle() const { return idle_.size(); }
  std::size_t pending_posts() const;
  bool is_pending(TimerId id) const;
  // Milliseconds until a pending timer fires (-1 when not pending).
  long long remaining_ms(TimerId id) const;

 private:
  ManualClock* clock_;
  long long now_ms_ = 0;
  TimerId next_id_ = 1;
  std::uint64_t seq_ = 0;
  struct Timer {
    long long due;
    std::uint64_t seq;
    std::function<void()> fn;
  };
  std::map<TimerId, Timer> timers_;
  std::vector<std::pair<TimerId, std::function<void()>>> idle_;
  mutable std::mutex post_mutex_;
  std::deque<std::function<void()>> posts_;
  bool closed_ = false;
};

// Runs fn on a detached background thread (workers never touch Tk: they
// hand results back with Scheduler::post). An exception is reported like
// a callback error. Throws std::system_error when no thread can be started
// (a process limit, no memory for its stack): the caller says so and ends
// what the thread was for.
void run_detached(std::function<void()> fn);

// Ends the process now: flushes stdout/stderr and calls std::_Exit, so
// still-running worker threads and static destructors are not run into.
// The program calls it after its event loop has ended and files are saved.
[[noreturn]] void exit_now(int code);

}  // namespace ostrel::tk
