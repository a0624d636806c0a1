// The assistant panel in the real window (needs a display): its layout and
// start-up state, the state refresh, visibility and mode, the attached
// images and their menu, prompt collection and submit, emptying the composer
// and the two modal prompt dialogs.
#include <gmock/gmock.h>

#include <cstdlib>
#include <functional>

#include "ostrel_studio/layout/prompt_dialog.h"
#include "ostrel_studio/tk/platform.h"
#include "ostrel_studio/window_fixture.h"

namespace ostrel::studio::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

// A picker that fails.
class FailingFileDialogs final : public tk::FileDialogs {
 public:
  // Each override throws tk::TkError instead of answering. A test that installs this class checks
  // how a failing picker is handled, as opposed to a cancelled one, which the scripted dialogs
  // give by having no answer left.
  std::optional<std::string> ask_open_filename(const tk::FileDialogRequest&) override { throw tk::TkError("no"); }
  std::vector<std::string> ask_open_filenames(const tk::FileDialogRequest&) override { throw tk::TkError("no"); }
  std::optional<std::string> ask_save_as_filename(const tk::FileDialogRequest&) override { throw tk::TkError("no"); }
};

class PanelTest : public WindowTest {
 protected:
  // The base SetUp must run first so that app_ exists. Every picker call in these tests then takes
  // the next answer pushed onto files_, and files_->requests() records what each call asked for.
  void SetUp() override {
    WindowTest::SetUp();
    files_ = std::make_shared<tk::ScriptedFileDialogs>();
    app_->services().file_dialogs = files_;
  }

  // Lays the window out (grid and pane changes show once idle work ran).
  void settle() { app().update(); }
  // True only while grid manages the widget, so a widget taken out of the grid or never gridded
  // reads as hidden.
  bool gridded(const tk::Widget& w) { return w.manager() == "grid"; }
  // Every row of a listbox, from index 0 through "end" inclusive.
  std::vector<std::string> rows(const tk::Widget& list) { return list.call("get", 0, "end").string_list(); }
  // The -state of one menu entry by index, which these tests expect to be "normal" or "disabled".
  std::string entry_state(const tk::Widget& menu, int entry) { return menu.call("entrycget", entry, "-state").str(); }
  // Queues the paths as the scripted picker's next answer, then runs the panel's own add-images
  // handler, so the paths are filtered the way a user's pick is. In the attaching test below, a
  // repeated path and an empty one are dropped there.
  void attach(RAZAZU& w, std::vector<std::string> paths) {
    files_->push_open_many(std::move(paths));
    w._genai_add_images();
  }
  std::string prompt(RAZAZU& w) { return app().text_get(w.genai_prompt_text); }
  // Deletes from 1.0 to end before inserting, so the prompt box holds exactly the given text.
  void set_prompt(RAZAZU& w, const std::string& text) {
    w.genai_prompt_text.call("delete", "1.0", "end");
    w.genai_prompt_text.call("insert", "1.0", text);
  }
  // Answers the next prompt dialog from inside its nested wait.
  void when_waiting(RAZAZU& w, std::function<void(PromptDialog&)> fn) {
    // answer_modal gets two callbacks: the first names the dialog widget to wait for, or nothing
    // while there is none yet; the second is run on that dialog from inside its nested wait.
    answer_modal(
        [&w]() -> std::optional<tk::Widget> {
          // last_prompt_dialog is a weak pointer, so lock() gives null until a dialog exists or
          // once it has gone.
          std::shared_ptr<PromptDialog> d = w.last_prompt_dialog.lock();
          if (!d) return std::nullopt;
          return d->dlg;
        },
        [&w, fn = std::move(fn)](const tk::Widget&) {
          std::shared_ptr<PromptDialog> d = w.last_prompt_dialog.lock();
          // In a void lambda ASSERT_TRUE only returns from the lambda, so fn is skipped if the
          // dialog has vanished by then.
          ASSERT_TRUE(d);
          fn(*d);
        });
  }
  // Installs a fresh operation of the given kind as the window's active one, which is what the
  // panel's state refresh reads. It is returned so that a test can hold on to it.
  std::shared_ptr<_ForegroundOperation> running(RAZAZU& w, const std::string& kind) {
    auto op = std::make_shared<_ForegroundOperation>();
    op->kind = kind;
    w._active_operation = op;
    return op;
  }

