#include "ostrel_studio/tk/tk_scheduler.h"

#include <tcl.h>

#include <deque>
#include <mutex>

#include "ostrel_studio/tk/app.h"
#include "ostrel_studio/tk/error.h"

namespace ostrel::tk {

// Tcl's allocator gives every thread that allocates through it a cache of
// its own, which outlives the thread unless the thread ends by finalising
// Tcl's data. A worker's hand-back is therefore kept here, in plain memory,
// until the main thread turns it into a Tcl event: a worker touches no Tcl
// memory, only wakes the main thread's notifier.
struct PostState {
  std::mutex mutex;
  bool open = true;
  Tcl_ThreadId thread{};
  std::deque<std::function<void()>> from_workers;
};

namespace {

struct PostPayload {
  std::shared_ptr<PostState> state;
  std::function<void()> fn;
};

// Tcl_Event must be the first member: Tcl frees the event with ckfree.
struct PostEvent {
  Tcl_Event header;
  PostPayload* payload;
};

// A hand-back runs only when Tcl services ordinary events. Inside some of
// Tk's own waits (a toplevel's withdraw or deiconify, setting or releasing a
// global grab) the queue is serviced for window events only while every
// other X event is held back; a box opened there would wait for input that
// never comes. Returning 0 leaves the event queued: Tcl offers it again at
// the next servicing, and the loop's own turn (file or timer events
// included) runs it.
int post_event_proc(Tcl_Event* ev, int flags) {
  if ((flags & (TCL_FILE_EVENTS | TCL_TIMER_EVENTS)) == 0) return 0;
  PostPayload* p = reinterpret_cast<PostEvent*>(ev)->payload;
  bool open;
  {
    std::lock_guard<std::mutex> lock(p->state->mutex);
    open = p->state->open;
  }
  if (open) run_guarded(p->fn);
  delete p;
  return 1;
}

// Drops our queued hand-backs of one state (runs on the main thread).
int drop_filter(Tcl_Event* ev, ClientData cd) {
  if (ev->proc != post_event_proc) return 0;
  PostPayload* p = reinterpret_cast<PostEvent*>(ev)->payload;
  if (p->state.get() != static_cast<PostState*>(cd)) return 0;
  delete p;
  return 1;
}

// Queues one hand-back as a Tcl event (on the main thread).
void queue_post(const std::shared_ptr<PostState>& state, std::function<void()> fn) {
  auto* ev = reinterpret_cast<PostEvent*>(Tcl_Alloc(sizeof(PostEvent)));
  ev->header.proc = post_event_proc;
  ev->header.nextPtr = nullptr;
  ev->payload = new PostPayload{state, std::move(fn)};
  Tcl_QueueEvent(&ev->header, TCL_QUEUE_TAIL);
}

// The event source of the workers' hand-backs: the loop does not block
// while some wait, and takes them into its queue, in their order, when it
// looks for new events.
void workers_setup_proc(ClientData cd, int) {
  auto* state = static_cast<std::shared_ptr<PostState>*>(cd);
  std::lock_guard<std::mutex> lock((*state)->mutex);
  if ((*state)->from_workers.empty()) return;
  Tcl_Time now{0, 0};
  Tcl_SetMaxBlockTime(&now);
}

void workers_check_proc(ClientData cd, int) {
  auto* state = static_cast<std::shared_ptr<PostState>*>(cd);
  std::deque<std::function<void()>> waiting;
  {
    std::lock_guard<std::mutex> lock((*state)->mutex);
    waiting.swap((*state)->from_workers);
  }
  for (std::function<void()>& fn : waiting) queue_post(*state, std::move(fn));
}

}  // namespace

struct TkScheduler::Entry {
  TkScheduler* self;
  TimerId id;
  std::function<void()> fn;
  bool idle;
  Tcl_TimerToken token = nullptr;
};

namespace {
void timer_proc(ClientData cd) {
  auto* e = static_cast<TkScheduler::Entry*>(cd);
  e->self->fire(e->id);
}
}  // namespace

TkScheduler::TkScheduler(App& app) : app_(&app), posts_(std::make_shared<PostState>()) {
  posts_->thread = Tcl_GetCurrentThread();
  Tcl_CreateEventSource(workers_setup_proc, workers_check_proc, &posts_);
}

TkScheduler::~TkScheduler() { detach(); }

void TkScheduler::fire(TimerId id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  auto fn = std::move(it->second->fn);
  entries_.erase(it);
  run_guarded(fn);
}

TimerId TkScheduler::after(int ms, std::function<void()> fn) {
  if (!app_) throw TkError("the Tk application has ended");
  TimerId id = next_id_++;
  auto e = std::make_unique<Entry>(Entry{this, id, std::move(fn), false});
  e->token = Tcl_CreateTimerHandler(ms > 0 ? ms : 0, timer_proc, e.get());
  entries_[id] = std::move(e);
  return id;
}

TimerId TkScheduler::after_idle(std::function<void()> fn) {
  if (!app_) throw TkError("the Tk application has ended");
  TimerId id = next_id_++;
  auto e = std::make_unique<Entry>(Entry{this, id, std::move(fn), true});
  Tcl_DoWhenIdle(timer_proc, e.get());
  entries_[id] = std::move(e);
  return id;
}

void TkScheduler::cancel(TimerId id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  if (it->second->idle) {
    Tcl_CancelIdleCall(timer_proc, it->second.get());
  } else {
    Tcl_DeleteTimerHandler(it->second->token);
  }
  entries_.erase(it);
}

void TkScheduler::update_idletasks() {
  if (app_ && app_->interp()) app_->update_idletasks();
}

bool TkScheduler::post(std::function<void()> fn) {
  std::unique_lock<std::mutex> lock(posts_->mutex);
  if (!posts_->open) return false;
  if (Tcl_GetCurrentThread() == posts_->thread) {
    // Behind the hand-backs of workers that wait for the loop to take them.
    std::deque<std::function<void()>> waiting;
    waiting.swap(posts_->from_workers);
    lock.unlock();
    for (std::function<void()>& earlier : waiting) queue_post(posts_, std::move(earlier));
    queue_post(posts_, std::move(fn));
    return true;
  }
  posts_->from_workers.push_back(std::move(fn));
  lock.unlock();
  Tcl_ThreadAlert(posts_->thread);
  return true;
}

void TkScheduler::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(posts_->mutex);
    posts_->open = false;
    dropped.swap(posts_->from_workers);
  }
  if (Tcl_GetCurrentThread() == posts_->thread) Tcl_DeleteEvents(drop_filter, posts_.get());
}

void TkScheduler::detach() {
  close();
  if (app_) Tcl_DeleteEventSource(workers_setup_proc, workers_check_proc, &posts_);
  for (auto& [id, e] : entries_) {
    if (e->idle) {
      Tcl_CancelIdleCall(timer_proc, e.get());
    } else {
      Tcl_DeleteTimerHandler(e->token);
    }
  }
  entries_.clear();
  app_ = nullptr;
}

}  // namespace ostrel::tk
