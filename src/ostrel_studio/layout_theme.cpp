// Window layout and appearance: the two-row paned layout and its one side-
// panel width, the status bar and status channel, the light and dark themes
// with their palettes, and the themed, self-hiding scrollbars.
#include <exception>

#include "ostrel_studio/constants.h"
#include "ostrel_studio/razazu.h"

namespace ostrel::studio {

namespace {

// The theme set's Tcl definition, loaded once per interpreter.
constexpr const char* kThemeSetScript =
#include "ostrel_studio/resources/theme_set.tcl.inc"
    ;

// Options for a classic panedwindow: a flat, 6-pixel sash with no handle and no border; the caller
// appends them to a "configure" call.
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
    // Needs two words left, an option and its value; otherwise the element ends here.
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

// The inverse of parse_layout: each stored option gets its dash back, and "-children" always comes
// after the element's other options, whatever its place in the spec that was read.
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

}  // namespace

// ---------------------------------------------------------------------------
// Paned layout

void RAZAZU::_setup_panes() {
  // The window is a vertical paned holding two horizontal rows. The top row (editors, then the
  // assistant panel) stretches when the window grows; the bottom row (output and sessions) keeps
  // at least 150 pixels.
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
  editor_output_paned.pack({"-fill", "both", "-expand", 1, "-padx", 5, "-pady", 5});
  top_row_paned = make(editor_output_paned, "horizontal");
  editor_output_paned.call("add", top_row_paned, "-stretch", "always");
  bottom_row_paned = make(editor_output_paned, "horizontal");
  editor_output_paned.call("add", bottom_row_paned, "-minsize", 150);

  _setup_editors(top_row_paned);
  // The assistant panel (top row, right) is added here by its builder once
  // that area exists, before the output pane and the sessions list.
  _setup_output(bottom_row_paned);
  _setup_sessions_panel(bottom_row_paned);

  // Releasing the mouse after a sash drag in either row reads that row's right-hand panel width
  // and applies it to both rows, so the side panels stay the same width.
  top_row_paned.bind(
      "<Configure>", [this] { _on_main_paned_configure(); }, true);
  top_row_paned.bind(
      "<ButtonRelease-1>", [this] { _sync_side_panel_width_from_top(); }, true);
  bottom_row_paned.bind(
      "<ButtonRelease-1>", [this] { _sync_side_panel_width_from_bottom(); }, true);
}

// ---------------------------------------------------------------------------
// Side-panel width

void RAZAZU::_on_main_paned_configure() {
  // The flag is set only once the initial width has been placed, so each <Configure> before the
  // panes have real sizes tries again.
  if (_initial_main_pane_ratio_applied) return;
  _apply_initial_main_pane_ratio();
}

// Both rows must be wider than 1 pixel, the width Tk reports before geometry is computed.
// Otherwise it returns without setting the flag and waits for a later <Configure>. A missing
// bottom row counts as wide as the top.
void RAZAZU::_apply_initial_main_pane_ratio() {
  if (top_row_paned.is_null() || !top_row_paned.exists()) return;
  int top = 0, bottom = 0;
  try {
    app_->update_idletasks();
    top = top_row_paned.winfo_int("width");
    bottom = bottom_row_paned.is_null() ? top : bottom_row_paned.winfo_int("width");
  } catch (const std::exception&) {
    return;
  }
  if (top <= 1 || bottom <= 1) return;
  try {
    _sync_side_panel_width(_initial_genai_panel_width);
    _initial_main_pane_ratio_applied = true;
    std::weak_ptr<bool> alive = alive_;
    // The width placed now can be undone by later geometry passes, so an idle callback checks it
    // again. The weak alive flag keeps a callback from touching a window that has gone.
    app_->scheduler().after_idle([this, alive] {
      if (auto a = alive.lock(); a && *a) _stabilize_initial_side_panel_width();
    });
  } catch (const std::exception&) {}
}

// Places the initial side-panel width again, then compares both panels' actual widths with it.
// While either differs, it retries every 10 ms, one attempt fewer each time. With attempts 2, it
// runs with 2, then 1, then 0; the run with 0 still places the width but schedules nothing more.
void RAZAZU::_stabilize_initial_side_panel_width(int attempts) {
  int genai_w = 0, sessions_w = 0;
  try {
    app_->update_idletasks();
    _sync_side_panel_width(_initial_genai_panel_width);
    // A panel that does not exist counts as already at the initial width, so it never forces a
    // retry.
    genai_w = genai_panel.is_null() ? _initial_genai_panel_width : genai_panel.winfo_int("width");
    sessions_w = genai_sessions_panel.is_null() ? _initial_genai_panel_width : genai_sessions_panel.winfo_int("width");
  } catch (const std::exception&) {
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

// side_panel_sash_x turns the row width, the wanted right-panel width and the sash width into the
// x of sash 0. When it gives no position, the sash stays where it is. An unreadable sash width
// counts as 0.
void RAZAZU::_place_side_panel_width(const tk::Widget& paned, int side_width) {
  int total = 0;
  try {
    total = paned.winfo_int("width");
  } catch (const std::exception&) {
    return;
  }
  int sash = 0;
  try {
    sash = static_cast<int>(tk::Obj::from_utf8(paned.cget("-sashwidth")).to_int());
  } catch (const std::exception&) {
    sash = 0;
  }
  auto x = side_panel_sash_x(total, side_width, sash);
  if (!x) return;
  try {
    paned.call("sash", "place", 0, *x, 0);
  } catch (const std::exception&) {
    // A row without a second pane has no sash to place.
  }
}

// Widths of 1 or less are the values of unmapped widgets and are ignored. The stored width is what
// later window resizes reapply. The top row's sash is placed only while the assistant panel is
// shown, since that panel is the top row's right pane.
void RAZAZU::_sync_side_panel_width(int side_width) {
  if (side_width <= 1) return;
  _side_panel_width = side_width;
  if (_genai_panel_visible && !top_row_paned.is_null() && top_row_paned.exists())
    _place_side_panel_width(top_row_paned, _side_panel_width);
  if (!bottom_row_paned.is_null() && bottom_row_paned.exists())
    _place_side_panel_width(bottom_row_paned, _side_panel_width);
}

// update_idletasks first, so the width read is the one after the sash drag, not the one before it.
void RAZAZU::_sync_side_panel_width_from_top() {
  if (!_genai_panel_visible || genai_panel.is_null()) return;
  try {
    app_->update_idletasks();
    _sync_side_panel_width(genai_panel.winfo_int("width"));
  } catch (const std::exception&) {}
}

void RAZAZU::_sync_side_panel_width_from_bottom() {
  if (genai_sessions_panel.is_null()) return;
  try {
    app_->update_idletasks();
    _sync_side_panel_width(genai_sessions_panel.winfo_int("width"));
  } catch (const std::exception&) {}
}

// Debounces resizes: each root <Configure> cancels the pending timer and starts a new one. A run
// of resize events therefore syncs once, 10 ms after the last event. An empty widget name is
// treated like the root.
void RAZAZU::_on_window_resize(const std::string& event_widget) {
  // The root's binding tag also sees every inner widget's <Configure>.
  if (!event_widget.empty() && event_widget != ".") return;
  if (_panel_resize_after_id != tk::kNoTimer) {
    try {
      app_->scheduler().cancel(_panel_resize_after_id);
    } catch (...) {}
  }
  std::weak_ptr<bool> alive = alive_;
  _panel_resize_after_id = app_->scheduler().after(10, [this, alive] {
    if (auto a = alive.lock(); a && *a) _apply_panel_resize_sync();
  });
}

void RAZAZU::_apply_panel_resize_sync() {
  // Cleared first because this timer has fired, so the next resize does not try to cancel it.
  _panel_resize_after_id = tk::kNoTimer;
  try {
    app_->update_idletasks();
    _sync_side_panel_width(_side_panel_width);
    _sync_genai_mode_width();
  } catch (const std::exception&) {}
}

// Deferred to idle so the prompt's new width is settled before the mode row is resized to match
// it.
void RAZAZU::_on_genai_prompt_configure() {
  std::weak_ptr<bool> alive = alive_;
  app_->scheduler().after_idle([this, alive] {
    if (auto a = alive.lock(); a && *a) _sync_genai_mode_width();
  });
}

// Column 1 of the mode row gets a minimum width derived from the prompt's width. The row's right
// padding equals the prompt scrollbar's width, so the row lines up with the text area beside the
// bar. The larger of the bar's requested and actual widths is used because a bar not yet laid out
// reports a width of 1.
void RAZAZU::_sync_genai_mode_width() {
  if (genai_mode_frame.is_null() || genai_prompt_text.is_null()) return;
  try {
    int pw = genai_prompt_text.winfo_int("width");
    int vw = 0;
    if (auto vbar = app_->vbar_of(genai_prompt_text))
      vw = std::max(vbar->winfo_int("reqwidth"), vbar->winfo_int("width"));
    app_->call("grid", "columnconfigure", genai_mode_frame, 1, "-minsize", mode_spacer_width(pw));
    app_->call("grid", "configure", genai_mode_frame, "-padx", std::vector<std::string>{"0", std::to_string(vw)});
  } catch (const std::exception&) {}
}

// ---------------------------------------------------------------------------
// Status bar and status channel

void RAZAZU::_setup_status_bar() {
  tk::App& app = *app_;
  // One Tk variable per status segment, in the order of the labels below. The solver and GenAI
  // texts are replaced at once by _refresh_status_context.
  status_message_var = app.make_var("Ready");
  status_syntax_var = app.make_var("Syntax OK");
  status_caret_var = app.make_var("Ln 1, Col 0");
  status_solver_var = app.make_var("Solver: Gurobi");
  status_genai_var = app.make_var("GenAI: none");
  status_runtime_var = app.make_var("");
  // Writes through status_var go through _set_status_message, so an empty text shows as "Ready".
  // Reads return the message variable as shown, never an empty string that was written.
  status_var = StatusVarProxy([this](const std::string& m) { _set_status_message(m); },
                              [this] { return status_message_var.get(); });
  status_bar = app.create("ttk::frame", app.root(),
                          {"-style", "StatusBar.TFrame", "-padding", std::vector<std::string>{"6", "1"}});
  // Packed at the bottom, but ahead of the panes in the packing order: the
  // panes request more height than the window has, and a later slave would
  // be squeezed to nothing.
  status_bar.pack({"-side", "bottom", "-fill", "x"});
  // When the panes were packed first, this moves the bar ahead of them in the packing order. When
  // they do not exist yet, the bar is already first.
  if (!editor_output_paned.is_null()) app.call("pack", "configure", status_bar, "-before", editor_output_paned);
  app.call("grid", "columnconfigure", status_bar, 0, "-weight", 1);
  status_bar_labels.clear();
  const tk::Var* vars[] = {&status_message_var, &status_syntax_var, &status_caret_var,
                           &status_solver_var,  &status_genai_var,  &status_runtime_var};
  // Column 0 (the message) alone has weight and sticks east-west, so it takes up and gives back
  // the spare width. The others keep their natural width, 10 pixels apart, and the last (runtime)
  // is right-aligned. Labels are kept in this order because _apply_theme_colors restyles index 0
  // differently.
  for (int k = 0; k < 6; ++k) {
    tk::Widget label = app.create("ttk::label", status_bar,
                                  {"-textvariable", *vars[k], "-anchor", k == 5 ? "e" : "w", "-style",
                                   k == 0 ? "StatusBar.TLabel" : "StatusBarMeta.TLabel"});
    label.grid({"-row", 0, "-column", k, "-sticky", k == 0 ? "ew" : "w", "-padx",
                std::vector<std::string>{k == 0 ? "0" : "10", "0"}});
    status_bar_labels.push_back(label);
  }
  _refresh_status_context();
}

void RAZAZU::_set_status_message(const std::string& message) { status_message_var.set(status_message_text(message)); }

// A solver variable that no longer exists counts as no value, which solver_segment_text shows as
// SciPy. A dead method variable falls back to the first method's label.
void RAZAZU::_refresh_status_context() {
  std::optional<std::string> solver_value;
  if (solver.alive()) solver_value = solver.get();
  status_solver_var.set(solver_segment_text(solver_value));
  std::string method_label =
      genai_method_var.alive() ? label_for_method(genai_method_var.get()) : std::string(GENAI_METHODS[0].first);
  status_genai_var.set(genai_segment_text(genai_provider, genai_model, method_label));
}

// ---------------------------------------------------------------------------
// Themes

void RAZAZU::use_theme(const std::string& name) {
  tk::App& app = *app_;
  // The theme set's script is evaluated at global level only when the wanted theme is not yet
  // defined. This avoids redefining the themes on every call.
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

// Classic Tk widgets (panes, text boxes, listboxes, classic scrollbars) do not follow ttk styles,
// so each gets the palette's colours directly. The ttk styles are configured in one block. Widgets
// that do not exist yet are skipped and keep their old colours until the next call.
void RAZAZU::_apply_theme_colors() {
  tk::App& app = *app_;
  const std::string theme = theme_var.get();
  _apply_macos_theme_appearance(theme);
  const Palette& p = palette_for(theme);
  auto s = [](std::string_view v) { return std::string(v); };

  try {
    app.root().configure({"-bg", s(p.root_bg)});
  } catch (const std::exception&) {}
  for (const tk::Widget* w : {&editor_output_paned, &top_row_paned, &bottom_row_paned}) {
    if (w->is_null() || !w->exists()) continue;
    try {
      w->configure({"-bg", s(p.paned_bg), "-bd", 0, "-relief", "flat", "-sashrelief", "flat"});
    } catch (const std::exception&) {}
  }
  for (const tk::Widget* w : {&model_text, &data_text}) {
    if (w->is_null()) continue;
    w->configure({"-bg", s(p.editor_bg), "-fg", s(p.editor_fg), "-insertbackground", s(p.caret_fg), "-relief", "flat",
                  "-bd", 0, "-highlightbackground", s(p.inset_border), "-highlightcolor", s(p.inset_border)});
  }
  if (!output_text.is_null()) {
    output_text.configure({"-bg", s(p.output_bg), "-fg", s(p.output_fg), "-relief", "flat", "-bd", 0,
                           "-highlightbackground", s(p.inset_border), "-highlightcolor", s(p.inset_border)});
  }

  // The program's own styles; the first failure ends this block.
  try {
    app.style_configure("Editor.TFrame", {"-background", s(p.editor_bg)});
    app.style_configure("Sidebar.TFrame", {"-background", s(p.sidebar_bg)});
    app.style_configure("SidebarSection.TLabel",
                        {"-background", s(p.sidebar_bg), "-foreground", s(p.sidebar_fg), "-font",
                         std::vector<std::string>{interface_font_family, "10", "bold"}});
    app.style_configure("SidebarSubtle.TLabel", {"-background", s(p.sidebar_bg), "-foreground", s(p.sidebar_muted),
                                                 "-font", std::vector<std::string>{interface_font_family, "9"}});
    app.style_configure("GenaiMode.TButton", {"-background", s(p.root_bg), "-foreground", s(p.sidebar_muted),
                                              "-borderwidth", 0, "-focusthickness", 0, "-padding",
                                              std::vector<std::string>{"10", "5"}, "-font", interface_button_font});
    app.style_map("GenaiMode.TButton", {"-background", std::vector<std::string>{"active", s(p.list_select_bg),
                                                                                "pressed", s(p.list_select_bg)}});
    app.style_configure(
        "GenaiModeActive.TButton",
        {"-background", s(p.list_select_bg), "-foreground", s(p.sidebar_fg), "-borderwidth", 0, "-focusthickness", 0,
         "-padding", std::vector<std::string>{"10", "5"}, "-font", interface_button_font});
    app.style_map("GenaiModeActive.TButton", {"-background", std::vector<std::string>{"active", s(p.list_select_bg),
                                                                                      "pressed", s(p.list_select_bg)}});
    // The focus element is taken out of TButton's current layout, and that same layout is written
    // to all three button styles. The two mode styles therefore share TButton's structure without
    // a focus ring.
    Layout button_layout = _strip_focus_from_ttk_layout(read_ttk_layout("TButton"));
    for (const char* style : {"TButton", "GenaiMode.TButton", "GenaiModeActive.TButton"})
      write_ttk_layout(style, button_layout);
    app.style_configure("StatusBar.TFrame", {"-background", s(p.status_bg)});
    app.style_configure("StatusBar.TLabel",
                        {"-background", s(p.status_bg), "-foreground", s(p.status_fg), "-font", interface_button_font});
    app.style_configure("StatusBarMeta.TLabel", {"-background", s(p.status_bg), "-foreground", s(p.status_meta_fg),
                                                 "-font", interface_button_font});
    app.style_configure(
        "TScrollbar", {"-background", s(p.ttk_scrollbar_bg), "-troughcolor", s(p.ttk_scrollbar_trough_bg),
                       "-bordercolor", s(p.ttk_scrollbar_trough_bg), "-darkcolor", s(p.ttk_scrollbar_bg), "-lightcolor",
                       s(p.ttk_scrollbar_bg), "-arrowcolor", s(p.editor_fg), "-gripcount", 0});
    app.style_map(
        "TScrollbar",
        {"-background",
         std::vector<std::string>{"active", s(p.ttk_scrollbar_active_bg), "pressed", s(p.ttk_scrollbar_active_bg)},
         "-arrowcolor", std::vector<std::string>{"disabled", s(p.sidebar_muted), "active", s(p.editor_fg)}});
  } catch (const std::exception&) {}

  // Setting the style again makes existing widgets redraw with the reconfigured style.
  if (!status_bar.is_null()) {
    try {
      status_bar.configure({"-style", "StatusBar.TFrame"});
    } catch (const std::exception&) {}
  }
  if (!editor_notebook.is_null()) {
    try {
      editor_notebook.configure({"-style", "TNotebook", "-padding", 0});
    } catch (const std::exception&) {}
  }
  for (std::size_t k = 0; k < status_bar_labels.size(); ++k) {
    try {
      status_bar_labels[k].configure({"-style", k == 0 ? "StatusBar.TLabel" : "StatusBarMeta.TLabel"});
    } catch (const std::exception&) {}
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
    // Only the scrollbars among the sessions surface's direct children are restyled. A themed one
    // rejects the classic options and keeps its look.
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
    // The error tag's background is the same constant in every theme; only its foreground comes
    // from the palette.
    w->call("tag", "configure", "ERROR", "-background", std::string(ERROR_TAG_BG), "-foreground", s(p.error_fg));
  }
}

void RAZAZU::_configure_tk_scrollbar(const tk::Widget& scrollbar, const std::string& thumb_bg,
                                     const std::string& active_bg, const std::string& trough_bg,
                                     const std::string& border_color) {
  if (scrollbar.is_null()) return;
  try {
    if (!scrollbar.exists()) return;
    // A themed scrollbar refuses these options and keeps its style's look.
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
  } catch (const std::exception&) {}
}

// Names other than the light and dark themes are ignored. theme_var is set before activation,
// because _apply_theme_colors reads the palette from it. Highlighting is redone on both editors
// after the colours change, and settings are saved last.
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
  } catch (const std::exception&) {}
  highlight(model_text, false);
  highlight(data_text, true);
  _save_settings();
}

// The returned command only schedules the switch for idle time, so the caller's event handling
// finishes before every style and widget is reconfigured. The theme name is captured by value.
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

void RAZAZU::_replace_scrolled_text_vbar(const tk::Widget& text_widget) {
  // Swaps a text's classic scrollbar for a themed one packed inside the text on the right. A bar
  // that is already themed is left alone, so repeated calls do nothing. set_vbar records the new
  // bar, so vbar_of returns it for restyling and width checks.
  try {
    if (text_widget.is_null() || !text_widget.exists()) return;
    auto vbar = app_->vbar_of(text_widget);
    if (!vbar || !vbar->exists()) return;
    if (vbar->widget_class() == "TScrollbar") return;
    vbar->destroy();
    tk::Widget bar =
        app_->create("ttk::scrollbar", text_widget,
                     {"-orient", "vertical", "-command", std::vector<std::string>{text_widget.path(), "yview"}});
    bar.pack({"-side", "right", "-fill", "y"});
    // Packing inside the text would shrink its requested size to the bar's.
    app_->call("pack", "propagate", text_widget, 0);
    text_widget.configure({"-yscrollcommand", std::vector<std::string>{bar.path(), "set"}});
    app_->set_vbar(text_widget, bar);
  } catch (const std::exception&) {}
}

namespace {
// Shared through a shared_ptr by the yscrollcommand callback and the first idle check. manager is
// the geometry manager the bar had when bound; pack_restore keeps its side and fill, because pack
// forgets them when the bar is removed. is_visible starts true, assuming the bar is shown at bind
// time.
struct AutohideState {
  tk::Widget widget, scrollbar;
  std::function<void()> on_toggle;
  std::string manager;
  std::optional<std::pair<std::string, std::string>> pack_restore;  // side, fill
  bool is_visible = true;
};

// The fractions go to the bar first, so its thumb is right even while hidden. The bar is shown or
// hidden only when scrollbar_should_show changes its answer. grid_remove keeps the grid options,
// so a bare grid() restores them; pack needs the saved side and fill. With another manager, only
// the flag changes.
void set_visibility(tk::App& app, AutohideState& st, const std::string& first, const std::string& last) {
  try {
    st.scrollbar.call("set", first, last);
  } catch (const std::exception&) {}
  bool show = scrollbar_should_show(first, last);
  if (show == st.is_visible) return;
  if (show) {
    if (st.manager == "grid") st.scrollbar.grid();
    else if (st.manager == "pack" && st.pack_restore)
      st.scrollbar.pack({"-side", st.pack_restore->first, "-fill", st.pack_restore->second});
  } else {
    if (st.manager == "grid") st.scrollbar.grid_remove();
    else if (st.manager == "pack") st.scrollbar.pack_forget();
  }
  st.is_visible = show;
  // on_toggle runs at idle time on a copy of the callback, after this scroll report has been
  // handled.
  if (st.on_toggle) {
    try {
      auto fn = st.on_toggle;
      app.scheduler().after_idle([fn] { fn(); });
    } catch (const std::exception&) {}
  }
}
}  // namespace

// The widget's yscrollcommand is replaced by this callback, which feeds the bar itself through
// set_visibility. A bar without pack info is restored on the right, filling y.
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
      } catch (const std::exception&) {}
      st->pack_restore = std::make_pair(side, fill);
    }
    tk::App* app = app_;
    tk::Command cmd = widget.command([app, st](const tk::EventArgs& a) {
      set_visibility(*app, *st, a.size() > 0 ? a[0] : "", a.size() > 1 ? a[1] : "");
    });
    widget.configure({"-yscrollcommand", cmd});
    // The view is read once at idle time, so the bar's visibility is right before the widget sends
    // its first scroll report. A widget destroyed by then is skipped.
    app_->scheduler().after_idle([app, st] {
      if (!st->widget.exists()) return;
      auto view = st->widget.call("yview").string_list();
      set_visibility(*app, *st, view.size() > 0 ? view[0] : "", view.size() > 1 ? view[1] : "");
    });
  } catch (const std::exception&) {}
}

}  // namespace ostrel::studio