  // Shared with the app's services, so the test can both push answers and read back the requests.
  std::shared_ptr<tk::ScriptedFileDialogs> files_;
};

// A long pending line wraps inside a narrow panel instead of being cut off.
TEST_F(PanelTest, PendingLineWrapsAtThePanelsWidth) {
  RAZAZU& w = make();
  w._set_genai_panel_mode("ask");
  // The pending bar is filled and gridded by hand in ask mode. The settle call gives the panel a
  // real width before any width is compared.
  w.genai_pending_var.set("Pending revised model and data from Ask, and a longer line that cannot fit");
  w.genai_pending_frame.grid();
  settle();
  // wraplength must be a positive pixel width no wider than the panel. The label's requested width
  // is checked too, because an unwrapped long line would ask for more than the panel.
  const int wrap = std::stoi(w.genai_pending_label.cget("-wraplength"));
  const int panel = std::stoi(app().call("winfo", "width", w.genai_panel).str());
  EXPECT_GT(wrap, 0);
  EXPECT_LE(wrap, panel);
  EXPECT_LE(std::stoi(app().call("winfo", "reqwidth", w.genai_pending_label).str()), panel);
}

TEST_F(PanelTest, BuiltBesideTheEditorsInItsStartState) {
  RAZAZU& w = make();
  settle();
  // Panes are listed left to right, so two entries with the panel second put it beside the
  // editors.
  std::vector<std::string> panes = w.top_row_paned.call("panes").string_list();
  ASSERT_EQ(panes.size(), 2u);
  EXPECT_EQ(panes[1], w.genai_panel.path());
  EXPECT_EQ(w.top_row_paned.call("panecget", w.genai_panel, "-minsize").str(), "180");
  EXPECT_EQ(w.genai_panel.cget("-style"), "Sidebar.TFrame");
  EXPECT_EQ(w.genai_panel.cget("-width"), "300");
  // No "Attach output" and no pending bar until they are wanted.
  EXPECT_FALSE(gridded(w.genai_attach_output_check));
  EXPECT_FALSE(gridded(w.genai_pending_frame));
  EXPECT_EQ(w.genai_generate_mode_button.cget("-style"), "GenaiModeActive.TButton");
  EXPECT_EQ(w.genai_ask_mode_button.cget("-style"), "GenaiMode.TButton");
  EXPECT_EQ(var(w.genai_prompt_title_var), "Describe the optimization problem");
  EXPECT_EQ(var(w.genai_submit_label_var), "Generate");
  EXPECT_EQ(var(w.genai_attachment_summary_var), "No images attached");
  // The button's -command reads back as the Tcl name of the registered command, so comparing it
  // with .name shows which handler is wired.
  EXPECT_EQ(w.genai_submit_button.cget("-command"), w.genai_submit_command.name);
  EXPECT_EQ(w.genai_submit_button.cget("-state"), "normal");
  EXPECT_EQ(w.genai_attach_output_check.cget("-style"), "Sidebar.TCheckbutton");
  // The prompt box: word wrap, 12 lines, the editors' font, a themed bar.
  EXPECT_EQ(w.genai_prompt_text.cget("-wrap"), "word");
  EXPECT_EQ(w.genai_prompt_text.cget("-height"), "12");
  // The font reads back as a family and size pair.
  EXPECT_THAT(w.genai_prompt_text.call("cget", "-font").string_list(), ElementsAre(w.editor_font_family, "12"));
  EXPECT_EQ(app().vbar_of(w.genai_prompt_text)->widget_class(), "TScrollbar");
  std::vector<std::string> text_bindings = app().call("bind", w.genai_prompt_text).string_list();
  EXPECT_THAT(text_bindings, Contains("<Control-Key-Return>"));
  EXPECT_THAT(text_bindings, Contains("<Mod1-Key-Return>"));  // Command-Return as X11 knows it
  EXPECT_THAT(text_bindings, Contains("<Configure>"));
  // The attachment list and its menu.
  EXPECT_EQ(w.genai_attachment_listbox.cget("-height"), "4");
  EXPECT_EQ(w.genai_attachment_listbox.cget("-exportselection"), "0");
  EXPECT_EQ(w.genai_attachment_listbox.cget("-activestyle"), "none");
  std::vector<std::string> list_bindings = app().call("bind", w.genai_attachment_listbox).string_list();
  EXPECT_THAT(list_bindings, Contains("<Button-3>"));
  EXPECT_THAT(list_bindings, Contains("<Double-Button-1>"));
  // Button-2 is not bound here; the macOS test below expects it to be.
  EXPECT_THAT(list_bindings, Not(Contains("<Button-2>")));
  EXPECT_EQ(w.genai_attachment_menu.cget("-tearoff"), "0");
  std::vector<std::string> labels;
  // menu_last_index is the index of the last entry, hence the inclusive loop. Separators have no
  // -label, so they are recorded as "-".
  for (int i = 0; i <= app().menu_last_index(w.genai_attachment_menu); ++i) {
    labels.push_back(w.genai_attachment_menu.call("type", i).str() == "separator"
                         ? "-"
                         : w.genai_attachment_menu.call("entrycget", i, "-label").str());
  }
  EXPECT_THAT(labels, ElementsAre("Attach images...", "Remove selected", "-", "Clear all"));
  // The bar's buttons, right-aligned in this order.
  for (auto [button, text] : {std::pair{&w.genai_preview_button, "Review"}, std::pair{&w.genai_apply_button, "Apply"},
                              std::pair{&w.genai_dismiss_button, "Dismiss"}}) {
    EXPECT_EQ(button->cget("-text"), text);
  }
}

