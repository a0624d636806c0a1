#include "ostrel_studio/tk/tk_scheduler.h"

#include <tcl.h>

#include <mutex>

#include "ostrel_studio/tk/app.h"
#include "ostrel_studio/tk/error.h"

namespace ostrel::tk {

struct PostState {
  std::mutex mutex;
  bool open = true;
  Tcl_ThreadId thread{};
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
  std::lock_guard<std::mutex> lock(posts_->mutex);
  if (!posts_->open) return false;
  auto* ev = reinterpret_cast<PostEvent*>(Tcl_Alloc(sizeof(PostEvent)));
  ev->header.proc = post_event_proc;
  ev->header.nextPtr = nullptr;
  ev->payload = new PostPayload{posts_, std::move(fn)};
  Tcl_ThreadQueueEvent(posts_->thread, &ev->header, TCL_QUEUE_TAIL);
  Tcl_ThreadAlert(posts_->thread);
  return true;
}

void TkScheduler::close() {
  {
    std::lock_guard<std::mutex> lock(posts_->mutex);
    posts_->open = false;
  }
  if (Tcl_GetCurrentThread() == posts_->thread) Tcl_DeleteEvents(drop_filter, posts_.get());
}

void TkScheduler::detach() {
  close();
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
