// RAZAZU: the main window of Ostrel and the shared state of the desktop
// program. It coordinates; the logic that needs no window lives in the plain
// classes it calls (settings_file.h, appearance.h, status_channel.h,
// syntax_status.h, highlight_scheduler.h, regex_engine.h, find_replace.h).
//
// Its operations are spread over one source file per area:
//   app_shell.cpp     entry state, settings, menus, shortcuts, close, About, icon
//   layout_theme.cpp  panes, side-panel width, status bar, themes, scrollbars
//   editors.cpp       model/data editors, colouring, read-out, font size, find
//   output_sessions.cpp  output pane, sessions list, snapshots, diff views,
//                        the session file, relabel, delete, New Session
//   assistant_panel.cpp  the assistant panel: mode, visibility, prompt,
//                        images, pending-revision bar, submit and interrupt
//   prompt_dialogs.cpp   the modal multi-line and image prompt dialogs
//   model_files.cpp      New Model, Open, Save, Save As, export, and the
//                        editors written to files for a run
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mavrek/assistant/genai.h"
#include "mavrek/frontend/token.h"
#include "ostrel_studio/layout/appearance.h"
#include "ostrel_studio/shell/fallback_log.h"
#include "ostrel_studio/assistant/assistant_prompt.h"
#include "ostrel_studio/assistant/assistant_rules.h"
#include "ostrel_studio/assistant/assistant_selection.h"
#include "ostrel_studio/editors/highlight_scheduler.h"
#include "ostrel_studio/files/editor_file_record.h"
#include "ostrel_studio/sessions/session_file.h"
#include "ostrel_studio/sessions/session_store.h"
#include "ostrel_studio/shell/settings_file.h"
#include "ostrel_studio/solve/solve_steps.h"
#include "ostrel_studio/solve/solver_handle.h"
#include "ostrel_studio/layout/status_channel.h"
#include "ostrel_studio/tk/app.h"

namespace ostrel::studio {

struct FindReplaceDialog;
struct PromptDialog;
struct ColouringPass;
struct LongLineColouring;

// What the last validating colouring pass over the data editor found: the
// text it parsed and whether that parsed. Written by the colouring worker.
struct DataParseMemo {
  std::mutex mutex;
  std::shared_ptr<const std::string> text;
  bool parsed = false;
};

// Who asked for a save of the session file, which decides where what the
// save meets is said: the output session whose transcript takes it, if any,
// and whether a command that says its own closing status asked (Delete
// Session, relabelling, New Session), whose status it must not replace:
// then it goes to the notices box, even when the save reports after the
// command has ended.
struct SessionSaveAsker {
  std::optional<std::string> session_id;
  bool for_box = false;
};

// The session file's writer state, shared with its worker: at most one
// write is in flight.
struct SessionSaver {
  std::mutex mutex;
  std::condition_variable cv;
  bool in_flight = false;
  // A finished save's outcome until the window has said it: taken either by
  // the hand-back the save posts or by a flush that comes first (the close).
  std::optional<SessionSaveResult> unreported;
  // Who asked for that save.
  SessionSaveAsker unreported_asker;
  // This window's share of a file other windows in the folder save too.
  SharedSessionFile file;