TEST_F(PanelTest, OnMacosTheListOpensItsMenuFromTwoMoreClicks) {
  // The override must be in place before make(), because the bindings are set while the window is
  // built.
  tk::ScopedMacosOverride mac(true);
  RAZAZU& w = make();
  std::vector<std::string> list_bindings = app().call("bind", w.genai_attachment_listbox).string_list();
  EXPECT_THAT(list_bindings, Contains("<Button-2>"));
  EXPECT_THAT(list_bindings, Contains("<Control-Button-1>"));
}

TEST_F(PanelTest, RefreshFollowsModeAttachmentsAndOperation) {
  RAZAZU& w = make();
  struct Case {
    const char* mode;
    const char* kind;  // nullptr: idle
    const char* label;
    // interrupt says the submit button should run the interrupt command; enabled is its state;
    // check is whether "Attach output" is gridded.
    bool interrupt, enabled, check;
  };
  // A running solve disables submit but keeps the "Generate" label. A running GenAI operation of
  // either kind turns the button into an enabled "Interrupt". The check shows only in ask mode.
  for (const Case& c : std::vector<Case>{{"generate", nullptr, "Generate", false, true, false},
                                         {"ask", nullptr, "Ask", false, true, true},
                                         {"generate", "solve", "Generate", false, false, false},
                                         {"ask", "genai-feedback", "Interrupt", true, true, true},
                                         {"generate", "genai-generate", "Interrupt", true, true, false}}) {
    SCOPED_TRACE(std::string(c.mode) + " " + (c.kind ? c.kind : "idle"));
    // The operation is set or cleared before the mode, since setting the mode runs the refresh
    // that reads it.
    if (c.kind) running(w, c.kind);
    else w._active_operation.reset();
    w._set_genai_panel_mode(c.mode);
    settle();
    EXPECT_EQ(var(w.genai_submit_label_var), c.label);
    EXPECT_EQ(w.genai_submit_button.cget("-command"),
              (c.interrupt ? w.genai_interrupt_command : w.genai_submit_command).name);
    EXPECT_EQ(w.genai_submit_button.cget("-state"), c.enabled ? "normal" : "disabled");
    EXPECT_EQ(gridded(w.genai_attach_output_check), c.check);
    EXPECT_EQ(w.genai_ask_mode_button.cget("-style"),
              std::string(c.mode) == "ask" ? "GenaiModeActive.TButton" : "GenaiMode.TButton");
  }
  // "Attach output" keeps its value while hidden, and its place when shown.
  w._active_operation.reset();
  w.genai_attach_output_var.set(true);
  w._set_genai_panel_mode("generate");
  w._set_genai_panel_mode("ask");
  EXPECT_TRUE(w.genai_attach_output_var.get_bool());
  // grid info answers with option and value pairs; the value 2 among them is the check's row.
  EXPECT_THAT(app().call("grid", "info", w.genai_attach_output_check).string_list(), Contains("2"));  // its row
  // Before the status bar exists the status segments are left alone.
  tk::Var status_genai = w.status_genai_var;
  w.status_solver_var.set("untouched");
  // With an empty variable the refresh must leave the solver segment as it is. Once the variable
  // is restored, the same call rewrites that segment.
  w.status_genai_var = tk::Var();
  w._refresh_genai_panel_state();
  EXPECT_EQ(var(w.status_solver_var), "untouched");
  w.status_genai_var = status_genai;
  w._refresh_genai_panel_state();
  EXPECT_EQ(var(w.status_solver_var), "Solver: Gurobi");
}

