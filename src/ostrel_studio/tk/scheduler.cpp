/*
 * Implements the real and hand-driven clocks and ManualScheduler, which keeps timers in a map by
 * id with a due time and a sequence number, idle callbacks in a vector and posts in a deque. Only
 * the post queue is locked; timers, idle work and now_ms_ are unguarded. advance() drives the
 * rest: it runs the earliest due timer, drains posts and idle work, and repeats until nothing is
 * due by the target.
 */
#include "ostrel_studio/tk/scheduler.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "ostrel_studio/tk/error.h"

namespace ostrel::tk {

// --- clocks ------------------------------------------------------------------

std::chrono::system_clock::time_point SystemClock::now() const { return std::chrono::system_clock::now(); }
std::chrono::steady_clock::time_point SystemClock::monotonic() const { return std::chrono::steady_clock::now(); }

ManualClock::ManualClock() : wall_(std::chrono::sys_days(std::chrono::year(2024) / 1 / 1)), mono_() {}

std::chrono::system_clock::time_point ManualClock::now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wall_;
}
std::chrono::steady_clock::time_point ManualClock::monotonic() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mono_;
}
void ManualClock::advance(std::chrono::milliseconds d) {
  std::lock_guard<std::mutex> lock(mutex_);
  wall_ += d;
  // Both clocks move together; set_now shifts only wall time.
  mono_ += d;
}
void ManualClock::set_now(std::chrono::system_clock::time_point t) {
  std::lock_guard<std::mutex> lock(mutex_);
  wall_ = t;
}

// --- manual scheduler ----------------------------------------------------------

TimerId ManualScheduler::after(int ms, std::function<void()> fn) {
  TimerId id = next_id_++;
  // A negative delay counts as zero, so the timer is due now and fires at the next advance, even
  // advance(0).
  timers_[id] = Timer{now_ms_ + (ms > 0 ? ms : 0), seq_++, std::move(fn)};
  return id;
}

TimerId ManualScheduler::after_idle(std::function<void()> fn) {
  TimerId id = next_id_++;
  idle_.emplace_back(id, std::move(fn));
  return id;
}

void ManualScheduler::cancel(TimerId id) {
  if (id == kNoTimer) return;
  timers_.erase(id);
  // Ids are unique, so erasing from both lists needs no check of which one holds it.
  std::erase_if(idle_, [id](const auto& e) { return e.first == id; });
}

void ManualScheduler::update_idletasks() {
  // Idle callbacks added while running wait for the next round, as in Tk.
  auto batch = std::move(idle_);
  // A moved-from vector is in an unspecified state, so it is cleared before reuse.
  idle_.clear();
  for (auto& [id, fn] : batch) run_guarded(fn);
}

bool ManualScheduler::post(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(post_mutex_);
  if (closed_) return false;
  posts_.push_back(std::move(fn));
  return true;
}

void ManualScheduler::close() {
  std::lock_guard<std::mutex> lock(post_mutex_);
  closed_ = true;
  posts_.clear();
}

std::size_t ManualScheduler::pending_posts() const {
  std::lock_guard<std::mutex> lock(post_mutex_);
  return posts_.size();
}

void ManualScheduler::run_posted() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> lock(post_mutex_);
      if (posts_.empty()) return;
      // Taking one at a time and running it outside the lock lets a callback post again; those
      // posts run in this same call.
      fn = std::move(posts_.front());
      posts_.pop_front();
    }
    run_guarded(fn);
  }
}

void ManualScheduler::run_idle() {
  // Bounded so that a callback that keeps re-adding itself cannot hang a test.
  for (int round = 0; round < 1000; ++round) {
    run_posted();
    if (idle_.empty()) return;
    update_idletasks();
  }
}

bool ManualScheduler::is_pending(TimerId id) const {
  if (timers_.count(id)) return true;
  for (const auto& e : idle_) {
    if (e.first == id) return true;
  }
  return false;
}

long long ManualScheduler::remaining_ms(TimerId id) const {
  auto it = timers_.find(id);
  // Idle callbacks are not in timers_ and give -1 as well.
  return it == timers_.end() ? -1 : it->second.due - now_ms_;
}

void ManualScheduler::advance(int ms) {
  // target is fixed first; timers added by callbacks with a due time within it still fire here,
  // since the scan repeats.
  const long long target = now_ms_ + (ms > 0 ? ms : 0);
  run_idle();
  for (;;) {
    auto next = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->second.due > target) continue;
      if (next == timers_.end() || it->second.due < next->second.due ||
          (it->second.due == next->second.due && it->second.seq < next->second.seq)) {
        next = it;
      }
    }
    if (next == timers_.end()) break;
    // The linked clock moves by the gap to each timer, so a callback sees the clock at its own due
    // time.
    if (clock_ && next->second.due > now_ms_) {
      clock_->advance(std::chrono::milliseconds(next->second.due - now_ms_));
    }
    now_ms_ = std::max(now_ms_, next->second.due);
    auto fn = std::move(next->second.fn);
    timers_.erase(next);
    run_guarded(fn);
    run_idle();
  }
  if (clock_ && target > now_ms_) clock_->advance(std::chrono::milliseconds(target - now_ms_));
  now_ms_ = target;
  run_idle();
}

// --- threads and exit -------------------------------------------------------------

void run_detached(std::function<void()> fn) {
  // The thread is detached, so nothing joins it; run_guarded reports any exception.
  std::thread([fn = std::move(fn)]() mutable { run_guarded(fn); }).detach();
}

void exit_now(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // _Exit skips atexit handlers and static destructors, hence the manual flushes; fflush(nullptr)
  // covers every C output stream.
  std::_Exit(code);
}

}  // namespace ostrel::tk
