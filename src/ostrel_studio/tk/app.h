#pragma once
// The Tk application: one Tcl interpreter with Tk loaded, plus safe ways
// to build widgets, call Tk, register callbacks and bindings, and own Tk
// variables.
//
// Quick tour:
//   ostrel::tk::App app;                       // Tcl + Tk, root window "."
//   Widget frame = app.create("ttk::frame", app.root(), {"-padding", 4});
//   frame.pack({"-fill", "both", "-expand", 1});
//   Var name = app.make_var("");              // a Tk variable, RAII-owned
//   Widget label = app.create("ttk::label", frame, {"-textvariable", name});
//   Widget button = app.create("ttk::button", frame, {"-text", "Go"});
//   button.configure({"-command", button.command([&] { name.set(text); })});
//   app.bind(label.path(), "<Button-1>", [](const EventArgs& e) {
//     std::cout << e[0] << "\n";              // the %W field
//     return Flow::Break;                      // stop the other bindings
//   }, /*add=*/false, {"%W"});
//   std::string text = app.call(label, "cget", "-text").str();
//   app.mainloop();
//
// Rules this layer enforces:
//  * Every call is a list of Tcl_Obj words (Tcl_EvalObjv); no outside text
//    is ever part of a script string. Callbacks are registered commands.
//  * A failing Tk call throws TkError.
//  * An exception escaping a callback is reported once with its kind on
//    stderr and the callback returns normally (see error.h). Tk's bgerror
//    dialog is replaced by the same printout.
//  * Commands, bindings and variables that belong to a widget are freed
//    when the widget is destroyed.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ostrel_studio/tk/dialogs.h"
#include "ostrel_studio/tk/error.h"
#include "ostrel_studio/tk/obj.h"
#include "ostrel_studio/tk/scheduler.h"

struct Tcl_Interp;

namespace ostrel::tk {

class App;

// Arguments a callback receives: the words Tk appends (a scrollbar's
// "moveto 0.3", a text's "0.0 1.0") or, for bindings, the requested event
// fields in the requested order. All UTF-8.
using EventArgs = std::vector<std::string>;

// What a handler answers: go on with the remaining bindings, or stop them.
enum class Flow { Continue, Break };

struct Reply {
  Flow flow = Flow::Continue;
  std::optional<std::string> value{};  // the command's Tcl result, if any
};

using Handler = std::function<Reply(const EventArgs&)>;

// Adapts a callable to a Handler. Accepted shapes: f() or f(const EventArgs&),
// returning void, Flow, Reply, bool ("1"/"0", e.g. -validatecommand) or
// std::string (the command's result).
template <class F>
Handler make_handler(F&& f);

// A registered Tcl command name (what -command options take).
struct Command {
  std::string name{};
  explicit operator bool() const { return !name.empty(); }
};

// A widget path bound to its App. Cheap to copy; does not own the widget.
class Widget {
 public:
  Widget() = default;
  Widget(App& app, std::string path) : app_(&app), path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  App& app() const;
  bool is_null() const { return app_ == nullptr; }
  explicit operator bool() const { return app_ != nullptr; }
  bool operator==(const Widget& o) const { return path_ == o.path_ && app_ == o.app_; }

  // `path arg...`
  template <class... A>
  Obj call(A&&... args) const;
  Obj call_list(const std::vector<Arg>& args) const;

  void configure(ArgList options) const;
  std::string cget(std::string_view option) const;
  bool exists() const;                         // winfo exists; false for a null widget
  std::string widget_class() const;            // winfo class
  int winfo_int(std::string_view what) const;  // winfo width/height/reqwidth/...
  void destroy() const;                        // harmless when already gone

  void pack(ArgList options = {}) const;
  void grid(ArgList options = {}) const;
  void place(ArgList options = {}) const;
  void pack_forget() const;
  void grid_remove() const;
  std::string manager() const;                 // winfo manager: "pack", "grid", ""
  std::vector<std::string> pack_info() const;  // flat option/value list

  // A command owned by this widget (freed when it is destroyed).
  template <class F>
  Command command(F&& f) const;
  // A binding on this widget's own tag (freed with it).
  template <class F>
  void bind(std::string_view sequence, F&& f, bool add = false, std::vector<std::string> fields = {}) const;