  // Ends the save in flight with its outcome, for the window to say.
  void finish(SessionSaveResult result, SessionSaveAsker asker) {
    {
      std::lock_guard lock(mutex);
      in_flight = false;
      unreported = std::move(result);
      unreported_asker = std::move(asker);
    }
    cv.notify_all();
  }
};
// The session file as read and parsed on a worker at start-up.
struct SessionRestore {
  std::mutex mutex;
  std::condition_variable cv;
  bool started = false;  // the worker has been given the read (main thread only)
  bool ready = false;
  std::optional<nlohmann::ordered_json> document;
  std::filesystem::path source;
  std::string notice;  // the file could not be read: said in the status bar
  // Each editor as the read was asked for (main thread only): an editor
  // whose text or file has changed since keeps what it holds.
  struct EditorState {
    std::uint64_t edits = 0;
    std::optional<std::string> file;
  };
  EditorState model_editor, data_editor;
};

// file:// address of a help page shipped with the program ("User Guide",
// "Examples"; anything else gives the project's home page); empty when the
// page is neither installed with the program nor in its source tree.
std::string help_page_url(const std::string& which);

// The OPL front end as the editors use it: tokenize and parse, raising on a
// syntax error (an error's line comes from mavrek::Exception::lineno()).
struct EditorFrontEnd {
  std::function<std::vector<mavrek::Token>(std::string_view code)> tokenize_model;
  std::function<void(const std::vector<mavrek::Token>&)> parse_model;
  std::function<std::vector<mavrek::Token>(std::string_view code)> tokenize_data;
  std::function<void(const std::vector<mavrek::Token>&)> parse_data;
  static EditorFrontEnd core();  // the mavrek lexers and parsers
};

struct RazazuOptions {
  bool debug = false;
  ConfigDirLookup config_dir = user_config_dir;
  std::ostream* out = nullptr;  // warnings and notices; stdout when null
  EditorFrontEnd front_end = EditorFrontEnd::core();
  // The child role a solve starts this program in (tests register their own).
  std::string solver_role = kSolverRole;
  // The assistant's answer to the explanation after a solve: the default
  // method's generative_feedback (tests script it).
  mavrek::genai::Operation generative_feedback = mavrek::genai::mavrek_generative::generative_feedback;
  // The assistant's model discovery at start-up (tests script it).
  GenaiDiscovery genai_discovery = GenaiDiscovery::core();
  // The session file is read on a worker and restored once the window is
  // shown, and written on a worker after changes. Off (tests that count
  // timers and posts): read and written as the calls are made.
  bool background_session_file = true;
};

// The one long operation that runs at a time ("solve", "genai-generate",
// "genai-feedback"). Held by shared pointer and compared by identity. Worker
// threads read `cancel_requested` and the fields that are final before they
// start (session_id, model_file, data_file); everything else is main-thread.
struct _ForegroundOperation {
  std::string kind, label, session_id;
  std::optional<std::string> solver_choice, model_file, data_file;
  bool explain_after_solve = false;
  // A solve's: the hashes of the bytes its run files held once written or
  // settled on, the text its snapshot holds. Only an outcome of these bytes
  // is shown.
  std::optional<SolvedBytes> run_bytes;
  std::atomic<bool> cancel_requested{false};  // only ever false -> true
  // Notices for its session said before it ended (main thread): they go at
  // the end of its transcript, under its result, once it ends.
  std::vector<std::string> notices;
};

// What starts an operation (every field by name).
struct ForegroundOperationStart {
  std::string kind, label;
  std::string header;  // opens the operation's output session
  std::string status;  // the status-bar text while it runs
  std::optional<std::string> solver_choice = std::nullopt, model_file = std::nullopt, data_file = std::nullopt;
  bool explain_after_solve = false;
};

// The window is made of its output-session store (privately: only the
// session fields are its own public members), so that the sessions have one
// home that the plain store works on and the window shows.
class RAZAZU : private OutputSessionStore {
 public:
  // Builds the whole window on `app` (whose root "." is the main window).
  explicit RAZAZU(tk::App& app, RazazuOptions options = {});
  ~RAZAZU();
  RAZAZU(const RAZAZU&) = delete;
  RAZAZU& operator=(const RAZAZU&) = delete;

  tk::App& app() { return *app_; }

  // ---- application shell ---------------------------------------------------
  void _configure_macos_application_identity(const std::string& app_name);
  void _apply_macos_theme_appearance(const std::string& theme_name);
  void _init_settings_storage();
  SettingsStore::Loaded _load_settings();
  void _save_settings();
  void _setup_menu();
  static std::string _accel(const std::string& key);
  std::function<void()> _make_change_font_cmd(int size);
  std::optional<int> _find_run_stop_menu_index();
  void _set_run_menu_running(bool running);
  void _bind_shortcuts();
  tk::Flow _new_model_shortcut();
  tk::Flow _run_model_shortcut();
  tk::Flow _genai_generate_shortcut();
  tk::Flow _genai_feedback_shortcut();
  tk::Flow _genai_solve_and_explain_shortcut();
  tk::Flow _find_shortcut();
  tk::Flow _undo_shortcut();
  tk::Flow _redo_shortcut();
  void _on_close();
  // Runs `fn` (while the window lives) from the first timer after the event
  // loop's next idle turn; from the constructor, Tk's first, in which it maps
  // the window.
  void _after_next_idle_turn(std::function<void()> fn);
  // Runs `fn` (while the window lives) once the window is laid out and drawn:
  // work that can wait starts then instead of competing with it.
  void _when_window_shown(std::function<void()> fn);
  // Runs `fn` (while the window lives) at once when no box or dialog that
  // waits for the user's answer is up, else once the last one has closed:
  // what it opens never comes over a box the user is answering.
  void _when_no_box(std::function<void()> fn);
  void _suspend_input_methods_until_shown();
  void show_about();
  void _open_url(const std::string& url);
  void _set_icon();