TEST_F(PanelTest, HidingAndShowingKeepsTheComposer) {
  RAZAZU& w = make();
  settle();
  set_prompt(w, "keep me");
  attach(w, {"/img/a.png"});
  // Each state is asked for twice in a row, so a repeated call must not add or drop a pane: two
  // panes while shown, one while hidden.
  for (bool visible : {false, false, true, true}) {
    w._set_genai_panel_visible(visible);
    settle();
    EXPECT_EQ(w._genai_panel_visible, visible);
    EXPECT_EQ(w.show_genai_panel_var.get_bool(), visible);
    EXPECT_EQ(w.top_row_paned.call("panes").string_list().size(), visible ? 2u : 1u);
  }
  EXPECT_EQ(prompt(w), "keep me");
  EXPECT_THAT(rows(w.genai_attachment_listbox), ElementsAre("a.png"));
  // The menu's check entry toggles the variable first, then the panel follows.
  w.show_genai_panel_var.set(false);
  w._toggle_genai_panel_visibility();
  EXPECT_FALSE(w._genai_panel_visible);
  // Ctrl+I shows it again, in ask mode, with the focus in the prompt box.
  press_key(w.model_text, "<Control-i>");
  settle();
  EXPECT_TRUE(w._genai_panel_visible);
  EXPECT_TRUE(w.show_genai_panel_var.get_bool());
  EXPECT_EQ(var(w.genai_panel_mode_var), "ask");
  EXPECT_TRUE(gridded(w.genai_attach_output_check));
  EXPECT_EQ(window_focus(), w.genai_prompt_text.path());
  EXPECT_EQ(prompt(w), "keep me");
  press_key(w.model_text, "<Control-g>");
  EXPECT_EQ(var(w.genai_panel_mode_var), "generate");

  // The two side panels share one width; one set while the assistant panel
  // was hidden is where it shows again.
  w._set_genai_panel_visible(false);
  settle();
  // The width is set while the assistant panel is hidden. The sessions panel takes it at once, and
  // the assistant panel takes it when shown.
  w._sync_side_panel_width(345);
  settle();
  EXPECT_EQ(w.genai_sessions_panel.winfo_int("width"), 345);
  w._set_genai_panel_visible(true);
  settle();
  EXPECT_EQ(w.genai_panel.winfo_int("width"), 345);
}

TEST_F(PanelTest, ModeTakesOnlyItsTwoNames) {
  RAZAZU& w = make();
  w.genai_prompt_title_var.set("sentinel");
  // Mode names are matched exactly, so "Ask", "" and "GENERATE" are all ignored. The unchanged
  // sentinel title shows that no refresh ran either.
  for (const char* mode : {"Ask", "", "GENERATE"}) w._set_genai_panel_mode(mode);
  EXPECT_EQ(var(w.genai_panel_mode_var), "generate");
  EXPECT_EQ(var(w.genai_prompt_title_var), "sentinel");  // not even refreshed
  // The button goes through the same setter, so the mode and the title both change.
  w.genai_ask_mode_button.call("invoke");
  EXPECT_EQ(var(w.genai_panel_mode_var), "ask");
  EXPECT_EQ(var(w.genai_prompt_title_var), "Ask about the current model and data");
  // Unlike the setter, opening the panel with a name other than "ask" leaves it in generate mode,
  // even from ask, and puts the given text into the prompt box.
  w._open_genai_panel("Ask", "fresh text");
  EXPECT_EQ(var(w.genai_panel_mode_var), "generate");
  EXPECT_EQ(prompt(w), "fresh text");
}

