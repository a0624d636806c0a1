// Output sessions: the output pane and the sessions list, opening sessions
// and writing their transcripts, snapshots with their preview, diff and
// restore, the line-diff views, the context menu with relabel and delete,
// New Session, and the session file. The store, the file's document and the
// line diff are plain classes (session_store.h, session_file.h,
// line_diff.h); these members put them on screen.
#include <algorithm>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "mavrek/base/error_kind.h"
#include "mavrek/base/errors.h"
#include "mavrek/base/logging.h"
#include "mavrek/base/text_file.h"
#include "ostrel_studio/files/model_file_rules.h"
#include "ostrel_studio/sessions/line_diff.h"
#include "ostrel_studio/layout/prompt_dialog.h"
#include "ostrel_studio/razazu.h"
#include "ostrel_studio/sessions/session_file.h"
#include "ostrel_studio/editors/syntax_status.h"
#include "ostrel_studio/tk/platform.h"

namespace ostrel::studio {

namespace {

mavrek::logging::Logger& session_log() { return mavrek::logging::Logger::get("mavrek.ostrel_studio"); }

std::vector<std::string> font_of(const std::string& family, int size) { return {family, std::to_string(size)}; }

bool exists(const tk::Widget& w) { return !w.is_null() && w.exists(); }

template <class F>
void ignoring_failure(F&& step) {
  try {
    step();
  } catch (...) {}
}

// Replaces the whole text of a read-only text widget; `scroll_to_end` shows
// its end.
void replace_readonly_text(const tk::Widget& text, const std::string& content, bool scroll_to_end = true) {
  text.configure({"-state", "normal"});
  text.call("delete", "1.0", "end");
  text.call("insert", "end", content);
  if (scroll_to_end) text.call("see", "end");
  text.configure({"-state", "disabled"});
}

std::string without_trailing_line_feeds(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::optional<long long> selected_row(const tk::Widget& listbox) {
  std::vector<std::string> rows = listbox.call("curselection").string_list();
  if (rows.empty()) return std::nullopt;
  return std::stoll(rows.front());
}

// Clears the list's selection, then selects `row` and makes it the active row.
void select_only(const tk::Widget& listbox, long long row) {
  listbox.call("selection", "clear", 0, "end");
  listbox.call("selection", "set", row);
  listbox.call("activate", row);
}

// A session's snapshot as the preview, diff and restore read it: presence
// counts, whatever the text.
struct Snapshot {
  std::optional<std::string> model, data;
};

Snapshot snapshot_of(const SessionArtifacts& artifacts) {
  Snapshot s;
  if (auto it = artifacts.find(std::string(MODEL_TEXT_KEY)); it != artifacts.end()) s.model = *it->second;
  if (auto it = artifacts.find(std::string(DATA_TEXT_KEY)); it != artifacts.end()) s.data = *it->second;
  return s;
}

// A diff-view window with a "Close" button; `fill(view, text, is_model)`
// fills one tab per present side, model first. Failures are the caller's.
void open_snapshot_window(
    RAZAZU& w, const std::string& title, const Snapshot& snapshot,
    const std::function<void(const tk::Widget& view, const std::string& snapshot_text, bool is_model)>& fill) {
  RAZAZU::DiffPreviewWindow window = w._create_diff_preview_window(title);
  for (bool is_model : {true, false}) {
    const std::optional<std::string>& text = is_model ? snapshot.model : snapshot.data;
    if (text) fill(w._add_diff_preview_tab(window.notebook, is_model ? "Model" : "Data"), *text, is_model);
  }
  tk::Widget close = w.app().create("ttk::button", window.footer, {"-text", "Close"});
  close.configure({"-command", close.command([top = window.top] { top.destroy(); })});
  close.grid({"-row", 0, "-column", 1});
}

// The snapshot of the session the list designates, or nullopt after telling
// the user there is none.
std::optional<Snapshot> designated_snapshot(RAZAZU& w) {
  Snapshot s = snapshot_of(w._get_output_session_artifacts(w._get_selected_request_session_id()));
  if (!s.model && !s.data) {
    w.app().message_boxes().show_info("Models", "No saved model/data pair is associated with the selected session.");
    return std::nullopt;
  }
  return s;
}

// Restore steps 7 and 8: a stored, non-empty path is taken and its file read
// into the editor, which then holds the file's text unchanged; a failure
// leaves the editor and clears the path. A stored file that is the one the
// other editor holds now (`other`), however spelled, is left out and the
// editor left as it is: one file in two editors would have each write over
// the other's text. True when the text went in.
bool restore_editor_file(RAZAZU& w, const SessionJson& document, const char* key, std::optional<std::string>& field,
                         const tk::Widget& editor, const std::optional<std::string>& other) {
  auto stored = document.find(key);
  if (stored == document.end() || session_value_empty(*stored)) return false;
  try {
    if (!stored->is_string()) throw mavrek::TypeError(std::string(key) + " must be a text");
    const std::string path = stored->get<std::string>();
    if (other && !other->empty() && same_file(*other, path)) return false;
    field = path;
    const EditorFileRead read = read_editor_file(*field);
    w._replace_editor_text(editor, read.text, RAZAZU::EditorHistory::StartsHere);
    w._mark_editor_unchanged(editor);
    w._record_editor_file(editor, field, read.bytes_hash);
    return true;
  } catch (...) {
    field.reset();
    return false;
  }
}

// The editor's edit count and file now, for the restore to tell whether
// anything changed it before the restore landed.
SessionRestore::EditorState editor_state(tk::App& app, const tk::Widget& editor,
                                         const std::optional<std::string>& file) {
  if (editor.is_null()) return {0, file};
  return {app.text_edit_count(editor)->edits, file};
}

}  // namespace

// ---------------------------------------------------------------------------
// The output pane and the sessions list

void RAZAZU::_setup_output(const tk::Widget& parent) {
  tk::App& app = *app_;
  output_frame = app.create("ttk::frame", parent, {"-relief", "flat", "-borderwidth", 0});
  tk::Widget container = app.create("ttk::frame", output_frame);
  container.pack({"-fill", "both", "-expand", 1, "-padx", 5, "-pady", 5});
  app.call("grid", "columnconfigure", container, 0, "-weight", 1);
  app.call("grid", "rowconfigure", container, 0, "-weight", 1);
  tk::Widget left = app.create("ttk::frame", container);
  left.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  // The font starts one point below the editors', with no lower bound.
  tk::ScrolledText scrolled = app.create_scrolled_text(
      left, {"-wrap", "word", "-height", 12, "-font", font_of(editor_font_family, current_font_size - 1), "-bg",
             "#f8f9fa", "-fg", "#212529", "-relief", "flat", "-bd", 0, "-state", "disabled"});
  output_text = scrolled.text;
  _replace_scrolled_text_vbar(output_text);
  scrolled.frame.pack({"-fill", "both", "-expand", 1});
  parent.call("add", output_frame, "-minsize", 150);
}

void RAZAZU::_setup_sessions_panel(const tk::Widget& parent) {
  tk::App& app = *app_;
  tk::Widget panel = app.create("ttk::frame", parent, {"-style", "Sidebar.TFrame", "-width", 300, "-padding", 0});
  parent.call("add", panel, "-minsize", 180);
  app.call("pack", "propagate", panel, 0);
  app.call("grid", "columnconfigure", panel, 0, "-weight", 1);
  app.call("grid", "rowconfigure", panel, 0, "-weight", 1);
  genai_sessions_panel = panel;

  sessions_surface = app.create("frame", panel, {"-bd", 0, "-highlightthickness", 1});
  sessions_surface.grid({"-row", 0, "-column", 0, "-sticky", "nsew", "-padx", 5, "-pady", 5});
  app.call("grid", "columnconfigure", sessions_surface, 0, "-weight", 1);
  app.call("grid", "rowconfigure", sessions_surface, 0, "-weight", 1);

  request_listbox =
      app.create("listbox", sessions_surface, {"-exportselection", 0, "-height", 10, "-activestyle", "none"});
  tk::Widget scrollbar =
      app.create("ttk::scrollbar", sessions_surface,
                 {"-orient", "vertical", "-command", std::vector<std::string>{request_listbox.path(), "yview"}});
  request_listbox.configure({"-yscrollcommand", std::vector<std::string>{scrollbar.path(), "set"}});
  request_listbox.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  scrollbar.grid({"-row", 0, "-column", 1, "-sticky", "ns"});
  _bind_autohide_vertical_scrollbar(request_listbox, scrollbar);

  request_listbox.bind("<<ListboxSelect>>", [this] { _on_request_select(); });
  request_context_menu = app.create("menu", app.root(), {"-tearoff", 0});
  std::vector<std::string> sequences{"<Button-3>"};
  if (tk::is_macos()) sequences.insert(sequences.end(), {"<Button-2>", "<Control-Button-1>"});
  for (const std::string& sequence : sequences) {
    request_listbox.bind(sequence, [this](const tk::EventArgs& event) { _on_request_right_click(event); }, false,
                         {"%y", "%X", "%Y"});
  }

  // The assistant panel starts without a pending revision, in its mode's state.
  _clear_pending_genai_revisions();
  _refresh_genai_panel_state();
}

void RAZAZU::_on_request_select() {
  try {
    std::optional<std::string> id = output_store().id_at(selected_row(request_listbox));
    if (!id) return;
    _viewing_output_session_id = *id;
    _show_output_session(*id);
  } catch (...) {
    // A selection that cannot be read shows nothing.
  }
}

std::optional<std::string> RAZAZU::_get_selected_request_session_id() {
  std::optional<long long> row;
  try {
    row = selected_row(request_listbox);
    if (!row) row = _last_request_popup_index;
  } catch (...) {
    row = _last_request_popup_index;
  }
  return output_store().id_at(row);
}

// ---------------------------------------------------------------------------
// Sessions and transcripts

std::string RAZAZU::_begin_new_output_session(const std::string& header) {
  // The history goes under the new session, never over it; the command
  // opening it works on the editors as they are shown.
  _finish_session_restore(/*editors=*/false);
  const auto now = app_->clock().now();
  OutputSessionStore::Opened opened = output_store().open(header, now);
  // What the session file's saves could not do is said in the session the
  // command opens, from its first save on.
  _session_save_asker.session_id = opened.id;
  _snapshot_output_session_artifacts(opened.id);
  if (!request_listbox.is_null()) {
    ignoring_failure([&] {
      request_listbox.call("insert", 0, opened.display);
      select_only(request_listbox, 0);
    });
  }
  _current_output_session_id = opened.id;
  _viewing_output_session_id = opened.id;
  _show_output_session(opened.id);
  ignoring_failure([&] { _save_session(opened.id); });
  return opened.id;
}

void RAZAZU::_append_output(const std::string& text, const std::optional<std::string>& session_id) {
  std::optional<std::string> target = output_store().append(text, session_id);
  if (target && target == _viewing_output_session_id) _write_output_pane(displayed_text(text), false);
  ignoring_failure([&] { _save_session(target); });
}

void RAZAZU::_show_output_session(const std::string& session_id) {
  _write_output_pane(displayed_text(output_store().transcript(session_id)), true);
  ignoring_failure([&] {
    _viewing_output_session_id = session_id;
    if (!_current_output_session_id || _current_output_session_id->empty()) _current_output_session_id = session_id;
    _save_session();
  });
}

namespace {

// Where the slice of `text` that starts at `from` ends, `limit` bytes at
// most: after its last line feed, else at its last character boundary; a
// character longer than `limit` goes whole.
std::size_t slice_end(std::string_view text, std::size_t from, std::size_t limit) {
  if (text.size() - from <= limit) return text.size();
  const std::size_t line_feed = text.substr(from, limit).rfind('\n');
  if (line_feed != std::string_view::npos) return from + line_feed + 1;
  const std::size_t end = character_start(text, from + limit);
  if (end > from) return end;
  // One character longer than the limit: it goes whole.
  std::size_t past = from + 1;
  while (past < text.size() && character_start(text, past) != past) ++past;
  return past;
}

}  // namespace

void RAZAZU::_write_output_pane(std::string text, bool replace, bool scroll_to_end) {
  if (replace) {
    app_->scheduler().cancel(_output_pane_timer);
    _output_pane_timer = tk::kNoTimer;
    std::string().swap(_output_pane_pending);
    _output_pane_pending_at = 0;
  }
  if (!exists(output_text)) return;
  if (replace) {
    output_text.configure({"-state", "normal"});
    output_text.call("delete", "1.0", "end");
    output_text.configure({"-state", "disabled"});
  }
  if (_output_pane_pending.empty()) {
    _output_pane_pending = std::move(text);
  } else {
    _output_pane_pending.erase(0, _output_pane_pending_at);
    _output_pane_pending += text;
  }
  _output_pane_pending_at = 0;
  _output_pane_follows_end = scroll_to_end;
  // Behind slices still pending the text waits for its turn.
  if (_output_pane_timer == tk::kNoTimer) _continue_output_pane();
}

void RAZAZU::_continue_output_pane(bool to_the_end) {
  _output_pane_timer = tk::kNoTimer;
  const std::string_view pending(_output_pane_pending);
  if (_output_pane_pending_at < pending.size() && exists(output_text)) {
    const std::size_t end =
        to_the_end ? pending.size() : slice_end(pending, _output_pane_pending_at, _output_pane_slice_bytes);
    output_text.configure({"-state", "normal"});
    output_text.call("insert", "end", pending.substr(_output_pane_pending_at, end - _output_pane_pending_at));
    if (_output_pane_follows_end) output_text.call("see", "end");
    output_text.configure({"-state", "disabled"});
    _output_pane_pending_at = end;
    if (end < pending.size()) {
      std::weak_ptr<bool> alive = alive_;
      _output_pane_timer = app_->scheduler().after(1, [this, alive] {
        if (auto a = alive.lock(); a && *a) _continue_output_pane();
      });
      return;
    }
  }
  std::string().swap(_output_pane_pending);
  _output_pane_pending_at = 0;
}

void RAZAZU::settle_output_pane() {
  if (_output_pane_timer == tk::kNoTimer) return;
  app_->scheduler().cancel(_output_pane_timer);
  _continue_output_pane(/*to_the_end=*/true);
}

void RAZAZU::_snapshot_output_session_artifacts(const std::optional<std::string>& session_id) {
  if (!session_id || session_id->empty()) return;
  if (!exists(model_text) || !exists(data_text)) return;
  if (_snapshot_editor_texts) {
    // The texts the starting operation has just read (see run_model).
    output_store().record_artifacts(session_id, _snapshot_editor_texts->first, _snapshot_editor_texts->second);
    return;
  }
  std::string model = without_trailing_line_feeds(*_editor_text(model_text));
  std::string data = without_trailing_line_feeds(*_editor_text(data_text));
  output_store().record_artifacts(session_id, model, data);
}

// ---------------------------------------------------------------------------
// The session file

std::string RAZAZU::_session_file_path() { return session_file_path().string(); }

namespace {

// What one save writes, taken on the main thread.
struct SessionSaveState {
  OutputSessionStore store;
  std::optional<std::string> model_file, data_file;
  std::chrono::system_clock::time_point saved_at;
  SessionSaveAsker asker;
};

SessionSaveResult write_session_state(SharedSessionFile& file, const SessionSaveState& state,
                                      const std::filesystem::path& path, std::uintmax_t limit) {
  try {
    return file.save(path, state.store, state.model_file, state.data_file, state.saved_at, session_log(), limit);
  } catch (...) {
    session_log().exception("Failed to save .mavrek_session", std::current_exception());
    return {false, session_file_save_problem(path, std::current_exception()), 0, 0, {}};
  }
}

}  // namespace

// Saves are coalesced: a request while a write is under way only marks the
// state as wanted, and the write that follows takes the latest state. The
// document is serialised and written on a worker from a copy of the store,
// through the same temporary file and rename as ever, keeping the sessions
// other windows in the folder wrote (SharedSessionFile).
void RAZAZU::_save_session(const std::optional<std::string>& session_id) {
  _finish_session_restore();
  _session_save_wanted = true;
  // Coalesced requests keep the latest session asked from.
  if (session_id) _session_save_asker.session_id = session_id;
  else if (_active_operation) _session_save_asker.session_id = _active_operation->session_id;
  if (_notices_to_box > 0) _session_save_asker.for_box = true;
  _session_save_requested_at = app_->clock().now();
  if (_background_session_file) _start_session_save();
  else flush_session_save();
}

void RAZAZU::_start_session_save() {
  if (!_session_save_wanted || _session_file_closed) return;
  {
    std::lock_guard lock(session_saver_->mutex);
    // A finished save whose outcome is not yet said holds the only record of
    // what it met: the next one starts from its hand-back, once it is said.
    if (session_saver_->in_flight || session_saver_->unreported) return;
    session_saver_->in_flight = true;
  }
  _session_save_wanted = false;
  auto state = std::make_shared<SessionSaveState>(SessionSaveState{
      output_store(), model_file, data_file, _session_save_requested_at, std::exchange(_session_save_asker, {})});
  std::filesystem::path path = session_file_path();
  try {
    tk::run_detached([saver = session_saver_, state, path, limit = _session_file_limit, post = window_poster(), this] {
      saver->finish(write_session_state(saver->file, *state, path, limit), state->asker);
      // What the save could not do is said in the window; a request that came
      // meanwhile is written next.
      post([this] {
        _report_finished_session_save(/*in_session=*/true);
        _start_session_save();
      });
    });
  } catch (const std::system_error&) {
    // No thread to write on: the save fails as a write that failed does,
    // said through the same hand-back. The state is still wanted: the next
    // request (or the close) writes it.
    SessionSaveResult failed;
    failed.problem = session_file_save_problem(path, std::current_exception());
    session_saver_->finish(std::move(failed), state->asker);
    _session_save_wanted = true;
    window_poster()([this] { _report_finished_session_save(/*in_session=*/true); });
  }
}

void RAZAZU::flush_session_save() {
  // The main thread waits here: the lock is waited for at most its bound in
  // all, by a save under way and the one that follows together.
  SharedSessionFile& file = session_saver_->file;
  SharedSessionFile::LockWaitBound bound(file, std::chrono::steady_clock::now() + file.lock_wait());
  {
    std::unique_lock lock(session_saver_->mutex);
    session_saver_->cv.wait(lock, [&] { return !session_saver_->in_flight; });
  }
  // The finished save's outcome counts now, before its hand-back runs: the
  // close asks about a failure it would otherwise not yet know. The close
  // and New Session say their own status after a flush: what it reports
  // goes before that, in the status bar.
  _report_finished_session_save(/*in_session=*/false);
  if (!_session_save_wanted) return;
  _session_save_wanted = false;
  SessionSaveAsker asker = std::exchange(_session_save_asker, {});
  const SessionSaveResult result =
      write_session_state(file, {output_store(), model_file, data_file, _session_save_requested_at, asker},
                          session_file_path(), _session_file_limit);
  asker.session_id.reset();  // said before the flushing command's own status
  _report_session_save(result, asker);
}

void RAZAZU::_report_finished_session_save(bool in_session) {
  std::optional<SessionSaveResult> result;
  SessionSaveAsker asker;
  {
    std::lock_guard lock(session_saver_->mutex);
    result.swap(session_saver_->unreported);
    asker = std::exchange(session_saver_->unreported_asker, {});
  }
  if (!in_session) asker.session_id.reset();
  if (result) _report_session_save(*result, asker);
}

void RAZAZU::_report_session_save(const SessionSaveResult& result, const SessionSaveAsker& asker) {
  // Closing reads the problem and asks in a box instead.
  auto say = [&](const std::string& text) {
    if (_shutting_down) return;
    ignoring_failure([&] {
      // A command's own session still takes its line; otherwise the box.
      NoticesToBox to_box(*this, asker.for_box);
      _say_notice(text, asker.session_id);
    });
  };
  if (!result.saved) {
    _session_save_problem = result.problem;
    say(result.problem);
    return;
  }
  _session_save_problem.reset();
  // The lock not waited for or not usable, another window's file moved aside.
  for (const std::string& notice : result.notices) say(notice);
  std::optional<std::string> notice = session_size_notice(result, _session_file_limit);
  // Said when it changes, not at every save.
  if (notice && *notice != _session_size_notice) say(*notice);
  _session_size_notice = notice.value_or("");
}

namespace {

// Reads the session file into `restore` and marks it ready (under its lock:
// the main thread may be waiting for it).
void read_into(SessionRestore& restore, const std::filesystem::path& path, std::chrono::system_clock::time_point now) {
  SessionFileRead read = read_session_file(path, session_log(), now);
  {
    std::lock_guard lock(restore.mutex);
    restore.document = std::move(read.document);
    restore.source = std::move(read.source);
    restore.notice = std::move(read.notice);
    restore.ready = true;
  }
  restore.cv.notify_all();
}

}  // namespace

void RAZAZU::_load_session() {
  auto restore = std::make_shared<SessionRestore>();
  restore->model_editor = editor_state(*app_, model_text, model_file);
  restore->data_editor = editor_state(*app_, data_text, data_file);
  _pending_session_restore = restore;
  const auto now = app_->clock().now();
  if (!_background_session_file) {
    read_into(*restore, session_file_path(), now);
    _apply_session_restore(restore);
    return;
  }
  // The read starts once the window is on screen: a worker parsing a large
  // file meanwhile competes with the window's own start-up.
  _when_window_shown([this] { _start_session_read(); });
}

void RAZAZU::_start_session_read() {
  std::shared_ptr<SessionRestore> restore = _pending_session_restore;
  if (!restore || restore->started) return;
  restore->started = true;
  try {
    tk::run_detached([restore, path = session_file_path(), now = app_->clock().now(), post = window_poster(), this] {
      read_into(*restore, path, now);
      post([this, restore] {
        if (_pending_session_restore == restore) _apply_session_restore(restore);
      });
    });
  } catch (const std::system_error&) {
    // No thread to read on: read here, as a restore needed before its
    // worker is (the file is bounded by its size limit).
    read_into(*restore, session_file_path(), app_->clock().now());
    if (_pending_session_restore == restore) _apply_session_restore(restore);
  }
}

void RAZAZU::_finish_session_restore(bool editors) {
  std::shared_ptr<SessionRestore> restore = _pending_session_restore;
  if (!restore) return;
  if (!restore->started) {
    // Needed before the worker was given it: read here and now.
    restore->started = true;
    read_into(*restore, session_file_path(), app_->clock().now());
  }
  {
    std::unique_lock lock(restore->mutex);
    restore->cv.wait(lock, [&] { return restore->ready; });
  }
  _apply_session_restore(restore, editors);
}

void RAZAZU::_apply_session_restore(const std::shared_ptr<SessionRestore>& restore, bool editors) {
  _pending_session_restore.reset();
  mavrek::logging::Logger& log = session_log();
  const auto now = app_->clock().now();
  if (!restore->notice.empty()) _say_in_notice_box({restore->notice});
  if (!restore->document) return;
  const SessionJson& document = *restore->document;
  try {
    restore_store(document, output_store());
    // What was restored is this window's own: deleting it keeps it out of
    // the file, whoever wrote it there.
    session_saver_->file.note_held(output_store());
  } catch (...) {
    // Keep the file for the user: the next save would write over it.
    log.exception("Failed to restore session state from .mavrek_session", std::current_exception());
    std::optional<std::filesystem::path> moved = move_session_file_aside(restore->source, now, log);
    const std::string why = plain_failure_words(std::current_exception());
    _say_in_notice_box({session_file_unreadable_notice(restore->source, why, moved)});
    return;
  }

  RestoredView view = restored_view(output_store());
  if (!request_listbox.is_null()) {
    ignoring_failure([&] {
      request_listbox.call("delete", 0, "end");
      for (const std::string& row : view.rows) request_listbox.call("insert", "end", displayed_text(row));
      if (view.selected_row) select_only(request_listbox, static_cast<long long>(*view.selected_row));
    });
  }
  if (exists(output_text) && view.shown_id) {
    ignoring_failure([&] {
      if (!_current_output_session_id || _current_output_session_id->empty())
        _current_output_session_id = view.shown_id;
      _viewing_output_session_id = view.shown_id;
      _write_output_pane(displayed_text(output_store().transcript(*view.shown_id)), true);
    });
  }
  if (editors) {
    // What was typed, opened or saved before the restore landed stays.
    auto unchanged = [&](const SessionRestore::EditorState& then, const tk::Widget& editor,
                         const std::optional<std::string>& file) {
      const SessionRestore::EditorState now = editor_state(*app_, editor, file);
      return now.edits == then.edits && now.file == then.file;
    };
    const bool model_restored = unchanged(restore->model_editor, model_text, model_file) &&
                                restore_editor_file(*this, document, "model_file", model_file, model_text, data_file);
    const bool data_restored = unchanged(restore->data_editor, data_text, data_file) &&
                               restore_editor_file(*this, document, "data_file", data_file, data_text, model_file);
    if (!editor_notebook.is_null()) {
      ignoring_failure([&] { _retitle_editor_tabs(); });
      // The model editor is coloured as its text lands; the data editor
      // when its tab is selected (at once when it is the selected one).
      ignoring_failure([&] {
        if (model_restored) highlight(model_text, false);
        if (data_restored && editor_notebook.call("select").str() == data_frame.path()) highlight(data_text, true);
      });
    }
    ignoring_failure([&] {
      _name_cut_off_saves({model_restored ? model_file : std::nullopt, data_restored ? data_file : std::nullopt});
    });
  }
  restore->document.reset();
  _update_caret_position(model_text);
}

// ---------------------------------------------------------------------------
// Line-diff views

RAZAZU::DiffPreviewWindow RAZAZU::_create_diff_preview_window(const std::string& title) {
  tk::App& app = *app_;
  DiffPreviewWindow window;
  window.top = app.create("toplevel", app.root());
  app.call("wm", "title", window.top, title);
  app.call("wm", "geometry", window.top, "980x700");
  app.call("wm", "transient", window.top, app.root());
  app.call("grid", "rowconfigure", window.top, 0, "-weight", 1);
  app.call("grid", "columnconfigure", window.top, 0, "-weight", 1);
  // A themed backdrop fills the window behind the notebook and the button
  // row, so the margins take the theme's background rather than the plain
  // toplevel's.
  tk::Widget backdrop = app.create("ttk::frame", window.top);
  app.call("place", backdrop, "-x", 0, "-y", 0, "-relwidth", 1, "-relheight", 1);
  window.notebook = app.create("ttk::notebook", window.top);
  window.notebook.grid({"-row", 0, "-column", 0, "-sticky", "nsew", "-padx", 10, "-pady", grid_pad(10, 8)});
  window.footer = app.create("ttk::frame", window.top);
  window.footer.grid({"-row", 1, "-column", 0, "-sticky", "ew", "-padx", 10, "-pady", grid_pad(0, 10)});
  app.call("grid", "columnconfigure", window.footer, 0, "-weight", 1);
  return window;
}

tk::Widget RAZAZU::_add_diff_preview_tab(const tk::Widget& notebook, const std::string& label) {
  tk::Widget page = app_->create("ttk::frame", notebook, {"-padding", 0});
  tk::Widget view = _create_diff_preview_text(page);
  notebook.call("add", page, "-text", label);
  return view;
}

tk::Widget RAZAZU::_create_diff_preview_text(const tk::Widget& parent) {
  tk::App& app = *app_;
  tk::Widget holder = app.create("ttk::frame", parent);
  holder.pack({"-fill", "both", "-expand", 1});
  app.call("grid", "rowconfigure", holder, 0, "-weight", 1);
  app.call("grid", "columnconfigure", holder, 0, "-weight", 1);
  app.call("grid", "rowconfigure", holder, 1, "-weight", 0);
  app.call("grid", "columnconfigure", holder, 1, "-weight", 0);
  tk::Widget text = app.create("text", holder,
                               {"-wrap", "none", "-relief", "flat", "-bd", 0, "-padx", 8, "-pady", 8, "-font",
                                font_of(editor_font_family, std::max(current_font_size - 1, 10))});
  tk::Widget vbar = app.create("ttk::scrollbar", holder,
                               {"-orient", "vertical", "-command", std::vector<std::string>{text.path(), "yview"}});
  tk::Widget hbar = app.create("ttk::scrollbar", holder,
                               {"-orient", "horizontal", "-command", std::vector<std::string>{text.path(), "xview"}});
  text.configure({"-yscrollcommand", std::vector<std::string>{vbar.path(), "set"}, "-xscrollcommand",
                  std::vector<std::string>{hbar.path(), "set"}});
  text.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  vbar.grid({"-row", 0, "-column", 1, "-sticky", "ns"});
  hbar.grid({"-row", 1, "-column", 0, "-sticky", "ew"});
  return text;
}

void RAZAZU::_configure_diff_preview_tags(const tk::Widget& text_widget) {
  const DiffPalette& p = diff_palette_for(theme_var.get());
  auto s = [](std::string_view colour) { return std::string(colour); };
  text_widget.configure({"-bg", s(p.bg), "-fg", s(p.fg), "-insertbackground", s(p.fg)});
  text_widget.call("tag", "configure", "diff_header", "-foreground", s(p.header_fg));
  text_widget.call("tag", "configure", "diff_add", "-background", s(p.add_bg), "-foreground", s(p.add_fg));
  text_widget.call("tag", "configure", "diff_remove", "-background", s(p.remove_bg), "-foreground", s(p.remove_fg));
  text_widget.call("tag", "configure", "diff_context", "-foreground", s(p.fg));
}

void RAZAZU::_populate_diff_preview_text(const tk::Widget& text_widget, const std::string& original,
                                         const std::string& revised) {
  _configure_diff_preview_tags(text_widget);
  std::vector<DiffLine> diff = diff_lines(split_lines(original), split_lines(revised));
  text_widget.configure({"-state", "normal"});
  text_widget.call("delete", "1.0", "end");
  text_widget.call("insert", "end", "--- Historical\n", "diff_header", "+++ Current\n\n", "diff_header");
  // One insert for the whole diff: runs of lines of one kind share a text and
  // its tag.
  std::vector<tk::Arg> words{text_widget.path(), "insert", "end"};
  for (std::size_t i = 0; i < diff.size();) {
    const DiffKind kind = diff[i].kind;
    std::string run;
    for (; i < diff.size() && diff[i].kind == kind; ++i) {
      run += diff_code(kind);
      run += diff[i].text;
      run += '\n';
    }
    words.emplace_back(std::move(run));
    words.emplace_back(kind == DiffKind::Added     ? "diff_add"
                       : kind == DiffKind::Removed ? "diff_remove"
                                                   : "diff_context");
  }
  if (words.size() > 3) app_->call_list(words);
  text_widget.configure({"-state", "disabled"});
}

// ---------------------------------------------------------------------------
// Snapshot preview, diff and restore

void RAZAZU::_show_session_model_preview() {
  std::optional<Snapshot> snapshot = designated_snapshot(*this);
  if (!snapshot) return;
  ignoring_failure([&] {
    open_snapshot_window(*this, "Preview Session Model", *snapshot,
                         [](const tk::Widget& view, const std::string& text, bool) {
                           replace_readonly_text(view, text, /*scroll_to_end=*/false);
                         });
  });
}

void RAZAZU::_show_session_model_diff() {
  std::optional<Snapshot> snapshot = designated_snapshot(*this);
  if (!snapshot) return;
  ignoring_failure([&] {
    // The editors' own final line feed is no change: both sides are compared
    // without trailing line feeds, as snapshots are stored.
    const std::string current_model = without_trailing_line_feeds(*_editor_text(model_text));
    const std::string current_data = without_trailing_line_feeds(*_editor_text(data_text));
    open_snapshot_window(*this, "Diff Against Current Model", *snapshot,
                         [&](const tk::Widget& view, const std::string& text, bool is_model) {
                           _populate_diff_preview_text(view, text, is_model ? current_model : current_data);
                         });
  });
}

void RAZAZU::_restore_session_model() {
  std::optional<Snapshot> snapshot = designated_snapshot(*this);
  if (!snapshot) return;
  // While an operation runs the editors are locked: a restore would change
  // no text yet clear the paths and report success.
  if (!_ensure_no_active_operation("Restore Model")) return;
  if (!app_->message_boxes().ask_yes_no("Restore Model", "Restore the selected model/data pair into the editors?")) {
    return;
  }
  if (snapshot->model) {
    _replace_editor_text(model_text, *snapshot->model, EditorHistory::OneStep);
    model_file.reset();
  }
  if (snapshot->data) {
    _replace_editor_text(data_text, *snapshot->data, EditorHistory::OneStep);
    data_file.reset();
  }
  // The restored text is the snapshot's: no change of the user's yet.
  if (snapshot->model) _mark_editor_unchanged(model_text);
  if (snapshot->data) _mark_editor_unchanged(data_text);
  if (snapshot->model) editor_notebook.call("tab", model_frame, "-text", "Model: session snapshot");
  if (snapshot->data) editor_notebook.call("tab", data_frame, "-text", "Data: session snapshot");
  highlight(model_text, false);
  highlight(data_text, true);
  _update_caret_position(_get_active_editor());
  status_var.set("Model restored from session");
}

// ---------------------------------------------------------------------------
// Context menu, delete, relabel

void RAZAZU::_on_request_right_click(const tk::EventArgs& event) {
  if (event.size() < 3) return;
  struct ReleaseGrab {
    RAZAZU& w;
    ~ReleaseGrab() {
      ignoring_failure([this] { w.app().call("grab", "release", w.request_context_menu); });
    }
  } release{*this};
  long long row = std::stoll(request_listbox.call("nearest", event[0]).str());
  request_listbox.call("selection", "clear", 0, "end");
  if (row >= 0) {
    request_listbox.call("selection", "set", row);
    request_listbox.call("activate", row);
    _last_request_popup_index = row;
  } else {
    _last_request_popup_index.reset();
  }
  _populate_request_context_menu(_get_selected_request_session_id());
  app_->call("tk_popup", request_context_menu, event[1], event[2]);
}

void RAZAZU::_populate_request_context_menu(const std::optional<std::string>& session_id) {
  tk::App& app = *app_;
  ignoring_failure([&] { request_context_menu.call("delete", 0, "end"); });
  app.release_owned(request_context_menu);  // the old entries' commands
  const char* state = has_snapshot(_get_output_session_artifacts(session_id)) ? "normal" : "disabled";
  auto add = [&](const char* label, void (RAZAZU::*member)(), const char* entry_state) {
    std::vector<tk::Arg> words{request_context_menu.path(),
                               "add",
                               "command",
                               "-label",
                               label,
                               "-command",
                               request_context_menu.command([this, member] { (this->*member)(); })};
    if (entry_state) words.insert(words.end(), {"-state", entry_state});
    app.call_list(words);
  };
  add("Preview", &RAZAZU::_show_session_model_preview, state);
  add("Diff", &RAZAZU::_show_session_model_diff, state);
  add("Restore", &RAZAZU::_restore_session_model, state);
  request_context_menu.call("add", "separator");
  add("Change label", &RAZAZU::_rename_selected_request, nullptr);
  add("Delete entry", &RAZAZU::_delete_selected_request, nullptr);
}

void RAZAZU::_delete_selected_request() {
  try {
    std::optional<long long> row = selected_row(request_listbox);
    if (!row) row = _last_request_popup_index;
    std::optional<std::string> id = output_store().id_at(row);
    if (!id) return;
    if (_active_operation && _active_operation->session_id == *id) {
      ignoring_failure([&] {
        app_->message_boxes().show_info("Delete Session",
                                        "The active output session cannot be deleted while its operation is running.");
      });
      return;
    }
    if (!app_->message_boxes().ask_yes_no("Delete Session", "Delete the selected session?")) return;
    // "Session deleted." is its closing word, also over what the save it
    // asks for (showing the next session) meets later.
    NoticesToBox to_box(*this);
    output_store().remove_at(static_cast<std::size_t>(*row));
    ignoring_failure([&] { request_listbox.call("delete", *row); });
    long long count = std::stoll(request_listbox.call("size").str());
    if (count > 0) {
      long long next = std::min(*row, count - 1);
      select_only(request_listbox, next);
      std::string next_id = _output_session_ids.at(static_cast<std::size_t>(next));
      _viewing_output_session_id = next_id;
      _show_output_session(next_id);
    } else {
      _viewing_output_session_id.reset();
      _write_output_pane("", true, false);
    }
    status_var.set("Session deleted.");
  } catch (...) {
    // The steps done so far stay done; nothing is reported.
  }
}

void RAZAZU::_rename_selected_request() {
  std::optional<std::string> id = _get_selected_request_session_id();
  if (!id || id->empty()) return;
  const std::string timestamp = output_store().timestamp_or_id(*id);
  std::optional<std::string> answer =
      _ask_short_text("Change label", "Enter a short label (max 50 characters):", output_store().initial_label(*id));
  if (!answer) return;
  const std::string label = strip_unicode_blanks(*answer);
  if (std::optional<std::string> problem = session_label_problem(label)) {
    app_->message_boxes().show_error("Change label", *problem);
    return;
  }
  // Rows may have come or gone while the dialog was open; a session deleted
  // meanwhile gets no label back.
  std::optional<std::size_t> position = output_store().position_of(*id);
  if (!position) return;
  const std::string display = output_store().relabel(*id, label, timestamp);
  ignoring_failure([&] {
    const auto row = static_cast<long long>(*position);
    request_listbox.call("delete", row);
    request_listbox.call("insert", row, display);
    select_only(request_listbox, row);
  });
  // What its save meets is read in the notices box, as Delete Session's.
  NoticesToBox to_box(*this);
  ignoring_failure([&] { _save_session(); });
}

std::optional<std::string> RAZAZU::_ask_short_text(const std::string& title, const std::string& prompt,
                                                   const std::string& initial_text) {
  tk::App& app = *app_;
  const ModalDialog dialog = create_modal_dialog(app, title, 12);
  tk::Widget dlg = dialog.top, frm = dialog.body;
  app.call("wm", "resizable", dlg, 0, 0);
  tk::Widget label = app.create("ttk::label", frm, {"-text", prompt, "-anchor", "w", "-style", "TLabel"});
  label.grid({"-row", 0, "-column", 0, "-sticky", "ew", "-pady", std::vector<std::string>{"0", "6"}});
  tk::Var text_var = app.make_var(initial_text, dlg);
  tk::Widget entry = app.create("ttk::entry", frm, {"-textvariable", text_var, "-width", 48});
  entry.grid({"-row", 1, "-column", 0, "-sticky", "ew"});
  app.focus(entry);
  entry.call("selection", "range", 0, "end");
  auto result = std::make_shared<std::optional<std::string>>();
  auto on_ok = [result, text_var, dlg] {
    *result = text_var.get();
    dlg.destroy();
  };
  auto on_cancel = [result, dlg] {
    result->reset();
    dlg.destroy();
  };
  add_ok_cancel_row(dialog, 2, 10, on_ok, on_cancel);
  dlg.bind("<Return>", on_ok);
  dlg.bind("<Escape>", on_cancel);
  app.wait_window(dlg);
  return *result;
}

// ---------------------------------------------------------------------------
// New Session

void RAZAZU::new_session() {
  if (!_ensure_no_active_operation("New Session")) return;
  if (!app_->message_boxes().ask_yes_no(
          "New Session",
          "Are you sure you want to proceed? This will clear the current editors and session history.")) {
    return;
  }
  // "Session cleared." is its closing word: what its flush meets goes to the
  // notices box.
  NoticesToBox to_box(*this);
  try {
    ignoring_failure([&] { _replace_editor_text(model_text, "", EditorHistory::OneStep); });
    ignoring_failure([&] { _replace_editor_text(data_text, "", EditorHistory::OneStep); });
    ignoring_failure([&] {
      _mark_editor_unchanged(model_text);
      _mark_editor_unchanged(data_text);
    });
    model_file.reset();
    data_file.reset();
    ignoring_failure([&] {
      editor_notebook.call("tab", model_frame, "-text", "Model");
      editor_notebook.call("tab", data_frame, "-text", "Data");
      editor_notebook.call("select", model_frame);
    });
    ignoring_failure([&] {
      highlight(model_text, false);
      highlight(data_text, true);
      _update_caret_position(model_text);
    });
    // No restore or write of the old history may land after the removal.
    _finish_session_restore();
    _session_save_wanted = false;
    _session_save_asker = {};
    // A save under way and the removal wait for the lock at most its bound in all.
    SharedSessionFile::LockWaitBound bound(session_saver_->file,
                                           std::chrono::steady_clock::now() + session_saver_->file.lock_wait());
    flush_session_save();
    output_store().clear();
    try {
      session_saver_->file.remove(session_file_path());
    } catch (...) {
      session_log().exception("Failed to remove .mavrek_session file during new_session", std::current_exception());
    }
    ignoring_failure([&] {
      if (!request_listbox.is_null()) request_listbox.call("delete", 0, "end");
    });
    ignoring_failure([&] { _write_output_pane("Session cleared.\n", true, false); });
    ignoring_failure([&] { status_var.set("Session cleared."); });
  } catch (...) {
    std::exception_ptr failure = std::current_exception();
    session_log().exception("Error while creating new session", failure);
    ignoring_failure([&] {
      app_->message_boxes().show_error("Session Error", "Failed to clear session: " + mavrek::error_message(failure));
    });
  }
}

}  // namespace ostrel::studio
