// Assistant requests: model discovery and the GenAI menu, the model and
// method selection, the Generate and Ask requests on worker threads with
// their progress and failures handed back to the event loop, the pending
// revision with its review window and its applying, and Solve & Explain.
// The rules that need no window live in assistant_rules.h.
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <tuple>

#include "mavrek/base/error_kind.h"
#include "mavrek/base/logging.h"
#include "mavrek/base/text_file.h"
#include "ostrel_studio/constants.h"
#include "ostrel_studio/layout/prompt_dialog.h"
#include "ostrel_studio/razazu.h"
#include "ostrel_studio/solve/solve_steps.h"

namespace ostrel::studio {

namespace {

namespace logging = mavrek::logging;

bool has_value(const std::optional<std::string>& text) { return text && !text->empty(); }

bool model_selected(const GenaiSelection& s) { return has_value(s.provider) && has_value(s.model); }

template <class F>
void ignoring_tk_failure(F&& step) {
  try {
    step();
  } catch (const tk::TkError&) {
    // The widget is gone or refuses the change; the menu goes on without it.
  }
}

// What one Generate or Ask request shares between its start, its worker and
// its hand-backs. Final before the worker starts.
struct GenaiRequest {
  mavrek::Value prompt_input;
  std::shared_ptr<const mavrek::genai::MethodModule> module;
  std::string logger_name;
  std::shared_ptr<_ForegroundOperation> operation;
  std::string safe_ts;
  std::string model_path, data_path;  // Ask: where the start wrote the editors
  bool had_data_file = false;
};

// Attaches, while the switch is on, a handler that turns the module's log
// records into progress lines, with the logger lowered to debug; end() (or
// leaving the scope) detaches it and restores the level.
class VerboseCapture {
 public:
  VerboseCapture(const std::string& logger_name, bool on, const mavrek::genai::Progress& progress) {
    if (!on) return;
    auto handler = std::make_shared<logging::CallbackHandler>([progress](const logging::LogRecord& record) {
      std::string text;
      try {
        text = logging::Handler::format(record);
      } catch (const std::exception&) {
        text = record.message;
      }
      progress(text);
    });
    handler->set_level(logging::DEBUG);
    scoped_.emplace(logging::Logger::get(logger_name), handler, logging::DEBUG);
  }
  void end() { scoped_.reset(); }

