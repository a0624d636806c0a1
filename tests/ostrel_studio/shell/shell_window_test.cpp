// The main window's shell and appearance, driven in-process (needs a display).
#include <gmock/gmock.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>

#include "mavrek/base/errors.h"
#include "mavrek/base/logging.h"
#include "mavrek/package/package_info.h"
#include "ostrel_studio/constants.h"
#include "ostrel_studio/editors/find_dialog.h"
#include "ostrel_studio/layout/appearance.h"
#include "ostrel_studio/tk/platform.h"
#include "ostrel_studio/window_fixture.h"

namespace ostrel::studio::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// "type|label|accelerator|value" for every entry of a menu and its submenus,
// prefixed by the cascade path.
void dump_menu(tk::App& app, const tk::Widget& menu, const std::string& prefix, std::vector<std::string>& out) {
  int last = app.menu_last_index(menu);
  for (int i = 0; i <= last; ++i) {
    std::string type = menu.call("type", i).str();
    if (type == "separator") {
      out.push_back(prefix + "---");
      continue;
    }
    if (type == "tearoff") continue;
    std::string label = menu.call("entrycget", i, "-label").str();
    std::string line = prefix + type + "|" + label + "|" + menu.call("entrycget", i, "-accelerator").str();
    if (type == "radiobutton") line += "|" + menu.call("entrycget", i, "-value").str();
    if (type == "command" && menu.call("entrycget", i, "-state").str() == "disabled") line += "|disabled";
    out.push_back(line);
    if (type == "cascade")
      dump_menu(app, app.widget(menu.call("entrycget", i, "-menu").str()), prefix + label + "/", out);
  }
}

TEST_F(WindowTest, OpensWithTitleSizeMenusAndStatusSegments) {
  RAZAZU& w = make();
  app().update();
  EXPECT_EQ(app().call("wm", "title", ".").str(), "Ostrel");
  EXPECT_THAT(app().call("wm", "geometry", ".").str(), ::testing::StartsWith("1150x700"));

  std::vector<std::string> menus;
  dump_menu(app(), w.menubar, "", menus);
  const std::vector<std::string> expected = {"cascade|File|",
                                             "File/command|New Model|Ctrl+N",
                                             "File/command|New Session|",
                                             "File/---",
                                             "File/command|Open Model...|",
                                             "File/command|Open Data...|",
                                             "File/---",
                                             "File/command|Save|Ctrl+S",
                                             "File/command|Save As...|",
                                             "File/command|Export model...|",
                                             "File/---",
                                             "File/command|Exit|",
                                             "cascade|Edit|",
                                             "Edit/command|Undo|Ctrl+Z",
                                             "Edit/command|Redo|Shift+Ctrl+Z",
                                             "Edit/---",
                                             "Edit/command|Find...|Ctrl+F",
                                             "Edit/command|Replace...|",
                                             "cascade|Solve|",
                                             "Solve/command|Solve Model|Ctrl+R",
                                             "Solve/cascade|Solver|",
                                             "Solve/Solver/radiobutton|Gurobi||gurobi",
                                             "Solve/Solver/radiobutton|Scipy (HiGHS)||scipy",
                                             "cascade|GenAI|",
                                             "GenAI/command|Loading models...||disabled",
                                             "cascade|Settings|",
                                             "Settings/cascade|Font Size|",
                                             "Settings/Font Size/radiobutton|Small (10)||10",
                                             "Settings/Font Size/radiobutton|Medium (12)||12",
                                             "Settings/Font Size/radiobutton|Large (14)||14",
                                             "Settings/Font Size/radiobutton|Extra Large (16)||16",
                                             "Settings/cascade|Theme|",
                                             "Settings/Theme/radiobutton|Light (Flatly)||flatly",
                                             "Settings/Theme/radiobutton|Dark (Darkly)||darkly",
                                             "cascade|Help|",
                                             "Help/command|User Guide|",
                                             "Help/command|Examples|",
                                             "Help/command|GitHub|",
                                             "Help/---",
                                             "Help/command|About|"};
  EXPECT_EQ(menus, expected);

  std::vector<std::string> segments;
  for (const auto& label : w.status_bar_labels) segments.push_back(label.cget("-text"));
  EXPECT_THAT(segments, ElementsAre("Ready", "Syntax OK", "Ln 1, Col 0", "Solver: Gurobi", "GenAI: none", ""));
  EXPECT_EQ(w.status_bar_labels[0].cget("-style"), "StatusBar.TLabel");
  EXPECT_EQ(w.status_bar_labels[5].cget("-anchor"), "e");

  // Panes: the top row holds the editors and the assistant panel; the rows stack in order.
  EXPECT_THAT(w.editor_output_paned.call("panes").string_list(),
              ElementsAre(w.top_row_paned.path(), w.bottom_row_paned.path()));
  EXPECT_THAT(w.top_row_paned.call("panes").string_list(), ElementsAre(w.editor_frame.path(), w.genai_panel.path()));
  // Both editors carry a themed scrollbar, and a second swap changes nothing.
  auto vbar = app().vbar_of(w.model_text);
  ASSERT_TRUE(vbar);
  EXPECT_EQ(vbar->widget_class(), "TScrollbar");
  w._replace_scrolled_text_vbar(w.model_text);
  EXPECT_EQ(app().vbar_of(w.model_text)->path(), vbar->path());
  EXPECT_EQ(app().call("winfo", "children", w.model_text).string_list().size(), 1u);
}