  // ---- layout and appearance -------------------------------------------------
  void _setup_panes();
  void _on_main_paned_configure();
  void _apply_initial_main_pane_ratio();
  void _preset_side_panel_width();
  void _stabilize_initial_side_panel_width(int attempts = 6);
  void _place_side_panel_width(const tk::Widget& paned, int side_width);
  void _sync_side_panel_width(int side_width);
  void _sync_side_panel_width_from_top();
  void _sync_side_panel_width_from_bottom();
  void _on_window_resize(const std::string& event_widget);
  void _apply_panel_resize_sync();
  void _on_genai_prompt_configure();
  void _sync_genai_mode_width();
  void _setup_status_bar();
  // The status message ("Ready" for an empty text); status_var writes here.
  void _set_status_message(const std::string& message);
  // A notice about the session file. With `session_id` (the output session
  // of the command that raised it) it goes as one line into that session's
  // transcript, once in a session (when the session's operation still runs,
  // once it ends), and the status bar keeps the command's own text. Inside
  // a command that says its own closing status (_notices_to_box) it joins
  // the notices box. Otherwise it is the status message, until the next.
  void _say_notice(const std::string& text, const std::optional<std::string>& session_id = std::nullopt);
  // A status message of the window's own about files (a save not written,
  // a file changed by another program, the session file): a later Save,
  // Save As or Open that succeeds puts "Ready" in its place
  // (_clear_status_notice), while any other status replaces it as usual.
  void _say_status_notice(const std::string& text);
  void _clear_status_notice();
  // Notices to be read whole (copies kept by cut-off saves, a session file
  // moved aside at start): one information box lists them, one paragraph
  // each, once the window is drawn and the command that found them has
  // ended. Never two boxes at once: notices found while a box or dialog is
  // up join the box that waits, which shows when the other closes.
  void _say_in_notice_box(const std::vector<std::string>& texts);
  // Held by a command that says its own closing status ("Session cleared.",
  // "Session deleted."): while it is held, what the window meets (the
  // reports of the saves the command asks for among them, even those that
  // land after it) joins the notices box instead of replacing that status.
  class NoticesToBox {
   public:
    explicit NoticesToBox(RAZAZU& w, bool on = true) : depth_(w._notices_to_box), on_(on) {
      if (on_) ++depth_;
    }
    ~NoticesToBox() {
      if (on_) --depth_;
    }
    NoticesToBox(const NoticesToBox&) = delete;
    NoticesToBox& operator=(const NoticesToBox&) = delete;

   private:
    int& depth_;
    bool on_;
  };
  void _show_notice_box();
  void _refresh_status_context();
  // Shortens the message and syntax segments to what a narrow bar leaves them.
  void _fit_status_segments();
  void _apply_theme_colors();
  static Layout _strip_focus_from_ttk_layout(const Layout& layout) { return strip_focus_from_layout(layout); }
  void _configure_tk_scrollbar(const tk::Widget& scrollbar, const std::string& thumb_bg, const std::string& active_bg,
                               const std::string& trough_bg, const std::string& border_color);
  void set_theme(const std::string& theme_name);
  std::function<void()> _make_theme_cmd(const std::string& theme);
  void _replace_scrolled_text_vbar(const tk::Widget& text_widget);
  void _bind_autohide_vertical_scrollbar(const tk::Widget& widget, const tk::Widget& scrollbar,
                                         std::function<void()> on_toggle = {});
  // ttk layouts in the tree form (read/write through the style database).
  Layout read_ttk_layout(const std::string& style);
  void write_ttk_layout(const std::string& style, const Layout& layout);
  // Defines the two themes (once) and makes `name` active; throws tk::TkError.
  void use_theme(const std::string& name);

  // ---- editors -----------------------------------------------------------------
  void _setup_editors(const tk::Widget& parent);
  void _setup_tag_configs();
  void on_tab_changed();
  void on_tree_select();
  // Colours (and checks) the editor's text: at once when it is small; a
  // large text is worked out on a worker and applied in slices from the
  // event loop, the lines on screen first. A newer pass or edit of the same
  // editor cancels what an older one has still to do.
  void highlight(const tk::Widget& text_widget, bool is_data = false, bool validate = true);
  // Finishes every colouring pass still under way, here and now (tests, and
  // anything that must read the settled tags).
  void settle_colouring();
  void _cancel_colouring(const std::string& widget_path);
  void _start_colouring(const tk::Widget& text_widget, const std::shared_ptr<ColouringPass>& pass);
  void _continue_colouring(const std::shared_ptr<ColouringPass>& pass, bool to_the_end = false);
  // Drops a pass whose editor's text changed since the pass read it, and
  // starts a new one over the text as it is now.
  void _restart_colouring(const std::shared_ptr<ColouringPass>& pass);
  // Brings the colour of the editor's long lines to the part in view (run
  // when its view moves).
  void _colour_long_lines_in_view(const tk::Widget& text_widget);
  // The caret and syntax read-out, when `text_widget` is the selected tab.
  void _refresh_readout_if_selected(const tk::Widget& text_widget);
  static std::string _index_from_pos(std::string_view text, long long pos);
  void _on_text_change(const tk::Widget& text_widget, bool is_data = false);
  void _schedule_highlight(const tk::Widget& text_widget, bool is_data);
  void _cancel_scheduled_highlight(const tk::Widget& text_widget, const std::string& kind);
  void _run_scheduled_highlight(const tk::Widget& text_widget, bool is_data, bool validate);
  void _update_caret_position(const tk::Widget& text_widget);
  tk::Widget _get_active_editor();
  tk::Widget _get_active_text_widget();
  tk::Flow _select_all_model();
  tk::Flow _select_all_data();
  void _undo();
  void _redo();
  void _change_font_size(int size);
  void _open_find_replace_dialog(bool replace = false);
  // Pending (or spent) re-colouring timers, keyed by (editor path, kind).
  const std::map<std::pair<std::string, std::string>, tk::TimerId>& highlight_scheduler_ids() const {
    return highlight_scheduler_->after_ids();
  }