 private:
  std::optional<logging::ScopedHandler> scoped_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Hand-backs from worker threads

std::function<bool(std::function<void()>)> RAZAZU::window_poster() {
  std::shared_ptr<tk::Scheduler> scheduler = app_->services().scheduler;
  std::weak_ptr<bool> alive = alive_;
  return [scheduler, alive](std::function<void()> fn) {
    return scheduler->post([alive, fn = std::move(fn)] {
      if (auto a = alive.lock(); a && *a) fn();
    });
  };
}

// ---------------------------------------------------------------------------
// Model discovery and the GenAI menu

void RAZAZU::_build_genai_model_menus_async() {
  if (!verbose_llm_on_ && verbose_llm_var.alive()) {
    // Workers read the switch through this mirror, never the Tk variable.
    verbose_llm_on_ = std::make_shared<std::atomic<bool>>(verbose_llm_var.get_bool());
    verbose_llm_var.on_write([this, mirror = verbose_llm_on_] {
      try {
        mirror->store(verbose_llm_var.get_bool());
      } catch (const tk::TkError&) {
        mirror->store(!verbose_llm_var.get().empty());
      }
    });
  }
  if (_genai_loading) return;
  _genai_loading = true;
  ignoring_tk_failure([&] { genai_menu.call("delete", 0, "end"); });
  app_->release_owned(genai_menu);
  genai_menu.call("add", "command", "-label", "Loading models...", "-state", "disabled");
  ignoring_tk_failure(
      [&] { menubar.call("entryconfigure", app_->menu_index_of(menubar, "GenAI"), "-state", "normal"); });
  // The menu shows that models are loading from the start; asking the
  // providers waits until the window is on screen.
  _when_window_shown([this] { _start_genai_discovery(); });
}

void RAZAZU::_start_genai_discovery() {
  try {
    tk::run_detached([post = window_poster(), discovery = genai_discovery_, this] {
      ProviderModels provider_models = discover_provider_models(discovery);
      post([this, provider_models] {
        _genai_loading = false;
        _populate_genai_model_menus(provider_models);
      });
    });
  } catch (const std::system_error& e) {
    // No thread to ask the providers on: the menus are built as when none
    // answered, and the status bar says why.
    _genai_loading = false;
    _populate_genai_model_menus({});
    status_var.set(std::string("GenAI: models could not be loaded: ") + e.what());
  }
}

void RAZAZU::_populate_genai_model_menus(const ProviderModels& provider_models) {
  if (_shutting_down) return;
  tk::App& app = *app_;
  if (genai_menu.is_null()) {
    genai_menu = app.create("menu", menubar, {"-tearoff", 0});
    app.call(menubar, "add", "cascade", "-label", "GenAI", "-menu", genai_menu);
  }
  ignoring_tk_failure([&] { genai_menu.call("delete", 0, "end"); });
  // The previous build's commands and submenus go with their entries.
  app.release_owned(genai_menu);
  for (const tk::Widget& old : genai_submenus_) old.destroy();
  genai_submenus_.clear();
  _genai_provider_models = provider_models;
  const std::shared_ptr<_ForegroundOperation> active = _active_operation;
  const auto set_genai_state = [&](bool enabled) {
    ignoring_tk_failure([&] {
      int index = app.menu_index_of(menubar, "GenAI");
      if (index >= 0) menubar.call("entryconfigure", index, "-state", enabled ? "normal" : "disabled");
    });
  };
  const auto add_interrupt = [&] {
    genai_menu.call("add", "command", "-label", "Interrupt " + active->label, "-command",
                    genai_menu.command([this] { interrupt_active_operation(); }));
  };
  if (!any_genai_models(provider_models)) {
    if (active) add_interrupt();
    else genai_menu.call("add", "command", "-label", "No models available", "-state", "disabled");
    set_genai_state(active != nullptr);
    return;
  }
  const auto new_submenu = [&] {
    tk::Widget sub = app.create("menu", genai_menu, {"-tearoff", 0});
    genai_submenus_.push_back(sub);
    return sub;
  };
  for (const auto& [key, label] : GENAI_PROVIDERS) {
    auto it = provider_models.find(std::string(key));
    if (it == provider_models.end() || it->second.empty()) continue;
    tk::Widget sub = new_submenu();
    for (const std::string& name : menu_order(it->second)) {
      sub.call("add", "radiobutton", "-label", name, "-variable", genai_selection_var, "-value",
               selection_text(std::string(key), name), "-command",
               sub.command(_make_select_model_cmd(std::string(key), name)));
    }
    genai_menu.call("add", "cascade", "-label", std::string(label), "-menu", sub);
  }
  genai_menu.call("add", "separator");
  tk::Widget methods = new_submenu();
  for (const auto& [label, key] : _genai_methods) {
    methods.call("add", "radiobutton", "-label", label, "-variable", genai_method_var, "-value", key, "-command",
                 methods.command(_make_select_genai_method_cmd(key)));
  }
  genai_menu.call("add", "cascade", "-label", "Method", "-menu", methods);
  genai_menu.call("add", "checkbutton", "-label", "Show GenAI Panel", "-variable", show_genai_panel_var, "-onvalue", 1,
                  "-offvalue", 0, "-command", genai_menu.command([this] { _toggle_genai_panel_visibility(); }));
  genai_menu.call("add", "separator");
  if (active) {
    add_interrupt();
  } else {
    genai_menu.call("add", "command", "-label", "Solve & Explain", "-accelerator", _accel("E"), "-command",
                    genai_menu.command([this] { _genai_solve_and_explain(); }));
  }
  if (debug) {
    genai_menu.call("add", "separator");
    genai_menu.call("add", "checkbutton", "-label", "Verbose LLM progress logs", "-variable", verbose_llm_var,
                    "-onvalue", 1, "-offvalue", 0, "-command", genai_menu.command([this] { _save_settings(); }));
  }
  set_genai_state(true);

  const SelectionSettling settle = settle_genai_selection(
      provider_models, genai_selection->get(), GenaiSelection{_desired_genai_provider, _desired_genai_model});
  switch (settle.action) {
    case SelectionSettling::Action::KeepCurrent:
      genai_selection_var.set(selection_text(settle.provider, settle.model));
      break;
    case SelectionSettling::Action::Select:
      genai_selection_var.set(selection_text(settle.provider, settle.model));
      _on_select_genai_model(settle.provider, settle.model);
      break;
    case SelectionSettling::Action::KeepUnlisted:
    case SelectionSettling::Action::Nothing: break;
  }
}

// ---------------------------------------------------------------------------
// Selection

std::function<void()> RAZAZU::_make_select_model_cmd(const std::string& provider_key, const std::string& model_name) {
  return [this, provider_key, model_name] { _on_select_genai_model(provider_key, model_name); };
}

std::function<void()> RAZAZU::_make_select_genai_method_cmd(const std::string& key) {
  return [this, key] { _on_select_genai_method(key); };
}

void RAZAZU::_on_select_genai_model(const std::string& provider_key, const std::string& model_name) {
  if (_shutting_down) return;
  genai_selection->set({provider_key, model_name});
  _desired_genai_provider = provider_key;
  _desired_genai_model = model_name;
  ignoring_tk_failure([&] { genai_selection_var.set(selection_text(provider_key, model_name)); });
  _refresh_genai_panel_state();
  _save_settings();
}

void RAZAZU::_on_select_genai_method(const std::string& method_key) {
  if (_shutting_down) return;
  ignoring_tk_failure([&] { genai_method_var.set(method_key); });
  _refresh_genai_panel_state();
  _save_settings();
}

std::shared_ptr<const mavrek::genai::MethodModule> RAZAZU::_import_selected_genai_module() {
  std::string key = genai_method_var.get();
  if (key.empty()) key = std::string(DEFAULT_GENAI_METHOD);
  try {
    return mavrek::genai::import_module(std::string(mavrek::genai::MODULE_PREFIX) + key);
  } catch (const std::exception& e) {
    logging::Logger::get("mavrek.ostrel_studio")
        .warning(std::string("Falling back to mavrek_generative due to import error: ") + e.what());
    ignoring_tk_failure([&] { genai_method_var.set(std::string(DEFAULT_GENAI_METHOD)); });
    return mavrek::genai::import_module(std::string(mavrek::genai::MODULE_PREFIX) + std::string(DEFAULT_GENAI_METHOD));
  }
}

// ---------------------------------------------------------------------------
// Requests

namespace {

// The progress callback of one request: each text becomes a line of its
// session, unless the request was interrupted.
mavrek::genai::Progress make_progress(RAZAZU* window, const std::shared_ptr<_ForegroundOperation>& operation,
                                      const std::function<bool(std::function<void()>)>& post) {
  return [window, operation, post](const std::string& msg) {
    if (operation->cancel_requested) return;
    post([window, line = progress_line(msg), session = operation->session_id] {
      window->_append_output(line, session);
    });
  };
}

// Loads the selected method's module, starts the request's operation from
// what `make_start` gives once the module is loaded, echoes the prompt under
// `echo_label`, drops any pending revision and fixes the file-name time.
// False when the operation slot refused.
bool begin_genai_request(RAZAZU& w, GenaiRequest& request, const std::string& echo_label,
                         const std::function<ForegroundOperationStart()>& make_start) {
  request.module = w._import_selected_genai_module();
  request.logger_name = request.module->name.empty()
                            ? std::string(mavrek::genai::MODULE_PREFIX) + std::string(DEFAULT_GENAI_METHOD)
                            : request.module->name;
  request.operation = w._start_foreground_operation(make_start());
  if (!request.operation) return false;
  const std::string& session = request.operation->session_id;
  w._append_output(w._format_prompt_for_output(echo_label, request.prompt_input), session);
  w._clear_pending_genai_revisions();
  auto stamp = w._output_session_timestamp.find(session);
  request.safe_ts = file_safe_timestamp(
      stamp != w._output_session_timestamp.end() ? stamp->second : local_timestamp(w.app().clock().now()));
  return true;
}

// The failure hand-back: `box_text` is what the "GenAI Error" box shows.
// A box the user is answering when the failure arrives stays theirs: the
// error box comes once it has closed, the rest at once.
void report_genai_failure(RAZAZU& window, const std::shared_ptr<_ForegroundOperation>& operation,
                          const std::string& box_text, const std::string& text) {
  if (operation->cancel_requested) return;
  window._finish_foreground_operation(operation);
  window._when_no_box([&window, box_text] { window.app().message_boxes().show_error("GenAI Error", box_text); });
  window._append_output("\nGenAI Error: " + text + "\n", operation->session_id);
  window.status_var.set("GenAI: error");
}

// The worker of one request, on its own thread: `core(progress)` makes the
// core call with the verbose capture on, watching the operation's interrupt
// (which ends the provider call in flight and any further one, so that the
// worker ends soon); `done(result)` reads what it produced and gives the
// completion, which runs on the event loop unless the request was
// interrupted. Any error ends in the failure hand-back, whose box shows the
// error's kind (Generate) or its text (Ask).
template <class Core, class Done>
void run_genai_worker(RAZAZU* window, std::shared_ptr<GenaiRequest> request,
                      std::function<bool(std::function<void()>)> post, std::shared_ptr<std::atomic<bool>> verbose,
                      bool box_shows_kind, Core core, Done done) {
  const mavrek::genai::Progress progress = make_progress(window, request->operation, post);
  // The failure hand-back of `error`, for the event loop.
  const auto failure = [window, op = request->operation, box_shows_kind](const std::exception_ptr& error) {
    const std::string text = mavrek::error_message(error);
    return [window, op, box = box_shows_kind ? mavrek::error_kind(error) : text, text] {
      report_genai_failure(*window, op, box, text);
    };
  };
  try {
    tk::run_detached([=] {
      const std::shared_ptr<_ForegroundOperation>& op = request->operation;
      try {
        VerboseCapture capture(request->logger_name, verbose && verbose->load(), progress);
        const mavrek::genai::InterruptScope interrupt(op->cancel_requested);
        auto result = core(progress);
        capture.end();
        std::function<void()> completion = done(result);
        if (op->cancel_requested) return;
        post([op, completion] {
          if (!op->cancel_requested) completion();
        });
      } catch (...) {
        post(failure(std::current_exception()));
      }
    });
  } catch (const std::system_error&) {
    // No thread for the worker: the request ends here, as a failed one does.
    failure(std::current_exception())();
  }
}

}  // namespace

void RAZAZU::_run_genai_generate(const mavrek::Value& prompt_input) {
  const GenaiSelection selection = genai_selection->get();
  if (!model_selected(selection)) {
    app_->message_boxes().show_warning("GenAI", "No GenAI model selected.");
    return;
  }
  // The generated pair replaces both editors: changed text is offered for
  // saving first, as New and Open offer it.
  if (!_ensure_no_active_operation("Generate Model & Data")) return;
  if (!_offer_to_save_changes(true, true)) return;
  auto request = std::make_shared<GenaiRequest>();
  request->prompt_input = prompt_input;
  const bool started = begin_genai_request(*this, *request, "Prompt", [&] {
    // The method's label after the load, which may have fallen back to the default.
    return ForegroundOperationStart{.kind = "genai-generate",
                                    .label = "Generate Model & Data",
                                    .header = "GenAI: Generating model and data...",
                                    .status = "GenAI: generating with " + *selection.provider + " • " +
                                              *selection.model +
                                              " • method=" + _label_for_method(genai_method_var.get()) + " ..."};
  });
  if (!started) return;

  struct Generated {
    std::filesystem::path model, data;
    mavrek::Value assessment;
  };
  run_genai_worker(
      this, request, window_poster(), verbose_llm_on_, /*box_shows_kind=*/true,
      [request, selected = genai_selection](const mavrek::genai::Progress& progress) {
        const auto [model, data] = reserve_generated_pair(std::filesystem::current_path() / "tmp", request->safe_ts);
        const GenaiSelection now = selected->get();
        return Generated{model, data,
                         request->module->generative_solve(request->prompt_input, model.string(), data.string(),
                                                           now.model, now.provider, progress)};
      },
      [this, op = request->operation](const Generated& generated) -> std::function<void()> {
        std::string model_code = mavrek::read_text_file(generated.model);
        std::string data_code = mavrek::read_text_file(generated.data);
        return [this, op, model = generated.model.string(), data = generated.data.string(), model_code, data_code,
                assessment = generated.assessment] {
          _finish_foreground_operation(op);
          for (const auto& [editor, text] : {std::pair{model_text, model_code}, std::pair{data_text, data_code}}) {
            _replace_editor_text(editor, text, EditorHistory::StartsHere);
            _mark_editor_unchanged(editor);
          }
          model_file = model;
          data_file = data;
          _record_editor_file(model_text, model_file);
          _record_editor_file(data_text, data_file);
          _record_output_session_artifacts(op->session_id, model_code, data_code);
          _retitle_editor_tabs();
          highlight(model_text, false);
          highlight(data_text, true);
          _update_caret_position(_get_active_editor());
          _append_output("\nGenAI: Generation complete.\n", op->session_id);
          if (assessment.truthy()) _append_output("\nAssessment:\n" + genai_text(assessment) + "\n", op->session_id);
          status_var.set("GenAI: generation complete");
          _clear_genai_composer();
          _save_session();
        };
      });
}

void RAZAZU::_run_genai_feedback(const mavrek::Value& prompt_input) {
  if (!model_selected(genai_selection->get())) {
    app_->message_boxes().show_warning("GenAI", "No GenAI model selected.");
    return;
  }
  auto request = std::make_shared<GenaiRequest>();
  request->prompt_input = prompt_input;
  {
    std::error_code ec;
    request->had_data_file = has_value(data_file) && std::filesystem::exists(*data_file, ec);
  }
  std::string taken;
  const auto [model_path, data_path] = _ensure_model_data_saved(std::nullopt, std::nullopt, &taken);
  if (!has_value(model_path)) return;
  request->model_path = *model_path;
  request->data_path = data_path.value_or("");
  const bool started = begin_genai_request(*this, *request, "Question", [&] {
    return ForegroundOperationStart{.kind = "genai-feedback",
                                    .label = "Ask",
                                    .header = "GenAI: Requesting feedback...",
                                    .status = "GenAI: requesting feedback...",
                                    .model_file = request->model_path,
                                    .data_file = request->data_path};
  });
  if (!started) return;
  // The same line a solve writes when an editor took its file's new text.
  if (!taken.empty()) _append_output("\n" + taken + "\n", request->operation->session_id);

  run_genai_worker(
      this, request, window_poster(), verbose_llm_on_, /*box_shows_kind=*/false,
      [request, selected = genai_selection](const mavrek::genai::Progress& progress) {
        const GenaiSelection now = selected->get();
        return request->module->generative_feedback(request->prompt_input, request->model_path, request->data_path,
                                                    now.model, now.provider, progress);
      },
      [this, request](const mavrek::Value& result) -> std::function<void()> {
        return [this, request, answer = read_feedback_answer(result)] {
          const std::shared_ptr<_ForegroundOperation>& op = request->operation;
          _finish_foreground_operation(op);
          _append_output("\nFeedback:\n" + genai_text(answer.feedback) + "\n", op->session_id);
          if (revision_present(answer.revised_model) || revision_present(answer.revised_data)) {
            _set_pending_genai_revisions(mavrek::Value::map({
                {"revised_model", answer.revised_model},
                {"revised_data", answer.revised_data},
                {"current_model", app_->text_get(model_text, "1.0", "end")},
                {"current_data", app_->text_get(data_text, "1.0", "end")},
                {"model_path", request->model_path},
                {"data_path", request->data_path},
                {"safe_ts", request->safe_ts},
                {"had_data_file", request->had_data_file},
                {"session_id", op->session_id},
            }));
          }
          _clear_genai_composer();
          status_var.set("GenAI: feedback complete");
          _save_session();
        };
      });
}

// ---------------------------------------------------------------------------
// The pending revision and its review window

void RAZAZU::_set_pending_genai_revisions(const mavrek::Value& pending) {
  _genai_pending_revisions = pending;
  genai_pending_var.set(pending_bar_text(pending));
  if (!genai_pending_frame.is_null() && genai_pending_frame.exists()) genai_pending_frame.grid();
  // The review takes the focus: it waits for a box the user is answering,
  // and shows the pending revision as it stands then (none: nothing).
  _when_no_box([this] { _show_pending_genai_diff_preview(); });
}

void RAZAZU::_close_pending_genai_diff_preview() {
  tk::Widget window = _genai_diff_preview_window;
  _genai_diff_preview_texts.clear();
  _genai_diff_preview_notebook = tk::Widget();
  _genai_diff_preview_window = tk::Widget();
  if (window.is_null()) return;
  try {
    if (window.exists()) window.destroy();
  } catch (const tk::TkError&) {
    // Already torn down with the main window.
  }
}

void RAZAZU::_show_pending_genai_diff_preview() {
  const mavrek::Value pending = _genai_pending_revisions;
  if (!pending.is_map() || pending.empty()) return;
  try {
    tk::App& app = *app_;
    if (_genai_diff_preview_window.is_null() || !_genai_diff_preview_window.exists()) {
      const DiffPreviewWindow created = _create_diff_preview_window("Review Ask Changes");
      const tk::Widget window = created.top, footer = created.footer;
      const tk::Command hide = window.command([window] { window.app().call("wm", "withdraw", window); });
      tk::Widget close = app.create("ttk::button", footer, {"-text", "Close", "-command", hide});
      close.grid({"-row", 0, "-column", 1});
      tk::Widget apply = app.create("ttk::button", footer, {"-text", "Apply revisions"});
      apply.configure({"-command", apply.command([this] { _apply_pending_genai_revisions(); })});
      apply.grid({"-row", 0, "-column", 2, "-padx", grid_pad(6, 0)});
      app.call("wm", "protocol", window, "WM_DELETE_WINDOW", hide);
      _genai_diff_preview_window = window;
      _genai_diff_preview_notebook = created.notebook;
      _genai_diff_preview_texts.clear();
    }
    tk::Widget window = _genai_diff_preview_window, notebook = _genai_diff_preview_notebook;
    if (window.is_null() || notebook.is_null()) return;
    for (const std::string& tab : notebook.call("tabs").string_list()) {
      notebook.call("forget", tab);
      app.widget(tab).destroy();  // the old diff views go with their frames
    }
    _genai_diff_preview_texts.clear();
    const std::string revised_model = pending_text(pending, "revised_model");
    const std::string revised_data = pending_text(pending, "revised_data");
    for (const auto& [label, historical, current] :
         {std::tuple{std::string("Model"), pending_text(pending, "current_model"), revised_model},
          std::tuple{std::string("Data"), pending_text(pending, "current_data"), revised_data}}) {
      if (current.empty()) continue;
      tk::Widget text = _add_diff_preview_tab(notebook, label);
      _populate_diff_preview_text(text, historical, current);
      _genai_diff_preview_texts[label == "Model" ? "model" : "data"] = text;
    }
    try {
      app.call("wm", "deiconify", window);
      app.call("raise", window);
      app.call("focus", "-force", window);
    } catch (const tk::TkError&) {
      // The window shows its tabs all the same.
    }
  } catch (const std::exception&) {
    // The review is a view: what was built stays, and nothing is reported.
  }
}

void RAZAZU::_apply_pending_genai_revisions() {
  const mavrek::Value pending = _genai_pending_revisions;
  if (!pending.is_map() || pending.empty()) return;
  // With the editors locked the texts would not change while the files and
  // paths moved on: the revision waits until the operation has ended.
  if (!_ensure_no_active_operation("Apply revisions")) return;
  const std::string revised_model = pending_text(pending, "revised_model");
  const std::string revised_data = pending_text(pending, "revised_data");
  std::string model_path = pending_text(pending, "model_path");
  if (model_path.empty()) model_path = model_file.value_or("");
  std::string data_path = pending_text(pending, "data_path");
  if (data_path.empty()) data_path = data_file.value_or("");
  std::string ts = pending_text(pending, "safe_ts");
  if (ts.empty()) ts = file_safe_timestamp(local_timestamp(app_->clock().now()));
  const bool had_data_file = pending.get("had_data_file").truthy();
  const mavrek::Value session_id = pending.get("session_id");
  const std::optional<std::string> session =
      session_id.is_str() ? std::optional<std::string>(session_id.as_str()) : std::nullopt;

  // The new files are written first: a failure leaves the editors, their
  // paths and the pending revision as they were, and says why in the status bar.
  std::filesystem::path new_model;
  std::optional<std::filesystem::path> new_data;
  try {
    const std::filesystem::path tmp = std::filesystem::current_path() / "tmp";
    make_folder(tmp);
    auto [model_base, model_ext] = split_extension(std::filesystem::path(model_path).filename().string());
    if (model_ext.empty()) model_ext = ".mod";
    const std::string stripped_model_base = strip_ts_suffix(model_base);
    // Unrevised, the model file holds the editor's whole text, with the
    // line feed the editor keeps after its last line.
    new_model = write_new_timestamped_file(tmp, stripped_model_base, ts, model_ext,
                                           revised_model.empty() ? *_editor_text(model_text) : revised_model);
    if (!revised_data.empty()) {
      std::string data_base = stripped_model_base, data_ext = ".dat";
      if (had_data_file) {
        std::tie(data_base, data_ext) = split_extension(std::filesystem::path(data_path).filename().string());
        if (data_ext.empty()) data_ext = ".dat";
      }
      // A failure here keeps the model file written above: nothing is rolled back.
      new_data = write_new_timestamped_file(tmp, strip_ts_suffix(data_base), ts, data_ext, revised_data);
    }
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    status_var.set("Apply failed: " + mavrek::error_kind(failure) + ": " + mavrek::error_message(failure));
    return;
  }
  // Nothing was asked before the replacement, so it is one undo step: the
  // text the editor held, typing since the Ask included, comes back with
  // Ctrl+Z, marked changed under the new file's name.
  for (const auto& [editor, text] : {std::pair{model_text, revised_model}, std::pair{data_text, revised_data}}) {
    if (text.empty()) continue;
    _replace_editor_text(editor, text, EditorHistory::OneStep);
  }
  // Each editor given a new file holds that file's text.
  _mark_editor_unchanged(model_text);
  if (new_data) _mark_editor_unchanged(data_text);
  model_file = new_model.string();
  if (new_data) data_file = new_data->string();
  _record_editor_file(model_text, model_file);
  if (new_data) _record_editor_file(data_text, data_file);
  _record_output_session_artifacts(session, strip_trailing_line_feeds(app_->text_get(model_text, "1.0", "end")),
                                   strip_trailing_line_feeds(app_->text_get(data_text, "1.0", "end")));
  _retitle_editor_tabs();
  highlight(model_text, false);
  highlight(data_text, true);
  // The read-out judges the new text of the selected tab's editor, not the
  // one it held before (no tab is selected for it).
  _update_caret_position(_get_active_editor());
  _append_output("\nRevisions applied to editors.\n", session);
  status_var.set("GenAI: revisions applied");
  // The keyboard focus was on the Apply button, hidden with the bar, or in
  // the review window, which goes: it moves to the editor of the selected
  // tab (no tab is selected for it), so that Ctrl+Z undoes the Apply there.
  // Forced when the program held the focus, since the review window took
  // it with it.
  bool had_focus = false;
  ignoring_tk_failure([&] { had_focus = !app_->call("focus").str().empty(); });
  _clear_pending_genai_revisions();
  ignoring_tk_failure([&] {
    const tk::Widget editor = _get_active_editor();
    if (had_focus) app_->call("focus", "-force", editor);
    else app_->focus(editor);
  });
  _save_session();
}

// ---------------------------------------------------------------------------
// Solve & Explain

void RAZAZU::_genai_solve_and_explain() {
  std::string taken;
  const auto [model_path, data_path] = _ensure_model_data_saved(std::nullopt, std::nullopt, &taken);
  if (!has_value(model_path)) return;
  model_file = model_path;
  data_file = data_path;
  ignoring_tk_failure([&] { _retitle_editor_tabs(); });
  try {
    highlight(model_text, false);
    highlight(data_text, true);
  } catch (const std::exception&) {
    // Colouring is a nicety here: the solve starts all the same.
  }
  run_model(true, model_path, data_path, taken);
}

}  // namespace ostrel::studio