// Input methods are off while the window is first laid out and drawn (Tk
// would give each new window an input context, a dozen round trips to the
// X server) and come back once it is shown, as the display had them.
TEST_F(WindowTest, InputMethodsWaitUntilTheWindowIsShown) {
  app().call("tk", "useinputmethods", 1);  // on, where the display offers them
  const bool display_has_them = app().call("tk", "useinputmethods").to_bool();
  RAZAZU& w = make();
  EXPECT_FALSE(app().call("tk", "useinputmethods").to_bool());
  sched_->run_idle();  // the first idle turn, in which Tk draws the window
  EXPECT_FALSE(app().call("tk", "useinputmethods").to_bool());
  sched_->advance(0);
  EXPECT_EQ(app().call("tk", "useinputmethods").to_bool(), display_has_them);
  (void)w;
}

TEST_F(WindowTest, MacosAcceleratorsAndShortcutBindings) {
  // Sequences bound on "all" beyond the toolkit's own.
  auto own_all_bindings = [&](std::size_t toolkit) { return app().call("bind", "all").string_list().size() - toolkit; };
  std::size_t toolkit = app().call("bind", "all").string_list().size();
  {
    RAZAZU& w = make();
    EXPECT_EQ(own_all_bindings(toolkit), 7u);
    EXPECT_FALSE(app().call("bind", "all", "<Control-Key-s>").str().empty());
    EXPECT_EQ(w._accel("E"), "Ctrl+E");
  }
  restart_app();
  tk::ScopedMacosOverride mac(true);
  RAZAZU& w = make();
  EXPECT_EQ(w._accel("E"), "Cmd+E");
  std::vector<std::string> menus;
  dump_menu(app(), w.menubar, "", menus);
  EXPECT_THAT(menus, ::testing::Contains("Edit/command|Redo|Shift+Cmd+Z"));
  EXPECT_THAT(menus, ::testing::Contains("Solve/command|Solve Model|Cmd+R"));
  EXPECT_EQ(own_all_bindings(toolkit), 14u);
  // Editors: two Control redo forms and undo, plus the two Command forms.
  EXPECT_EQ(app().call("bind", w.model_text).string_list().size(), 8u);
}

TEST_F(WindowTest, ShortcutsRunTheirCommandAndLeaveTheTextAlone) {
  std::map<std::string, int> ran;
  RAZAZU& w = make();
  // A file named tmp makes Solve & Explain stop at its Save Error box.
  std::ofstream(dir_ / "tmp") << "";
  boxes_->clear();
  const auto save_errors = [&] {
    return static_cast<int>(std::count_if(boxes_->shown().begin(), boxes_->shown().end(),
                                          [](const auto& box) { return box.title == "Save Error"; }));
  };
  // Ctrl+G and Ctrl+I open the assistant panel in their modes.
  w.genai_panel_mode_var.on_write([&] { ++ran[w.genai_panel_mode_var.get() == "ask" ? "i" : "g"]; });
  const std::string model = "dvar int x;\nmaximize x;\nsubject to { x <= 3; }";
  for (const tk::Widget* editor : {&w.model_text, &w.data_text}) {
    if (*editor == w.data_text) w.editor_notebook.call("select", w.data_frame);
    editor->call("insert", "1.0", model);
    editor->call("mark", "set", "insert", "2.4");
    // (Ctrl+R starts a solve, Ctrl+S saves and Ctrl+N empties the editors:
    // the solve and model-file tests cover them.)
    for (const char* key : {"g", "i", "e"}) {
      SCOPED_TRACE(editor->path() + " Ctrl+" + key);
      app().update();
      const int before = ran[key];
      press_key(*editor, std::string("<Control-") + key + ">");
      ran["e"] = save_errors();
      EXPECT_EQ(ran[key], before + 1);
      EXPECT_EQ(app().text_get(*editor), model);
      EXPECT_EQ(editor->call("index", "insert").str(), "2.4");
    }
  }
  // Find opens its dialog; the caret stays put.
  w.editor_notebook.call("select", w.model_frame);
  press_key(w.model_text, "<Control-f>");
  auto dialog = w.last_find_dialog.lock();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(w.model_text.call("index", "insert").str(), "2.4");
  EXPECT_EQ(app().text_get(w.model_text), model);
  // In an entry the keys do not edit or move its caret either.
  dialog->find_var.set("abc");
  dialog->find_entry.call("icursor", 1);
  for (const char* key : {"e", "i", "n"}) press_key(dialog->find_entry, std::string("<Control-") + key + ">");
  EXPECT_EQ(dialog->find_var.get(), "abc");
  EXPECT_EQ(dialog->find_entry.call("index", "insert").str(), "1");
  EXPECT_EQ(save_errors(), 3);
}