  // ---- output sessions -------------------------------------------------------------
  void _setup_output(const tk::Widget& parent);
  void _setup_sessions_panel(const tk::Widget& parent);
  void _on_request_select();
  std::optional<std::string> _get_selected_request_session_id();
  // Opens a session for an operation and shows it; gives its id.
  std::string _begin_new_output_session(const std::string& header = "");
  std::string _clear_output(const std::string& header = "") { return _begin_new_output_session(header); }
  std::string _label_for_output_session(const std::string& header) { return label_for_output_session(header); }
  std::string _make_output_session_display(const std::string& timestamp, const std::string& label,
                                           const std::optional<std::string>& exclude_session_id = std::nullopt) {
    return output_store().make_display(timestamp, label, exclude_session_id);
  }
  // Main thread only: workers hand text over with Scheduler::post.
  void _append_output(const std::string& text, const std::optional<std::string>& session_id = std::nullopt);
  void _show_output_session(const std::string& session_id);
  // The one writer of the output pane: appends `text`, or with `replace`
  // empties the pane first and drops what earlier writes have still to put
  // in. A text longer than _output_pane_slice_bytes goes in a slice per turn
  // of the event loop (cut after a line feed where there is one, never
  // inside a character); a write while slices are pending goes after them.
  // The pane is read-only between slices.
  void _write_output_pane(std::string text, bool replace, bool scroll_to_end = true);
  void _continue_output_pane(bool to_the_end = false);
  // Puts every pending slice into the pane here and now (tests, and
  // anything that must read the whole pane).
  void settle_output_pane();
  std::string _format_prompt_for_output(const std::string& label, const mavrek::Value& prompt_input) {
    return format_prompt_for_output(label, prompt_input);
  }
  // nullopt leaves that snapshot entry as it is.
  void _record_output_session_artifacts(const std::optional<std::string>& session_id,
                                        const std::optional<std::string>& model_text = std::nullopt,
                                        const std::optional<std::string>& data_text = std::nullopt) {
    output_store().record_artifacts(session_id, model_text, data_text);
  }
  void _snapshot_output_session_artifacts(const std::optional<std::string>& session_id);
  SessionArtifacts _get_output_session_artifacts(const std::optional<std::string>& session_id) {
    return output_store().artifacts(session_id);
  }
  std::string _session_file_path();
  // Asks for the session file to be written with the current state; the
  // write happens on a worker, coalesced with later requests. `session_id`:
  // the output session the request comes from (else the running
  // operation's), where what the save could not do is said.
  void _save_session(const std::optional<std::string>& session_id = std::nullopt);
  void _start_session_save();
  // Waits for the write under way and writes any state still unwritten
  // (close, and tests that read the file).
  void flush_session_save();
  // Says what a save of the session file could not do (a failure, the lock
  // not waited for or not usable, another window's file moved aside, or
  // sessions the file has no room for, or soon will not), each a notice
  // (_say_notice) in the asker's transcript, in the notices box or in the
  // status bar (SessionSaveAsker).
  void _report_session_save(const SessionSaveResult& result, const SessionSaveAsker& asker = {});
  // The finished save's outcome, said once; `in_session`: in the output
  // session it was asked for from (the hand-back), else in the status bar
  // (a flush: the close and New Session say their own status after it).
  void _report_finished_session_save(bool in_session);
  // Reads the session file on a worker; the list, pane and editors are
  // filled when it is parsed (after the window is first shown).
  void _load_session();
  // Hands that read to a worker (once the window is shown); its restore
  // lands from the event loop.
  void _start_session_read();
  // Fills them now, waiting for the worker when it has not finished. With
  // `editors` false (a session is being opened, by a command that reads the
  // editors as they are shown) the editors keep what they hold.
  void _finish_session_restore(bool editors = true);
  void _apply_session_restore(const std::shared_ptr<SessionRestore>& restore, bool editors = true);
  tk::Widget _create_diff_preview_text(const tk::Widget& parent);
  // A window of the main one for diff views: `title`, 980x700, a notebook
  // filling row 0 and below it a footer whose column 0 stretches, so that
  // the caller's buttons from column 1 on stand at the right.
  struct DiffPreviewWindow {
    tk::Widget top, notebook, footer;
  };
  DiffPreviewWindow _create_diff_preview_window(const std::string& title);
  // Adds to `notebook` a tab `label` holding a new diff view; gives the view.
  tk::Widget _add_diff_preview_tab(const tk::Widget& notebook, const std::string& label);
  void _configure_diff_preview_tags(const tk::Widget& text_widget);
  void _populate_diff_preview_text(const tk::Widget& text_widget, const std::string& original,
                                   const std::string& revised);
  void _show_session_model_preview();
  void _show_session_model_diff();
  void _restore_session_model();
  // Event fields %y %X %Y; an empty event does nothing.
  void _on_request_right_click(const tk::EventArgs& event);
  void _populate_request_context_menu(const std::optional<std::string>& session_id);
  void _delete_selected_request();
  void _rename_selected_request();
  // The entered text, or nullopt when cancelled; returns once the dialog is gone.
  std::optional<std::string> _ask_short_text(const std::string& title, const std::string& prompt,
                                             const std::string& initial_text = "");
  void new_session();

