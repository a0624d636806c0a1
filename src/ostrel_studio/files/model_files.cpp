// Model files and export: New Model, Open Model and Open Data, Save and Save
// As of the selected editor, exporting the generated solver script, and
// writing both editors to files before a run. No command writes over a change
// another program made to an editor's file since the window last read or
// wrote it (editor_file_record.h) without the user's say, and a file is open
// in one editor at a time: a file dialog's answer that is the file the other
// editor holds is refused (refuse_other_editors_file). The rules that
// need no window are in model_file_rules.h; writing the run files is the
// solve's own write_run_files (solve_steps.h).
#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <stdexcept>

#include "mavrek/base/error_kind.h"
#include "mavrek/base/text_file.h"
#include "ostrel_studio/files/editor_file_record.h"
#include "ostrel_studio/files/model_file_rules.h"
#include "ostrel_studio/razazu.h"
#include "ostrel_studio/sessions/session_file.h"
#include "ostrel_studio/solve/solve_steps.h"
#include "ostrel_studio/editors/syntax_status.h"

namespace ostrel::studio {

namespace {

// One editor as the File commands see it.
struct EditorSide {
  const tk::Widget& editor;
  const tk::Widget& frame;
  std::optional<std::string>& file;
  std::optional<EditorFileRecord>& record;  // what the window last read or wrote there
  bool is_data;
  std::string tab_base;    // "Model", "Data"
  std::string open_label;  // the command's label: "Open Model", "Open Data"
  std::vector<tk::FileType> filetypes;
  std::string extension;
};

EditorSide model_side(RAZAZU& w) {
  return {.editor = w.model_text,
          .frame = w.model_frame,
          .file = w.model_file,
          .record = w._model_file_record,
          .is_data = false,
          .tab_base = "Model",
          .open_label = "Open Model",
          .filetypes = {{"Model files", {"*.mod"}}, {"All files", {"*.*"}}},
          .extension = ".mod"};
}
EditorSide data_side(RAZAZU& w) {
  return {.editor = w.data_text,
          .frame = w.data_frame,
          .file = w.data_file,
          .record = w._data_file_record,
          .is_data = true,
          .tab_base = "Data",
          .open_label = "Open Data",
          .filetypes = {{"Data files", {"*.dat"}}, {"All files", {"*.*"}}},
          .extension = ".dat"};
}

void retitle_tab(RAZAZU& w, const EditorSide& side) {
  w.editor_notebook.call("tab", side.frame, "-text", editor_tab_title(side.tab_base, side.file));
}

// Refuses `path`, the answer of a file dialog for `side`, when it is the
// file the other editor holds (however it is spelled): with one file in two
// editors each would write its text over the other's. The status bar and an
// information box titled `title` (the command's label) name the file and
// that editor; a failure of either display changes nothing. True when
// refused: the command then writes and changes nothing.
bool refuse_other_editors_file(RAZAZU& w, const EditorSide& side, const std::string& path, const std::string& title) {
  const EditorSide other = side.is_data ? model_side(w) : data_side(w);
  if (!other.file || other.file->empty() || !same_file(*other.file, path)) return false;
  const std::string message = quoted_name(path_basename(path)) + " is open in the " + other.tab_base + " editor.";
  // One of the window's own notices: a later successful Save or Open, which
  // makes it untrue, replaces it.
  try {
    w._say_status_notice(message);
  } catch (const tk::TkError&) {}
  try {
    w.app().message_boxes().show_info(title, message);
  } catch (const tk::TkError&) {}
  return true;
}

// A write of a model or data file that failed and has been shown in its
// "Save Error" box already.
struct ReportedSaveFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The editor's whole text as a run or an export takes it: every trailing
// line feed removed.
std::string editor_text_for_run(tk::App& app, const tk::Widget& editor) {
  return strip_trailing_line_feeds(app.text_get(editor, "1.0", "end"));
}

// The file's text (read as Open reads it) into the editor, which holds it
// unchanged from its file `path` from then on, re-coloured.
void load_into_editor(RAZAZU& w, const EditorSide& side, const std::string& path, const EditorFileRead& read) {
  w._replace_editor_text(side.editor, read.text, RAZAZU::EditorHistory::StartsHere);
  w._mark_editor_unchanged(side.editor);
  side.file = path;
  w._record_editor_file(side.editor, path, read.bytes_hash);
  w.highlight(side.editor, side.is_data);
}

// The last path components of the user's files a command has written so
// far, in order, each once: what the status bar names when the command
// stops at a later file.
using WrittenFiles = std::vector<std::string>;

void note_written(WrittenFiles& written, const std::string& path) {
  if (is_run_scratch(path)) return;  // every run's to rewrite, not the user's
  std::string name = path_basename(path);
  if (std::find(written.begin(), written.end(), name) == written.end()) written.push_back(std::move(name));
}

constexpr std::string_view kChangedByAnother = "was changed by another program";
constexpr std::string_view kStillChanging = "is still being changed by another program";

// How long a command waits, in all, for files another program is writing
// to read the same twice before it takes one into its editor.
constexpr std::chrono::milliseconds kSettleBound{500};

// The question before an editor's text goes over a file another program
// changed. No, the default (Return and Escape), keeps the file as it is and
// says in the status bar what was written (`written`, this command's files
// so far) and what was not.
bool ask_to_write_over(RAZAZU& w, const std::string& path, const WrittenFiles& written) {
  const std::string name = quoted_name(path_basename(path));
  if (w.app().message_boxes().ask_yes_no(
          "File Changed",
          name + " was changed by another program since it was opened. Write the editor's text over it?",
          /*no_by_default=*/true)) {
    return true;
  }
  w._say_status_notice(not_written_text(written, path, kChangedByAnother));
  return false;
}

// The last look before an editor's own file is replaced: the file must
// still hold the bytes the window last read or wrote there, or those the
// user said Yes to; `bytes_hash` is the hash of the bytes just read there.
// The run's scratch files are every run's to rewrite.
void check_own_file(RAZAZU& w, const std::string& path, std::optional<std::uint64_t> bytes_hash) {
  if (is_run_scratch(path)) return;
  check_still_as_recorded(w._model_file_record, path, bytes_hash);
  check_still_as_recorded(w._data_file_record, path, bytes_hash);
}

// Runs `write(last_look)` until it is done. A change the last look finds is
// asked about as the check before the write asks: Yes makes the bytes asked
// about the record's (a later change asks again) and writes again; No
// throws WriteDeclined, with the status bar saying so and naming `written`,
// the files this command wrote before.
template <class Write>
auto write_with_last_look(RAZAZU& w, const WrittenFiles& written, Write write) {
  for (;;) {
    try {
      return write(RunFileLastLook([&w](const std::string& path, std::optional<std::uint64_t> bytes_hash) {
        check_own_file(w, path, bytes_hash);
      }));
    } catch (const ChangedBeforeWrite& changed) {
      if (!ask_to_write_over(w, changed.path, written)) throw WriteDeclined(w.status_var.get());
      for (std::optional<EditorFileRecord>* record : {&w._model_file_record, &w._data_file_record}) {
        if (*record && (*record)->path == changed.path) (*record)->file_hash = changed.seen;
      }
    }
  }
}

// Before a command writes each of `sides` over its own file: see
// RAZAZU::_settle_changed_editor_files. `written`: the files this command
// wrote before, for the status bar's words when it stops here.
std::optional<std::string> settle_changed_files(RAZAZU& w, const std::vector<EditorSide>& sides,
                                                const WrittenFiles& written = {}) {
  struct Taken {
    const EditorSide* side;
    EditorFileRead read;
  };
  std::vector<Taken> taken;
  const auto deadline = std::chrono::steady_clock::now() + kSettleBound;
  for (const EditorSide& side : sides) {
    const std::string& path = *side.file;
    if (is_run_scratch(path)) continue;  // every run's to rewrite: never taken nor asked about
    std::optional<std::uint64_t> seen;
    const BeforeWrite step = before_writing(side.record, path, *w._editor_text(side.editor), &seen);
    if (step == BeforeWrite::Write) continue;
    // A locked editor (an operation runs) cannot take a text, and a file
    // that cannot be read as text cannot be taken: the user decides. Nor is
    // a file taken half-written: one still changing ends the command, one
    // emptied is asked about.
    if (step == BeforeWrite::TakeFile && !w._active_operation) {
      try {
        SettledEditorFileRead read = read_settled_editor_file(path, seen, side.record->file_hash, deadline);
        seen = read.seen;
        if (read.outcome == SettledEditorFileRead::Settled) {
          taken.push_back({&side, std::move(read.read)});
          continue;
        }
        if (read.outcome == SettledEditorFileRead::Changing) {
          w._say_status_notice(not_written_text(written, path, kStillChanging));
          return std::nullopt;
        }
      } catch (...) {}
    }
    if (!ask_to_write_over(w, path, written)) return std::nullopt;
    // Yes: the bytes asked about are the ones the write may go over.
    side.record->file_hash = seen;
  }
  std::string notice;
  for (const Taken& t : taken) {
    load_into_editor(w, *t.side, *t.side->file, t.read);
    if (!notice.empty()) notice += " ";
    notice += quoted_name(path_basename(*t.side->file)) +
              " was changed by another program: the editor now shows its new text.";
  }
  if (!taken.empty()) {
    w._update_caret_position(w._get_active_editor());
    w._say_status_notice(notice);
  }
  return notice;
}

void open_into_editor(RAZAZU& w, const EditorSide& side) {
  if (!w._ensure_no_active_operation(side.open_label)) return;
  if (!w._offer_to_save_changes(!side.is_data, side.is_data)) return;
  tk::App& app = w.app();
  std::optional<std::string> path = app.file_dialogs().ask_open_filename({.filetypes = side.filetypes});
  if (!path || path->empty()) return;
  if (refuse_other_editors_file(w, side, *path, side.open_label)) return;
  // The whole file is read and decoded before anything changes, so a file
  // that cannot be read leaves the editor and its path as they were (and the
  // next Save cannot empty the previous file).
  EditorFileRead read;
  try {
    read = read_editor_file(*path);
  } catch (...) {
    app.message_boxes().show_error(
        side.open_label, "Could not open " + shown_name(*path) + ":\n" + failure_detail(std::current_exception()));
    return;
  }
  load_into_editor(w, side, *path, read);
  retitle_tab(w, side);
  // Coloured once: the tab change this selection queues colours nothing more.
  if (w.editor_notebook.call("select").str() != side.frame.path()) {
    w._tab_change_colours_nothing_for = side.editor.path();
  }
  w.editor_notebook.call("select", side.frame);
  app.focus(side.editor);
  w._update_caret_position(side.editor);
  w._clear_status_notice();
  // A restore still on its way lands now (leaving this editor as opened):
  // what it finds and what this Open finds are read in one box.
  w._finish_session_restore();
  w._name_cut_off_saves({*path});
}

// Save (`always_ask` false: the editor's file when it has one) and Save As.
// The editor takes the chosen path only once its text is written, so a
// refused path leaves the editor's file as it was. False when the user
// cancelled the file dialog, chose the file the other editor holds (refused
// under the title "Save As", or "Save" when the editor had no file), or said
// No to writing over another program's change; a failed write shows its one
// "Save Error" box and throws ReportedSaveFailure. The file gets what a run
// would write (text_to_save), so a file just saved counts as holding the
// editor's text. `written`, when given, holds the files the command wrote
// before (named when it stops here) and gets this one.
bool save_editor(RAZAZU& w, const EditorSide& side, bool always_ask, WrittenFiles* written = nullptr) {
  const WrittenFiles none;
  const WrittenFiles& before = written ? *written : none;
  tk::App& app = w.app();
  std::string path;
  if (always_ask || !side.file || side.file->empty()) {
    std::optional<std::string> chosen =
        app.file_dialogs().ask_save_as_filename({.filetypes = side.filetypes, .default_extension = side.extension});
    if (!chosen || chosen->empty()) return false;
    if (refuse_other_editors_file(w, side, *chosen, always_ask ? "Save As" : "Save")) return false;
    path = *chosen;
  } else {
    path = *side.file;
  }
  // The editor's own file, however the path is spelled, changed by another
  // program since, is taken into an unchanged editor (nothing to write then)
  // or written over only with the user's say.
  const bool own_file = side.file && !side.file->empty() && same_file(*side.file, path);
  if (own_file) {
    std::optional<std::string> taken = settle_changed_files(w, {side}, before);
    if (!taken) return false;
    if (!taken->empty()) return true;
  }
  std::string text = text_to_save(app.text_get(side.editor, "1.0", "end"));
  std::string notice;  // a save written in place with no copy of the old text says so
  try {
    notice = write_with_last_look(w, before, [&](const RunFileLastLook& last_look) {
      std::function<void()> look;
      if (own_file) look = [&] { last_look(*side.file, file_bytes_hash(*side.file)); };
      return mavrek::replace_file_in_full(path, text, look);
    });
  } catch (const WriteDeclined&) {
    return false;
  } catch (...) {
    std::string detail = failure_detail(std::current_exception());
    app.message_boxes().show_error("Save Error", "Could not save " + shown_name(path) + ":\n" + detail);
    throw ReportedSaveFailure(detail);
  }
  side.file = path;
  w._mark_editor_unchanged(side.editor);
  w._record_editor_file(side.editor, path, text_hash(text));
  if (written) note_written(*written, path);
  auto retitle = [&] { retitle_tab(w, side); };
  if (always_ask) {
    retitle();
  } else {
    try {
      retitle();
    } catch (const std::exception&) {}
  }
  try {
    w._save_session();
  } catch (const std::exception&) {}
  // What an earlier command could not write is no longer true of this file.
  w._clear_status_notice();
  if (!notice.empty()) w._say_status_notice(notice);
  return true;
}

// Save or Save As of the editor of the selected tab.
void save_selected_editor(RAZAZU& w, bool save_as) {
  const bool model = w.editor_notebook.call("index", w.editor_notebook.call("select").str()).to_int() == 0;
  if (model) {
    save_as ? w.save_model_as() : w.save_model();
  } else {
    save_as ? w.save_data_as() : w.save_data();
  }
}

std::string solver_choice_of(const tk::Var& solver) {
  if (!solver.alive()) return "gurobi";
  return solver.get();
}

}  // namespace

// ---------------------------------------------------------------------------
// New and Open

void RAZAZU::new_model() {
  if (!_ensure_no_active_operation("New Model")) return;
  if (!_offer_to_save_changes(true, true)) return;
  _replace_editor_text(model_text, "", EditorHistory::OneStep);
  _replace_editor_text(data_text, "", EditorHistory::OneStep);
  _mark_editor_unchanged(model_text);
  _mark_editor_unchanged(data_text);
  model_file.reset();
  data_file.reset();
  _retitle_editor_tabs();
  editor_notebook.call("select", model_frame);
  highlight(model_text);
  highlight(data_text, true);
  _update_caret_position(model_text);
  const std::string message = "New model created. Ready.";
  status_var.set(message);
  // Only the pane's text changes: the sessions and their file stay as they are.
  _write_output_pane(message + "\n", true, false);
}

void RAZAZU::_retitle_editor_tabs() {
  retitle_tab(*this, model_side(*this));
  retitle_tab(*this, data_side(*this));
}

bool RAZAZU::_editor_changed(const tk::Widget& editor) {
  return !editor.is_null() && editor.call("edit", "modified").to_bool();
}

void RAZAZU::_mark_editor_unchanged(const tk::Widget& editor) {
  if (!editor.is_null()) editor.call("edit", "modified", 0);
}

bool RAZAZU::_offer_to_save_changes(bool model, bool data) {
  WrittenFiles written;
  for (const EditorSide& side : {model_side(*this), data_side(*this)}) {
    if (!(side.is_data ? data : model) || !_editor_changed(side.editor)) continue;
    const std::string name = side.file && !side.file->empty() ? shown_name(path_basename(*side.file))
                                                              : (side.is_data ? "the data" : "the new model");
    switch (app_->message_boxes().ask_save_changes("Save Changes", "Save changes to " + name + "?",
                                                   "Your changes will be lost if you don't save them.")) {
      case tk::SaveChoice::Cancel: return false;
      case tk::SaveChoice::Discard: continue;
      case tk::SaveChoice::Save: break;
    }
    try {
      if (!save_editor(*this, side, false, &written)) return false;
    } catch (const ReportedSaveFailure&) {
      return false;
    }
  }
  return true;
}

void RAZAZU::open_model() { open_into_editor(*this, model_side(*this)); }
void RAZAZU::open_data() { open_into_editor(*this, data_side(*this)); }

// ---------------------------------------------------------------------------
// Save and Save As

void RAZAZU::save_model() { save_editor(*this, model_side(*this), false); }
void RAZAZU::save_data() { save_editor(*this, data_side(*this), false); }
void RAZAZU::save_model_as() { save_editor(*this, model_side(*this), true); }
void RAZAZU::save_data_as() { save_editor(*this, data_side(*this), true); }

tk::Flow RAZAZU::save_current_buffer() {
  try {
    save_selected_editor(*this, false);
  } catch (const ReportedSaveFailure&) {
    // The write failed and its box has said why: Save ends there.
  } catch (...) {
    // The fallback: the model, then the data, each asking for a name when it
    // has none. A write failing here ends Save; its box has said why.
    try {
      save_model();
      save_data();
    } catch (const ReportedSaveFailure&) {}
  }
  return tk::Flow::Break;
}

tk::Flow RAZAZU::save_current_buffer_as() {
  try {
    save_selected_editor(*this, true);
  } catch (...) {
    // A failed write has shown its box; nothing else of Save As is reported.
  }
  return tk::Flow::Break;
}

// ---------------------------------------------------------------------------
// Export

void RAZAZU::export_model() {
  if (!_ensure_no_active_operation("Export model")) return;
  try {
    _clear_output("Export model...");
    std::string model_code = editor_text_for_run(*app_, model_text);
    std::string data_code = editor_text_for_run(*app_, data_text);
    if (strip_unicode_blanks(model_code).empty()) {
      app_->message_boxes().show_warning("Export model", "Model editor is empty.");
      return;
    }
    const std::string solver_choice = solver_choice_of(solver);
    std::string script;
    try {
      script = compile_export_script(model_code, data_code, solver_choice);
    } catch (...) {
      std::exception_ptr failure = std::current_exception();
      const std::string detail = failure_detail(failure);
      _append_output("\nExport failed:\n" + detail + "\n\n" + failure_trace(failure, "export_model") + "\n");
      status_var.set("Error: Export failed: " + detail);
      app_->message_boxes().show_error("Export model", "Export failed:\n" + detail);
      return;
    }
    script = drop_last_line(script);
    std::optional<std::string> dest_path =
        app_->file_dialogs().ask_save_as_filename({.filetypes = {{"Python files", {"*.py"}}, {"All files", {"*.*"}}},
                                                   .initial_file = export_default_name(model_file, solver_choice),
                                                   .default_extension = ".py"});
    if (!dest_path || dest_path->empty()) return;
    const std::string notice = mavrek::replace_file_in_full(*dest_path, script);
    status_var.set("Exported model to " + shown_name(*dest_path) + (notice.empty() ? "" : "; " + notice));
  } catch (...) {
    std::exception_ptr failure = std::current_exception();
    const std::string detail = failure_detail(failure);
    _append_output("\nUnexpected export error:\n" + detail + "\n\n" + failure_trace(failure, "export_model") + "\n");
    status_var.set("Unexpected error during export: " + detail);
    app_->message_boxes().show_error("Export model", "Unexpected error:\n" + detail);
    status_var.set("Export failed: " + detail);
  }
}

// ---------------------------------------------------------------------------
// Writing the editors for a run

std::pair<std::optional<std::string>, std::optional<std::string>> RAZAZU::_ensure_model_data_saved(
    const std::optional<std::string>& model_target, const std::optional<std::string>& data_target,
    std::string* taken_notice) {
  const std::optional<std::string> taken = _settle_changed_editor_files(model_target, data_target);
  if (!taken) return {std::nullopt, std::nullopt};
  if (taken_notice) *taken_notice = *taken;
  try {
    RunFiles files = _write_editors_for_run(model_target, data_target);
    return {files.model, files.data};
  } catch (const WriteDeclined&) {
    return {std::nullopt, std::nullopt};  // the status bar says why
  } catch (...) {
    app_->message_boxes().show_error("Save Error",
                                     "Failed to write temp files: " + mavrek::error_message(std::current_exception()));
    return {std::nullopt, std::nullopt};
  }
}

RunFiles RAZAZU::_write_editors_for_run(const std::optional<std::string>& model_target,
                                        const std::optional<std::string>& data_target) {
  RunFileChoice choice{
      .model_override = model_target, .data_override = data_target, .model_file = model_file, .data_file = data_file};
  const std::string model = text_to_save(*_editor_text(model_text)), data = text_to_save(*_editor_text(data_text));
  // Each file is the window's own from the moment it holds its editor's
  // text, whatever then happens to the next one: a refusal or a failure at
  // the data file leaves the model file recorded and its editor unchanged.
  WrittenFiles written;
  auto on_written = [&](bool is_data, const std::string& path, std::uint64_t bytes, bool wrote) {
    if (wrote) note_written(written, path);
    const EditorSide side = is_data ? data_side(*this) : model_side(*this);
    // An editor whose own file now holds its text is unchanged from that file.
    if (path == side.file) _mark_editor_unchanged(side.editor);
    // What the run wrote is what the window last wrote there. An editor
    // without a file notes its run file too, which Solve & Explain then
    // makes the editor's file.
    if (!side.file || side.file->empty() || path == *side.file) _record_editor_file(side.editor, path, bytes);
  };
  return write_with_last_look(*this, written, [&](const RunFileLastLook& last_look) {
    return write_run_files(model, data, choice, last_look, on_written);
  });
}

void RAZAZU::_record_editor_file(const tk::Widget& editor, const std::optional<std::string>& path,
                                 std::optional<std::uint64_t> bytes_hash) {
  if (editor.is_null()) return;
  std::optional<EditorFileRecord>& record = editor.path() == model_text.path() ? _model_file_record : _data_file_record;
  if (!path || path->empty()) {
    record.reset();
    return;
  }
  record = EditorFileRecord{*path, bytes_hash ? bytes_hash : file_bytes_hash(*path), text_hash(*_editor_text(editor))};
}

void RAZAZU::_name_cut_off_saves(const std::vector<std::optional<std::string>>& paths) {
  std::vector<std::string> sentences;
  for (const std::optional<std::string>& path : paths) {
    if (!path || path->empty()) continue;
    if (auto sentence = cut_off_save_notice(*path, _files_named_for_cut_off_saves)) sentences.push_back(*sentence);
  }
  _say_in_notice_box(sentences);
}

std::optional<std::string> RAZAZU::_settle_changed_editor_files(const std::optional<std::string>& model_target,
                                                                const std::optional<std::string>& data_target) {
  std::vector<EditorSide> own;
  for (EditorSide side : {model_side(*this), data_side(*this)}) {
    const std::optional<std::string>& target = side.is_data ? data_target : model_target;
    if (!side.file || side.file->empty()) continue;
    if (target && !target->empty() && *target != *side.file) continue;  // written elsewhere
    own.push_back(side);
  }
  return settle_changed_files(*this, own);
}

}  // namespace ostrel::studio
