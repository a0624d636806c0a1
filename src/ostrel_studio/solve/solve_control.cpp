// Solve control: the one foreground operation that may run at a time, the
// solve command with its child process, polling and result display, stop and
// interrupt, the elapsed-time display and the explanation after a solve.
// The window-free steps live in solve_steps.h, solve_results.h,
// solver_handle.h and solver_entry.h; this file coordinates them.
#include <chrono>
#include <exception>
#include <utility>

#include "mavrek/assistant/errors.h"
#include "mavrek/base/logging.h"
#include "ostrel_studio/files/editor_file_record.h"
#include "ostrel_studio/razazu.h"
#include "ostrel_studio/solve/solve_results.h"
#include "ostrel_studio/solve/solve_steps.h"

namespace ostrel::studio {

namespace {

constexpr int kPollIntervalMs = 100;
// While a large result comes through the pipe: each poll reads what the
// child could write since the last one, and hands back to the event loop.
constexpr int kReceivingPollMs = 1;
constexpr int kTimerIntervalMs = 1000;
constexpr auto kDeliveredChildWait = std::chrono::milliseconds(100);

mavrek::logging::Logger& solve_log() { return mavrek::logging::Logger::get(STUDIO_LOGGER); }

// A window step whose failure changes nothing for the operation.
template <class F>
void ignoring_tk_failure(F&& step) {
  try {
    step();
  } catch (const tk::TkError&) {}
}

std::optional<std::string> session_of(const std::shared_ptr<_ForegroundOperation>& op) {
  return op ? std::optional<std::string>(op->session_id) : std::nullopt;
}

std::optional<std::string> non_empty(const std::optional<std::string>& text) {
  return text && !text->empty() ? text : std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------
// The foreground-operation slot

bool RAZAZU::_ensure_no_active_operation(const std::string& requested_label) {
  if (!_active_operation) return true;
  std::string message =
      _active_operation->label + " is already running. Wait for it to finish before starting " + requested_label + ".";
  ignoring_tk_failure([&] { status_var.set(message); });
  ignoring_tk_failure([&] { app_->message_boxes().show_info(requested_label, message); });
  return false;
}

std::shared_ptr<_ForegroundOperation> RAZAZU::_start_foreground_operation(const ForegroundOperationStart& start) {
  if (!_ensure_no_active_operation(start.label)) return nullptr;
  auto op = std::make_shared<_ForegroundOperation>();
  op->session_id = _begin_new_output_session(start.header);
  op->kind = start.kind;
  op->label = start.label;
  op->solver_choice = start.solver_choice;
  op->model_file = start.model_file;
  op->data_file = start.data_file;
  op->explain_after_solve = start.explain_after_solve;
  _active_operation = op;
  status_var.set(start.status);
  _refresh_foreground_operation_ui();
  return op;
}

void RAZAZU::_finish_foreground_operation(const std::shared_ptr<_ForegroundOperation>& operation) {
  if (!operation || _active_operation != operation) return;
  _active_operation.reset();
  // The notices said for its session meanwhile, under what it wrote.
  for (const std::string& notice : std::exchange(operation->notices, {}))
    ignoring_tk_failure([&] { _say_notice(notice, operation->session_id); });
  _refresh_foreground_operation_ui();
}

void RAZAZU::interrupt_active_operation() {
  std::shared_ptr<_ForegroundOperation> op = _active_operation;
  if (!op) return;
  if (op->kind == "solve" && _solver_process_alive()) {
    stop_model();
    return;
  }
  if (op->kind == "solve" && _solver_process) {
    // The child has just ended, its result not read yet: its record, queue
    // and poll chain end with the operation, so they cannot deliver into
    // the next solve. The texts are the interrupt's, as nothing was stopped.
    _cleanup_solver_ipc(true);
    _stop_run_timer();
    _set_run_menu_running(false);
  }
  op->cancel_requested = true;
  _append_output("\nOperation interrupted by user.\n", op->session_id);
  status_var.set(op->label + " interrupted.");
  _finish_foreground_operation(op);
}

void RAZAZU::_set_editors_locked(bool locked) {
  const std::string desired = locked ? "disabled" : "normal";
  for (const tk::Widget& editor : {model_text, data_text}) {
    if (editor.is_null()) continue;
    ignoring_tk_failure([&] {
      if (editor.cget("-state") != desired) editor.configure({"-state", desired});
    });
  }
}

void RAZAZU::_refresh_foreground_operation_ui() {
  _set_editors_locked(_active_operation != nullptr);
  if (_genai_loading && _genai_provider_models.empty()) {
    // Discovery has no models yet: the assistant menu shows that it is
    // loading, and the running operation's interrupt entry.
    ignoring_tk_failure([&] { genai_menu.call("delete", 0, "end"); });
    ignoring_tk_failure([&] {
      app_->release_owned(genai_menu);
      genai_menu.call("add", "command", "-label", "Loading models...", "-state", "disabled");
      if (_active_operation) {
        genai_menu.call("add", "separator");
        genai_menu.call("add", "command", "-label", "Interrupt " + _active_operation->label, "-command",
                        genai_menu.command([this] { interrupt_active_operation(); }));
      }
      int cascade = app_->menu_index_of(menubar, "GenAI");
      if (cascade >= 0) menubar.call("entryconfigure", cascade, "-state", "normal");
    });
    return;
  }
  if (!genai_menu.is_null()) _populate_genai_model_menus(_genai_provider_models);
  _refresh_genai_panel_state();
}

// ---------------------------------------------------------------------------
// The solve command

bool RAZAZU::_solver_process_alive() { return _solver_process && _solver_process->is_alive(); }

void RAZAZU::run_model(bool explain_after_solve, const std::optional<std::string>& model_file_override,
                       const std::optional<std::string>& data_file_override, const std::string& taken_before) {
  if (_solver_process_alive()) {
    app_->message_boxes().show_info("Solve Model", "Model is already running.");
    return;
  }
  // A file another program changed is settled before the editors are read.
  if (!_ensure_no_active_operation("Solve Model")) return;
  const std::optional<std::string> taken = _settle_changed_editor_files(model_file_override, data_file_override);
  if (!taken) return;
  // Read through the kept copies: a coloured text is slow to read back.
  std::shared_ptr<const std::string> model_shown = _editor_text(model_text);
  std::shared_ptr<const std::string> data_shown = _editor_text(data_text);
  std::string model = strip_trailing_line_feeds(*model_shown);
  std::string data = strip_trailing_line_feeds(*data_shown);
  std::string solver_choice = solver.alive() ? solver.get() : "gurobi";

  // The session's snapshot takes these same texts: each editor is read once.
  _snapshot_editor_texts.emplace(model, data);
  std::shared_ptr<_ForegroundOperation> op = _start_foreground_operation({.kind = "solve",
                                                                          .label = "Solve Model",
                                                                          .header = "Solve: Solving model...",
                                                                          .status = "Solving model...",
                                                                          .solver_choice = solver_choice,
                                                                          .model_file = model_file_override,
                                                                          .data_file = data_file_override,
                                                                          .explain_after_solve = explain_after_solve});
  _snapshot_editor_texts.reset();
  if (!op) return;
  std::string taken_notice = taken_before;
  if (!taken->empty()) taken_notice += (taken_notice.empty() ? "" : " ") + *taken;
  if (!taken_notice.empty()) _append_output("\n" + taken_notice + "\n", op->session_id);
  // An early end: the status, the same text as a transcript line, finished.
  auto end_early = [&](const std::string& error) {
    status_var.set(error);
    _append_output("\n" + error + "\n", op->session_id);
    _finish_foreground_operation(op);
  };

  // A text the colouring's validating pass has parsed already is not
  // parsed again here.
  const bool parse_data = data_file_exists(data_file) && !_data_text_known_to_parse(*data_shown);
  if (auto error = data_completeness_error(model, data, parse_data, front_end.tokenize_data, front_end.parse_data)) {
    end_early(*error);
    return;
  }
  RunFiles files;
  try {
    files = _write_editors_for_run(model_file_override, data_file_override);
  } catch (const WriteDeclined& declined) {
    end_early(declined.what());
    return;
  } catch (const std::exception& e) {
    end_early(std::string("Error saving temp files: ") + e.what());
    return;
  }
  _current_solver_choice = solver_choice;
  op->model_file = files.model;
  op->data_file = files.data;
  op->run_bytes = SolvedBytes{files.model_hash, files.data_hash};

  try {
    // The transcript of a large result (a line per variable) is written on
    // the queue's reader, not in the event that shows it.
    SolverRun run = start_solver_child({files.model, files.data, solver_choice}, solver_role_, [](SolverMessage& m) {
      if (m.tag == "success" && m.payload.is_map()) m.prepared = solve_result_body(m.payload);
    });
    _solver_process = std::move(run.process);
    _solver_queue = std::move(run.queue);
  } catch (const std::exception& e) {
    _solver_process.reset();
    _solver_queue.reset();
    end_early(std::string("Error starting solve: ") + e.what());
    return;
  }
  _set_run_menu_running(true);
  _start_run_timer();
  _schedule_poll(op, kPollIntervalMs);
}

void RAZAZU::_schedule_poll(const std::shared_ptr<_ForegroundOperation>& operation, int delay_ms) {
  std::weak_ptr<bool> alive = alive_;
  app_->scheduler().after(delay_ms, [this, alive, operation] {
    if (auto a = alive.lock(); a && *a) _poll_solver(operation);
  });
}

// ---------------------------------------------------------------------------
// Stop and clean-up

void RAZAZU::stop_model() {
  const bool recorded = _solver_process != nullptr;
  if (recorded) {
    try {
      if (_solver_process->is_alive()) _solver_process->stop(std::chrono::milliseconds(1000));
    } catch (const std::exception&) {
      fallbacks_.note("Ending the solver process");
    }
  }
  _cleanup_solver_ipc(true);
  _stop_run_timer();
  std::shared_ptr<_ForegroundOperation> op = _active_operation;
  if (recorded) {
    _append_output("\nExecution stopped by user.\n", session_of(op));
    status_var.set("Execution stopped.");
  }
  _set_run_menu_running(false);
  _finish_foreground_operation(op);
}

void RAZAZU::_cleanup_solver_ipc([[maybe_unused]] bool cancel_queue_thread) {
  // Both ways of ending are the same here: closing the queue ends its reader
  // thread before it returns, so nothing read from this child can reach a
  // later solve. A child that has not been reaped yet is reaped later,
  // without waiting (solver_handle.h).
  std::unique_ptr<SolverQueue> queue = std::move(_solver_queue);
  _solver_process.reset();
  _solver_queue.reset();
  if (queue) queue->close();
}

// ---------------------------------------------------------------------------
// Polling and the result display

void RAZAZU::_poll_solver(std::shared_ptr<_ForegroundOperation> operation) {
  // A poll of an operation that has ended (stopped, interrupted) stops: the
  // child and queue now belong to whatever runs next.
  if (operation && operation != _active_operation) return;
  if (!_solver_process || !_solver_queue) return;
  SolverPoll poll = poll_solver(*_solver_process, *_solver_queue);
  if (poll.state == SolverPoll::State::Pending) {
    _schedule_poll(operation, poll.receiving ? kReceivingPollMs : kPollIntervalMs);
    return;
  }
  const std::optional<std::string> session_id = session_of(operation);
  if (poll.state == SolverPoll::State::Terminated) {
    if (!poll.problem.empty()) solve_log().warning("The solver's message could not be read: " + poll.problem);
    _set_run_menu_running(false);
    _append_output("\nError: Solver process terminated unexpectedly.\n", session_id);
    _stop_run_timer();
    status_var.set("Error: Solver process terminated.");
    _cleanup_solver_ipc(true);
    _finish_foreground_operation(operation);
    return;
  }

  SolverMessage message = std::move(*poll.message);
  try {
    _solver_process->join(kDeliveredChildWait);
  } catch (const std::exception&) {
    // A child still ending is reaped later.
  }
  _cleanup_solver_ipc(false);
  _set_run_menu_running(false);
  _stop_run_timer();
  // An outcome of bytes other than those shown is no outcome of this solve:
  // another program changed a run file after the window wrote it.
  std::optional<std::string> changed;
  if (operation && operation->run_bytes) {
    changed = changed_while_solved(message.solved, *operation->run_bytes, operation->model_file.value_or(""),
                                   operation->data_file.value_or(""));
  }
  if (changed || message.tag != "success") {
    _append_output("\nError:\n" + (changed ? *changed : mavrek::py_str(message.payload)) + "\n", session_id);
    status_var.set("Error running model");
    _finish_foreground_operation(operation);
    return;
  }
  _display_solve_results(message.payload, session_id, operation ? operation->solver_choice : std::nullopt,
                         message.prepared.empty() ? nullptr : &message.prepared);
  if (operation && operation->explain_after_solve) {
    if (!solve_succeeded(message.payload)) {
      _append_output("\n[GenAI] Skipping explanation because solve did not produce a successful solution.\n",
                     session_id);
      _finish_foreground_operation(operation);
      return;
    }
    _start_solve_explanation(operation, message.payload);
    return;
  }
  _finish_foreground_operation(operation);
}

void RAZAZU::_display_solve_results(const mavrek::Value& results, const std::optional<std::string>& session_id,
                                    const std::optional<std::string>& solver_choice, const std::string* prepared_body) {
  // The result goes in as one text: each append also saves the session
  // file, so a line at a time would write it once per variable.
  std::string text = solve_result_head(solver_choice, _current_solver_choice);
  text += prepared_body ? *prepared_body : solve_result_body(results);
  _append_output(text, session_id);
  status_var.set(solve_result_status(results));
}

// ---------------------------------------------------------------------------
// The explanation after a solve

void RAZAZU::_start_solve_explanation(const std::shared_ptr<_ForegroundOperation>& operation,
                                      const mavrek::Value& results) {
  // The worker reaches the window only through posted calls; each runs on
  // the main thread, in order, and only while this window exists.
  std::shared_ptr<tk::Scheduler> scheduler = app_->services().scheduler;
  std::weak_ptr<bool> alive = alive_;
  auto post = [scheduler, alive](std::function<void()> effect) {
    scheduler->post([alive, effect = std::move(effect)] {
      if (auto a = alive.lock(); a && *a) effect();
    });
  };
  auto append = [this, post, operation](std::string text) {
    post([this, operation, text = std::move(text)] { _append_output(text, operation->session_id); });
  };
  auto finish = [this, post, operation] { post([this, operation] { _finish_foreground_operation(operation); }); };

  auto explain = [operation, results, append, finish, post, this, feedback = generative_feedback_,
                  selection = genai_selection] {
    try {
      if (operation->cancel_requested) return;
      std::string prompt = explanation_prompt(results);
      std::string model_path = operation->model_file.value_or("");
      std::string data_path = operation->data_file.value_or("");
      if (operation->cancel_requested) return;
      append("\n[GenAI] Requesting explanation...\n");
      GenaiSelection chosen = selection->get();
      mavrek::Value answer;
      try {
        // An interrupt ends the explanation's provider calls too.
        const mavrek::genai::InterruptScope interrupt(operation->cancel_requested);
        answer = feedback(mavrek::Value(prompt), model_path, data_path, non_empty(chosen.model),
                          non_empty(chosen.provider), {});
      } catch (const mavrek::genai::InterruptedError&) {
        // The interrupt's own cut: the interrupt has written its line and
        // ended the operation; nothing more goes to its session.
        finish();
        return;
      } catch (...) {
        append("\n[GenAI] Error requesting explanation:\n");
        finish();
        return;
      }
      if (operation->cancel_requested) {
        finish();
        return;
      }
      std::string text = explanation_text(answer);
      append("\n[GenAI] Explanation:\n" + text + "\n");
      post([this] { status_var.set("GenAI: explanation complete"); });
      finish();
    } catch (...) {
      append("\n[GenAI] Explanation failed.\n");
      finish();
    }
  };
  try {
    tk::run_detached(std::move(explain));
  } catch (const std::exception&) {
    // No thread for it: the explanation fails as it does when it breaks.
    fallbacks_.note("Starting the explanation");
    _append_output("\n[GenAI] Explanation failed.\n", operation->session_id);
    _finish_foreground_operation(operation);
  }
}

// ---------------------------------------------------------------------------
// The elapsed-time display

void RAZAZU::_start_run_timer() {
  _stop_run_timer();
  if (status_runtime_var.alive()) status_runtime_var.set(elapsed_text(0));
  _run_started_at = clock_seconds(app_->clock());
  _tick_run_timer();
}

void RAZAZU::_tick_run_timer() {
  if (!_solver_process_alive()) {
    _stop_run_timer();
    return;
  }
  std::int64_t now = clock_seconds(app_->clock());
  if (status_runtime_var.alive()) status_runtime_var.set(elapsed_text(elapsed_seconds(_run_started_at, now)));
  std::weak_ptr<bool> alive = alive_;
  _run_timer_after_id = app_->scheduler().after(kTimerIntervalMs, [this, alive] {
    if (auto a = alive.lock(); a && *a) _tick_run_timer();
  });
}

void RAZAZU::_stop_run_timer() {
  if (_run_timer_after_id != tk::kNoTimer) app_->scheduler().cancel(_run_timer_after_id);
  _run_timer_after_id = tk::kNoTimer;
  _run_started_at.reset();
  if (status_runtime_var.alive()) status_runtime_var.set("");
}

}  // namespace ostrel::studio
