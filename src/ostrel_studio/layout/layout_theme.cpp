// Window layout and appearance: the two-row paned layout and its one side-
// panel width, the status bar and status channel, the light and dark themes
// with their palettes, and the themed, self-hiding scrollbars.
#include <algorithm>
#include <exception>
#include <limits>
#include <utility>

#include "ostrel_studio/constants.h"
#include "ostrel_studio/razazu.h"

namespace ostrel::studio {

namespace {

// The theme set's Tcl definition, loaded once per interpreter.
constexpr const char* kThemeSetScript =
#include "ostrel_studio/resources/theme_set.tcl.inc"
    ;

std::vector<tk::Arg> paned_options(const char* orient) {
  return {"-orient",    orient, "-sashrelief", "flat", "-bd",     0,     "-bg", "#e9ecef",
          "-sashwidth", 6,      "-showhandle", false,  "-relief", "flat"};
}

Layout parse_layout(const tk::Obj& obj) {
  Layout out;
  std::vector<tk::Obj> words = obj.elements();
  for (std::size_t i = 0; i < words.size();) {
    LayoutElement el;
    el.name = words[i++].str();
    while (i + 1 < words.size()) {
      std::string opt = words[i].str();
      if (opt.empty() || opt[0] != '-') break;
      if (opt == "-children") {
        el.children = parse_layout(words[i + 1]);
      } else {
        el.options.emplace_back(opt.substr(1), words[i + 1].str());
      }
      i += 2;
    }
    out.push_back(std::move(el));
  }
  return out;
}

tk::Obj layout_to_obj(const Layout& layout) {
  std::vector<tk::Obj> words;
  for (const auto& el : layout) {
    words.push_back(tk::Obj::from_utf8(el.name));
    for (const auto& [opt, value] : el.options) {
      words.push_back(tk::Obj::from_utf8("-" + opt));
      words.push_back(tk::Obj::from_utf8(value));
    }
    if (el.children) {
      words.push_back(tk::Obj::from_utf8("-children"));
      words.push_back(layout_to_obj(*el.children));
    }
  }
  return tk::Obj::list(words);
}

// Space between the window's edges and its rows of panes.
constexpr int kWindowPadding = 5;

// A paned window's sash width, or 0 when it gives none that reads as a number.
int sash_width_of(const tk::Widget& paned) {
  try {
    return static_cast<int>(tk::Obj::from_utf8(paned.cget("-sashwidth")).to_int());
  } catch (const tk::TkError&) {
    return 0;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Paned layout

void RAZAZU::_setup_panes() {
  tk::App& app = *app_;
  auto make = [&](const tk::Widget& parent, const char* orient) {
    tk::Widget w = app.create("panedwindow", parent);
    auto opts = paned_options(orient);
    std::vector<tk::Arg> cfg{w.path(), "configure"};
    cfg.insert(cfg.end(), opts.begin(), opts.end());
    app.call_list(cfg);
    return w;
  };
  editor_output_paned = make(app.root(), "vertical");
  editor_output_paned.pack({"-fill", "both", "-expand", 1, "-padx", kWindowPadding, "-pady", kWindowPadding});
  top_row_paned = make(editor_output_paned, "horizontal");
  editor_output_paned.call("add", top_row_paned, "-stretch", "always");
  bottom_row_paned = make(editor_output_paned, "horizontal");
  editor_output_paned.call("add", bottom_row_paned, "-minsize", 150);

  _setup_editors(top_row_paned);
  _setup_genai_panel(top_row_paned);
  _setup_output(bottom_row_paned);
  _setup_sessions_panel(bottom_row_paned);
  _preset_side_panel_width();

  top_row_paned.bind(
      "<Configure>", [this] { _on_main_paned_configure(); }, true);
  top_row_paned.bind(
      "<ButtonRelease-1>", [this] { _sync_side_panel_width_from_top(); }, true);
  bottom_row_paned.bind(
      "<ButtonRelease-1>", [this] { _sync_side_panel_width_from_bottom(); }, true);
}

// ---------------------------------------------------------------------------
// Side-panel width

// Gives both panes of each row the widths that placing the start-up width
// would give them in a window of its opening size, before the first layout.
// Tk then lays the window out and draws it once, with the side panels at
// their width, and the start-up chain finds the sashes where it would put
// them. A window that opens at another size gets the panes' stretch, and the
// chain places the sashes as before.
void RAZAZU::_preset_side_panel_width() {
  auto window_width = geometry_width(WINDOW_GEOMETRY);
  if (!window_width) return;
  const int row = *window_width - 2 * kWindowPadding;
  auto preset = [&](const tk::Widget& paned) {
    if (paned.is_null()) return;
    std::vector<std::string> panes = paned.call("panes").string_list();
    if (panes.size() != 2) return;
    const int sash = sash_width_of(paned);
    auto x = side_panel_sash_x(row, _initial_genai_panel_width, sash);
    if (!x || row - *x - sash <= 0) return;
    paned.call("paneconfigure", panes[0], "-width", *x);
    paned.call("paneconfigure", panes[1], "-width", row - *x - sash);
  };
  if (_genai_panel_visible) preset(top_row_paned);
  preset(bottom_row_paned);
}

void RAZAZU::_on_main_paned_configure() {
  if (_initial_main_pane_ratio_applied) return;
  _apply_initial_main_pane_ratio();
}

void RAZAZU::_apply_initial_main_pane_ratio() {
  if (top_row_paned.is_null() || !top_row_paned.exists()) return;
  int top = 0, bottom = 0;
  try {
    app_->update_idletasks();
    top = top_row_paned.winfo_int("width");
    bottom = bottom_row_paned.is_null() ? top : bottom_row_paned.winfo_int("width");
  } catch (const tk::TkError&) {
    return;
  }
  if (top <= 1 || bottom <= 1) return;
  try {
    _sync_side_panel_width(_initial_genai_panel_width);
    _initial_main_pane_ratio_applied = true;
    std::weak_ptr<bool> alive = alive_;
    app_->scheduler().after_idle([this, alive] {
      if (auto a = alive.lock(); a && *a) _stabilize_initial_side_panel_width();
    });
  } catch (const tk::TkError&) {}
}

void RAZAZU::_stabilize_initial_side_panel_width(int attempts) {
  int genai_w = 0, sessions_w = 0;
  try {
    app_->update_idletasks();
    _sync_side_panel_width(_initial_genai_panel_width);
    genai_w = genai_panel.is_null() ? _initial_genai_panel_width : genai_panel.winfo_int("width");
    sessions_w = genai_sessions_panel.is_null() ? _initial_genai_panel_width : genai_sessions_panel.winfo_int("width");
  } catch (const tk::TkError&) {
    return;
  }
  if (attempts <= 0) return;
  if (genai_w != _initial_genai_panel_width || sessions_w != _initial_genai_panel_width) {
    std::weak_ptr<bool> alive = alive_;
    app_->scheduler().after(10, [this, alive, attempts] {
      if (auto a = alive.lock(); a && *a) _stabilize_initial_side_panel_width(attempts - 1);
    });
  }
}

void RAZAZU::_place_side_panel_width(const tk::Widget& paned, int side_width) {
  int total = 0;
  try {
    total = paned.winfo_int("width");
  } catch (const tk::TkError&) {
    return;
  }
  auto x = side_panel_sash_x(total, side_width, sash_width_of(paned));
  if (!x) return;
  try {
    paned.call("sash", "place", 0, *x, 0);
  } catch (const tk::TkError&) {
    // A row without a second pane has no sash to place.
  }
}

void RAZAZU::_sync_side_panel_width(int side_width) {
  if (side_width <= 1) return;
  _side_panel_width = side_width;
  if (_genai_panel_visible && !top_row_paned.is_null() && top_row_paned.exists())
    _place_side_panel_width(top_row_paned, _side_panel_width);
  if (!bottom_row_paned.is_null() && bottom_row_paned.exists())
    _place_side_panel_width(bottom_row_paned, _side_panel_width);
}

void RAZAZU::_sync_side_panel_width_from_top() {
  if (!_genai_panel_visible || genai_panel.is_null()) return;
  try {
    app_->update_idletasks();
    _sync_side_panel_width(genai_panel.winfo_int("width"));
  } catch (const tk::TkError&) {}
}

void RAZAZU::_sync_side_panel_width_from_bottom() {
  if (genai_sessions_panel.is_null()) return;
  try {
    app_->update_idletasks();
    _sync_side_panel_width(genai_sessions_panel.winfo_int("width"));
  } catch (const tk::TkError&) {}
}

void RAZAZU::_on_window_resize(const std::string& event_widget) {
  // The root's binding tag also sees every inner widget's <Configure>.
  if (!event_widget.empty() && event_widget != ".") return;
  if (_panel_resize_after_id != tk::kNoTimer) {
    app_->scheduler().cancel(_panel_resize_after_id);
  }
  std::weak_ptr<bool> alive = alive_;
  _panel_resize_after_id = app_->scheduler().after(10, [this, alive] {
    if (auto a = alive.lock(); a && *a) _apply_panel_resize_sync();
  });
}

void RAZAZU::_apply_panel_resize_sync() {
  _panel_resize_after_id = tk::kNoTimer;
  try {
    app_->update_idletasks();
    _sync_side_panel_width(_side_panel_width);
    _sync_genai_mode_width();
  } catch (const tk::TkError&) {}
}

void RAZAZU::_on_genai_prompt_configure() {
  std::weak_ptr<bool> alive = alive_;
  app_->scheduler().after_idle([this, alive] {
    if (auto a = alive.lock(); a && *a) _sync_genai_mode_width();
  });
}

void RAZAZU::_sync_genai_mode_width() {
  if (genai_mode_frame.is_null() || genai_prompt_text.is_null()) return;
  try {
    int pw = genai_prompt_text.winfo_int("width");
    int vw = 0;
    if (auto vbar = app_->vbar_of(genai_prompt_text))
      vw = std::max(vbar->winfo_int("reqwidth"), vbar->winfo_int("width"));
    app_->call("grid", "columnconfigure", genai_mode_frame, 1, "-minsize", mode_spacer_width(pw));
    app_->call("grid", "configure", genai_mode_frame, "-padx", std::vector<std::string>{"0", std::to_string(vw)});
  } catch (const tk::TkError&) {}
}

// ---------------------------------------------------------------------------
// Status bar and status channel

void RAZAZU::_setup_status_bar() {
  tk::App& app = *app_;
  status_message_var = app.make_var("Ready");
  status_syntax_var = app.make_var("Syntax OK");
  status_caret_var = app.make_var("Ln 1, Col 0");
  status_solver_var = app.make_var("Solver: Gurobi");
  status_genai_var = app.make_var("GenAI: none");
  status_runtime_var = app.make_var("");
  status_var = StatusVarProxy([this](const std::string& m) { _set_status_message(m); },
                              [this] { return status_message_var.get(); });
  status_bar = app.create("ttk::frame", app.root(),
                          {"-style", "StatusBar.TFrame", "-padding", std::vector<std::string>{"6", "1"}});
  // Packed at the bottom, but ahead of the panes in the packing order: the
  // panes request more height than the window has, and a later slave would
  // be squeezed to nothing.
  status_bar.pack({"-side", "bottom", "-fill", "x"});
  if (!editor_output_paned.is_null()) app.call("pack", "configure", status_bar, "-before", editor_output_paned);
  app.call("grid", "columnconfigure", status_bar, 0, "-weight", 1);
  status_bar_labels.clear();
  const tk::Var* vars[] = {&status_message_var, &status_syntax_var, &status_caret_var,
                           &status_solver_var,  &status_genai_var,  &status_runtime_var};
  for (int k = 0; k < 6; ++k) {
    // The message and the syntax read-out may be long: they show a text
    // shortened to their share of the bar (_fit_status_segments) instead of
    // their variable, so that a narrow window keeps the other segments whole.
    const bool gives_way = k < 2;
    tk::Widget label =
        app.create("ttk::label", status_bar,
                   {gives_way ? "-text" : "-textvariable", gives_way ? tk::Arg(vars[k]->get()) : tk::Arg(*vars[k]),
                    "-anchor", k == 5 ? "e" : "w", "-style", k == 0 ? "StatusBar.TLabel" : "StatusBarMeta.TLabel"});
    label.grid({"-row", 0, "-column", k, "-sticky", k == 0 ? "ew" : "w", "-padx",
                std::vector<std::string>{k == 0 ? "0" : "10", "0"}});
    status_bar_labels.push_back(label);
  }
  // Label padding around the text, the same for every segment's style.
  _status_label_pad = std::max(
      0, status_bar_labels[2].winfo_int("reqwidth") - app.font_measure(interface_button_font, status_caret_var.get()));
  for (const tk::Var* v : vars) v->on_write([this] { _fit_status_segments(); });
  status_bar.bind("<Configure>", [this] { _fit_status_segments(); });
  _refresh_status_context();
}

void RAZAZU::_fit_status_segments() {
  // The variables outlive the bar: writes while the window closes change nothing here.
  if (status_bar_labels.size() < 6 || !status_bar.exists()) return;
  tk::App& app = *app_;
  auto measure = [&](std::string_view text) { return app.font_measure(interface_button_font, text); };
  const std::string message = status_message_var.get(), syntax = status_syntax_var.get();
  const int width = status_bar.winfo_int("width");
  int room = std::numeric_limits<int>::max();  // not laid out yet: both in full
  bool wide = true;
  if (width > 1) {  // laid out: share what the fixed segments leave
    room = width - 2 * 6 - 5 * 10 - 2 * _status_label_pad;
    for (const tk::Var* v : {&status_caret_var, &status_solver_var, &status_genai_var, &status_runtime_var})
      room -= measure(v->get()) + _status_label_pad;
    // At the default width and wider a message that can be read whole
    // goes before the syntax read-out; narrower, both are cut at their end.
    wide = app.root().winfo_int("width") >= geometry_width(WINDOW_GEOMETRY).value_or(0);
  }
  const auto [shown_message, shown_syntax] = fit_message_and_syntax(message, syntax, room, wide, measure);
  if (status_bar_labels[0].cget("-text") != shown_message) status_bar_labels[0].configure({"-text", shown_message});
  if (status_bar_labels[1].cget("-text") != shown_syntax) status_bar_labels[1].configure({"-text", shown_syntax});
}

void RAZAZU::_set_status_message(const std::string& message) { status_message_var.set(status_message_text(message)); }

void RAZAZU::_say_status_notice(const std::string& text) {
  status_var.set(text);
  _status_notice = status_message_var.get();
}

void RAZAZU::_clear_status_notice() {
  if (!_status_notice.empty() && status_message_var.get() == _status_notice) status_var.set("");
  _status_notice.clear();
}

void RAZAZU::_say_notice(const std::string& text, const std::optional<std::string>& session_id) {
  if (session_id && output_store().position_of(*session_id)) {
    // The command's own status stays (its result, its error). While its
    // operation runs, the line waits to go under the result, where the pane
    // shows it when the command ends.
    if (_active_operation && _active_operation->session_id == *session_id) {
      std::vector<std::string>& waiting = _active_operation->notices;
      if (std::find(waiting.begin(), waiting.end(), text) == waiting.end()) waiting.push_back(text);
      return;
    }
    // Said once in a session: a failure that the save its own line asks for
    // meets again, say, is not added again.
    const std::string line = "\n" + text + "\n";
    auto transcript = _output_sessions.find(*session_id);
    if (transcript != _output_sessions.end() && transcript->second.find(line) != std::string::npos) return;
    _append_output(line, session_id);
    return;
  }
  // A command that sets its own closing status (New Session, say) keeps it:
  // what its saves met is read in the notices box.
  if (_notices_to_box > 0) {
    _say_in_notice_box({text});
    return;
  }
  _say_status_notice(text);
}

void RAZAZU::_say_in_notice_box(const std::vector<std::string>& texts) {
  for (const std::string& text : texts)
    if (std::find(_notice_box.begin(), _notice_box.end(), text) == _notice_box.end()) _notice_box.push_back(text);
  if (_notice_box.empty() || _notice_box_due) return;
  _notice_box_due = true;
  // Once the window is drawn and the command that found them has ended,
  // and never over another box or dialog.
  _when_window_shown([this] { _when_no_box([this] { _show_notice_box(); }); });
}

void RAZAZU::_show_notice_box() {
  _notice_box_due = false;
  std::string text;
  for (const std::string& notice : std::exchange(_notice_box, {})) text += (text.empty() ? "" : "\n\n") + notice;
  if (text.empty()) return;
  try {
    app_->message_boxes().show_info(std::string(WINDOW_TITLE), text);
  } catch (const tk::TkError&) {
    // No box to be had: the toolkit could not make one (at a limit on open
    // files it cannot even load its box's script), or the window is
    // closing. The status bar says it while there is one.
    if (status_message_var.alive()) {
      std::replace(text.begin(), text.end(), '\n', ' ');
      status_message_var.set(text);
    }
  }
}

void RAZAZU::_refresh_status_context() {
  std::optional<std::string> solver_value;
  if (solver.alive()) solver_value = solver.get();
  status_solver_var.set(solver_segment_text(solver_value));
  std::string method_label =
      genai_method_var.alive() ? label_for_method(genai_method_var.get()) : std::string(GENAI_METHODS[0].first);
  GenaiSelection selection = genai_selection->get();
  status_genai_var.set(genai_segment_text(selection.provider, selection.model, method_label));
}

// ---------------------------------------------------------------------------
// Themes

void RAZAZU::use_theme(const std::string& name) {
  tk::App& app = *app_;
  auto names = app.style_theme_names();
  if (std::find(names.begin(), names.end(), name) == names.end()) {
    app.call("uplevel", "#0", kThemeSetScript);
  }
  app.style_theme_use(name);
}

Layout RAZAZU::read_ttk_layout(const std::string& style) {
  return parse_layout(app_->call("ttk::style", "layout", style));
}

void RAZAZU::write_ttk_layout(const std::string& style, const Layout& layout) {
  app_->call("ttk::style", "layout", style, layout_to_obj(layout));
}

void RAZAZU::_apply_theme_colors() {
  tk::App& app = *app_;
  const std::string theme = theme_var.get();
  _apply_macos_theme_appearance(theme);
  const Palette& p = palette_for(theme);
  auto s = [](std::string_view v) { return std::string(v); };
  // A step the toolkit refuses is left out (and said once); the rest of the
  // theme still applies.
  auto step = [this](std::string_view what, auto&& fn) { ignoring<tk::TkError>(fallbacks_, what, fn); };

  step("Colouring the main window", [&] { app.root().configure({"-bg", s(p.root_bg)}); });
  for (const tk::Widget* w : {&editor_output_paned, &top_row_paned, &bottom_row_paned}) {
    if (w->is_null() || !w->exists()) continue;
    step("Colouring a pane row", [&] {
      w->configure({"-bg", s(p.paned_bg), "-bd", 0, "-relief", "flat", "-sashrelief", "flat"});
    });
  }
  // Selected text in every Tk text: Tk's default grey is unreadable under
  // the token colours and under the dark theme's text.
  auto colour_selection = [&](const tk::Widget& text) {
    text.configure({"-selectbackground", s(p.select_bg), "-selectforeground", s(p.select_fg),
                    "-inactiveselectbackground", s(p.inactive_select_bg)});
  };
  for (const tk::Widget* w : {&model_text, &data_text}) {
    if (w->is_null()) continue;
    w->configure({"-bg", s(p.editor_bg), "-fg", s(p.editor_fg), "-insertbackground", s(p.caret_fg), "-relief", "flat",
                  "-bd", 0, "-highlightbackground", s(p.inset_border), "-highlightcolor", s(p.inset_border)});
    colour_selection(*w);
    w->call("tag", "configure", "find_match", "-background", s(p.match_bg), "-foreground", s(p.match_fg));
  }
  if (!output_text.is_null()) {
    output_text.configure({"-bg", s(p.output_bg), "-fg", s(p.output_fg), "-relief", "flat", "-bd", 0,
                           "-highlightbackground", s(p.inset_border), "-highlightcolor", s(p.inset_border)});
    colour_selection(output_text);
  }

  // The program's own styles, each on its own: one the theme refuses does
  // not keep the others from applying.
  step("Styling Editor.TFrame", [&] { app.style_configure("Editor.TFrame", {"-background", s(p.editor_bg)}); });
  step("Styling Sidebar.TFrame", [&] { app.style_configure("Sidebar.TFrame", {"-background", s(p.sidebar_bg)}); });
  step("Styling SidebarSection.TLabel", [&] {
    app.style_configure("SidebarSection.TLabel",
                        {"-background", s(p.sidebar_bg), "-foreground", s(p.sidebar_fg), "-font",
                         std::vector<std::string>{interface_font_family, "10", "bold"}});
  });
  step("Styling SidebarSubtle.TLabel", [&] {
    app.style_configure("SidebarSubtle.TLabel", {"-background", s(p.sidebar_bg), "-foreground", s(p.sidebar_muted),
                                                 "-font", std::vector<std::string>{interface_font_family, "9"}});
  });
  step("Styling GenaiMode.TButton", [&] {
    app.style_configure("GenaiMode.TButton", {"-background", s(p.root_bg), "-foreground", s(p.sidebar_muted),
                                              "-borderwidth", 0, "-focusthickness", 0, "-padding",
                                              std::vector<std::string>{"10", "5"}, "-font", interface_button_font});
  });
  step("Mapping the states of GenaiMode.TButton", [&] {
    app.style_map("GenaiMode.TButton", {"-background", std::vector<std::string>{"active", s(p.list_select_bg),
                                                                                "pressed", s(p.list_select_bg)}});
  });
  step("Styling GenaiModeActive.TButton", [&] {
    app.style_configure(
        "GenaiModeActive.TButton",
        {"-background", s(p.list_select_bg), "-foreground", s(p.sidebar_fg), "-borderwidth", 0, "-focusthickness", 0,
         "-padding", std::vector<std::string>{"10", "5"}, "-font", interface_button_font});
  });
  step("Mapping the states of GenaiModeActive.TButton", [&] {
    app.style_map("GenaiModeActive.TButton", {"-background", std::vector<std::string>{"active", s(p.list_select_bg),
                                                                                      "pressed", s(p.list_select_bg)}});
  });
  // The dashed focus ring goes; the keyboard focus shows in the button's
  // border instead (the themes' TButton map).
  step("Removing the focus ring from the button layouts", [&] {
    Layout button_layout = _strip_focus_from_ttk_layout(read_ttk_layout("TButton"));
    for (const char* style : {"TButton", "GenaiMode.TButton", "GenaiModeActive.TButton"})
      write_ttk_layout(style, button_layout);
  });
  step("Styling StatusBar.TFrame", [&] { app.style_configure("StatusBar.TFrame", {"-background", s(p.status_bg)}); });
  step("Styling StatusBar.TLabel", [&] {
    app.style_configure("StatusBar.TLabel",
                        {"-background", s(p.status_bg), "-foreground", s(p.status_fg), "-font", interface_button_font});
  });
  step("Styling StatusBarMeta.TLabel", [&] {
    app.style_configure("StatusBarMeta.TLabel", {"-background", s(p.status_bg), "-foreground", s(p.status_meta_fg),
                                                 "-font", interface_button_font});
  });
  step("Styling TScrollbar", [&] {
    app.style_configure(
        "TScrollbar", {"-background", s(p.ttk_scrollbar_bg), "-troughcolor", s(p.ttk_scrollbar_trough_bg),
                       "-bordercolor", s(p.ttk_scrollbar_trough_bg), "-darkcolor", s(p.ttk_scrollbar_bg), "-lightcolor",
                       s(p.ttk_scrollbar_bg), "-arrowcolor", s(p.editor_fg), "-gripcount", 0});
  });
  step("Mapping the states of TScrollbar", [&] {
    app.style_map(
        "TScrollbar",
        {"-background",
         std::vector<std::string>{"active", s(p.ttk_scrollbar_active_bg), "pressed", s(p.ttk_scrollbar_active_bg)},
         "-arrowcolor", std::vector<std::string>{"disabled", s(p.sidebar_muted), "active", s(p.editor_fg)}});
  });

  if (!status_bar.is_null())
    step("Styling the status bar", [&] { status_bar.configure({"-style", "StatusBar.TFrame"}); });
  if (!editor_notebook.is_null()) {
    step("Styling the editor tabs", [&] { editor_notebook.configure({"-style", "TNotebook", "-padding", 0}); });
  }
  for (std::size_t k = 0; k < status_bar_labels.size(); ++k) {
    step("Styling a status segment", [&] {
      status_bar_labels[k].configure({"-style", k == 0 ? "StatusBar.TLabel" : "StatusBarMeta.TLabel"});
    });
  }
  const std::string thumb = s(p.scrollbar_thumb_bg), active = s(p.scrollbar_active_bg),
                    trough = s(p.scrollbar_trough_bg), border = s(p.inset_border);
  auto restyle_vbar = [&](const tk::Widget& text) {
    if (text.is_null()) return;
    if (auto vbar = app.vbar_of(text)) _configure_tk_scrollbar(*vbar, thumb, active, trough, border);
  };
  if (!genai_prompt_text.is_null()) {
    genai_prompt_text.configure({"-bg", s(p.editor_bg), "-fg", s(p.editor_fg), "-insertbackground", s(p.caret_fg),
                                 "-relief", "flat", "-bd", 0, "-highlightbackground", s(p.inset_border),
                                 "-highlightcolor", s(p.inset_border)});
    colour_selection(genai_prompt_text);
    restyle_vbar(genai_prompt_text);
  }
  auto colour_listbox = [&](const tk::Widget& lb) {
    if (lb.is_null()) return;
    lb.configure({"-bg", s(p.sidebar_bg), "-fg", s(p.sidebar_fg), "-selectbackground", s(p.list_select_bg),
                  "-selectforeground", s(p.sidebar_fg), "-relief", "flat", "-bd", 0, "-highlightthickness", 0});
  };
  colour_listbox(genai_attachment_listbox);
  if (!sessions_surface.is_null()) {
    sessions_surface.configure(
        {"-bg", s(p.inset_border), "-highlightbackground", s(p.inset_border), "-highlightcolor", s(p.inset_border)});
    for (const auto& child : app.call("winfo", "children", sessions_surface).string_list()) {
      tk::Widget w = app.widget(child);
      std::string cls = w.widget_class();
      if (cls == "Scrollbar" || cls == "TScrollbar") _configure_tk_scrollbar(w, thumb, active, trough, border);
    }
  }
  colour_listbox(request_listbox);
  for (const tk::Widget* w : {&model_text, &data_text, &output_text, &genai_prompt_text}) restyle_vbar(*w);
  for (const tk::Widget* w : {&model_text, &data_text}) {
    if (w->is_null()) continue;
    w->call("tag", "configure", "ERROR", "-background", std::string(ERROR_TAG_BG), "-foreground", s(p.error_fg));
  }
}

void RAZAZU::_configure_tk_scrollbar(const tk::Widget& scrollbar, const std::string& thumb_bg,
                                     const std::string& active_bg, const std::string& trough_bg,
                                     const std::string& border_color) {
  if (scrollbar.is_null()) return;
  try {
    // A themed scrollbar has none of these options: it takes its colours from
    // the "TScrollbar" style.
    if (!scrollbar.exists() || scrollbar.widget_class() == "TScrollbar") return;
    scrollbar.configure({"-bg",
                         thumb_bg,
                         "-activebackground",
                         active_bg,
                         "-troughcolor",
                         trough_bg,
                         "-relief",
                         "flat",
                         "-bd",
                         0,
                         "-highlightthickness",
                         0,
                         "-highlightbackground",
                         border_color,
                         "-highlightcolor",
                         border_color,
                         "-elementborderwidth",
                         0,
                         "-activerelief",
                         "flat"});
  } catch (const tk::TkError&) {
    fallbacks_.note("Colouring a classic scrollbar");
  }
}

void RAZAZU::set_theme(const std::string& theme_name) {
  if (theme_name != THEME_LIGHT && theme_name != THEME_DARK) return;
  theme_var.set(theme_name);
  try {
    app_->style_theme_use(theme_name);
  } catch (const tk::TkError&) {
    // Define the theme set again, then activate; a second failure propagates.
    app_->call("uplevel", "#0", kThemeSetScript);
    app_->style_theme_use(theme_name);
  }
  _apply_theme_colors();
  try {
    app_->update_idletasks();
  } catch (const tk::TkError&) {
    // A failed redraw changes nothing of the switch itself.
  }
  highlight(model_text, false);
  highlight(data_text, true);
  _save_settings();
}

std::function<void()> RAZAZU::_make_theme_cmd(const std::string& theme) {
  return [this, theme] {
    std::weak_ptr<bool> alive = alive_;
    app_->scheduler().after_idle([this, alive, theme] {
      if (auto a = alive.lock(); a && *a) set_theme(theme);
    });
  };
}

// ---------------------------------------------------------------------------
// Scrollbars

namespace {

// Places the themed scrollbar of `text` over the right edge of the text's
// padding, and makes that padding as wide as the bar: the text's display area
// (where Tk scrolls the caret to and wraps lines) then ends where the bar
// begins. A bar packed inside the text would lie over the display area, and
// the caret typed at the end of a long line would hide under it.
void place_vbar_beside_text_area(const tk::Widget& text, const tk::Widget& bar) {
  const int inset = std::stoi(text.cget("-highlightthickness")) + std::stoi(text.cget("-borderwidth"));
  const int width = std::max(bar.winfo_int("reqwidth"), 1);
  if (text.cget("-padx") != std::to_string(width)) text.configure({"-padx", width});
  bar.place({"-relx", 1.0, "-x", -inset, "-y", inset, "-anchor", "ne", "-relheight", 1.0, "-height", -2 * inset,
             "-bordermode", "ignore"});
}

}  // namespace

void RAZAZU::_replace_scrolled_text_vbar(const tk::Widget& text_widget) {
  try {
    if (text_widget.is_null() || !text_widget.exists()) return;
    auto vbar = app_->vbar_of(text_widget);
    if (!vbar || !vbar->exists()) return;
    if (vbar->widget_class() == "TScrollbar") return;
    vbar->destroy();
    tk::Widget bar =
        app_->create("ttk::scrollbar", text_widget,
                     {"-orient", "vertical", "-command", std::vector<std::string>{text_widget.path(), "yview"}});
    text_widget.configure({"-yscrollcommand", std::vector<std::string>{bar.path(), "set"}});
    app_->set_vbar(text_widget, bar);
    place_vbar_beside_text_area(text_widget, bar);
    // A border or focus ring that changes later moves the bar along.
    tk::Widget text = text_widget;
    bar.bind("<Configure>", [text, bar] {
      try {
        if (text.exists()) place_vbar_beside_text_area(text, bar);
      } catch (const tk::TkError&) {
        // The text is being destroyed with its bar.
      }
    });
  } catch (...) {
    // The text keeps the scrollbar it has.
    fallbacks_.note("Giving a text the themed scrollbar");
  }
}

namespace {
struct AutohideState {
  tk::Widget widget, scrollbar;
  std::function<void()> on_toggle;
  std::string manager;
  std::optional<std::pair<std::string, std::string>> pack_restore;  // side, fill
  std::vector<std::string> place_restore;                           // the options of a placed scrollbar
  bool is_visible = true;
};

void set_visibility(tk::App& app, AutohideState& st, const std::string& first, const std::string& last) {
  try {
    st.scrollbar.call("set", first, last);
  } catch (const tk::TkError&) {
    // Texts that are no fractions: the slider stays, the decision below
    // takes them as "all in view".
  }
  bool show = scrollbar_should_show(first, last);
  if (show == st.is_visible) return;
  if (show) {
    if (st.manager == "grid") st.scrollbar.grid();
    else if (st.manager == "pack" && st.pack_restore)
      st.scrollbar.pack({"-side", st.pack_restore->first, "-fill", st.pack_restore->second});
    else if (st.manager == "place" && !st.place_restore.empty()) {
      std::vector<tk::Arg> words{"place", st.scrollbar};
      words.insert(words.end(), st.place_restore.begin(), st.place_restore.end());
      app.call_list(words);
    }
  } else {
    if (st.manager == "grid") st.scrollbar.grid_remove();
    else if (st.manager == "pack") st.scrollbar.pack_forget();
    else if (st.manager == "place") app.call("place", "forget", st.scrollbar);
  }
  st.is_visible = show;
  if (st.on_toggle) {
    auto fn = st.on_toggle;
    app.scheduler().after_idle([fn] { fn(); });
  }
}
}  // namespace

void RAZAZU::_bind_autohide_vertical_scrollbar(const tk::Widget& widget, const tk::Widget& scrollbar,
                                               std::function<void()> on_toggle) {
  if (widget.is_null() || scrollbar.is_null()) return;
  try {
    auto st = std::make_shared<AutohideState>();
    st->widget = widget;
    st->scrollbar = scrollbar;
    st->on_toggle = std::move(on_toggle);
    st->manager = scrollbar.manager();
    if (st->manager == "pack") {
      std::string side = "right", fill = "y";
      try {
        auto info = scrollbar.pack_info();
        for (std::size_t i = 0; i + 1 < info.size(); i += 2) {
          if (info[i] == "-side") side = info[i + 1];
          if (info[i] == "-fill") fill = info[i + 1];
        }
      } catch (const tk::TkError&) {
        // Packed and forgotten meanwhile: restore with the usual side and fill.
      }
      st->pack_restore = std::make_pair(side, fill);
    }
    // The themed scrollbar of a scrolled text is placed at the text's edge.
    if (st->manager == "place") st->place_restore = app_->call("place", "info", scrollbar).string_list();
    tk::App* app = app_;
    tk::Command cmd = widget.command([app, st](const tk::EventArgs& a) {
      set_visibility(*app, *st, a.size() > 0 ? a[0] : "", a.size() > 1 ? a[1] : "");
    });
    widget.configure({"-yscrollcommand", cmd});
    app_->scheduler().after_idle([app, st] {
      if (!st->widget.exists()) return;
      auto view = st->widget.call("yview").string_list();
      set_visibility(*app, *st, view.size() > 0 ? view[0] : "", view.size() > 1 ? view[1] : "");
    });
  } catch (...) {
    // The scrollbar then simply stays as it is.
    fallbacks_.note("Making a scrollbar hide itself");
  }
}

}  // namespace ostrel::studio