TEST_F(PanelTest, AttachingRemovingAndClearingImages) {
  RAZAZU& w = make();
  // Spaces, braces, brackets and a dollar sign must stay literal in both the stored path and the
  // row text.
  const std::string odd = "/tmp/dir with {braces} [x] $HOME/a b [1].png";
  // From five picks, the repeated "/one/x.png" and the empty path are dropped and the order is
  // kept. Rows show only the file name, so two rows read "x.png".
  attach(w, {"/one/x.png", "/two/x.png", "/one/x.png", "", odd});
  EXPECT_THAT(w._genai_attachment_paths, ElementsAre("/one/x.png", "/two/x.png", odd));
  EXPECT_THAT(rows(w.genai_attachment_listbox), ElementsAre("x.png", "x.png", "a b [1].png"));
  EXPECT_EQ(var(w.genai_attachment_summary_var), "3 images attached");
  // One call of the handler made one request to the picker, whatever the number of paths.
  ASSERT_EQ(files_->requests().size(), 1u);
  EXPECT_EQ(files_->requests()[0].title, "Attach images");
  // A cancelled or failing picker changes and refreshes nothing.
  w.genai_attachment_summary_var.set("sentinel");
  // The scripted picker has no answer left, so this pick counts as cancelled.
  w._genai_add_images();  // the scripted picker has no answer left: cancelled
  app_->services().file_dialogs = std::make_shared<FailingFileDialogs>();
  w._genai_add_images();
  EXPECT_EQ(var(w.genai_attachment_summary_var), "sentinel");
  // Removing the second "x.png" row removes the second path.
  w._genai_remove_selected_image();  // no row selected: nothing
  EXPECT_EQ(w._genai_attachment_paths.size(), 3u);
  // Row 1 is the second "x.png". The removal goes by row, so "/two/x.png" goes even though both
  // rows read the same.
  w.genai_attachment_listbox.call("selection", "set", 1);
  w._genai_remove_selected_image();
  EXPECT_THAT(w._genai_attachment_paths, ElementsAre("/one/x.png", odd));
  EXPECT_EQ(var(w.genai_attachment_summary_var), "2 images attached");
  w.genai_attachment_listbox.call("selection", "set", 1);
  w._genai_remove_selected_image();
  // With one image the summary turns singular.
  EXPECT_EQ(var(w.genai_attachment_summary_var), "1 image attached");
  const auto* storage = &w._genai_attachment_paths;
  w._genai_clear_images();
  EXPECT_EQ(&w._genai_attachment_paths, storage);
  EXPECT_TRUE(w._genai_attachment_paths.empty());
  EXPECT_THAT(rows(w.genai_attachment_listbox), ElementsAre());
  EXPECT_EQ(var(w.genai_attachment_summary_var), "No images attached");
}

TEST_F(PanelTest, RightClickChoosesARowOnlyOnItsText) {
  RAZAZU& w = make();
  settle();
  const tk::Widget& list = w.genai_attachment_listbox;
  const tk::Widget& menu = w.genai_attachment_menu;
  // The four values are the click's coordinates followed by two more fields. The menu is unposted
  // after each click so that the next click starts fresh, and the current selection is returned.
  auto click = [&](long long x, long long y) {
    w._on_genai_attachment_right_click({std::to_string(x), std::to_string(y), "10", "10"});
    menu.call("unpost");
    return list.call("curselection").string_list();
  };
  click(2, 2);  // an empty list
  // On an empty list only entry 0, attaching, stays enabled.
  EXPECT_EQ(entry_state(menu, kAttachmentMenuRemoveEntry), "disabled");
  EXPECT_EQ(entry_state(menu, kAttachmentMenuClearEntry), "disabled");
  EXPECT_EQ(entry_state(menu, 0), "normal");
  attach(w, {"/a/first.png", "/a/second.png"});
  settle();
  // bbox gives row 1's text box as x, y, width and height in pixels. Every click point is derived
  // from it, so the test does not depend on the font.
  std::vector<std::string> box = list.call("bbox", 1).string_list();
  ASSERT_EQ(box.size(), 4u);
  const long long x = std::stoll(box[0]), y = std::stoll(box[1]), width = std::stoll(box[2]),
                  height = std::stoll(box[3]);
  list.call("selection", "set", 0);
  // One pixel into the text at mid-height selects row 1 and drops the earlier selection of row 0.
  EXPECT_THAT(click(x + 1, y + height / 2), ElementsAre("1"));  // replaces the earlier selection
  EXPECT_EQ(entry_state(menu, kAttachmentMenuRemoveEntry), "normal");
  EXPECT_EQ(entry_state(menu, kAttachmentMenuClearEntry), "normal");
  // Remove from the menu takes out the clicked row's path and leaves nothing selected.
  menu.call("invoke", kAttachmentMenuRemoveEntry);
  EXPECT_THAT(w._genai_attachment_paths, ElementsAre("/a/first.png"));
  EXPECT_THAT(list.call("curselection").string_list(), ElementsAre());
  // A point 20 pixels past the end of the text, and one five rows below the only row, both select
  // nothing. Remove is then disabled, while Clear stays enabled because the list still has a row.
  for (auto [px, py] : {std::pair{x + width + 20, y + height / 2}, std::pair{x + 1, y + 5 * height}}) {
    EXPECT_THAT(click(px, py), ElementsAre()) << px << "," << py;  // beside the text, below the last row
    EXPECT_EQ(entry_state(menu, kAttachmentMenuRemoveEntry), "disabled");
    EXPECT_EQ(entry_state(menu, kAttachmentMenuClearEntry), "normal");
  }
  // An event with no fields must return without acting or throwing.
  w._on_genai_attachment_right_click({});  // no event: nothing
}

