// The assistant panel: the right-hand pane of the top row with the mode
// buttons, the prompt box, "Attach output", the attached images and their
// menu, the pending-revision bar and the submit button; showing and hiding
// it, its mode, submitting a prompt and interrupting a request. What the
// panel shows and sends is worked out by the plain functions of
// assistant_prompt.h; these members put it on screen.
#include <algorithm>
#include <cstdlib>
#include <exception>

#include "ostrel_studio/assistant/assistant_prompt.h"
#include "ostrel_studio/layout/prompt_dialog.h"
#include "ostrel_studio/razazu.h"
#include "ostrel_studio/editors/syntax_status.h"
#include "ostrel_studio/tk/platform.h"

namespace ostrel::studio {

namespace {

// A handle counts only when it is set and its Tk widget still exists, so the refreshes below do
// nothing for widgets not built or already destroyed.
bool exists(const tk::Widget& w) { return !w.is_null() && w.exists(); }

}  // namespace

// ---------------------------------------------------------------------------
// Building the panel

void RAZAZU::_setup_genai_panel(const tk::Widget& parent) {
  tk::App& app = *app_;
  auto sidebar_frame = [&](const tk::Widget& in) { return app.create("ttk::frame", in, {"-style", "Sidebar.TFrame"}); };
  auto column_weight = [&](const tk::Widget& w) { app.call("grid", "columnconfigure", w, 0, "-weight", 1); };

  // The outer panel joins the paned window with a 180-pixel minimum, and its single column and row
  // 0 take all spare space.
  genai_panel =
      app.create("ttk::frame", parent,
                 {"-style", "Sidebar.TFrame", "-width", 300, "-padding", std::vector<std::string>{"5", "10"}});
  parent.call("add", genai_panel, "-minsize", 180);
  column_weight(genai_panel);
  app.call("grid", "rowconfigure", genai_panel, 0, "-weight", 1);

  tk::Widget composer_panel = app.create("ttk::frame", genai_panel, {"-style", "Sidebar.TFrame", "-padding", 0});
  composer_panel.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  column_weight(composer_panel);
  // Row 0 of the composer panel holds no widget but keeps at least 24 pixels of height above the
  // mode buttons.
  app.call("grid", "rowconfigure", composer_panel, 0, "-minsize", 24);

  // The two modes, equally wide.
  genai_mode_frame = sidebar_frame(composer_panel);
  genai_mode_frame.grid({"-row", 1, "-column", 0, "-sticky", "ew", "-pady", grid_pad(2, 10)});
  // Columns 0 and 2 share one uniform group, so both mode buttons get equal width, and column 1 is
  // a fixed 4-pixel gap.
  for (int column : {0, 2})
    app.call("grid", "columnconfigure", genai_mode_frame, column, "-weight", 1, "-uniform", "genai-mode");
  app.call("grid", "columnconfigure", genai_mode_frame, 1, "-minsize", 4);
  auto mode_button = [&](const char* text, const char* style, const char* mode, int column) {
    tk::Widget b = app.create("ttk::button", genai_mode_frame, {"-text", text, "-style", style, "-width", 8});
    // Each button captures its own mode string. _set_genai_panel_mode ignores unknown modes and
    // refreshes the whole panel.
    b.configure({"-command", b.command([this, mode] { _set_genai_panel_mode(mode); })});
    b.grid({"-row", 0, "-column", column, "-sticky", "ew"});
    return b;
  };
  // Generate starts with the active style. _refresh_genai_mode_buttons later sets both styles from
  // the current mode.
  genai_generate_mode_button = mode_button("Generate", "GenaiModeActive.TButton", "generate", 0);
  genai_ask_mode_button = mode_button("Ask", "GenaiMode.TButton", "ask", 2);

  // The composer: title, prompt box, "Attach output" and the images.
  tk::Widget composer = sidebar_frame(composer_panel);
  composer.grid({"-row", 3, "-column", 0, "-sticky", "nsew", "-pady", 0});
  column_weight(composer);
  // Row 3, the composer, takes the composer panel's spare height. Inside the composer, row 1 (the
  // prompt box) takes it in turn.
  app.call("grid", "rowconfigure", composer_panel, 3, "-weight", 1);
  tk::Widget prompt_title =
      app.create("ttk::label", composer, {"-textvariable", genai_prompt_title_var, "-style", "SidebarSection.TLabel"});
  prompt_title.grid({"-row", 0, "-column", 0, "-sticky", "w", "-pady", grid_pad(0, 4)});

  tk::ScrolledText prompt = app.create_scrolled_text(
      composer,
      {"-wrap", "word", "-height", 12, "-font",
       std::vector<std::string>{editor_font_family, std::to_string(current_font_size)}, "-relief", "flat", "-bd", 0});
  genai_prompt_text = prompt.text;
  _replace_scrolled_text_vbar(genai_prompt_text);
  prompt.frame.grid({"-row", 1, "-column", 0, "-sticky", "nsew"});
  _bind_autohide_vertical_scrollbar(genai_prompt_text, prompt.vbar(), [this] { _sync_genai_mode_width(); });
  // Both shortcuts submit. The handler returns Flow::Break so Tk stops processing the key and no
  // line feed is also inserted.
  for (const char* sequence : {"<Control-Return>", "<Command-Return>"})
    genai_prompt_text.bind(sequence, [this] { return _submit_genai_from_event(); });
  genai_prompt_text.bind(
      "<Configure>", [this] { _on_genai_prompt_configure(); }, /*add=*/true);
  app.call("grid", "rowconfigure", composer, 1, "-weight", 1);

  genai_attach_output_check =
      app.create("ttk::checkbutton", composer,
                 {"-text", "Attach output", "-variable", genai_attach_output_var, "-style", "Sidebar.TCheckbutton"});
  genai_attach_output_check.grid({"-row", 2, "-column", 0, "-sticky", "w", "-pady", grid_pad(8, 0)});

  tk::Widget attachments = sidebar_frame(composer);
  attachments.grid({"-row", 3, "-column", 0, "-sticky", "ew", "-pady", grid_pad(8, 0)});
  column_weight(attachments);
  app.create("ttk::label", attachments,
             {"-textvariable", genai_attachment_summary_var, "-style", "SidebarSubtle.TLabel"})
      .grid({"-row", 0, "-column", 0, "-sticky", "w"});
  genai_attachment_listbox =
      app.create("listbox", attachments, {"-height", 4, "-exportselection", 0, "-activestyle", "none"});
  genai_attachment_listbox.grid({"-row", 1, "-column", 0, "-sticky", "ew", "-pady", grid_pad(4, 0)});

  // Wraps a no-argument member function as a callback on this object, for the menu entries and the
  // action buttons.
  auto member_command = [this](void (RAZAZU::*member)()) { return [this, member] { (this->*member)(); }; };
  genai_attachment_menu =
      create_attachment_menu(app, app.root(), {"Attach images...", member_command(&RAZAZU::_genai_add_images)},
                             {"Remove selected", member_command(&RAZAZU::_genai_remove_selected_image)},
                             {"Clear all", member_command(&RAZAZU::_genai_clear_images)});
  auto right_click = [this](const tk::EventArgs& event) { _on_genai_attachment_right_click(event); };
  // The handler receives the pointer's x and y inside the listbox, then its x and y on screen, and
  // _on_genai_attachment_right_click reads them in that order.
  const std::vector<std::string> fields{"%x", "%y", "%X", "%Y"};
  genai_attachment_listbox.bind("<Button-3>", right_click, false, fields);
  genai_attachment_listbox.bind("<Double-Button-1>", [this] { _genai_add_images(); });
  // On macOS the secondary click may arrive as Button-2 or as Control-click, so both also open the
  // menu.
  if (tk::is_macos()) {
    for (const char* sequence : {"<Button-2>", "<Control-Button-1>"})
      genai_attachment_listbox.bind(sequence, right_click, false, fields);
  }

  // The pending-revision bar; hidden until an ask request proposes one.
  genai_pending_frame = sidebar_frame(composer_panel);
  genai_pending_frame.grid({"-row", 4, "-column", 0, "-sticky", "ew", "-pady", grid_pad(10, 0)});
  column_weight(genai_pending_frame);
  genai_pending_label = app.create("ttk::label", genai_pending_frame,
                                   {"-textvariable", genai_pending_var, "-style", "SidebarSection.TLabel"});
  genai_pending_label.grid({"-row", 0, "-column", 0, "-sticky", "w"});
  // The section titles wrap at the panel's width instead of being cut off
  // when the panel is narrow.
  composer_panel.bind(
      "<Configure>",
      [this, prompt_title](const tk::EventArgs& event) mutable {
        // The width is taken from %w minus 8 and never falls below 40, so a 300-pixel panel wraps
        // at 292.
        const int width = std::max(40, std::atoi(event.at(0).c_str()) - 8);
        prompt_title.configure({"-wraplength", width});
        genai_pending_label.configure({"-wraplength", width});
      },
      /*add=*/true, std::vector<std::string>{"%w"});
  tk::Widget actions = sidebar_frame(genai_pending_frame);
  actions.grid({"-row", 1, "-column", 0, "-sticky", "e", "-pady", grid_pad(6, 0)});
  auto action_button = [&](const char* text, void (RAZAZU::*member)(), int column) {
    tk::Widget b = app.create("ttk::button", actions, {"-text", text});
    b.configure({"-command", b.command(member_command(member))});
    // Buttons after the first get a 6-pixel gap on their left.
    b.grid({"-row", 0, "-column", column, "-padx", grid_pad(column == 0 ? 0 : 6, 0)});
    return b;
  };
  genai_preview_button = action_button("Review", &RAZAZU::_show_pending_genai_diff_preview, 0);
  genai_apply_button = action_button("Apply", &RAZAZU::_apply_pending_genai_revisions, 1);
  genai_dismiss_button = action_button("Dismiss", &RAZAZU::_clear_pending_genai_revisions, 2);

  tk::Widget footer = sidebar_frame(composer_panel);
  footer.grid({"-row", 5, "-column", 0, "-sticky", "ew", "-pady", grid_pad(10, 0)});
  column_weight(footer);
  genai_submit_button = app.create("ttk::button", footer, {"-textvariable", genai_submit_label_var});
  // Both commands are registered once. _refresh_genai_panel_state swaps which one the button runs,
  // so the same button either submits or interrupts the running operation.
  genai_submit_command = genai_submit_button.command([this] { _submit_genai_request(); });
  genai_interrupt_command = genai_submit_button.command([this] { interrupt_active_operation(); });
  genai_submit_button.configure({"-command", genai_submit_command});
  genai_submit_button.grid({"-row", 0, "-column", 0, "-sticky", "e"});
}

// ---------------------------------------------------------------------------
// Panel state

void RAZAZU::_refresh_genai_mode_buttons() {
  // Generate mode is assumed when the mode variable is no longer alive. No attachments and no
  // running operation are passed because only the two button styles are read.
  const std::string mode = genai_panel_mode_var.alive() ? genai_panel_mode_var.get() : std::string(GENAI_MODE_GENERATE);
  const GenaiPanelState state = genai_panel_state(mode, 0, std::nullopt);
  if (exists(genai_generate_mode_button)) genai_generate_mode_button.configure({"-style", state.generate_button_style});
  if (exists(genai_ask_mode_button)) genai_ask_mode_button.configure({"-style", state.ask_button_style});
}

void RAZAZU::_refresh_genai_panel_state() {
  const std::string mode = genai_panel_mode_var.alive() ? genai_panel_mode_var.get() : std::string(GENAI_MODE_GENERATE);
  _refresh_genai_mode_buttons();
  // Without the submit button the running operation changes nothing shown.
  const bool has_submit = exists(genai_submit_button);
  std::optional<std::string> running;
  // The running operation's kind is what lets the panel state switch the submit button to
  // interrupting.
  if (has_submit && _active_operation) running = _active_operation->kind;
  // Title, submit label, attach-output visibility, summary and submit action all come from
  // genai_panel_state. This method only applies them.
  const GenaiPanelState state = genai_panel_state(mode, _genai_attachment_paths.size(), running);
  genai_prompt_title_var.set(state.title);
  genai_submit_label_var.set(state.submit_label);
  if (exists(genai_attach_output_check)) {
    // grid() with no options puts the checkbutton back where grid_remove left it, keeping its row
    // and padding.
    if (state.show_attach_output) genai_attach_output_check.grid();
    else genai_attach_output_check.grid_remove();
  }
  genai_attachment_summary_var.set(state.summary);
  if (has_submit) {
    genai_submit_button.configure(
        {"-command", state.submit_action == SubmitAction::Interrupt ? genai_interrupt_command : genai_submit_command,
         "-state", state.submit_enabled ? "normal" : "disabled"});
  }
  // The status bar's context is refreshed only while its variable still exists.
  if (status_genai_var.alive()) _refresh_status_context();
}

void RAZAZU::_clear_pending_genai_revisions() {
  // Leaves an empty Value as "nothing pending", hides the bar and closes any open diff preview, so
  // Dismiss leaves no trace of the proposal.
  _genai_pending_revisions = mavrek::Value();
  genai_pending_var.set("");
  if (exists(genai_pending_frame)) genai_pending_frame.grid_remove();
  _close_pending_genai_diff_preview();
}

// ---------------------------------------------------------------------------
// Visibility and mode

void RAZAZU::_set_genai_panel_visible(bool visible) {
  // The variable is set even when nothing changes, so anything bound to it matches the request.
  // The pane itself is added or forgotten only on a real change.
  show_genai_panel_var.set(visible);
  if (visible == _genai_panel_visible) return;
  _genai_panel_visible = visible;
  // Before the paned window and panel exist, only the flag is recorded.
  if (genai_panel.is_null() || top_row_paned.is_null()) return;
  ignoring<tk::TkError>(fallbacks_, visible ? "Showing the assistant panel" : "Hiding the assistant panel", [&] {
    if (visible) {
      top_row_paned.call("add", genai_panel, "-minsize", 180);
      // Processes pending layout so the re-added pane exists at its new place before its width is
      // restored from _side_panel_width.
      app_->update_idletasks();
      _sync_side_panel_width(_side_panel_width);
    } else {
      top_row_paned.call("forget", genai_panel);
    }
  });
}

// Applies whatever show_genai_panel_var holds at the moment of the call.
void RAZAZU::_toggle_genai_panel_visibility() { _set_genai_panel_visible(show_genai_panel_var.get_bool()); }

void RAZAZU::_set_genai_panel_mode(const std::string& mode) {
  if (!is_genai_panel_mode(mode)) return;
  genai_panel_mode_var.set(mode);
  _refresh_genai_panel_state();
}

void RAZAZU::_open_genai_panel(const std::string& mode, const std::string& initial_text) {
  // An unknown mode opens the panel in generate mode rather than doing nothing.
  const std::string shown = is_genai_panel_mode(mode) ? mode : std::string(GENAI_MODE_GENERATE);
  _set_genai_panel_visible(true);
  genai_panel_mode_var.set(shown);
  _refresh_genai_panel_state();
  if (genai_prompt_text.is_null()) return;
  // Empty initial text keeps whatever the prompt box already holds. Non-empty text replaces it
  // entirely.
  if (!initial_text.empty()) {
    genai_prompt_text.call("delete", "1.0", "end");
    genai_prompt_text.call("insert", "1.0", initial_text);
  }
  app_->focus(genai_prompt_text);
}

void RAZAZU::genai_generate() { _open_genai_panel(std::string(GENAI_MODE_GENERATE)); }
void RAZAZU::genai_feedback() { _open_genai_panel(std::string(GENAI_MODE_ASK)); }

// ---------------------------------------------------------------------------
// Submitting

void RAZAZU::_submit_genai_request() {
  // The first missing piece stops submission. A missing or empty provider or model gets a warning
  // dialog, and no usable prompt or image gets a status-line message.
  if (GenaiSelection chosen = genai_selection->get();
      !chosen.provider || chosen.provider->empty() || !chosen.model || chosen.model->empty()) {
    app_->message_boxes().show_warning("GenAI", "No GenAI model selected.");
    return;
  }
  std::optional<mavrek::Value> prompt_input = _collect_genai_prompt_input();
  if (!prompt_input) {
    status_var.set("GenAI: enter a prompt or attach an image");
    return;
  }
  // Remembered for the request about to start; while another operation
  // runs this one is refused and must not take the running one's place.
  if (!_active_operation)
    _genai_submitted_composer = ComposerContent{app_->text_get(genai_prompt_text), _genai_attachment_paths};
  // The mode at the moment of submission picks the request; any mode other than ask runs generate.
  if (genai_panel_mode_var.get() == GENAI_MODE_ASK) _run_genai_feedback(*prompt_input);
  else _run_genai_generate(*prompt_input);
}

tk::Flow RAZAZU::_submit_genai_from_event() {
  _submit_genai_request();
  return tk::Flow::Break;
}

mavrek::Value RAZAZU::_append_output_to_prompt_input(const mavrek::Value& prompt_input,
                                                     const std::string& session_output) {
  return append_output_to_prompt_input(prompt_input, session_output);
}

void RAZAZU::_clear_genai_composer() {
  const bool has_prompt = exists(genai_prompt_text);
  const ComposerContent now{has_prompt ? app_->text_get(genai_prompt_text) : std::string(), _genai_attachment_paths};
  // Whether clearing is allowed is decided from the content remembered at submission and what the
  // composer holds now. The remembered copy is dropped either way, so it serves only one request.
  const bool may_clear = composer_may_be_cleared(_genai_submitted_composer, now);
  _genai_submitted_composer.reset();
  if (!may_clear) return;
  if (has_prompt) genai_prompt_text.call("delete", "1.0", "end");
  _genai_attachment_paths.clear();
  _refresh_genai_attachment_list();
}

std::optional<mavrek::Value> RAZAZU::_collect_genai_prompt_input() {
  if (genai_prompt_text.is_null()) return std::nullopt;
  std::optional<mavrek::Value> prompt_input =
      prompt_input_from_composer(app_->text_get(genai_prompt_text, "1.0", "end"), _genai_attachment_paths);
  if (!prompt_input) return std::nullopt;
  // Output is attached only in ask mode, and only while the checkbox variable exists and is set.
  if (genai_panel_mode_var.get() == GENAI_MODE_ASK && genai_attach_output_var.alive() &&
      genai_attach_output_var.get_bool()) {
    prompt_input = _append_output_to_prompt_input(*prompt_input, _get_selected_output_session_text());
  }
  return prompt_input;
}

std::string RAZAZU::_get_selected_output_session_text() {
  std::optional<std::string> selected;
  if (!request_listbox.is_null()) {
    ignoring<std::exception>(fallbacks_, "Reading the sessions list's selection", [&] {
      std::vector<std::string> rows = request_listbox.call("curselection").string_list();
      // The first selected row's index is mapped to a session id. If reading the selection fails,
      // selected stays unset.
      if (!rows.empty()) selected = output_store().id_at(std::stoll(rows.front()));
    });
  }
  std::optional<std::string> id =
      choose_output_session(selected, _viewing_output_session_id, _current_output_session_id);
  return id ? rstrip_unicode_blanks(output_store().transcript(*id)) : std::string();
}

// ---------------------------------------------------------------------------
// Attached images

void RAZAZU::_genai_add_images() {
  std::vector<std::string> chosen = choose_images(*app_);
  if (chosen.empty()) return;
  add_attachment_paths(_genai_attachment_paths, chosen);
  _refresh_genai_attachment_list();
}

void RAZAZU::_genai_remove_selected_image() {
  if (!exists(genai_attachment_listbox)) return;
  std::vector<std::string> rows = genai_attachment_listbox.call("curselection").string_list();
  if (rows.empty()) return;
  // Only the first selected row is removed. Rows follow _genai_attachment_paths in order, so a row
  // index is also the path's index.
  remove_attachment_at(_genai_attachment_paths, std::stoll(rows.front()));
  _refresh_genai_attachment_list();
}

void RAZAZU::_genai_clear_images() {
  _genai_attachment_paths.clear();
  _refresh_genai_attachment_list();
}

void RAZAZU::_refresh_genai_attachment_list() {
  if (exists(genai_attachment_listbox)) {
    genai_attachment_listbox.call("delete", 0, "end");
    // All rows go in with one Tk call: the listbox path, insert, end, then one text per path. With
    // no paths only those three words remain and the call is skipped.
    std::vector<tk::Arg> words{genai_attachment_listbox.path(), "insert", "end"};
    for (const std::string& path : _genai_attachment_paths) words.emplace_back(attachment_row_text(path));
    if (words.size() > 3) app_->call_list(words);
  }
  // The panel state is refreshed even without a listbox, since the summary and the submit state
  // depend on the attachment count.
  _refresh_genai_panel_state();
}

void RAZAZU::_on_genai_attachment_right_click(const tk::EventArgs& event) {
  // Needs all four event fields requested by the binding.
  if (event.size() < 4 || !exists(genai_attachment_listbox)) return;
  const tk::Widget& list = genai_attachment_listbox;
  // The menu is posted at the screen coordinates. The callback first sets the selection and the
  // menu's entry states.
  post_context_menu(*app_, genai_attachment_menu, event[2], event[3], [&] {
    const long long rows = std::stoll(list.call("size").str());
    // Any earlier selection is cleared first, so Remove selected only ever acts on the row under
    // the pointer.
    list.call("selection", "clear", 0, "end");
    bool chosen = false;
    if (rows > 0) {
      // Only a click on the row's text chooses it, not one beside or below.
      const long long x = std::stoll(event[0]), y = std::stoll(event[1]);
      // nearest returns the closest row even for a click below the last one, which is why the
      // row's box is checked against the pointer.
      const long long row = std::stoll(list.call("nearest", y).str());
      if (pointer_in_row_box(parse_row_box(list.call("bbox", row).string_list()), x, y)) {
        list.call("selection", "set", row);
        list.call("activate", row);
        chosen = true;
      }
    }
    // Remove is enabled only when a row was hit, and Clear all whenever any image is attached.
    genai_attachment_menu.call("entryconfigure", kAttachmentMenuRemoveEntry, "-state", chosen ? "normal" : "disabled");
    genai_attachment_menu.call("entryconfigure", kAttachmentMenuClearEntry, "-state",
                               _genai_attachment_paths.empty() ? "disabled" : "normal");
  });
}

}  // namespace ostrel::studio