TEST_F(WindowTest, RunMenuSwitchesByLabelWherever) {
  RAZAZU& w = make();
  auto entry = [&](int i, const char* opt) { return w.run_menu.call("entrycget", i, opt).str(); };
  w._set_run_menu_running(true);
  w._set_run_menu_running(true);
  EXPECT_EQ(entry(0, "-label"), "Stop Model");
  EXPECT_EQ(entry(0, "-accelerator"), "");
  w.run_menu.call("insert", 0, "separator");
  w.run_menu.call("insert", 0, "command", "-label", "Other");
  w._set_run_menu_running(false);
  EXPECT_EQ(w._find_run_stop_menu_index(), 2);
  EXPECT_EQ(entry(2, "-label"), "Solve Model");
  EXPECT_EQ(entry(2, "-accelerator"), "Ctrl+R");
  // The command follows the label (the solve tests run both).
  const std::string solve_command = entry(2, "-command");
  w._set_run_menu_running(true);
  EXPECT_NE(entry(2, "-command"), solve_command);
  w._set_run_menu_running(false);
  EXPECT_EQ(entry(2, "-command"), solve_command);
  w.run_menu = tk::Widget();
  EXPECT_EQ(w._find_run_stop_menu_index(), std::nullopt);
  EXPECT_NO_THROW(w._set_run_menu_running(true));
}

TEST_F(WindowTest, CloseStopsThenSavesSettingsThenSessionThenEnds) {
  RAZAZU& w = make();
  std::filesystem::remove(settings_path());
  // A session file that cannot be replaced (a directory in its place): the
  // close says so and offers to stay; staying keeps the window.
  std::filesystem::remove(".mavrek_session");
  std::filesystem::create_directories(".mavrek_session/inside");
  // An assistant request is ended; with no solver process nothing is written.
  auto ask = w._start_foreground_operation(
      {.kind = "genai-feedback", .label = "Ask", .header = "GenAI: Requesting feedback...", .status = "Asking"});
  ASSERT_TRUE(ask);
  const std::string problem =
      "The sessions could not be saved to " + (dir_ / ".mavrek_session").string() + " (Is a directory).";
  boxes_->clear();
  boxes_->push_reply("no");
  w._on_close();
  ASSERT_EQ(boxes_->shown().size(), 1u);
  EXPECT_EQ(boxes_->shown()[0].kind, tk::MessageKind::YesNo);
  EXPECT_EQ(boxes_->shown()[0].message,
            problem + "\n\nThe sessions of this run are lost if the window closes now. Close anyway?");
  EXPECT_EQ(w._active_operation, nullptr);
  EXPECT_EQ(w._output_sessions[ask->session_id], "GenAI: Requesting feedback...\n");
  EXPECT_FALSE(w._shutting_down);
  EXPECT_FALSE(app().quit_requested());
  EXPECT_TRUE(app().root_alive());
  EXPECT_EQ(w.status_var.get(), problem);
  EXPECT_THAT(read_settings(), HasSubstr("\"theme\": \"flatly\""));

  // Closing anyway ends the window.
  boxes_->push_reply("yes");
  w._on_close();
  EXPECT_EQ(boxes_->shown().size(), 2u);
  EXPECT_TRUE(w._shutting_down);
  EXPECT_TRUE(app().quit_requested());
  EXPECT_FALSE(app().root_alive());
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) left.push_back(entry.path().filename());
  // No save sibling left behind; the lock file of the saves stays.
  EXPECT_THAT(left, ::testing::UnorderedElementsAre(".mavrek_session", ".mavrek_session.lock", "cfg"));
}

// A save that fails while the window runs (a full disk, say) is said in the
// status bar, not only on the terminal; a close after a save that worked
// asks nothing.
TEST_F(WindowTest, AFailedSessionSaveIsSaidInTheStatusBar) {
  RAZAZU& w = make();
  std::filesystem::create_directories(".mavrek_session/inside");
  w._begin_new_output_session("Solve: Solving model...");
  settle_session_file();
  EXPECT_EQ(w.status_var.get(),
            "The sessions could not be saved to " + (dir_ / ".mavrek_session").string() + " (Is a directory).");
  std::filesystem::remove_all(".mavrek_session");
  w._save_session();
  settle_session_file();
  ASSERT_TRUE(std::filesystem::is_regular_file(".mavrek_session"));
  boxes_->clear();
  w._on_close();
  EXPECT_TRUE(boxes_->shown().empty());
  EXPECT_FALSE(app().root_alive());
}