TEST_F(PanelTest, PromptInputTakesTheChosenSessionsOutput) {
  RAZAZU& w = make();
  // _clear_output starts a session, returns its id, and makes the given title the first line of
  // that session's output.
  const std::string older = w._clear_output("Export model...");
  w._append_output("older output\n\n", older);
  const std::string newer = w._clear_output("Solve: Solving model...");
  w._append_output("newer output  \n", newer);
  auto collected = [&] {
    std::optional<mavrek::Value> input = w._collect_genai_prompt_input();
    return input ? input->json() : std::string("none");
  };
  EXPECT_EQ(collected(), "none");
  set_prompt(w, "word \n");
  // Trailing blanks are trimmed, so "word \n" is sent as "word".
  EXPECT_EQ(collected(), R"("word")");
  w.genai_attach_output_var.set(true);
  EXPECT_EQ(collected(), R"("word")");  // generate mode never appends
  w._set_genai_panel_mode("ask");
  // The selected row (the older session) wins over the viewed (newer) one.
  w.request_listbox.call("selection", "clear", 0, "end");
  w.request_listbox.call("selection", "set", 1);
  // The session output's trailing blank lines are trimmed too, so "older output\n\n" becomes
  // "older output" inside the tags.
  EXPECT_EQ(collected(), R"("word\n\n<session_output>\nExport model...\nolder output\n</session_output>")");
  w.request_listbox.call("selection", "clear", 0, "end");
  // With no row selected, the viewed session is used: the newer one, with its trailing spaces
  // gone.
  EXPECT_EQ(collected(), R"("word\n\n<session_output>\nSolve: Solving model...\nnewer output\n</session_output>")");
  // A destroyed list falls back to the viewed session, then the current one.
  w.request_listbox.destroy();
  w._viewing_output_session_id.reset();
  w._current_output_session_id = older;
  EXPECT_EQ(collected(), R"("word\n\n<session_output>\nExport model...\nolder output\n</session_output>")");
  // A session output alone is nothing to send; images alone are.
  set_prompt(w, " \n\t");
  EXPECT_EQ(collected(), "none");
  attach(w, {"/i/a.png"});
  EXPECT_EQ(
      collected(),
      R"({"text": "<session_output>\nExport model...\nolder output\n</session_output>", "images": [{"path": "/i/a.png"}]})");
}