  // ---- model files and export ---------------------------------------------------------
  void new_model();
  // Whether the editor's text differs from what was last opened, saved or
  // written for a run (the text widget's modified flag), and its reset.
  bool _editor_changed(const tk::Widget& editor);
  void _mark_editor_unchanged(const tk::Widget& editor);
  // What undo can do after a command puts a whole new text into an editor.
  enum class EditorHistory {
    // The editor now holds a file after the user was asked about its text,
    // or had none to lose (Open, the restore at start, a changed file taken,
    // Generate): its undo history starts here, so no undo can put other text
    // under that file's name, and typing is a step of its own.
    StartsHere,
    // A replacement that asked nothing or leaves the editor without a file
    // (Apply, a snapshot restored, New Model, New Session): one undo step
    // back to the old text, and typing after it is a step of its own.
    OneStep,
  };
  void _replace_editor_text(const tk::Widget& editor, const std::string& text, EditorHistory history);
  // Replaces the range [from, to) of an editor as one undo step of its own.
  void _replace_as_one_step(const tk::Widget& editor, const std::string& from, const std::string& to,
                            const std::string& text);
  // Before a command replaces the model and/or the data editor: for each of
  // them with changes (model first) asks "Save changes to <name>?" with
  // Save / Don't Save / Cancel. False when the command must not go on: the
  // user cancelled, or the save was cancelled or failed.
  bool _offer_to_save_changes(bool model, bool data);
  // The open-file dialog, then the file read whole (strict UTF-8) into the
  // editor; a file that cannot be read changes nothing and says why.
  void open_model();
  void open_data();
  // Names each editor's file in its tab: "Model: a.mod", or "Model" alone.
  void _retitle_editor_tabs();
  // Save and Save As of the selected editor's text; every failed write shows
  // a "Save Error" box.
  tk::Flow save_current_buffer();
  tk::Flow save_current_buffer_as();
  void save_model();
  void save_data();
  void save_model_as();
  void save_data_as();
  // The generated script for the chosen solver, saved under a name the user
  // picks, in an output session of its own.
  void export_model();
  // Writes both editors for a run: to the targets, else the editors' files,
  // else tmp/temp_model.mod and tmp/temp_data.dat (absolute) in the working
  // directory. (none, none) after a failure, shown in a "Save Error" box,
  // or after the user said No to writing over another program's change
  // (the status bar says so). `taken_notice`, when given, gets the sentence
  // about files the editors took ("" for none), for the run's transcript.
  std::pair<std::optional<std::string>, std::optional<std::string>> _ensure_model_data_saved(
      const std::optional<std::string>& model_target = std::nullopt,
      const std::optional<std::string>& data_target = std::nullopt, std::string* taken_notice = nullptr);
  // The write itself (write_run_files): an editor unchanged since its file
  // was opened, saved or written is not rewritten; an edited one is written
  // as Save of the model writes it. Just before an editor's own file is
  // replaced it must still hold the bytes last read or written there (or
  // those the user said Yes to); a change found then is asked about, and
  // No throws WriteDeclined. Throws the write's failure.
  RunFiles _write_editors_for_run(const std::optional<std::string>& model_target,
                                  const std::optional<std::string>& data_target);
  // Notes that the window has just read `path` into `editor` or written the
  // editor to it: a hash of the file's bytes (`bytes_hash` when the caller
  // holds the bytes it read or wrote, else the file is read) and of the
  // editor's text now.
  void _record_editor_file(const tk::Widget& editor, const std::optional<std::string>& path,
                           std::optional<std::uint64_t> bytes_hash = std::nullopt);
  // After an editor file is opened or restored: the notices box names the
  // whole copy of its old text a cut-off save left (cut_off_save_notice),
  // once per file in this run.
  void _name_cut_off_saves(const std::vector<std::optional<std::string>>& paths);
  std::set<std::string> _files_named_for_cut_off_saves;
  // Before a command writes the editors over their own files (each editor's
  // target, else its file; a target elsewhere is no concern): a file another
  // program changed since the window last read or wrote it is taken into an
  // editor unchanged since then (re-coloured, with a status message), and is
  // written over an edited editor only when the user says Yes, asked for
  // each such file before anything is written or taken. None when the user
  // said No to any; else the message about the files taken ("" for none).
  std::optional<std::string> _settle_changed_editor_files(const std::optional<std::string>& model_target,
                                                          const std::optional<std::string>& data_target);