 private:
  App* app_ = nullptr;
  std::string path_;
};

// A Tk variable (-variable / -textvariable / traces). Copies share one
// variable. Without an owner the variable lives until the last copy goes;
// with an owner widget it is unset when that widget is destroyed, after
// which get()/set() throw TkError.
class Var {
 public:
  Var() = default;
  const std::string& name() const;
  bool alive() const;

  void set(const Arg& value) const;
  std::string get() const;    // UTF-8
  long long get_int() const;  // TkError if not an integer
  double get_double() const;
  bool get_bool() const;

  // Calls fn after every write (trace add variable ... write). The trace
  // is freed with the variable.
  void on_write(std::function<void()> fn) const;

  struct State;
  explicit Var(std::shared_ptr<State> s) : state_(std::move(s)) {}

 private:
  std::shared_ptr<State> state_;
};

// A frame holding a classic text and a classic vertical scrollbar. Use
// `frame` for geometry management and `text` for everything else; the
// scrollbar is remembered in the App's text->scrollbar map (vbar_of),
// which the theme code reads and may replace (set_vbar).
struct ScrolledText {
  Widget frame{};
  Widget text{};
  Widget vbar() const;
};

struct AppOptions {
  std::string class_name = "Ostrel";  // the root window's class
  bool withdraw_root = false;         // start with "." withdrawn
};

// Services the window code reaches through the App so that tests can swap
// them (see scheduler.h and dialogs.h).
struct Services {
  std::shared_ptr<Scheduler> scheduler{};
  std::shared_ptr<Clock> clock{};
  std::shared_ptr<MessageBoxes> message_boxes{};
  std::shared_ptr<FileDialogs> file_dialogs{};
  std::shared_ptr<BrowserOpener> browser{};
};

class App {
 public:
  // Creates the interpreter and loads Tk; throws TkError (e.g. no display).
  explicit App(AppOptions options = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Tcl_Interp* interp() const { return interp_; }
  Widget root() { return Widget(*this, "."); }

  // --- calling Tk ------------------------------------------------------
  template <class... A>
  Obj call(A&&... args) {
    const Arg words[] = {Arg(std::forward<A>(args))...};
    return call_span(std::span<const Arg>(words, sizeof...(A)));
  }
  Obj call_list(const std::vector<Arg>& words) { return call_span(words); }
  Obj call_span(std::span<const Arg> words);

  // --- widgets ----------------------------------------------------------
  // Creates `type` (e.g. "ttk::frame", "text", "menu") as a child of
  // parent with a generated name; options are "-name", value pairs.
  Widget create(std::string_view type, const Widget& parent, ArgList options = {});
  // Same with a chosen last path element (e.g. "menubar"); code names only.
  Widget create_named(std::string_view type, const Widget& parent, std::string_view name, ArgList options = {});
  Widget widget(std::string path) { return Widget(*this, std::move(path)); }
  ScrolledText create_scrolled_text(const Widget& parent, ArgList text_options = {});

  // --- callbacks ----------------------------------------------------------
  // Registers f as a new Tcl command. With an owner widget the command is
  // deleted when the widget is destroyed; without one it lives until
  // delete_command() or the App's end.
  template <class F>
  Command command(F&& f, const Widget& owner = {}) {
    return register_command(make_handler(std::forward<F>(f)), owner);
  }
  Command register_command(Handler handler, const Widget& owner);
  void delete_command(const Command& command);
  // Frees now the commands and variables owned by `owner`, which stays (its
  // bindings stay too): for a menu whose entries are deleted and rebuilt in
  // place, call this before adding the new entries.
  void release_owned(const Widget& owner);
  bool command_exists(const Command& command) const;

  // bind tag sequence: calls f with the requested event fields ("%W", "%K",
  // "%x", "%y", "%D", ... one-letter % codes only) as arguments. add=true
  // is Tk's "+" form (keeps existing bindings). Replacing a binding frees
  // the command of the one it replaces. Bindings on a widget's path are
  // freed with that widget.
  template <class F>
  void bind(std::string_view tag, std::string_view sequence, F&& f, bool add = false,
            std::vector<std::string> fields = {}) {
    bind_handler(tag, sequence, make_handler(std::forward<F>(f)), add, std::move(fields));
  }
  void bind_handler(std::string_view tag, std::string_view sequence, Handler handler, bool add,
                    std::vector<std::string> fields);
  // Removes every binding of tag+sequence and frees their commands.
  void unbind(std::string_view tag, std::string_view sequence);
  // Keyboard focus, bindtags.
  void focus(const Widget& w);
  std::vector<std::string> bindtags(const Widget& w);
  void set_bindtags(const Widget& w, const std::vector<std::string>& tags);

  // --- variables ----------------------------------------------------------
  Var make_var(const Arg& initial, const Widget& owner = {});

  // --- fonts ----------------------------------------------------------------
  void font_create(std::string_view name, ArgList options = {});
  void font_configure(std::string_view name, ArgList options);
  std::string font_actual(std::string_view font, std::string_view option);  // e.g. "-family"
  int font_measure(std::string_view font, std::string_view text);
  std::vector<std::string> font_names();
  bool font_exists(std::string_view name);

  // --- ttk style ------------------------------------------------------------
  void style_configure(std::string_view style, ArgList options);
  void style_map(std::string_view style, ArgList options);
  std::string style_lookup(std::string_view style, std::string_view option);
  void style_theme_use(std::string_view theme);
  std::string style_theme_in_use();
  std::vector<std::string> style_theme_names();

  // --- clipboard and virtual events -----------------------------------------
  void clipboard_clear();
  void clipboard_append(std::string_view text);
  std::optional<std::string> clipboard_get();  // nullopt when empty/unavailable
  void event_generate(const Widget& w, std::string_view event, ArgList options = {});
  void event_add(std::string_view virtual_event, const std::vector<std::string>& sequences);

  // --- menus ------------------------------------------------------------------
  // Entries are always addressed by number: Tk would read a text index as a
  // pattern. These find an entry by its exact label.
  int menu_index_of(const Widget& menu, std::string_view label);  // -1: none
  int menu_last_index(const Widget& menu);                        // -1: empty

  // --- text widget helpers ----------------------------------------------------
  std::string text_get(const Widget& text, std::string_view from = "1.0", std::string_view to = "end-1c");
  // Counts the calls that may change a text widget's characters (insert,
  // delete, replace, edit undo/redo), whoever makes them: the class
  // bindings, a paste, the program itself. While `edits` stays the same, a
  // copy of the text read earlier is still the widget's text. Reading a
  // heavily tagged text back costs Tk time that grows with the square of
  // the tags on a line, so a copy kept this way spares that. `watching`
  // turns false when the widget goes (the count then means nothing).
  struct TextEditCount {
    std::uint64_t edits = 0;
    bool watching = true;
  };
  std::shared_ptr<const TextEditCount> text_edit_count(const Widget& text);
  // From this call on, the text widget's "-state" is kept by the program:
  // "configure -state disabled" makes its insert, delete and replace calls do
  // nothing, whoever makes them, as the widget's own disabled state does,
  // and its edit undo and edit redo too (its undo history stays as it was),
  // and "cget -state" reads it back; the widget itself stays normal. Tk
  // lays out every visible line again on any configure of a text, which on
  // long coloured lines takes a tenth of a second; switching this state
  // does not touch the widget. (The insertion cursor keeps blinking.)
  void keep_text_state(const Widget& text);

  // --- scrolled texts ---------------------------------------------------------
  std::optional<Widget> vbar_of(const Widget& text) const;
  void set_vbar(const Widget& text, const Widget& vbar);
  std::vector<Widget> scrolled_texts() const;  // texts alive in the map

  // --- event loop ---------------------------------------------------------------
  // Runs until quit() or until the root window is destroyed.
  void mainloop();
  void quit() { quit_requested_ = true; }
  bool quit_requested() const { return quit_requested_; }
  // One event; wait=false returns false when nothing was pending.
  bool do_one_event(bool wait);
  // Processes every pending event (like `update`).
  void update();
  // Runs the event loop until `w` is destroyed (tkwait window): a modal
  // dialog's wait. Returns at once when `w` does not exist. Timers of
  // Tk and hand-backs run meanwhile; a ManualScheduler's do not.
  void wait_window(const Widget& w);
  void update_idletasks();

  // --- modal windows ----------------------------------------------------------------
  // A box or dialog that waits in a nested event loop is up for as long as
  // a ModalScope lives (wait_window and the real boxes and file dialogs
  // hold one). when_no_modal runs `fn` at once when none is up, else posts
  // it (scheduler().post) when the last one closes, to run then if none is
  // up again by that time (else it waits again): work done meanwhile by a
  // nested loop never opens a second box over the first.
  class ModalScope {
   public:
    explicit ModalScope(App& app);
    ~ModalScope();
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;

   private:
    App* app_;
  };
  int modal_depth() const { return modal_depth_; }
  void when_no_modal(std::function<void()> fn);
  bool root_alive() const { return root_alive_; }

  // --- services -------------------------------------------------------------------
  Services& services() { return services_; }
  Scheduler& scheduler() { return *services_.scheduler; }
  Clock& clock() { return *services_.clock; }
  MessageBoxes& message_boxes() { return *services_.message_boxes; }
  FileDialogs& file_dialogs() { return *services_.file_dialogs; }
  BrowserOpener& browser() { return *services_.browser; }

  // True once any App has loaded Tk in this process (child-role checks).
  static bool tk_ever_started();
  // The per-thread caches of Tcl's allocator in the process: one for each
  // thread that has allocated through Tcl, kept after the thread ends.
  // Workers never should (see TkScheduler::post); a count that grows with
  // the work the window hands to workers is memory lost with every one.
  static std::size_t tcl_allocator_caches();

  struct Impl;
  // Internal: called by Tk when a watched window is destroyed.
  void free_owned_public(const std::string& path);

 private:
  void free_owned(const std::string& path);
  void watch_destroy(const std::string& path);
  friend class Widget;
  friend class Var;

  Tcl_Interp* interp_ = nullptr;
  std::unique_ptr<Impl> impl_;
  Services services_;
  bool quit_requested_ = false;
  int modal_depth_ = 0;
  std::vector<std::function<void()>> after_modal_;
  bool root_alive_ = false;
};

// ---------------------------------------------------------------------------
// Template definitions.

namespace detail {
template <class R>
Reply to_reply(R&& r) {
  using T = std::decay_t<R>;
  if constexpr (std::is_same_v<T, Reply>) {
    return r;
  } else if constexpr (std::is_same_v<T, Flow>) {
    return Reply{r, std::nullopt};
  } else if constexpr (std::is_same_v<T, bool>) {
    return Reply{Flow::Continue, std::string(r ? "1" : "0")};
  } else {
    static_assert(std::is_convertible_v<T, std::string>, "unsupported handler result");
    return Reply{Flow::Continue, std::string(std::forward<R>(r))};
  }
}
}  // namespace detail

template <class F>
Handler make_handler(F&& f) {
  using Fn = std::decay_t<F>;
  if constexpr (std::is_invocable_v<Fn&, const EventArgs&>) {
    using R = std::invoke_result_t<Fn&, const EventArgs&>;
    return [fn = Fn(std::forward<F>(f))](const EventArgs& a) mutable -> Reply {
      if constexpr (std::is_void_v<R>) {
        fn(a);
        return Reply{};
      } else {
        return detail::to_reply(fn(a));
      }
    };
  } else {
    static_assert(std::is_invocable_v<Fn&>, "handler must take () or (const EventArgs&)");
    using R = std::invoke_result_t<Fn&>;
    return [fn = Fn(std::forward<F>(f))](const EventArgs&) mutable -> Reply {
      if constexpr (std::is_void_v<R>) {
        fn();
        return Reply{};
      } else {
        return detail::to_reply(fn());
      }
    };
  }
}

inline App& Widget::app() const {
  if (!app_) throw TkError("null widget");
  return *app_;
}

template <class... A>
Obj Widget::call(A&&... args) const {
  return app().call(path_, std::forward<A>(args)...);
}

template <class F>
Command Widget::command(F&& f) const {
  return app().command(std::forward<F>(f), *this);
}

template <class F>
void Widget::bind(std::string_view sequence, F&& f, bool add, std::vector<std::string> fields) const {
  app().bind(path_, sequence, std::forward<F>(f), add, std::move(fields));
}

}  // namespace ostrel::tk