TEST_F(PanelTest, SubmitNeedsAModelAndSomethingToSend) {
  RAZAZU& w = make();
  settle();
  set_prompt(w, "abc");
  w.genai_prompt_text.call("mark", "set", "insert", "1.1");
  // With the caret at 1.1 a typed line break would split "abc", so the unchanged prompt shows that
  // the key was taken by the submit handler alone.
  press_key(w.genai_prompt_text, "<Control-Return>");
  ASSERT_EQ(boxes_->shown().size(), 1u);
  EXPECT_EQ(boxes_->shown()[0].kind, tk::MessageKind::Warning);
  EXPECT_EQ(boxes_->shown()[0].title, "GenAI");
  EXPECT_EQ(boxes_->shown()[0].message, "No GenAI model selected.");
  EXPECT_EQ(prompt(w), "abc");  // no line break typed
  EXPECT_FALSE(w._active_operation);
  // Once a model is chosen, a blank prompt gives a status-line hint and no second message box, and
  // starts no operation.
  w.genai_selection->set({"openai", "m"});
  set_prompt(w, " \n \n");
  w.genai_submit_button.call("invoke");
  EXPECT_EQ(w.status_var.get(), "GenAI: enter a prompt or attach an image");
  EXPECT_EQ(boxes_->shown().size(), 1u);
  EXPECT_FALSE(w._active_operation);
}

TEST_F(PanelTest, ComposerEmptiedOnlyWhenItStillHoldsWhatWasSent) {
  RAZAZU& w = make();
  // Not yet submitted: a completion empties it.
  set_prompt(w, "first");
  attach(w, {"/i/a.png"});
  w._clear_genai_composer();
  EXPECT_EQ(prompt(w), "");
  EXPECT_TRUE(w._genai_attachment_paths.empty());
  EXPECT_EQ(var(w.genai_attachment_summary_var), "No images attached");
  // Submitted, then more typed while the request ran: kept.
  set_prompt(w, "second");
  attach(w, {"/i/b.png"});
  // Setting the record by hand stands in for a submit of "second" with b.png.
  w._genai_submitted_composer = ComposerContent{prompt(w), w._genai_attachment_paths};
  w.genai_prompt_text.call("insert", "end", " and more");
  w._clear_genai_composer();
  EXPECT_EQ(prompt(w), "second and more");
  EXPECT_THAT(w._genai_attachment_paths, ElementsAre("/i/b.png"));
  // Submitted and untouched: emptied.
  w._genai_submitted_composer = ComposerContent{prompt(w), w._genai_attachment_paths};
  w._clear_genai_composer();
  EXPECT_EQ(prompt(w), "");
  EXPECT_TRUE(w._genai_attachment_paths.empty());
}

TEST_F(PanelTest, MultilineDialogResults) {
  RAZAZU& w = make();
  struct Case {
    std::string initial, typed;
    std::function<void(PromptDialog&)> end;
    std::optional<std::string> result;
  };
  auto ok = [](PromptDialog& d) { d.on_ok(); };
  // Control-Return in the text box, with the caret at the start: a line
  // break typed there would survive the trailing-blank trim.
  auto control_return = [this](PromptDialog& d) { press_key(d.txt, "<Control-Return>"); };
  for (const Case& c : std::vector<Case>{
           {"", "", ok, ""},
           {"start", "  a\n  b  \n\n", ok, "start  a\n  b"},
           {"", "typed", control_return, "typed"},
           {"", "typed", [this](PromptDialog& d) { press_key(d.txt, "<Escape>"); }, std::nullopt},
           {"", "typed", [](PromptDialog& d) { d.dlg.destroy(); }, std::nullopt},  // the window manager's close
       }) {
    std::string seen_initial;
    // The text present before typing is recorded to show that the dialog was filled with the
    // initial text.
    when_waiting(w, [&](PromptDialog& d) {
      seen_initial = app().text_get(d.txt);
      d.txt.call("insert", "end", c.typed);
      d.txt.call("mark", "set", "insert", "1.0");
      c.end(d);
    });
    // This call blocks until the callback above ends the dialog.
    EXPECT_EQ(w._ask_multiline("Title", "Prompt:", c.initial), c.result) << c.typed;
    EXPECT_EQ(seen_initial, c.initial);
  }
}

