// Application shell: construction of the main window, the settings file, the
// menu bar and the run-menu state, application-wide shortcuts, closing, the
// About box and help pages, the macOS identity and the window icon.
#include <exception>
#include <filesystem>
#include <iostream>

#include "mavrek/base/base64.h"
#include "mavrek/package/package_info.h"
#include "ostrel_studio/constants.h"
#include "ostrel_studio/shell/help_pages.h"
#include "ostrel_studio/razazu.h"
#include "ostrel_studio/tk/platform.h"

#ifdef __APPLE__
#include <dlfcn.h>
#endif

namespace ostrel::studio {

namespace {

// The application-wide shortcut keys, and the binding tags they are bound on.
constexpr const char* kShortcutKeys[] = {"s", "n", "r", "g", "i", "e", "f"};
constexpr const char* kShortcutTags[] = {"all", "Text", "Entry", "TEntry"};

}  // namespace

std::string help_page_url(const std::string& which) {
  auto page = locate_help_page(which, running_program_dir(), build_source_root());
  return page ? file_url(*page) : std::string();
}

// ---------------------------------------------------------------------------
// Construction

RAZAZU::RAZAZU(tk::App& app, RazazuOptions options)
    : debug(options.debug),
      front_end(std::move(options.front_end)),
      app_(&app),
      out_(options.out),
      config_dir_(std::move(options.config_dir)),
      solver_role_(std::move(options.solver_role)),
      generative_feedback_(std::move(options.generative_feedback)),
      genai_discovery_(std::move(options.genai_discovery)),
      alive_(std::make_shared<bool>(true)) {
  tk::Widget root = app.root();
  _suspend_input_methods_until_shown();
  app.call("wm", "title", root, std::string(WINDOW_TITLE));
  _configure_macos_application_identity(std::string(WINDOW_TITLE));
  app.call("wm", "geometry", root, std::string(WINDOW_GEOMETRY));

  // Fonts and the shared fields with their defaults.
  current_font_size = 12;
  editor_font_family = app.font_actual("TkFixedFont", "-family");
  interface_font_family = app.font_actual("TkDefaultFont", "-family");
  solver = app.make_var("gurobi");
  theme_var = app.make_var(std::string(THEME_LIGHT));
  show_genai_panel_var = app.make_var(true);
  genai_selection_var = app.make_var("");
  _background_session_file = options.background_session_file;
  genai_panel_mode_var = app.make_var("generate");
  genai_attach_output_var = app.make_var(false);
  genai_prompt_title_var = app.make_var("Describe the optimization problem");
  genai_submit_label_var = app.make_var("Generate");
  genai_attachment_summary_var = app.make_var("No images attached");
  genai_pending_var = app.make_var("");
  highlight_scheduler_ = std::make_unique<HighlightScheduler>(
      app.scheduler(),
      [this](const std::string& path, bool is_data, bool validate) {
        _run_scheduled_highlight(text_by_path(path), is_data, validate);
      },
      [this] { return _shutting_down; });

  // Settings.
  _init_settings_storage();
  SettingsStore::Loaded loaded = _load_settings();
  AppliedSettings applied =
      apply_loaded_settings(loaded.is_null ? std::nullopt : std::optional<SettingsJson>(loaded.object), debug);
  current_font_size = applied.font_size;
  verbose_llm_var = app.make_var(applied.verbose_llm);
  font_size_var = app.make_var(current_font_size);
  for (const auto& [label, key] : GENAI_METHODS) _genai_methods.emplace_back(label, key);
  genai_method_var = app.make_var(applied.genai_method);
  _desired_genai_provider = applied.desired_provider;
  _desired_genai_model = applied.desired_model;
  if (!applied.genai_selection_var.empty()) genai_selection_var.set(applied.genai_selection_var);

  // The theme set's style, light first.
  use_theme(std::string(THEME_LIGHT));

  // The window, in this order.
  _set_icon();
  _setup_menu();
  // Model discovery fills the GenAI menu in the background.
  _build_genai_model_menus_async();
  _setup_panes();
  _setup_status_bar();
  _setup_tag_configs();
  _apply_theme_colors();

  if (applied.desired_theme && (*applied.desired_theme == THEME_LIGHT || *applied.desired_theme == THEME_DARK) &&
      *applied.desired_theme != theme_var.get()) {
    set_theme(*applied.desired_theme);
  }
  try {
    _load_session();
  } catch (...) {
    // The session file reports its own failures; the window starts empty.
    fallbacks_.note("Restoring the session file");
  }
  _update_caret_position(model_text);
  // A settings file moved aside is said in the window, not only on the terminal.
  if (!loaded.notice.empty()) status_var.set(loaded.notice);
  _bind_shortcuts();
  app.call("wm", "protocol", root, "WM_DELETE_WINDOW", root.command([this] { _on_close(); }));
  // The side panels' start-up width is checked once Tk has mapped the
  // window. Each pass flushes Tk's idle work, and from a timer before that
  // turn it would lay out and draw the whole window, waiting on the X server,
  // before the window is even mapped.
  _after_next_idle_turn([this] { _stabilize_initial_side_panel_width(); });
  app.bind(".", "<Configure>", [this](const tk::EventArgs& e) { _on_window_resize(e.empty() ? "" : e[0]); },
           /*add=*/true, {"%W"});
}

RAZAZU::~RAZAZU() {
  // The session file gets the last state; no worker outlives the window
  // still reading or writing it.
  try {
    if (auto restore = _pending_session_restore; restore && restore->started) {
      std::unique_lock lock(restore->mutex);
      restore->cv.wait(lock, [&] { return restore->ready; });
    }
    flush_session_save();
  } catch (...) {
    fallbacks_.note("Saving the session file");
  }
  *alive_ = false;
  // A solve still running ends with its window.
  if (_solver_process) {
    try {
      _solver_process->stop();
    } catch (const std::exception&) {
      fallbacks_.note("Ending the solver process");
    }
  }
  // The application-wide bindings call into this object; they outlive no window.
  try {
    for (const char* tag : kShortcutTags) {
      for (const char* key : kShortcutKeys) {
        app_->unbind(tag, std::string("<Control-") + key + ">");
        if (tk::is_macos()) app_->unbind(tag, std::string("<Command-") + key + ">");
      }
    }
  } catch (const tk::TkError&) {
    // The interpreter is already being torn down.
  }
}

std::ostream& RAZAZU::out() { return out_ ? *out_ : std::cout; }

void RAZAZU::_when_no_box(std::function<void()> fn) {
  app_->when_no_modal([alive = std::weak_ptr<bool>(alive_), fn = std::move(fn)] {
    if (auto a = alive.lock(); a && *a) fn();
  });
}

// A timer set from the event loop's next idle turn fires after that turn. From
// the constructor that turn is Tk's first, in which it maps the new window.
void RAZAZU::_after_next_idle_turn(std::function<void()> fn) {
  std::weak_ptr<bool> alive = alive_;
  app_->scheduler().after_idle([this, alive, fn = std::move(fn)]() mutable {
    if (auto a = alive.lock(); !a || !*a) return;
    app_->scheduler().after(0, [alive, fn = std::move(fn)] {
      if (auto a = alive.lock(); a && *a) fn();
    });
  });
}

// The start-up chain lays the window out from the first timer after Tk's
// first idle turn. The exposures that brings are served before the next idle
// turn, which draws what they ask for; a timer set from that turn fires after
// it. A worker started before then (reading a large history, loading the
// HTTP stack for model discovery) competes with the drawing for the processor
// and for the process's memory map, whose every change stalls the window's
// own page faults.
void RAZAZU::_when_window_shown(std::function<void()> fn) {
  _after_next_idle_turn([this, fn = std::move(fn)]() mutable { _after_next_idle_turn(std::move(fn)); });
}

// Tk gives every window an input context of the X input method at the
// window's first event, whatever the event, at the price of a dozen round
// trips to the X server each; while the window is first laid out and drawn
// each of those waits for the server to finish drawing what went before.
// Only windows that take keys need a context, and none takes keys before
// the window is shown: input methods are off until then, and a window gets
// its context at its next event.
void RAZAZU::_suspend_input_methods_until_shown() {
  try {
    if (!app_->call("tk", "useinputmethods").to_bool()) return;
    app_->call("tk", "useinputmethods", 0);
  } catch (const tk::TkError&) {
    return;  // no input method support on this display
  }
  _when_window_shown([this] {
    try {
      app_->call("tk", "useinputmethods", 1);
    } catch (const tk::TkError&) {
      fallbacks_.note("Switching input methods back on");
    }
  });
}

// ---------------------------------------------------------------------------
// macOS identity and appearance (nothing happens on other systems)

#ifdef __APPLE__
namespace {

// The Objective-C runtime, reached through dlopen so that the program needs no
// Objective-C compiler: a class lookup and a message send taking C pointers.
class ObjcRuntime {
 public:
  ObjcRuntime() {
    void* lib = dlopen("/usr/lib/libobjc.A.dylib", RTLD_NOW);
    if (!lib) return;
    get_class_ = reinterpret_cast<void* (*)(const char*)>(dlsym(lib, "objc_getClass"));
    selector_ = reinterpret_cast<void* (*)(const char*)>(dlsym(lib, "sel_registerName"));
    send_ = dlsym(lib, "objc_msgSend");
  }
  bool ok() const { return get_class_ && selector_ && send_; }
  void* cls(const char* name) const { return get_class_(name); }
  void* send(void* target, const char* sel) const {
    return reinterpret_cast<void* (*)(void*, void*)>(send_)(target, selector_(sel));
  }
  void* send(void* target, const char* sel, void* a) const {
    return reinterpret_cast<void* (*)(void*, void*, void*)>(send_)(target, selector_(sel), a);
  }
  void* send(void* target, const char* sel, void* a, void* b) const {
    return reinterpret_cast<void* (*)(void*, void*, void*, void*)>(send_)(target, selector_(sel), a, b);
  }
  void* string(const char* utf8) const {
    return reinterpret_cast<void* (*)(void*, void*, const char*)>(send_)(cls("NSString"),
                                                                         selector_("stringWithUTF8String:"), utf8);
  }