  // ---- solve control ----------------------------------------------------------------
  // True when no operation runs; otherwise shows the refusal for the
  // requested command (status bar and an information box) and answers false.
  bool _ensure_no_active_operation(const std::string& requested_label);
  // The new operation in the slot, with its output session open; null when refused.
  std::shared_ptr<_ForegroundOperation> _start_foreground_operation(const ForegroundOperationStart& start);
  // Empties the slot when it holds this very operation; anything else does nothing.
  void _finish_foreground_operation(const std::shared_ptr<_ForegroundOperation>& operation);
  void interrupt_active_operation();
  void _set_editors_locked(bool locked);
  void _refresh_foreground_operation_ui();
  void _populate_genai_model_menus(const ProviderModels& provider_models);
  // The Solve command. `taken_before`: the sentence about files the editors
  // took just before (Solve & Explain settles them first), put in the
  // run's transcript with any the solve's own check takes.
  void run_model(bool explain_after_solve = false, const std::optional<std::string>& model_file_override = std::nullopt,
                 const std::optional<std::string>& data_file_override = std::nullopt,
                 const std::string& taken_before = "");
  void stop_model();
  void _cleanup_solver_ipc(bool cancel_queue_thread);
  bool _solver_process_alive();
  void _poll_solver(std::shared_ptr<_ForegroundOperation> operation = nullptr);
  // Throws mavrek::TypeError when `results` is not a map.
  // `prepared_body`: solve_result_body(results), when the solver queue's
  // reader has already written it.
  void _display_solve_results(const mavrek::Value& results, const std::optional<std::string>& session_id = std::nullopt,
                              const std::optional<std::string>& solver_choice = std::nullopt,
                              const std::string* prepared_body = nullptr);
  // The explanation after a successful Solve & Explain, on a worker thread;
  // it finishes the operation through a posted call.
  void _start_solve_explanation(const std::shared_ptr<_ForegroundOperation>& operation, const mavrek::Value& results);
  void _start_run_timer();
  void _tick_run_timer();
  void _stop_run_timer();

  // ---- assistant panel ---------------------------------------------------------------
  void _setup_genai_panel(const tk::Widget& parent);
  void _set_genai_panel_visible(bool visible);
  void _toggle_genai_panel_visibility();
  // Only "generate" and "ask"; anything else changes nothing.
  void _set_genai_panel_mode(const std::string& mode);
  void _on_genai_mode_changed() { _refresh_genai_panel_state(); }
  // Shows the panel in `mode` ("generate" for anything else) with the focus
  // in the prompt box; a non-empty `initial_text` replaces the prompt.
  void _open_genai_panel(const std::string& mode, const std::string& initial_text = "");
  void genai_generate();
  void genai_feedback();
  void _submit_genai_request();
  tk::Flow _submit_genai_from_event();
  mavrek::Value _append_output_to_prompt_input(const mavrek::Value& prompt_input, const std::string& session_output);
  // After a successful request: empties the prompt box and the attachments,
  // unless they changed since they were submitted.
  void _clear_genai_composer();
  void _genai_add_images();
  void _genai_remove_selected_image();
  void _genai_clear_images();
  void _refresh_genai_attachment_list();
  // Event fields %x %y %X %Y; an empty event does nothing.
  void _on_genai_attachment_right_click(const tk::EventArgs& event);
  void _refresh_genai_panel_state();
  void _refresh_genai_mode_buttons();
  // The prompt input (a text, or {"text", "images"}), or nullopt when there
  // is nothing to send.
  std::optional<mavrek::Value> _collect_genai_prompt_input();
  std::string _get_selected_output_session_text();
  // Modal prompt dialogs; nullopt after Cancel, Escape or a close by the
  // window manager. They return once the dialog is gone.
  std::optional<std::string> _ask_multiline(const std::string& title, const std::string& prompt,
                                            const std::string& initial_text = "");
  std::optional<mavrek::Value> _ask_prompt_with_images(const std::string& title, const std::string& prompt,
                                                       const std::string& initial_text = "");
  void _clear_pending_genai_revisions();

  // ---- assistant requests (assistant_requests.cpp) -------------------------------------
  // Model discovery on a worker; the GenAI menu shows "Loading models..." meanwhile.
  void _build_genai_model_menus_async();
  // Asks the providers for their models on a worker; the menus follow.
  void _start_genai_discovery();
  std::function<void()> _make_select_model_cmd(const std::string& provider_key, const std::string& model_name);
  std::function<void()> _make_select_genai_method_cmd(const std::string& key);
  void _on_select_genai_model(const std::string& provider_key, const std::string& model_name);
  void _on_select_genai_method(const std::string& method_key);
  std::string _label_for_method(const std::string& key) { return label_for_method(key); }
  // The selected method's module; an unknown one falls back to the default
  // with a warning (whose own failure reaches the caller).
  std::shared_ptr<const mavrek::genai::MethodModule> _import_selected_genai_module();
  // Requests with a prompt input (a text, or the map of a text and its images).
  void _run_genai_generate(const mavrek::Value& prompt_input);
  void _run_genai_feedback(const mavrek::Value& prompt_input);
  void _set_pending_genai_revisions(const mavrek::Value& pending);
  void _close_pending_genai_diff_preview();
  void _show_pending_genai_diff_preview();
  // Refused while an operation runs (the editors are locked then).
  void _apply_pending_genai_revisions();
  void _genai_solve_and_explain();