TEST_F(PanelTest, ImageDialogKeepsItsOwnList) {
  RAZAZU& w = make();
  // The panel's own attachment is put in first, to show that the dialog neither shows nor changes
  // it.
  attach(w, {"/panel/own.png"});
  std::optional<mavrek::Value> result;
  when_waiting(w, [&](PromptDialog& d) {
    EXPECT_EQ(d.file_list.cget("-height"), "4");
    // An empty list: only attaching is offered.
    d.popup_ctx({"5", "10", "10"});
    d.ctx.call("unpost");
    EXPECT_EQ(entry_state(d.ctx, kAttachmentMenuRemoveEntry), "disabled");
    EXPECT_EQ(entry_state(d.ctx, kAttachmentMenuClearEntry), "disabled");
    // Three picks with a repeat give two rows. Unlike the panel, the dialog's list shows full
    // paths.
    files_->push_open_many({"/x/a.png", "/y/a.png", "/x/a.png"});
    d.ctx.call("invoke", 0);
    files_->push_open_many({});  // cancelled
    d.ctx.call("invoke", 0);
    EXPECT_THAT(rows(d.file_list), ElementsAre("/x/a.png", "/y/a.png"));
    // A right-click far below the rows takes the last one; Remove removes it.
    app().update();  // laid out, so that rows have their places
    // A right-click far below the rows takes the last row and records it in last_popup_index. The
    // selection is then cleared, so Remove acts on that recorded row, and it empties the record
    // once it has run.
    d.popup_ctx({"500", "10", "10"});
    d.ctx.call("unpost");
    EXPECT_EQ(d.last_popup_index, 1);
    d.file_list.call("selection", "clear", 0, "end");
    d.ctx.call("invoke", kAttachmentMenuRemoveEntry);
    EXPECT_THAT(rows(d.file_list), ElementsAre("/x/a.png"));
    EXPECT_FALSE(d.last_popup_index);
    // "look\n\n" is trimmed to "look" in the result.
    d.txt.call("insert", "1.0", "look\n\n");
    d.on_ok();
  });
  result = w._ask_prompt_with_images("Images", "Prompt:");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->json(), R"({"text": "look", "images": [{"path": "/x/a.png"}]})");
  EXPECT_THAT(w._genai_attachment_paths, ElementsAre("/panel/own.png"));
  // Clear All, then OK: the text alone, even when empty; Escape: none.
  when_waiting(w, [&](PromptDialog& d) {
    files_->push_open_many({"/x/a.png"});
    d.add_images();
    d.ctx.call("invoke", kAttachmentMenuClearEntry);
    d.on_ok();
  });
  result = w._ask_prompt_with_images("Images", "Prompt:");
  ASSERT_TRUE(result);
  // After Clear all, the result is the text alone, here an empty string.
  EXPECT_EQ(result->json(), R"("")");
  when_waiting(w, [&](PromptDialog& d) {
    files_->push_open_many({"/x/a.png"});
    d.add_images();
    press_key(d.txt, "<Escape>");
  });
  // Escape gives no value even with an image added.
  EXPECT_FALSE(w._ask_prompt_with_images("Images", "Prompt:"));
}

#ifdef OSTREL_SCREENSHOTS
// Screenshots of the panel for a person to look at, built only into the
// studio_screenshots tool: set OSTREL_PANEL_SHOTS to a directory (needs
// ImageMagick's "import").
TEST_F(PanelTest, Screenshots) {
  const char* dir = std::getenv("OSTREL_PANEL_SHOTS");
  // The directory is checked before the window is built, so a missing setting fails at once.
  ASSERT_NE(dir, nullptr) << "set OSTREL_PANEL_SHOTS to a directory";
  RAZAZU& w = make();
  auto shot = [&](const std::string& name) {
    settle();
    app().update_idletasks();
    // import grabs the whole root window into the named file under the directory. The test fails
    // on any nonzero exit.
    std::string cmd = std::string("import -window root '") + dir + "/" + name + ".png'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  };
  // Each theme is shot in generate mode and then in ask mode with two attachments, attached output
  // and a pending bar. Both are cleared at the end so that the next theme starts from the same
  // state.
  for (const char* theme : {"flatly", "darkly"}) {
    w.set_theme(theme);
    w._set_genai_panel_mode("generate");
    set_prompt(w, "Plan the week's shifts for five nurses, at most five shifts each.");
    shot(std::string(theme) + "_generate");
    w._set_genai_panel_mode("ask");
    attach(w, {"/tmp/sketch one.png", "/tmp/plan [v2].jpg"});
    w.genai_attach_output_var.set(true);
    w.genai_pending_var.set("Pending revised model and data from Ask");
    w.genai_pending_frame.grid();
    shot(std::string(theme) + "_ask_pending");
    w._clear_pending_genai_revisions();
    w._genai_clear_images();
  }
}
#endif  // OSTREL_SCREENSHOTS

}  // namespace
}  // namespace ostrel::studio::testing