 private:
  void* (*get_class_)(const char*) = nullptr;
  void* (*selector_)(const char*) = nullptr;
  void* send_ = nullptr;
};

}  // namespace
#endif

void RAZAZU::_configure_macos_application_identity(const std::string& app_name) {
  if (!tk::is_macos()) return;
  try {
    app_->call("tk", "appname", app_name);
  } catch (const tk::TkError&) {
    fallbacks_.note("Naming the application");
  }
#ifdef __APPLE__
  try {
    ObjcRuntime objc;
    if (!objc.ok()) return;
    void* name = objc.string(app_name.c_str());
    objc.send(objc.send(objc.cls("NSProcessInfo"), "processInfo"), "setProcessName:", name);
    void* bundle = objc.send(objc.cls("NSBundle"), "mainBundle");
    if (!bundle) return;
    void* dict = objc.send(bundle, "infoDictionary");
    for (const char* key : {"CFBundleName", "CFBundleDisplayName"}) {
      objc.send(dict, "setObject:forKey:", name, objc.string(key));
    }
  } catch (...) {
    // The macOS identity is a nicety: any failure leaves the system's default.
    fallbacks_.note("Giving the process its macOS name");
  }
#endif
}

void RAZAZU::_apply_macos_theme_appearance([[maybe_unused]] const std::string& theme_name) {
  if (!tk::is_macos()) return;
#ifdef __APPLE__
  try {
    ObjcRuntime objc;
    if (!objc.ok()) return;
    void* shared = objc.send(objc.cls("NSApplication"), "sharedApplication");
    if (!shared) return;
    const char* name = theme_name == "darkly" ? "NSAppearanceNameDarkAqua" : "NSAppearanceNameAqua";
    void* appearance = objc.send(objc.cls("NSAppearance"), "appearanceNamed:", objc.string(name));
    objc.send(shared, "setAppearance:", appearance);
  } catch (...) {
    fallbacks_.note("Setting the macOS window appearance");
  }
#endif
}

// ---------------------------------------------------------------------------
// Settings file

void RAZAZU::_init_settings_storage() { settings_store.init_storage(config_dir_); }

SettingsStore::Loaded RAZAZU::_load_settings() { return settings_store.load(out()); }

SettingsSnapshot RAZAZU::settings_snapshot() {
  SettingsSnapshot s;
  if (theme_var.alive()) s.theme = theme_var.get();
  s.font_size = current_font_size;
  if (verbose_llm_var.alive()) {
    try {
      s.verbose_llm = verbose_llm_var.get_bool();
    } catch (const tk::TkError&) {
      s.verbose_llm = !verbose_llm_var.get().empty();
    }
  }
  GenaiSelection selection = genai_selection->get();
  s.provider = selection.provider;
  s.model = selection.model;
  s.desired_provider = _desired_genai_provider;
  s.desired_model = _desired_genai_model;
  if (genai_method_var.alive()) s.genai_method = genai_method_var.get();
  return s;
}

void RAZAZU::_save_settings() {
  SettingsSnapshot s;
  try {
    s = settings_snapshot();
  } catch (const tk::TkError& e) {
    out() << "Warning: failed to save settings: " << e.what() << std::endl;
    return;
  }
  settings_store.save(s, out());
}

// ---------------------------------------------------------------------------
// Menu bar

std::string RAZAZU::_accel(const std::string& key) { return std::string(tk::is_macos() ? "Cmd" : "Ctrl") + "+" + key; }

std::function<void()> RAZAZU::_make_change_font_cmd(int size) {
  return [this, size] { _change_font_size(size); };
}

void RAZAZU::_setup_menu() {
  tk::App& app = *app_;
  tk::Widget root = app.root();
  menubar = app.create_named("menu", root, "menubar");
  auto cmd = [&](const tk::Widget& owner, std::function<void()> fn) { return owner.command(std::move(fn)); };
  auto add_command = [&](const tk::Widget& menu, const std::string& label, const std::string& accel,
                         std::function<void()> fn) {
    std::vector<tk::Arg> words{menu.path(), "add", "command", "-label", label};
    if (!accel.empty()) {
      words.emplace_back("-accelerator");
      words.emplace_back(accel);
    }
    words.emplace_back("-command");
    words.emplace_back(cmd(menu, std::move(fn)));
    app.call_list(words);
  };
  auto add_cascade = [&](const tk::Widget& parent, const std::string& label, const tk::Widget& sub) {
    app.call(parent, "add", "cascade", "-label", label, "-menu", sub);
  };
  auto add_radio = [&](const tk::Widget& menu, const std::string& label, const tk::Var& var, const tk::Arg& value,
                       std::function<void()> fn) {
    app.call(menu, "add", "radiobutton", "-label", label, "-variable", var, "-value", value, "-command",
             cmd(menu, std::move(fn)));
  };
  auto separator = [&](const tk::Widget& menu) { app.call(menu, "add", "separator"); };

  // File
  tk::Widget file_menu = app.create("menu", menubar, {"-tearoff", 0});
  add_command(file_menu, "New Model", _accel("N"), [this] { new_model(); });
  add_command(file_menu, "New Session", "", [this] { new_session(); });
  separator(file_menu);
  add_command(file_menu, "Open Model...", "", [this] { open_model(); });
  add_command(file_menu, "Open Data...", "", [this] { open_data(); });
  separator(file_menu);
  add_command(file_menu, "Save", _accel("S"), [this] { save_current_buffer(); });
  add_command(file_menu, "Save As...", "", [this] { save_current_buffer_as(); });
  add_command(file_menu, "Export model...", "", [this] { export_model(); });
  separator(file_menu);
  add_command(file_menu, "Exit", "", [this] { _on_close(); });
  add_cascade(menubar, "File", file_menu);

  // Edit
  tk::Widget edit_menu = app.create("menu", menubar, {"-tearoff", 0});
  add_command(edit_menu, "Undo", _accel("Z"), [this] { _undo(); });
  add_command(edit_menu, "Redo", "Shift+" + _accel("Z"), [this] { _redo(); });
  separator(edit_menu);
  add_command(edit_menu, "Find...", _accel("F"), [this] { _open_find_replace_dialog(); });
  add_command(edit_menu, "Replace...", "", [this] { _open_find_replace_dialog(true); });
  add_cascade(menubar, "Edit", edit_menu);

  // Solve
  run_menu = app.create("menu", menubar, {"-tearoff", 0});
  run_model_cmd_ = run_menu.command([this] { run_model(); });
  stop_model_cmd_ = run_menu.command([this] { stop_model(); });
  app.call(run_menu, "add", "command", "-label", "Solve Model", "-accelerator", _accel("R"), "-command",
           run_model_cmd_);
  tk::Widget solver_menu = app.create("menu", run_menu, {"-tearoff", 0});
  add_radio(solver_menu, "Gurobi", solver, "gurobi", [this] { _refresh_status_context(); });
  add_radio(solver_menu, "Scipy (HiGHS)", solver, "scipy", [this] { _refresh_status_context(); });
  add_cascade(run_menu, "Solver", solver_menu);
  add_cascade(menubar, "Solve", run_menu);

  // GenAI: a placeholder entry until model discovery fills it.
  genai_menu = app.create("menu", menubar, {"-tearoff", 0});
  app.call(genai_menu, "add", "command", "-label", "Loading models...", "-state", "disabled");
  add_cascade(menubar, "GenAI", genai_menu);

  // Settings
  tk::Widget settings_menu = app.create("menu", menubar, {"-tearoff", 0});
  tk::Widget font_menu = app.create("menu", settings_menu, {"-tearoff", 0});
  for (auto [size, label] : std::vector<std::pair<int, const char*>>{
           {10, "Small (10)"}, {12, "Medium (12)"}, {14, "Large (14)"}, {16, "Extra Large (16)"}}) {
    add_radio(font_menu, label, font_size_var, size, _make_change_font_cmd(size));
  }
  add_cascade(settings_menu, "Font Size", font_menu);
  tk::Widget theme_menu = app.create("menu", settings_menu, {"-tearoff", 0});
  add_radio(theme_menu, "Light (Flatly)", theme_var, std::string(THEME_LIGHT),
            _make_theme_cmd(std::string(THEME_LIGHT)));
  add_radio(theme_menu, "Dark (Darkly)", theme_var, std::string(THEME_DARK), _make_theme_cmd(std::string(THEME_DARK)));
  add_cascade(settings_menu, "Theme", theme_menu);
  add_cascade(menubar, "Settings", settings_menu);

  // Help
  tk::Widget help_menu = app.create("menu", menubar, {"-tearoff", 0});
  for (const char* page : {"User Guide", "Examples", "GitHub"}) {
    add_command(help_menu, page, "", [this, page = std::string(page)] {
      std::string url = help_page_url(page);
      if (url.empty()) status_var.set("The help page \"" + page + "\" is not installed with this program.");
      else _open_url(url);
    });
  }
  separator(help_menu);
  add_command(help_menu, "About", "", [this] { show_about(); });
  add_cascade(menubar, "Help", help_menu);

  root.configure({"-menu", menubar});
}

std::optional<int> RAZAZU::_find_run_stop_menu_index() {
  if (run_menu.is_null()) return std::nullopt;
  try {
    int last = app_->menu_last_index(run_menu);
    for (int i = 0; i <= last; ++i) {
      std::string label;
      try {
        label = run_menu.call("entrycget", i, "-label").str();
      } catch (const tk::TkError&) {
        continue;  // a separator has no label
      }
      if (label == "Solve Model" || label == "Stop Model") return i;
    }
  } catch (const tk::TkError&) {
    // The menu is gone: there is no entry to switch.
  }
  return std::nullopt;
}

void RAZAZU::_set_run_menu_running(bool running) {
  auto idx = _find_run_stop_menu_index();
  if (!idx) return;
  if (running) {
    run_menu.call("entryconfigure", *idx, "-label", "Stop Model", "-command", stop_model_cmd_, "-accelerator", "");
  } else {
    run_menu.call("entryconfigure", *idx, "-label", "Solve Model", "-command", run_model_cmd_, "-accelerator",
                  _accel("R"));
  }
}

// ---------------------------------------------------------------------------
// Keyboard shortcuts

void RAZAZU::_bind_shortcuts() {
  const std::vector<std::pair<std::string, std::function<tk::Flow()>>> keys = {
      {"s", [this] { return save_current_buffer(); }},
      {"n", [this] { return _new_model_shortcut(); }},
      {"r", [this] { return _run_model_shortcut(); }},
      {"g", [this] { return _genai_generate_shortcut(); }},
      {"i", [this] { return _genai_feedback_shortcut(); }},
      {"e", [this] { return _genai_solve_and_explain_shortcut(); }},
      {"f", [this] { return _find_shortcut(); }},
  };
  // Bound on "all" so that they work wherever the focus is, and also on the
  // classes of the widgets that edit text, which see a key before "all": Tk's
  // own bindings there would first insert a tab or move the caret. Answering
  // there ends the event, so a shortcut does its command and nothing else.
  // While a box or file dialog waits for its answer they do nothing: Tk's
  // boxes share one window, so a command started from inside one would put
  // its own box in that window and answer the first for the user. The key
  // goes on to the box's own bindings (Return, Escape, Tab and its letters).
  for (const auto& [key, command] : keys) {
    auto handler = [this, command] { return app_->modal_depth() > 0 ? tk::Flow::Continue : command(); };
    for (const char* tag : kShortcutTags) {
      app_->bind(tag, "<Control-" + key + ">", handler);
      if (tk::is_macos()) app_->bind(tag, "<Command-" + key + ">", handler);
    }
  }
}

tk::Flow RAZAZU::_new_model_shortcut() {
  new_model();
  return tk::Flow::Break;
}
tk::Flow RAZAZU::_run_model_shortcut() {
  if (!_solver_process_alive()) run_model();
  return tk::Flow::Break;
}
tk::Flow RAZAZU::_genai_generate_shortcut() {
  genai_generate();
  return tk::Flow::Break;
}
tk::Flow RAZAZU::_genai_feedback_shortcut() {
  genai_feedback();
  return tk::Flow::Break;
}
tk::Flow RAZAZU::_genai_solve_and_explain_shortcut() {
  _genai_solve_and_explain();
  return tk::Flow::Break;
}
tk::Flow RAZAZU::_find_shortcut() {
  _open_find_replace_dialog(false);
  return tk::Flow::Break;
}
tk::Flow RAZAZU::_undo_shortcut() {
  _undo();
  return tk::Flow::Break;
}
tk::Flow RAZAZU::_redo_shortcut() {
  _redo();
  return tk::Flow::Break;
}

// ---------------------------------------------------------------------------
// Close, About, help pages

void RAZAZU::_on_close() {
  // Unsaved editor text is offered for saving first; Cancel keeps the window.
  if (!_offer_to_save_changes(true, true)) return;
  _shutting_down = true;
  // Each step's failure is ignored so that the window always closes.
  try {
    stop_model();
  } catch (...) {
    fallbacks_.note("Stopping the solve while closing");
  }
  _save_settings();
  // The file written here holds what the close leaves; a later change waits
  // for the window's end, which writes the last state once more.
  _session_file_closed = true;
  try {
    _save_session();
    flush_session_save();
  } catch (...) {
    fallbacks_.note("Saving the session file while closing");
  }
  // The sessions of this run would be lost with the window: the user may
  // close anyway or stay (and free space, say) and close again.
  if (_session_save_problem &&
      !app_->message_boxes().ask_yes_no(
          "Close",
          *_session_save_problem + "\n\nThe sessions of this run are lost if the window closes now. Close anyway?")) {
    _shutting_down = false;
    _session_file_closed = false;
    status_var.set(*_session_save_problem);
    return;
  }
  std::exception_ptr destroy_error;
  try {
    app_->root().destroy();
  } catch (...) {
    destroy_error = std::current_exception();
  }
  try {
    app_->quit();
  } catch (...) {
    fallbacks_.note("Ending the event loop");
  }
  if (destroy_error) std::rethrow_exception(destroy_error);
}

void RAZAZU::show_about() {
  std::string version = "unknown", year;
  try {
    std::string v = mavrek::package::version();
    std::string y = mavrek::package::year();
    version = v;
    year = y;
  } catch (...) {
    // Whatever keeps the package's facts from being read, the box still shows.
    version = "unknown";
    year.clear();
  }
  app_->message_boxes().show_info(
      "About Ostrel", "Ostrel " + version +
                          "\nA desktop environment for writing, solving and exploring OPL optimisation models."
                          "\n\n\u00a9 " +
                          year + " the Ostrel authors");
}

void RAZAZU::_open_url(const std::string& url) {
  try {
    // Without a browser opener (xdg-open, open) nothing would happen at all.
    if (!app_->browser().open(url)) status_var.set("No web browser could be started to open " + url);
  } catch (...) {
    // Any failure of the opener is shown; the window goes on.
    app_->message_boxes().show_error(
        "Open URL", "Failed to open URL:\n" + url + "\n\n" + tk::exception_kind(std::current_exception()));
  }
}

// ---------------------------------------------------------------------------
// Window icon

void RAZAZU::_set_icon() {
  // Tk decodes PNG itself, so there is no optional imaging library to miss.
  tk::App& app = *app_;
  auto apply = [&](std::vector<tk::Arg> create_words) {
    std::string image = app.call_list(create_words).str();
    try {
      app.call("wm", "iconphoto", ".", image);
    } catch (...) {
      app.call("image", "delete", image);
      throw;
    }
    app.call("image", "delete", image);  // the window manager keeps its own copy
  };
  try {
    try {
      std::string_view bytes = mavrek::package::icon_bytes("dozizuv.png");
      apply({"image", "create", "photo", "-format", "png", "-data", mavrek::base64_encode(bytes)});
    } catch (const std::runtime_error&) {
      // The bundled bytes are missing or Tk cannot read them: try the file.
      std::filesystem::path path = mavrek::package::icon_path("dozizuv.png");
      apply({"image", "create", "photo", "-format", "png", "-file", path.string()});
    }
  } catch (const std::runtime_error& e) {
    out() << "Error loading icon: " << e.what() << std::endl;
  }
}

}  // namespace ostrel::studio