  // ---- state, by the area that writes it ------------------------------------------

  // Shell (app_shell.cpp, settings_file.cpp); read by every area.
  bool debug = false;
  std::string editor_font_family, interface_font_family;
  std::string interface_button_font = "TkDefaultFont";
  bool _shutting_down = false;
  SettingsStore settings_store;
  tk::Widget menubar, run_menu, genai_menu;

  // Layout (layout_theme.cpp, prompt_dialogs.cpp); read by shell, editors, assistant.
  bool _initial_main_pane_ratio_applied = false;
  int _side_panel_width = 300;
  tk::TimerId _panel_resize_after_id = tk::kNoTimer;
  tk::Var theme_var;
  tk::Var status_message_var, status_syntax_var, status_caret_var, status_solver_var, status_genai_var,
      status_runtime_var;
  StatusVarProxy status_var;
  std::string _status_notice;            // the status message when _say_status_notice said it last
  std::vector<std::string> _notice_box;  // what the notices box will list
  bool _notice_box_due = false;          // the box is on its way
  int _notices_to_box = 0;               // > 0 inside a command that says its own closing status
  tk::Widget editor_output_paned, top_row_paned, bottom_row_paned;
  tk::Widget status_bar;
  std::vector<tk::Widget> status_bar_labels;
  std::weak_ptr<PromptDialog> last_prompt_dialog;  // the prompt dialog opened last

  // Editors (editors.cpp); read by files, sessions, solve, assistant.
  int current_font_size = 12;
  tk::Var font_size_var;
  int _highlight_debounce_ms = 150;
  int _highlight_validate_idle_ms = 800;
  std::map<std::string, std::optional<std::string>> _last_syntax_error_by_widget;
  std::optional<std::string> _last_syntax_error;
  // Texts longer than this are lexed and checked on a worker thread.
  std::size_t _highlight_sync_bytes = 128 * 1024;
  // So is a text with a line longer than this: checking a long line takes
  // the data parser time that grows faster than the line.
  std::size_t _highlight_sync_line_bytes = 32 * 1024;
  // Colourings of more ranges than this are applied in slices of this many.
  std::size_t _highlight_slice_ranges = 500;
  int _highlight_slice_budget_ms = 20;                                      // slicing work per turn of the loop
  std::map<std::string, std::shared_ptr<ColouringPass>> _colouring_passes;  // by editor path
  // A line on which more colour ranges start than this is coloured only
  // around its view (see LineRange).
  std::size_t _highlight_line_ranges = 250;
  std::map<std::string, std::shared_ptr<LongLineColouring>> _long_line_colourings;  // by editor path
  // The editor an Open has just coloured, whose tab change is on its way.
  std::string _tab_change_colours_nothing_for;
  tk::Widget editor_frame, editor_notebook, model_frame, data_frame, model_text, data_text;
  EditorFrontEnd front_end;
  // An editor's text from "1.0" to "end" (its final line feed included),
  // read from the widget only when it has changed since the last read.
  std::shared_ptr<const std::string> _editor_text(const tk::Widget& editor);
  struct _EditorTextCopy {
    std::shared_ptr<const tk::App::TextEditCount> count;
    std::uint64_t read_at = 0;
    std::shared_ptr<const std::string> text{};
  };
  std::map<std::string, _EditorTextCopy> _editor_text_copies;  // by editor path
  // Whether the last validating pass over the data editor parsed exactly
  // `data` ("1.0" to "end"); the solve then need not parse it again.
  bool _data_text_known_to_parse(const std::string& data);
  std::shared_ptr<DataParseMemo> _data_parse_memo = std::make_shared<DataParseMemo>();
  std::weak_ptr<FindReplaceDialog> last_find_dialog;  // the dialog opened last

  // Sessions (output_sessions.cpp); read by solve, files, assistant. The
  // sessions themselves (_output_sessions, _output_session_ids, ...) are the
  // OutputSessionStore this window is made of; see the using-declarations
  // below. Widgets of the output pane and sessions list: null until their
  // builders exist; every step that uses them skips a null one.
  tk::Widget output_text, sessions_surface, request_listbox, genai_sessions_panel;
  tk::Widget output_frame, request_context_menu;
  std::optional<long long> _last_request_popup_index;  // the row last right-clicked
  // Text the output pane has still to receive (from _output_pane_pending_at
  // on), whether each slice shows the end, and the timer of the next slice.
  std::string _output_pane_pending;
  std::size_t _output_pane_pending_at = 0;
  bool _output_pane_follows_end = true;
  tk::TimerId _output_pane_timer = tk::kNoTimer;
  std::size_t _output_pane_slice_bytes = 64 * 1024;
  bool _session_save_wanted = false;  // a state not yet handed to a write
  // Who asked for that state (coalesced: the latest session asked from).
  SessionSaveAsker _session_save_asker;
  std::chrono::system_clock::time_point _session_save_requested_at;
  std::shared_ptr<SessionSaver> session_saver_ = std::make_shared<SessionSaver>();
  std::shared_ptr<SessionRestore> _pending_session_restore;  // until applied
  bool _background_session_file = true;
  bool _session_file_closed = false;                 // set once the close has written it
  std::optional<std::string> _session_save_problem;  // the last save failed: why, in words
  std::string _session_size_notice;                  // the size notice last shown
  std::uintmax_t _session_file_limit = MAX_SESSION_FILE_BYTES;
  // The editors' texts (trailing line feeds removed) a starting operation
  // has read already; its snapshot takes them instead of reading again.
  std::optional<std::pair<std::string, std::string>> _snapshot_editor_texts;