// The session file stays within the size the window reads back: nearing it
// is said before anything is left out, and what is left out is said.
TEST_F(WindowTest, SessionsThatNoLongerFitTheFileAreSaidInTheStatusBar) {
  RAZAZU& w = make();
  w._session_file_limit = 64 * 1024;
  const std::string first = w._begin_new_output_session("Solve: first");
  w._append_output(std::string(30'000, 'a') + "\n", first);
  settle_session_file();
  EXPECT_THAT(w.status_var.get(), ::testing::Not(HasSubstr("session file")));
  w._append_output(std::string(20'000, 'b') + "\n", first);
  settle_session_file();
  EXPECT_THAT(w.status_var.get(), ::testing::StartsWith("The session file is "));
  EXPECT_THAT(w.status_var.get(), HasSubstr(" of at most 65536 bytes; past that the oldest sessions are left out"));
  const std::string second = w._begin_new_output_session("Solve: second");
  w._append_output(std::string(30'000, 'c') + "\n", second);
  settle_session_file();
  EXPECT_EQ(w.status_var.get(),
            "The sessions no longer fit in the session file (at most 65536 bytes): the 1 oldest is left out of it and "
            "will not come back at the next start. Delete sessions you do not need.");
  EXPECT_EQ(w._output_session_ids.size(), 2u);  // still listed in this window
  std::ifstream in(".mavrek_session", std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  EXPECT_LE(bytes.size(), 64u * 1024);
  EXPECT_EQ(nlohmann::json::parse(bytes)["output_session_ids"], nlohmann::json::array({second}));
}

TEST_F(WindowTest, ThemeSwitchRecoloursSavesAndRehighlightsModelFirst) {
  std::vector<std::string> lexed;
  RazazuOptions o = options();
  o.front_end.tokenize_model = [&](std::string_view) {
    lexed.push_back("model");
    return std::vector<mavrek::Token>{};
  };
  o.front_end.parse_model = [](const std::vector<mavrek::Token>&) {};
  o.front_end.tokenize_data = [&](std::string_view) {
    lexed.push_back("data");
    return std::vector<mavrek::Token>{};
  };
  o.front_end.parse_data = [](const std::vector<mavrek::Token>&) {};
  RAZAZU& w = make(std::move(o));
  std::filesystem::remove(settings_path());

  for (const char* ignored : {"Darkly", " darkly", "", "solar"}) {
    w.set_theme(ignored);
    EXPECT_EQ(w.theme_var.get(), "flatly");
  }
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
  EXPECT_TRUE(lexed.empty());

  w.set_theme("darkly");
  EXPECT_EQ(app().style_theme_in_use(), "darkly");
  EXPECT_EQ(w.model_text.cget("-bg"), "#2b3035");
  EXPECT_EQ(w.data_text.cget("-insertbackground"), "#e9ecef");
  EXPECT_EQ(w.model_text.call("tag", "cget", "ERROR", "-foreground").str(), "white");
  EXPECT_EQ(w.top_row_paned.cget("-bg"), "#212529");
  EXPECT_EQ(app().style_lookup("StatusBarMeta.TLabel", "-foreground"), "#8f9aa3");
  EXPECT_THAT(read_settings(), HasSubstr("\"theme\": \"darkly\""));
  EXPECT_THAT(lexed, ElementsAre("model", "data"));
  // The button layout carries no focus ring under the new theme either.
  EXPECT_THAT(app().call("ttk::style", "layout", "TButton").str(), ::testing::Not(HasSubstr("focus")));

  std::filesystem::remove(settings_path());
  w.set_theme("darkly");  // the same theme again still rewrites the file
  EXPECT_TRUE(std::filesystem::exists(settings_path()));

  // The menu command defers the switch to the next idle moment.
  w._make_theme_cmd("flatly")();
  EXPECT_EQ(app().style_theme_in_use(), "darkly");
  sched_->run_idle();
  EXPECT_EQ(app().style_theme_in_use(), "flatly");
  EXPECT_EQ(w.model_text.cget("-bg"), "#ffffff");
  EXPECT_EQ(w.model_text.call("tag", "cget", "ERROR", "-foreground").str(), "black");
}

TEST_F(WindowTest, SavedSettingsApplyAtStartUp) {
  write_settings(R"({"theme": "darkly", "font-size": 14, "genai-selection": "openai|gpt-x", "extra": 1})");
  RAZAZU& w = make();
  EXPECT_EQ(w.theme_var.get(), "darkly");
  EXPECT_EQ(app().style_theme_in_use(), "darkly");
  EXPECT_EQ(w.current_font_size, 14);
  EXPECT_EQ(w.font_size_var.get_int(), 14);
  EXPECT_EQ(w.genai_selection_var.get(), "openai|gpt-x");
  // The start-up switch wrote the file; the saved selection survives it.
  EXPECT_EQ(read_settings(),
            "{\n    \"theme\": \"darkly\",\n    \"font-size\": 14,\n    \"verbose-llm-logs\": false,\n"
            "    \"genai-selection\": \"openai|gpt-x\",\n    \"genai-method\": \"mavrek_generative\"\n}");
  EXPECT_EQ(out_.str(), "");
}

TEST_F(WindowTest, BrokenSettingsFileIsMovedAsideNotOverwritten) {
  const std::string hand_edited = "{\"theme\": \"darkly\", \"font-size\": 14,}";
  write_settings(hand_edited);
  std::ostringstream err;
  std::streambuf* old_err = std::cerr.rdbuf(err.rdbuf());
  RAZAZU& w = make();
  std::cerr.rdbuf(old_err);
  EXPECT_EQ(w.theme_var.get(), "flatly");
  EXPECT_EQ(w.current_font_size, 12);
  std::vector<std::filesystem::path> aside;
  for (const auto& entry : std::filesystem::directory_iterator(config_dir()))
    if (entry.path().filename().string().rfind("settings.json.corrupt-", 0) == 0) aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  std::ifstream in(aside[0], std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), hand_edited);
  // Said in the window, in words, and on standard error; the warning stays
  // where warnings go.
  EXPECT_THAT(w.status_var.get(), ::testing::StartsWith("The settings file " + settings_path().string() +
                                                        " could not be read (it is not valid JSON (line 1, column "));
  EXPECT_THAT(w.status_var.get(), HasSubstr(aside[0].string()));
  EXPECT_THAT(err.str(), HasSubstr(aside[0].string()));
  EXPECT_THAT(out_.str(), ::testing::StartsWith("Warning: failed to load settings: "));
  EXPECT_THAT(out_.str(), ::testing::Not(HasSubstr("corrupt")));
  w._on_close();
  EXPECT_THAT(read_settings(), HasSubstr("\"theme\": \"flatly\""));
  EXPECT_TRUE(std::filesystem::exists(aside[0]));
}

TEST_F(WindowTest, BadFontSizeKeepsTheSavedTheme) {
  write_settings(R"({"theme": "darkly", "font-size": true})");
  RAZAZU& w = make();
  EXPECT_EQ(w.theme_var.get(), "darkly");
  EXPECT_EQ(w.current_font_size, 12);
  EXPECT_THAT(read_settings(), HasSubstr("\"font-size\": 12,"));
}

TEST_F(WindowTest, BrokenSettingsNeverStopTheProgram) {
  // A settings path that is a directory can be neither read nor written.
  std::filesystem::create_directories(settings_path());
  RAZAZU& w = make();
  EXPECT_THAT(out_.str(), ::testing::StartsWith("Warning: failed to load settings: "));
  out_.str("");
  w._on_close();
  EXPECT_THAT(out_.str(), ::testing::StartsWith("Warning: failed to save settings: "));
  EXPECT_FALSE(app().root_alive());
}

TEST_F(WindowTest, AboutBoxAndHelpPages) {
  RAZAZU& w = make();
  w.show_about();
  ASSERT_EQ(boxes_->shown().size(), 1u);
  EXPECT_EQ(boxes_->shown()[0].title, "About Ostrel");
  EXPECT_EQ(boxes_->shown()[0].message,
            "Ostrel " + mavrek::package::version() +
                "\nA desktop environment for writing, solving and exploring OPL optimisation models.\n\n\u00a9 " +
                mavrek::package::year() + " the Ostrel authors");
  mavrek::package::set_info_available(false);
  w.show_about();
  mavrek::package::set_info_available(true);
  EXPECT_THAT(boxes_->shown()[1].message, ::testing::StartsWith("Ostrel unknown\n"));
  EXPECT_THAT(boxes_->shown()[1].message, ::testing::EndsWith("\u00a9  the Ostrel authors"));

  // Help entries open their shipped pages; an opener that cannot start a
  // browser (no xdg-open) is said in the status bar.
  tk::Widget help = app().widget(w.menubar.call("entrycget", app().menu_index_of(w.menubar, "Help"), "-menu").str());
  help.call("invoke", 0);
  ASSERT_EQ(browser_->opened().size(), 1u);
  EXPECT_THAT(browser_->opened()[0], ::testing::StartsWith("file:///"));
  EXPECT_TRUE(std::filesystem::exists(browser_->opened()[0].substr(7)));
  EXPECT_EQ(w.status_var.get(), "Ready");
  browser_->set_succeed(false);
  help.call("invoke", 1);
  ASSERT_EQ(browser_->opened().size(), 2u);
  EXPECT_EQ(w.status_var.get(), "No web browser could be started to open " + browser_->opened()[1]);
  EXPECT_EQ(boxes_->shown().size(), 2u);

  struct Throwing : tk::BrowserOpener {
    bool open(const std::string&) override { throw mavrek::ValueError("no browser"); }
  };
  app().services().browser = std::make_shared<Throwing>();
  w._open_url("file:///x y");
  ASSERT_EQ(boxes_->shown().size(), 3u);
  EXPECT_EQ(boxes_->shown()[2].kind, tk::MessageKind::Error);
  EXPECT_EQ(boxes_->shown()[2].title, "Open URL");
  EXPECT_EQ(boxes_->shown()[2].message, "Failed to open URL:\nfile:///x y\n\nValueError");
}

TEST_F(WindowTest, IconFallsBackToThePathAndReportsOneLine) {
  RAZAZU& w = make();
  EXPECT_EQ(out_.str(), "");
  mavrek::package::set_icon_bytes_override(std::string("not a png"));
  w._set_icon();  // the bytes fail silently; the file path works
  EXPECT_EQ(out_.str(), "");
  mavrek::package::set_icon_path_override(dir_ / "missing.png");
  w._set_icon();
  mavrek::package::set_icon_bytes_override(std::nullopt);
  mavrek::package::set_icon_path_override(std::nullopt);
  const std::string printed = out_.str();
  EXPECT_THAT(printed, ::testing::StartsWith("Error loading icon: "));
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
}

TEST_F(WindowTest, ARefusedStyleLeavesTheRestOfTheThemeAndIsSaidOnce) {
  RAZAZU& w = make();
  std::vector<std::string> logged;
  auto handler = std::make_shared<mavrek::logging::CallbackHandler>(
      [&](const mavrek::logging::LogRecord& r) { logged.push_back(r.levelname + ": " + r.message); });
  auto& log = mavrek::logging::Logger::get(STUDIO_LOGGER);
  log.add_handler(handler);
  // The toolkit refuses the first style of the pass.
  app().call("uplevel", "#0", R"(
    rename ::ttk::style ::ttk::__style
    proc ::ttk::style {args} {
      if {[lindex $args 1] eq "Editor.TFrame"} { error "refused" }
      uplevel 1 [list ::ttk::__style {*}$args]
    })");
  w.theme_var.set("darkly");
  w._apply_theme_colors();
  w._apply_theme_colors();
  log.remove_handler(handler);
  EXPECT_EQ(app().style_lookup("Sidebar.TFrame", "-background"), "#2b3035");
  EXPECT_EQ(app().style_lookup("StatusBarMeta.TLabel", "-foreground"), "#8f9aa3");
  EXPECT_EQ(app().style_lookup("TScrollbar", "-troughcolor"), "#2b3035");
  EXPECT_EQ(w.status_bar_labels[1].cget("-style"), "StatusBarMeta.TLabel");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_THAT(logged[0], ::testing::StartsWith("WARNING: Styling Editor.TFrame failed"));
  EXPECT_THAT(logged[0], HasSubstr("TkError: refused"));
}

TEST_F(WindowTest, NarrowWindowElidesTheMessageAndKeepsTheFixedSegments) {
  RAZAZU& w = make();
  app().call("wm", "geometry", ".", "700x500");
  app().update();
  w.genai_selection->set({"openai", "gpt-4o-mini"});
  w._refresh_status_context();
  const std::string long_syntax =
      "Parser Error on line 12: expected ';' after the constraint but found 'capacity_of_the_warehouse'";
  w.status_syntax_var.set(long_syntax);
  app().update();
  const int bar_right = w.status_bar.winfo_int("width");
  ASSERT_GT(bar_right, 600);
  for (std::size_t k = 2; k < 6; ++k) {
    const tk::Widget& label = w.status_bar_labels[k];
    SCOPED_TRACE(label.cget("-text"));
    // Whole: as wide as it asks, inside the bar.
    EXPECT_GE(label.winfo_int("width"), label.winfo_int("reqwidth"));
    EXPECT_LE(label.winfo_int("x") + label.winfo_int("width"), bar_right);
  }
  EXPECT_EQ(w.status_bar_labels[4].cget("-text"), "GenAI: openai \u2022 gpt-4o-mini \u2022 Quorvel");
  const std::string shown = w.status_bar_labels[1].cget("-text");
  EXPECT_LT(shown.size(), long_syntax.size());
  EXPECT_THAT(shown, ::testing::EndsWith("\u2026"));
  EXPECT_EQ(long_syntax.rfind(shown.substr(0, shown.size() - 3), 0), 0u);
  EXPECT_EQ(w.status_bar_labels[0].cget("-text"), "Ready");
  // Wide again: everything in full.
  app().call("wm", "geometry", ".", "1400x700");
  app().update();
  EXPECT_EQ(w.status_bar_labels[1].cget("-text"), long_syntax);
  EXPECT_EQ(w.status_syntax_var.get(), long_syntax);
}

// At the default size with every context segment filled: a status that is
// cut anyway leaves the syntax read-out its whole text and is the one cut;
// a notice that can be read whole, its file name shortened, still goes first.
TEST_F(WindowTest, ALongStatusCutAnywayLeavesTheSyntaxReadOutWhole) {
  RAZAZU& w = make();
  app().update();
  ASSERT_GE(app().root().winfo_int("width"), geometry_width(WINDOW_GEOMETRY).value_or(0));
  w.genai_selection->set({"ollama", "fake-llm:latest"});
  w._refresh_status_context();
  const std::string syntax = "Parser Error on line 8: Expected ';' after the objective, found 'subject to'.";
  for (const std::string& status : {
           std::string("Solved with SciPy's HiGHS (scipy.optimize.milp) through the HiGHS runtime, using "
                       "/usr/bin/python3."),
           std::string("Exported model to /home/someone/projects/warehouse-planning/models/second-quarter/"
                       "transportation_with_capacities.py"),
       }) {
    SCOPED_TRACE(status);
    w.status_var.set(status);
    w.status_syntax_var.set(syntax);
    app().update();
    EXPECT_EQ(w.status_bar_labels[4].cget("-text"), "GenAI: ollama \u2022 fake-llm:latest \u2022 Quorvel");
    EXPECT_EQ(w.status_bar_labels[1].cget("-text"), syntax);
    const std::string shown = w.status_bar_labels[0].cget("-text");
    ASSERT_THAT(shown, ::testing::EndsWith("\u2026"));
    EXPECT_EQ(status.rfind(shown.substr(0, shown.size() - 3), 0), 0u) << shown;
    EXPECT_GT(shown.size(), 3u) << "the message keeps the room the read-out leaves";
  }
  const std::string notice = "Nothing was written: '" + std::string(90, 'q') + ".dat' was changed by another program.";
  w._say_status_notice(notice);
  app().update();
  const std::string shown = w.status_bar_labels[0].cget("-text");
  EXPECT_THAT(shown, ::testing::StartsWith("Nothing was written: 'qq"));
  EXPECT_THAT(shown, ::testing::EndsWith("q.dat' was changed by another program."));
  EXPECT_THAT(shown, HasSubstr("\u2026"));
}

TEST_F(WindowTest, StatusChannelAndSolverSegment) {
  RAZAZU& w = make();
  w.status_var.set("");
  EXPECT_EQ(w.status_var.get(), "Ready");
  w.status_var.set("Saved model.");
  EXPECT_EQ(w.status_message_var.get(), "Saved model.");
  tk::Widget solver_menu = app().widget(w.run_menu.call("entrycget", 1, "-menu").str());
  solver_menu.call("invoke", 1);
  EXPECT_EQ(w.solver.get(), "scipy");
  EXPECT_EQ(w.status_solver_var.get(), "Solver: SciPy");
  w.genai_selection->set({"openai", "m"});
  w.genai_method_var.set("unknown_key");
  solver_menu.call("invoke", 0);
  EXPECT_EQ(w.status_solver_var.get(), "Solver: Gurobi");
  EXPECT_EQ(w.status_genai_var.get(), "GenAI: openai \u2022 m \u2022 Quorvel");
}

TEST_F(WindowTest, ResizeSyncIsDebouncedAndIgnoresInnerWidgets) {
  RAZAZU& w = make();
  std::size_t before = sched_->pending_timers();
  w._on_window_resize(w.model_text.path());
  EXPECT_EQ(sched_->pending_timers(), before);
  w._on_window_resize(".");
  tk::TimerId first = w._panel_resize_after_id;
  sched_->advance(5);
  w._on_window_resize(".");
  EXPECT_FALSE(sched_->is_pending(first));
  EXPECT_EQ(sched_->remaining_ms(w._panel_resize_after_id), 10);
  sched_->advance(10);
  EXPECT_EQ(w._panel_resize_after_id, tk::kNoTimer);
  // The stored width is never replaced by an unmapped panel's.
  w._sync_side_panel_width(1);
  EXPECT_EQ(w._side_panel_width, 300);
}

// Tk's first layout of a window at its opening size already gives both side
// panels the start-up width, before any timer of the window has run: the
// window is laid out and drawn once, and the start-up chain finds the sashes
// where it would put them.
TEST_F(WindowTest, TheFirstLayoutGivesTheSidePanelsTheirWidth) {
  RAZAZU& w = make();
  app().update_idletasks();  // Tk's own idle work: map, lay out, draw
  ASSERT_EQ(app().call("winfo", "width", ".").to_int(), 1150);
  EXPECT_EQ(w.genai_panel.winfo_int("width"), 300);
  EXPECT_EQ(w.genai_sessions_panel.winfo_int("width"), 300);
  EXPECT_EQ(w.top_row_paned.call("sash", "coord", 0).string_list().front(), "834");
  // The chain then moves nothing.
  sched_->advance(100);
  app().update_idletasks();
  EXPECT_EQ(w.top_row_paned.call("sash", "coord", 0).string_list().front(), "834");
  EXPECT_EQ(w.bottom_row_paned.call("sash", "coord", 0).string_list().front(), "834");
}

// Work that waits for the window to be shown runs after the start-up chain's
// layout (the first timer after Tk's first idle turn) and the idle turn that
// draws what that layout exposed, whatever order they were asked in.
TEST_F(WindowTest, ShownWorkWaitsForTheFirstLayoutAndItsDrawing) {
  RAZAZU& w = make();
  sched_->advance(0);  // the window's own start-up work
  std::vector<std::string> order;
  w._when_window_shown([&] { order.push_back("shown"); });
  w._after_next_idle_turn([&] { order.push_back("layout"); });
  sched_->update_idletasks();  // Tk's first idle turn
  EXPECT_TRUE(order.empty());
  sched_->advance(0);
  EXPECT_THAT(order, ElementsAre("layout", "shown"));
}

TEST_F(WindowTest, StartUpWidthChainRetriesAtMostSixTimes) {
  RAZAZU& w = make();
  sched_->advance(1000);  // let the constructor's chain run out
  std::size_t idle = sched_->pending_timers();
  // Side panels that are missing count as having the start-up width: no retry.
  w._stabilize_initial_side_panel_width();
  EXPECT_EQ(sched_->pending_timers(), idle);
  // A panel that never reaches 300 pixels: six retries 10 ms apart, then stop.
  w.genai_panel = app().create("ttk::frame", app().root(), {"-width", 40});
  w._stabilize_initial_side_panel_width();
  int retries = 0;
  while (sched_->pending_timers() > idle && retries < 20) {
    sched_->advance(10);
    ++retries;
  }
  EXPECT_EQ(retries, 6);
  w._stabilize_initial_side_panel_width(0);  // applies once, never retries
  EXPECT_EQ(sched_->pending_timers(), idle);
  EXPECT_EQ(w._side_panel_width, 300);
}

TEST_F(WindowTest, AutohideScrollbarHidesAndComesBackInItsCell) {
  RAZAZU& w = make();
  tk::Widget frame = app().create("frame", app().root());
  tk::Widget list = app().create("listbox", frame, {"-height", 3});
  tk::Widget bar = app().create("ttk::scrollbar", frame, {"-orient", "vertical"});
  list.grid({"-row", 0, "-column", 0});
  bar.grid({"-row", 0, "-column", 1, "-sticky", "ns"});
  int toggles = 0;
  w._bind_autohide_vertical_scrollbar(list, bar, [&] { ++toggles; });
  tk::Obj cmd = list.call("cget", "-yscrollcommand");
  auto notify = [&](const char* a, const char* b) { app().call(cmd.str(), a, b); };

  notify("0.0", "1.0");
  EXPECT_EQ(bar.manager(), "");
  notify("0.0", "1.0");  // the same decision: no move, no toggle
  sched_->run_idle();
  EXPECT_EQ(toggles, 1);  // (the first check after binding adds nothing: content fits)
  notify("0.0", "0.95");
  EXPECT_EQ(bar.manager(), "grid");
  auto info = app().call("grid", "info", bar).string_list();
  EXPECT_THAT(info, ::testing::IsSupersetOf({"-column", "1", "-sticky", "ns"}));
  notify("x", "1.0");
  EXPECT_EQ(bar.manager(), "");
  sched_->run_idle();
  EXPECT_EQ(toggles, 3);

  // A placed scrollbar (a scrolled text's own) leaves and comes back to its place.
  tk::Widget text = app().create("listbox", app().root());
  tk::Widget placed = app().create("scrollbar", text);
  placed.place({"-relx", 1.0, "-x", -1, "-anchor", "ne", "-relheight", 1.0});
  const auto place_info = app().call("place", "info", placed).string_list();
  int placed_toggles = 0;
  w._bind_autohide_vertical_scrollbar(text, placed, [&] { ++placed_toggles; });
  tk::Obj cmd2 = text.call("cget", "-yscrollcommand");
  app().call(cmd2.str(), "0.0", "1.0");
  sched_->run_idle();
  EXPECT_EQ(placed.manager(), "");
  EXPECT_EQ(placed_toggles, 1);
  app().call(cmd2.str(), "0.2", "0.7");
  EXPECT_EQ(placed.manager(), "place");
  EXPECT_EQ(app().call("place", "info", placed).string_list(), place_info);
  // Missing widgets install nothing.
  EXPECT_NO_THROW(w._bind_autohide_vertical_scrollbar(tk::Widget(), bar));
}

}  // namespace
}  // namespace ostrel::studio::testing