  // Files (model_files.cpp); read by sessions, solve, assistant.
  std::optional<std::string> model_file, data_file;
  // What the window last read from or wrote to each editor's file.
  std::optional<EditorFileRecord> _model_file_record, _data_file_record;

  // Solve (solve_control.cpp, solve_results.cpp); read by shell, files, assistant.
  tk::Var solver;
  std::string _current_solver_choice = "gurobi";
  std::shared_ptr<_ForegroundOperation> _active_operation;
  std::unique_ptr<SolverChild> _solver_process;
  std::unique_ptr<SolverQueue> _solver_queue;
  std::optional<std::int64_t> _run_started_at;  // whole seconds on App::clock()
  tk::TimerId _run_timer_after_id = tk::kNoTimer;

  // Assistant (assistant_panel.cpp, assistant_requests.cpp); read by shell, layout, solve.
  // The selected assistant provider and model, read and written as a pair
  // (worker threads read it too).
  std::shared_ptr<GenaiSelectionHolder> genai_selection = std::make_shared<GenaiSelectionHolder>();
  std::optional<std::string> _desired_genai_provider, _desired_genai_model;
  std::map<std::string, std::vector<std::string>> _genai_provider_models;
  bool _genai_loading = false;
  std::vector<std::string> _genai_attachment_paths;
  std::vector<std::pair<std::string, std::string>> _genai_methods;
  int _initial_genai_panel_width = 300;
  bool _genai_panel_visible = true;
  // The revision an Ask request proposed (a map), or none.
  mavrek::Value _genai_pending_revisions;
  tk::Widget _genai_diff_preview_window, _genai_diff_preview_notebook;
  std::map<std::string, tk::Widget> _genai_diff_preview_texts;  // "model"/"data" -> diff view
  tk::Var show_genai_panel_var, genai_selection_var, genai_panel_mode_var, genai_attach_output_var,
      genai_prompt_title_var, genai_submit_label_var, genai_attachment_summary_var, genai_pending_var, verbose_llm_var,
      genai_method_var;
  tk::Widget genai_panel, genai_mode_frame, genai_prompt_text, genai_attachment_listbox;
  tk::Widget genai_generate_mode_button, genai_ask_mode_button, genai_attach_output_check, genai_attachment_menu;
  tk::Widget genai_pending_frame, genai_pending_label, genai_preview_button, genai_apply_button, genai_dismiss_button;
  tk::Widget genai_submit_button;
  // The submit button's two commands: submit, and interrupt while an
  // assistant request runs.
  tk::Command genai_submit_command, genai_interrupt_command;
  // The prompt text and images last handed to a request.
  std::optional<ComposerContent> _genai_submitted_composer;

  // The session store this window is made of, for the plain operations on it
  // (session_store.h); its fields are the window's own under their names.
  OutputSessionStore& output_store() { return *this; }
  const OutputSessionStore& output_store() const { return *this; }
  using OutputSessionStore::_current_output_session_id;
  using OutputSessionStore::_output_session_artifacts;
  using OutputSessionStore::_output_session_display;
  using OutputSessionStore::_output_session_ids;
  using OutputSessionStore::_output_session_label;
  using OutputSessionStore::_output_session_timestamp;
  using OutputSessionStore::_output_sessions;
  using OutputSessionStore::_viewing_output_session_id;

 private:
  std::ostream& out();
  SettingsSnapshot settings_snapshot();
  tk::Widget text_by_path(const std::string& path);

  tk::App* app_;
  std::ostream* out_ = nullptr;
  tk::Command run_model_cmd_, stop_model_cmd_;
  void _schedule_poll(const std::shared_ptr<_ForegroundOperation>& operation, int delay_ms);
  ConfigDirLookup config_dir_;
  std::string solver_role_;
  mavrek::genai::Operation generative_feedback_;
  GenaiDiscovery genai_discovery_;
  // verbose_llm_var as worker threads read it.
  std::shared_ptr<std::atomic<bool>> verbose_llm_on_;
  std::vector<tk::Widget> genai_submenus_;  // the GenAI menu's current submenus
  // Runs fn on the main thread unless the window is gone by then; any thread.
  std::function<bool(std::function<void()>)> window_poster();
  std::unique_ptr<HighlightScheduler> highlight_scheduler_;
  std::shared_ptr<bool> alive_;  // false once the window is gone (late timers)
  int _status_label_pad = 0;     // a status label's width beyond its text
  FallbackLog fallbacks_;        // what the window went on without, said once
};

}  // namespace ostrel::studio
