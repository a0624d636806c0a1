/*
 * Runs one Tcl interpreter with Tk and gives the program Widgets, Vars, Commands and bindings that
 * name Tcl objects the App tracks. Tcl commands are run as word lists, never as assembled script
 * text. C++ handlers become Tcl commands named ::ostrel_cbN. Commands, variables and bindings tied
 * to a widget are recorded under its path. A StructureNotify handler on that widget frees them
 * when Tk destroys it; when the main window "." is destroyed, the scheduler is closed as well. A
 * text widget's command can be wrapped to count edits and to hold its disabled state itself. The
 * destructor detaches the scheduler, destroys ".", releases the variables, orphans the command
 * records and only then deletes the interpreter.
 */
#include "ostrel_studio/tk/app.h"

#include <tcl.h>
#include <tk.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

#include "ostrel_studio/tk/tcl_init.h"
#include "ostrel_studio/tk/tk_scheduler.h"

namespace ostrel::tk {

namespace {

// Set by the first App whose Tk started, and never cleared; tk_ever_started reads it.
std::atomic<bool> g_tk_started{false};

// The % codes Tk's bind substitutes; nothing else may reach a bind script.
bool valid_event_field(const std::string& f) {
  static const std::string codes = "#abcdfhikmopstwxyABDEKMNPRSTWXY";
  // A field must be exactly "%" plus one listed letter, e.g. "%x" or "%K"; anything longer could
  // inject script text into the binding.
  return f.size() == 2 && f[0] == '%' && codes.find(f[1]) != std::string::npos;
}

// The result is read into an Obj, so the text stays valid after the interpreter's result is reset.
std::string interp_result(Tcl_Interp* interp) { return Obj(Tcl_GetObjResult(interp)).str(); }

}  // namespace

void ensure_tcl_initialised() {
  static std::once_flag once;
  // Tcl_FindExecutable must run once per process before any interpreter is created; call_once
  // keeps concurrent Apps from repeating it.
  std::call_once(once, [] {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n > 0) {
      // readlink does not terminate the string, so the byte after it is set; the size minus one
      // keeps room for that byte.
      buf[n] = '\0';
      Tcl_FindExecutable(buf);
    } else {
      // If the link cannot be read or is empty, Tcl is left to find the executable on its own.
      Tcl_FindExecutable(nullptr);
    }
  });
}

// ---------------------------------------------------------------------------

struct CommandRec {
  // Owned by its Tcl command and freed by command_deleted; impl is set to null by ~App so that
  // deletion no longer touches the App's map.
  App::Impl* impl;
  std::string name;
  std::shared_ptr<Handler> handler;
};

// Owned by the watched map and passed to Tk as the destroy handler's client data.
struct WatchRec {
  App* app;
  std::string path;
};

// Shared by every copy of a Var; alive turns false once the Tcl variable is unset, and app is set
// to null when the App ends.
struct Var::State {
  App* app = nullptr;
  std::string name;
  bool alive = true;
  std::vector<std::string> trace_commands;

  void release();
  ~State() { release(); }
};

namespace {

// Tk closes a font when its last user lets it go, and opening it again costs
// a font match and a round trip to the X server. Every widget is first built
// with its class's default font, a text widget with TkFixedFont even when it
// is given another at once: the standard fonts stay open until the main
// window goes, and Tk's font cache with it.
void release_kept_fonts(ClientData cd, XEvent* event) {
  // StructureNotifyMask also delivers configure and map events; only the destruction of the main
  // window releases the fonts.
  if (event->type != DestroyNotify) return;
  auto* kept = static_cast<std::vector<Tk_Font>*>(cd);
  for (Tk_Font font : *kept) Tk_FreeFont(font);
  kept->clear();
}

}  // namespace

struct App::Impl {
  App* app = nullptr;
  // Counters that make the names: widgets w1, w2, ..., commands ::ostrel_cb1, ..., variables
  // ostrel_v1, ....
  std::uint64_t next_command = 1;
  std::uint64_t next_widget = 1;
  std::uint64_t next_var = 1;
  std::map<std::string, CommandRec*> commands;                     // live commands
  std::map<std::string, std::vector<std::string>> owned_commands;  // owner -> commands
  std::map<std::string, std::vector<std::weak_ptr<Var::State>>> owned_vars;
  std::vector<std::weak_ptr<Var::State>> all_vars;
  // Keyed by (tag, sequence), so that rebinding or unbinding can delete the commands the old
  // script called.
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> bindings;
  std::map<std::string, std::string> vbars;  // text path -> scrollbar path
  std::map<std::string, std::unique_ptr<WatchRec>> watched;
  std::shared_ptr<TkScheduler> tk_scheduler;
  std::vector<Tk_Font> kept_fonts;  // the standard fonts, until "." goes
  bool tearing_down = false;
};

void Var::State::release() {
  // Release runs only once, whether it is triggered by the owner's destruction, by ~App or by the
  // State's destructor.
  if (!alive) return;
  alive = false;
  if (app && app->interp()) {
    Tcl_UnsetVar2(app->interp(), name.c_str(), nullptr, TCL_GLOBAL_ONLY);
    // The variable is unset before its trace commands are deleted, so an unset trace can still
    // find them.
    for (const auto& c : trace_commands) Tcl_DeleteCommand(app->interp(), c.c_str());
  }
  trace_commands.clear();
}

namespace {

int command_proc(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* rec = static_cast<CommandRec*>(cd);
  // The copy keeps the handler alive even if it deletes its own command, which runs
  // command_deleted and frees rec.
  std::shared_ptr<Handler> handler = rec->handler;  // survives self-deletion
  EventArgs args;
  args.reserve(static_cast<std::size_t>(objc > 0 ? objc - 1 : 0));
  for (int i = 1; i < objc; ++i) {
    int len = 0;
    const char* s = Tcl_GetStringFromObj(objv[i], &len);
    args.push_back(tcl_to_utf8(std::string_view(s, static_cast<std::size_t>(len))));
  }
  Reply reply;
  try {
    reply = (*handler)(args);
  } catch (...) {
    report_callback_error(std::current_exception());
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  if (reply.value) {
    Tcl_SetObjResult(interp, Obj::from_utf8(*reply.value).get());
  } else {
    Tcl_ResetResult(interp);
  }
  // TCL_BREAK from a bind script stops the remaining bindings for that event.
  return reply.flow == Flow::Break ? TCL_BREAK : TCL_OK;
}

void command_deleted(ClientData cd) {
  auto* rec = static_cast<CommandRec*>(cd);
  // impl is null only once ~App has begun, and then the map is not touched.
  if (rec->impl) rec->impl->commands.erase(rec->name);
  delete rec;
}

// Tk's background-error handler: print, never show a dialog.
int bgerror_proc(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  // Once the main window is gone, Tk's own leftover idle work fails with
  // "application has been destroyed"; that is not the program's error.
  if (!static_cast<App*>(cd)->root_alive()) {
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  // Tk passes the message and then an options dictionary, whose -errorinfo holds the Tcl stack
  // trace.
  std::string message = objc > 1 ? Obj(objv[1]).str() : std::string();
  std::string trace;
  if (objc > 2) {
    Tcl_Obj* key = Tcl_NewStringObj("-errorinfo", -1);
    Tcl_IncrRefCount(key);
    Tcl_Obj* info = nullptr;
    if (Tcl_DictObjGet(nullptr, objv[2], key, &info) == TCL_OK && info) trace = Obj(info).str();
    Tcl_DecrRefCount(key);
  }
  try {
    // Throwing and catching at once yields an exception_ptr, the form report_callback_error takes.
    throw TkError(trace.empty() ? message : message + "\n" + trace);
  } catch (...) {
    report_callback_error(std::current_exception());
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

void destroy_watch_proc(ClientData cd, XEvent* event) {
  if (event->type != DestroyNotify) return;
  auto* rec = static_cast<WatchRec*>(cd);
  // rec is owned by the watch map; free_owned erases it last.
  rec->app->free_owned_public(rec->path);
}

}  // namespace

// ---------------------------------------------------------------------------

App::App(AppOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->app = this;
  ensure_tcl_initialised();
  interp_ = Tcl_CreateInterp();
  // An empty class name becomes "ostrel", so index 0 exists; the first letter is lowered, e.g.
  // "Ostrel" gives "ostrel".
  std::string app_name = options.class_name.empty() ? "ostrel" : options.class_name;
  app_name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(app_name[0])));
  Tcl_SetVar2Ex(interp_, "argv0", nullptr, Obj::from_utf8(app_name).get(), TCL_GLOBAL_ONLY);
  // argv is set to an empty list, so Tk_Init finds no command-line options to parse.
  Tcl_SetVar2Ex(interp_, "argv", nullptr, Obj::list({}).get(), TCL_GLOBAL_ONLY);
  Tcl_SetVar2Ex(interp_, "argc", nullptr, Obj::from_int(0).get(), TCL_GLOBAL_ONLY);
  if (Tcl_Init(interp_) != TCL_OK || Tk_Init(interp_) != TCL_OK) {
    std::string why = interp_result(interp_);
    // On failure the half-made interpreter is deleted and interp_ set to null before throwing, so
    // call_span refuses any later use.
    Tcl_DeleteInterp(interp_);
    interp_ = nullptr;
    throw TkError("cannot start Tk: " + why);
  }
  g_tk_started = true;
  root_alive_ = true;

  // The command must exist before "interp bgerror" names it as the handler.
  Tcl_CreateObjCommand(interp_, "::ostrel_bgerror", bgerror_proc, this, nullptr);
  call("interp", "bgerror", "", "::ostrel_bgerror");
  Tk_Window main_window = Tk_MainWindow(interp_);
  // The root is watched like any widget; its destruction runs free_owned("."), which stops the
  // loop and closes the scheduler.
  auto rec = std::make_unique<WatchRec>(WatchRec{this, "."});
  Tk_CreateEventHandler(main_window, StructureNotifyMask, destroy_watch_proc, rec.get());
  impl_->watched["."] = std::move(rec);
  for (const char* name : {"TkDefaultFont", "TkFixedFont"}) {
    Obj font = Obj::from_utf8(name);
    // Allocating each standard font holds it open for as long as the main window lives; a font Tk
    // cannot allocate is skipped.
    if (Tk_Font kept = Tk_AllocFontFromObj(interp_, main_window, font.get())) impl_->kept_fonts.push_back(kept);
  }
  Tk_CreateEventHandler(main_window, StructureNotifyMask, release_kept_fonts, &impl_->kept_fonts);

  impl_->tk_scheduler = std::make_shared<TkScheduler>(*this);
  services_.scheduler = impl_->tk_scheduler;
  services_.clock = std::make_shared<SystemClock>();
  services_.message_boxes = std::make_shared<TkMessageBoxes>(*this);
  services_.file_dialogs = std::make_shared<TkFileDialogs>(*this);
  services_.browser = std::make_shared<SystemBrowserOpener>(impl_->tk_scheduler);

  if (options.withdraw_root) call("wm", "withdraw", ".");
}

App::~App() {
  // Detached first, so that no timer or hand-back runs into an App that is being torn down.
  impl_->tk_scheduler->detach();  // no more timers or hand-backs
  // A scheduler the program put in place of the Tk one is closed here; the Tk one is only
  // detached.
  if (services_.scheduler && services_.scheduler != impl_->tk_scheduler) {
    services_.scheduler->close();
  }
  if (interp_) {
    if (root_alive_) {
      // destroy "." is run directly rather than through call(), which would throw; its result is
      // ignored. It fires the destroy handlers, which free everything owned.
      Tcl_Obj* words[] = {Tcl_NewStringObj("destroy", -1), Tcl_NewStringObj(".", -1)};
      for (auto* w : words) Tcl_IncrRefCount(w);
      Tcl_EvalObjv(interp_, 2, words, TCL_EVAL_GLOBAL);
      for (auto* w : words) Tcl_DecrRefCount(w);
    }
    impl_->tearing_down = true;
    // Variables are released while the interpreter still exists, so their unset and trace deletion
    // can take effect.
    for (auto& weak : impl_->all_vars) {
      if (auto s = weak.lock()) s->release();
    }
    // Deleting the interpreter runs command_deleted for each command; a null impl keeps that from
    // touching the map cleared here.
    for (auto& [name, rec] : impl_->commands) rec->impl = nullptr;
    impl_->commands.clear();
    Tcl_DeleteInterp(interp_);
    interp_ = nullptr;
  }
  // Vars that outlive the App see a null app, so alive() is false and any use throws.
  for (auto& weak : impl_->all_vars) {
    if (auto s = weak.lock()) s->app = nullptr;
  }
}

bool App::tk_ever_started() { return g_tk_started.load(); }

std::size_t App::tcl_allocator_caches() {
  // One list element per cache, the shared one included.
  Tcl_DString info;
  Tcl_DStringInit(&info);
  Tcl_GetMemoryInfo(&info);
  int count = 0;
  // Tcl_GetMemoryInfo writes one list element per allocator cache; if the list does not split, the
  // count stays 0.
  const char** elements = nullptr;
  if (Tcl_SplitList(nullptr, Tcl_DStringValue(&info), &count, &elements) == TCL_OK)
    Tcl_Free(reinterpret_cast<char*>(elements));
  Tcl_DStringFree(&info);
  return static_cast<std::size_t>(count);
}

Obj App::call_span(std::span<const Arg> words) {
  if (!interp_) throw TkError("the Tk application has ended");
  std::vector<Tcl_Obj*> objv;
  objv.reserve(words.size());
  for (const Arg& a : words) objv.push_back(a.obj().get());
  int code = Tcl_EvalObjv(interp_, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
  if (code != TCL_OK) {
    // The message is copied out before the result is reset; the result is reset so no error text
    // lingers into the next call.
    std::string what = interp_result(interp_);
    Tcl_ResetResult(interp_);
    throw TkError(what);
  }
  Obj result(Tcl_GetObjResult(interp_));
  // Detach the result from the interpreter so later calls cannot change it.
  Tcl_ResetResult(interp_);
  return result;
}

// --- widgets ------------------------------------------------------------------

Widget App::create(std::string_view type, const Widget& parent, ArgList options) {
  // Automatic names come from a per-App counter: w1, w2, ....
  return create_named(type, parent, "w" + std::to_string(impl_->next_widget++), options);
}

Widget App::create_named(std::string_view type, const Widget& parent, std::string_view name, ArgList options) {
  // Tk refuses window names that start with an upper-case letter; a dot or whitespace would break
  // the path.
  if (name.empty() || name.find_first_of(". \t\n") != std::string_view::npos ||
      std::isupper(static_cast<unsigned char>(name[0]))) {
    throw TkError("invalid widget name");
  }
  std::string base = parent.is_null() ? std::string(".") : parent.path();
  // For example, parent ".f" and name "w3" give ".f.w3"; a null parent or "." gives ".w3".
  std::string path = (base == "." ? std::string(".") : base + ".") + std::string(name);
  std::vector<Arg> words;
  words.reserve(options.size() + 2);
  words.emplace_back(type);
  words.emplace_back(path);
  words.insert(words.end(), options.begin(), options.end());
  call_list(words);
  return Widget(*this, path);
}

ScrolledText App::create_scrolled_text(const Widget& parent, ArgList text_options) {
  Widget frame = create("frame", parent);
  Widget vbar = create("scrollbar", frame, {"-orient", "vertical"});
  std::vector<Arg> words{Arg("text"), Arg(frame.path() + ".text")};
  words.insert(words.end(), text_options.begin(), text_options.end());
  words.emplace_back("-yscrollcommand");
  // A vector becomes a Tcl list, so the scroll command is the two words "<bar path> set" even if
  // the path needed quoting.
  words.emplace_back(std::vector<std::string>{vbar.path(), "set"});
  call_list(words);
  Widget text(*this, frame.path() + ".text");
  vbar.configure({"-command", std::vector<std::string>{text.path(), "yview"}});
  vbar.pack({"-side", "right", "-fill", "y"});
  text.pack({"-side", "left", "-fill", "both", "-expand", 1});
  // Watching the text lets free_owned drop its vbars entry when the text is destroyed.
  watch_destroy(text.path());
  impl_->vbars[text.path()] = vbar.path();
  return ScrolledText{frame, text};
}

Widget ScrolledText::vbar() const {
  if (text.is_null()) return {};
  auto v = text.app().vbar_of(text);
  return v ? *v : Widget();
}

std::optional<Widget> App::vbar_of(const Widget& text) const {
  auto it = impl_->vbars.find(text.path());
  if (it == impl_->vbars.end()) return std::nullopt;
  // Widget needs a non-const App&; the App itself is not changed here.
  return Widget(const_cast<App&>(*this), it->second);
}

void App::set_vbar(const Widget& text, const Widget& vbar) {
  watch_destroy(text.path());
  impl_->vbars[text.path()] = vbar.path();
}

std::vector<Widget> App::scrolled_texts() const {
  std::vector<Widget> out;
  for (const auto& [text, bar] : impl_->vbars) out.emplace_back(const_cast<App&>(*this), text);
  return out;
}

void App::watch_destroy(const std::string& path) {
  // One watch per path; without an interpreter there is nothing to watch.
  if (!interp_ || impl_->watched.count(path)) return;
  Tk_Window w = Tk_NameToWindow(interp_, path.c_str(), Tk_MainWindow(interp_));
  if (!w) {
    // Tk_NameToWindow leaves its error in the interpreter's result, which is cleared before the
    // TkError is thrown.
    Tcl_ResetResult(interp_);
    throw TkError("bad window path name \"" + path + "\"");
  }
  auto rec = std::make_unique<WatchRec>(WatchRec{this, path});
  Tk_CreateEventHandler(w, StructureNotifyMask, destroy_watch_proc, rec.get());
  impl_->watched[path] = std::move(rec);
}

void App::free_owned_public(const std::string& path) { free_owned(path); }

void App::release_owned(const Widget& owner) {
  if (auto it = impl_->owned_commands.find(owner.path()); it != impl_->owned_commands.end()) {
    auto names = std::move(it->second);
    // The entry is moved out and erased before any deletion, so the loop runs on a list detached
    // from the map.
    impl_->owned_commands.erase(it);
    for (const auto& n : names) Tcl_DeleteCommand(interp_, n.c_str());
  }
  if (auto it = impl_->owned_vars.find(owner.path()); it != impl_->owned_vars.end()) {
    auto vars = std::move(it->second);
    impl_->owned_vars.erase(it);
    for (auto& weak : vars) {
      if (auto s = weak.lock()) s->release();
    }
  }
}

void App::free_owned(const std::string& path) {
  release_owned(Widget(*this, path));
  for (auto it = impl_->bindings.begin(); it != impl_->bindings.end();) {
    // Only bindings whose tag is this exact path are removed; class and "all" tags are left alone.
    if (it->first.first == path) {
      for (const auto& n : it->second) Tcl_DeleteCommand(interp_, n.c_str());
      it = impl_->bindings.erase(it);
    } else {
      ++it;
    }
  }
  impl_->vbars.erase(path);
  if (path == ".") {
    // A false root_alive_ ends mainloop and makes Widget::exists answer false without asking Tk.
    root_alive_ = false;
    impl_->tk_scheduler->close();
  }
  // Erased last because `path` may refer to this WatchRec's own string.
  impl_->watched.erase(path);  // frees the WatchRec last
}

// --- Widget -----------------------------------------------------------------------

Obj Widget::call_list(const std::vector<Arg>& args) const {
  std::vector<Arg> words;
  words.reserve(args.size() + 1);
  // A widget command takes the widget's path as its first word.
  words.emplace_back(path_);
  words.insert(words.end(), args.begin(), args.end());
  return app().call_list(words);
}

namespace {
std::vector<Arg> with_prefix(std::initializer_list<Arg> prefix, ArgList rest) {
  std::vector<Arg> words(prefix);
  words.insert(words.end(), rest.begin(), rest.end());
  return words;
}
}  // namespace

void Widget::configure(ArgList options) const { app().call_list(with_prefix({Arg(path_), Arg("configure")}, options)); }
std::string Widget::cget(std::string_view option) const { return call("cget", option).str(); }
bool Widget::exists() const {
  // With the main window gone every widget is gone, and Tk refuses even
  // "winfo exists" then; timers due in the same turn may still ask.
  if (!app_ || !app_->interp() || !app_->root_alive()) return false;
  return app_->call("winfo", "exists", path_).to_bool();
}
std::string Widget::widget_class() const { return app().call("winfo", "class", path_).str(); }
int Widget::winfo_int(std::string_view what) const {
  return static_cast<int>(app().call("winfo", what, path_).to_int());
}
void Widget::destroy() const {
  // Once the interpreter has been deleted, destroy does nothing instead of throwing.
  if (app_ && app_->interp()) app_->call("destroy", path_);
}
void Widget::pack(ArgList options) const { app().call_list(with_prefix({Arg("pack"), Arg(path_)}, options)); }
void Widget::grid(ArgList options) const { app().call_list(with_prefix({Arg("grid"), Arg(path_)}, options)); }
void Widget::place(ArgList options) const { app().call_list(with_prefix({Arg("place"), Arg(path_)}, options)); }
void Widget::pack_forget() const { app().call("pack", "forget", path_); }
void Widget::grid_remove() const { app().call("grid", "remove", path_); }
std::string Widget::manager() const { return app().call("winfo", "manager", path_).str(); }
std::vector<std::string> Widget::pack_info() const { return app().call("pack", "info", path_).string_list(); }

// --- commands and bindings ------------------------------------------------------------

Command App::register_command(Handler handler, const Widget& owner) {
  if (!interp_) throw TkError("the Tk application has ended");
  std::string name = "::ostrel_cb" + std::to_string(impl_->next_command++);
  // The owner is watched before the command exists, so a bad path throws before anything has to be
  // undone.
  if (!owner.is_null()) watch_destroy(owner.path());
  // The record is owned by the Tcl command from here on and freed by command_deleted when the
  // command is deleted.
  auto* rec = new CommandRec{impl_.get(), name, std::make_shared<Handler>(std::move(handler))};
  Tcl_CreateObjCommand(interp_, name.c_str(), command_proc, rec, command_deleted);
  impl_->commands[name] = rec;
  if (!owner.is_null()) impl_->owned_commands[owner.path()].push_back(name);
  return Command{name};
}

void App::delete_command(const Command& command) {
  if (interp_ && !command.name.empty()) Tcl_DeleteCommand(interp_, command.name.c_str());
}

bool App::command_exists(const Command& command) const { return impl_->commands.count(command.name) > 0; }

void App::bind_handler(std::string_view tag, std::string_view sequence, Handler handler, bool add,
                       std::vector<std::string> fields) {
  // Every field is checked before anything is registered, so a bad field leaves nothing behind.
  for (const auto& f : fields) {
    if (!valid_event_field(f)) throw TkError("invalid event field \"" + f + "\"");
  }
  Widget owner;
  // A tag starting with "." is a widget path and gets an owner watch; class names and "all" do
  // not.
  if (!tag.empty() && tag[0] == '.') {
    owner = Widget(*this, std::string(tag));
    watch_destroy(owner.path());
  }
  // The command has no owner; the bindings map is what deletes it later.
  Command cmd = register_command(std::move(handler), Widget());
  // For example, add with fields {"%x", "%y"} gives "+::ostrel_cb7 %x %y"; the "+" appends the
  // call to the existing binding.
  std::string script = add ? "+" : "";
  script += cmd.name;
  for (const auto& f : fields) script += " " + f;
  try {
    call("bind", tag, sequence, script);
  } catch (...) {
    // If bind fails, the new command is deleted so it does not linger unused.
    delete_command(cmd);
    throw;
  }
  auto& slot = impl_->bindings[{std::string(tag), std::string(sequence)}];
  if (!add) {
    // When the binding is replaced, the old commands are deleted only after the new bind has
    // succeeded.
    for (const auto& old : slot) Tcl_DeleteCommand(interp_, old.c_str());
    slot.clear();
  }
  slot.push_back(cmd.name);
}

void App::unbind(std::string_view tag, std::string_view sequence) {
  // The Tk binding is cleared first, so no event can call a command that is being deleted.
  call("bind", tag, sequence, "");
  auto it = impl_->bindings.find({std::string(tag), std::string(sequence)});
  if (it != impl_->bindings.end()) {
    for (const auto& n : it->second) Tcl_DeleteCommand(interp_, n.c_str());
    impl_->bindings.erase(it);
  }
}

void App::focus(const Widget& w) { call("focus", w); }

std::vector<std::string> App::bindtags(const Widget& w) { return call("bindtags", w).string_list(); }

void App::set_bindtags(const Widget& w, const std::vector<std::string>& tags) { call("bindtags", w, tags); }

// --- variables ------------------------------------------------------------------------

Var App::make_var(const Arg& initial, const Widget& owner) {
  if (!interp_) throw TkError("the Tk application has ended");
  auto state = std::make_shared<Var::State>();
  state->app = this;
  state->name = "ostrel_v" + std::to_string(impl_->next_var++);
  if (!Tcl_SetVar2Ex(interp_, state->name.c_str(), nullptr, initial.obj().get(), TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG)) {
    // Marking the State dead keeps its destructor from unsetting a variable that was never set.
    state->alive = false;
    throw TkError(interp_result(interp_));
  }
  // all_vars holds weak pointers, so it does not keep a Var alive; ~App uses it to release any
  // that remain.
  impl_->all_vars.push_back(state);
  if (!owner.is_null()) {
    watch_destroy(owner.path());
    impl_->owned_vars[owner.path()].push_back(state);
  }
  return Var(state);
}

const std::string& Var::name() const {
  static const std::string empty;
  return state_ ? state_->name : empty;
}

bool Var::alive() const { return state_ && state_->alive && state_->app; }

namespace {
Tcl_Interp* live_interp(const std::shared_ptr<Var::State>& s) {
  if (!s || !s->alive || !s->app || !s->app->interp()) {
    throw TkError("the Tk variable no longer exists");
  }
  return s->app->interp();
}
}  // namespace

void Var::set(const Arg& value) const {
  Tcl_Interp* interp = live_interp(state_);
  if (!Tcl_SetVar2Ex(interp, state_->name.c_str(), nullptr, value.obj().get(), TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG)) {
    std::string why = interp_result(interp);
    Tcl_ResetResult(interp);
    throw TkError(why);
  }
}

namespace {
Obj read_var(const std::shared_ptr<Var::State>& s) {
  Tcl_Interp* interp = live_interp(s);
  Tcl_Obj* v = Tcl_GetVar2Ex(interp, s->name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
  if (!v) {
    std::string why = interp_result(interp);
    Tcl_ResetResult(interp);
    throw TkError(why);
  }
  return Obj(v);
}
}  // namespace

std::string Var::get() const { return read_var(state_).str(); }
long long Var::get_int() const { return read_var(state_).to_int(); }
double Var::get_double() const { return read_var(state_).to_double(); }
bool Var::get_bool() const { return read_var(state_).to_bool(); }

void Var::on_write(std::function<void()> fn) const {
  // Called only for its check: it throws if the variable or its App is gone.
  live_interp(state_);
  App& app = *state_->app;
  Command cmd = app.command([fn = std::move(fn)] { fn(); });
  // The command name is recorded so that release() deletes it together with the variable.
  state_->trace_commands.push_back(cmd.name);
  app.call("trace", "add", "variable", state_->name, std::vector<std::string>{"write"}, cmd);
}

// --- fonts, style, clipboard, events ------------------------------------------------

void App::font_create(std::string_view name, ArgList options) {
  call_list(with_prefix({Arg("font"), Arg("create"), Arg(name)}, options));
}
void App::font_configure(std::string_view name, ArgList options) {
  call_list(with_prefix({Arg("font"), Arg("configure"), Arg(name)}, options));
}
std::string App::font_actual(std::string_view font, std::string_view option) {
  return call("font", "actual", font, option).str();
}
int App::font_measure(std::string_view font, std::string_view text) {
  return static_cast<int>(call("font", "measure", font, text).to_int());
}
std::vector<std::string> App::font_names() { return call("font", "names").string_list(); }
bool App::font_exists(std::string_view name) {
  for (const auto& n : font_names()) {
    if (n == name) return true;
  }
  return false;
}

void App::style_configure(std::string_view style, ArgList options) {
  call_list(with_prefix({Arg("ttk::style"), Arg("configure"), Arg(style)}, options));
}
void App::style_map(std::string_view style, ArgList options) {
  call_list(with_prefix({Arg("ttk::style"), Arg("map"), Arg(style)}, options));
}
std::string App::style_lookup(std::string_view style, std::string_view option) {
  return call("ttk::style", "lookup", style, option).str();
}
void App::style_theme_use(std::string_view theme) { call("ttk::style", "theme", "use", theme); }
std::string App::style_theme_in_use() { return call("ttk::style", "theme", "use").str(); }
std::vector<std::string> App::style_theme_names() { return call("ttk::style", "theme", "names").string_list(); }

void App::clipboard_clear() { call("clipboard", "clear"); }
// "--" ends the options, so text starting with "-" is appended rather than read as an option.
void App::clipboard_append(std::string_view text) { call("clipboard", "append", "--", text); }
std::optional<std::string> App::clipboard_get() {
  try {
    return call("clipboard", "get").str();
  } catch (const TkError&) {
    // Any TkError from "clipboard get", such as an empty clipboard, becomes nullopt.
    return std::nullopt;
  }
}

void App::event_generate(const Widget& w, std::string_view event, ArgList options) {
  call_list(with_prefix({Arg("event"), Arg("generate"), Arg(w), Arg(event)}, options));
}
void App::event_add(std::string_view virtual_event, const std::vector<std::string>& sequences) {
  std::vector<Arg> words{Arg("event"), Arg("add"), Arg(virtual_event)};
  for (const auto& s : sequences) words.emplace_back(s);
  call_list(words);
}

// --- menus and text -------------------------------------------------------------------

int App::menu_last_index(const Widget& menu) {
  Obj r = call(menu, "index", "end");
  std::string s = r.str();
  // "index end" answers "none" for a menu with no entries, which becomes -1, so the loops that use
  // it run zero times.
  if (s == "none" || s.empty()) return -1;
  return static_cast<int>(r.to_int());
}

int App::menu_index_of(const Widget& menu, std::string_view label) {
  int last = menu_last_index(menu);
  for (int i = 0; i <= last; ++i) {
    std::string type = call(menu, "type", i).str();
    // Separators and tearoff entries have no -label, so asking them for one would throw.
    if (type == "separator" || type == "tearoff") continue;
    if (call(menu, "entrycget", i, "-label").str() == label) return i;
  }
  return -1;
}

std::string App::text_get(const Widget& text, std::string_view from, std::string_view to) {
  return call(text, "get", from, to).str();
}

namespace {

// Tk takes any unique abbreviation of a subcommand; an ambiguous one fails
// there, so counting or refusing it too changes nothing.
bool abbreviates(std::string_view word, std::string_view name) {
  // For example "ins" abbreviates "insert" and "insert" itself matches; an empty word never
  // matches.
  return !word.empty() && word.size() <= name.size() && name.substr(0, word.size()) == word;
}

// A text widget's command, wrapped: every call passes through here before
// the widget's own procedure. It counts the calls that may change the text
// and, once the program keeps the widget's state, refuses those calls while
// that state is "disabled". Undo and redo are refused with them: the widget
// replays a step as insert and delete calls, which are refused, yet would
// still move the step between its undo and redo stacks.
struct TextCommandWrap {
  // The widget's own procedure and deletion callback, with their data, saved so the wrap can pass
  // calls on and clean up.
  Tcl_ObjCmdProc* proc = nullptr;
  ClientData data = nullptr;
  Tcl_CmdDeleteProc* deleted = nullptr;
  ClientData deleted_data = nullptr;
  // Shared, so a caller holding the count keeps it valid after the widget's command is gone;
  // watching turns false then.
  std::shared_ptr<App::TextEditCount> count = std::make_shared<App::TextEditCount>();
  // keeps_state is set once by keep_text_state; from then on disabled stands in for the widget's
  // -state.
  bool keeps_state = false;
  bool disabled = false;
};

bool changes_text(std::string_view word) {
  return abbreviates(word, "insert") || abbreviates(word, "delete") || abbreviates(word, "replace");
}

// `edit undo` and `edit redo`: the words after the widget's name.
bool replays_history(int objc, Tcl_Obj* const objv[]) {
  if (objc < 3 || !abbreviates(Tcl_GetString(objv[1]), "edit")) return false;
  const std::string_view what = Tcl_GetString(objv[2]);
  return abbreviates(what, "undo") || abbreviates(what, "redo");
}

// The state words the text widget itself takes (unique abbreviations too).
std::optional<bool> disabled_state_word(std::string_view word) {
  if (abbreviates(word, "disabled")) return true;
  if (abbreviates(word, "normal")) return false;
  return std::nullopt;
}

int text_command_proc(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* wrap = static_cast<TextCommandWrap*>(cd);
  if (objc >= 2) {
    const std::string_view sub = Tcl_GetString(objv[1]);
    if (changes_text(sub) || replays_history(objc, objv)) {
      // A refused call returns success with an empty result, not an error, so bindings that type
      // into a disabled text do nothing quietly.
      if (wrap->keeps_state && wrap->disabled) {
        Tcl_ResetResult(interp);
        return TCL_OK;
      }
      // Counted only when the call reaches the widget, so refused edits are not counted.
      ++wrap->count->edits;
    } else if (wrap->keeps_state && objc >= 3 && std::string_view(Tcl_GetString(objv[2])) == "-state") {
      // The subcommand must have at least two letters; only the exact "cget -state" is answered
      // from the wrap.
      if (objc == 3 && sub.size() >= 2 && abbreviates(sub, "cget")) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(wrap->disabled ? "disabled" : "normal", -1));
        return TCL_OK;
      }
      if (objc == 4 && sub.size() >= 2 && abbreviates(sub, "configure")) {
        // Only the words disabled and normal, or their abbreviations, are taken here; any other
        // value passes on to the widget.
        if (auto disabled = disabled_state_word(Tcl_GetString(objv[3]))) {
          wrap->disabled = *disabled;
          Tcl_ResetResult(interp);
          return TCL_OK;
        }
      }
    }
  }
  // Every call not handled above reaches the widget's own procedure unchanged.
  return wrap->proc(wrap->data, interp, objc, objv);
}

void text_command_deleted(ClientData cd) {
  auto* wrap = static_cast<TextCommandWrap*>(cd);
  // The widget's own deletion callback runs first; then the count is marked as no longer watching,
  // and the wrap is freed.
  if (wrap->deleted) wrap->deleted(wrap->deleted_data);
  wrap->count->watching = false;
  delete wrap;
}

// The wrap of a text widget's command, put in place on first use.
TextCommandWrap& text_command_wrap(Tcl_Interp* interp, const std::string& path) {
  Tcl_CmdInfo info;
  if (!Tcl_GetCommandInfo(interp, path.c_str(), &info)) throw TkError("no text widget " + path);
  // An already wrapped command returns its existing wrap, so each widget is wrapped at most once.
  if (info.objProc == text_command_proc) return *static_cast<TextCommandWrap*>(info.objClientData);
  // Only a native object procedure can be called through the saved pointer; any other command is
  // refused.
  if (!info.isNativeObjectProc) throw TkError(path + " is not a text widget");
  auto* wrap = new TextCommandWrap;
  wrap->proc = info.objProc;
  wrap->data = info.objClientData;
  wrap->deleted = info.deleteProc;
  wrap->deleted_data = info.deleteData;
  info.objProc = text_command_proc;
  info.objClientData = wrap;
  info.deleteProc = text_command_deleted;
  info.deleteData = wrap;
  Tcl_SetCommandInfo(interp, path.c_str(), &info);
  return *wrap;
}

}  // namespace

std::shared_ptr<const App::TextEditCount> App::text_edit_count(const Widget& text) {
  if (!interp_) throw TkError("the Tk application has ended");
  return text_command_wrap(interp_, text.path()).count;
}

void App::keep_text_state(const Widget& text) {
  if (!interp_) throw TkError("the Tk application has ended");
  TextCommandWrap& wrap = text_command_wrap(interp_, text.path());
  if (wrap.keeps_state) return;
  // The current state is moved into the wrap, and the widget itself is set to normal; from then on
  // "-state" reads and writes touch only the wrap.
  wrap.disabled = call(text, "cget", "-state").str() == "disabled";
  if (wrap.disabled) call(text, "configure", "-state", "normal");
  wrap.keeps_state = true;
}

// --- event loop ---------------------------------------------------------------------------

void App::wait_window(const Widget& w) {
  if (!w.exists()) return;
  // tkwait runs a nested event loop until the window is destroyed; the scope marks that loop as
  // modal.
  ModalScope modal(*this);
  call("tkwait", "window", w.path());
}

App::ModalScope::ModalScope(App& app) : app_(&app) { ++app_->modal_depth_; }

App::ModalScope::~ModalScope() {
  // Only the outermost scope to close runs the deferred work.
  if (--app_->modal_depth_ > 0) return;
  // The code that closed it may open another at once, whose nested loop
  // runs posted work: each looks again when it runs.
  for (std::function<void()>& fn : std::exchange(app_->after_modal_, {})) {
    // Each item is posted and checked again when it runs, so if another modal loop has opened by
    // then, it is deferred again.
    app_->scheduler().post([app = app_, fn = std::move(fn)]() mutable { app->when_no_modal(std::move(fn)); });
  }
}

void App::when_no_modal(std::function<void()> fn) {
  // With no modal loop open, the function runs at once, inside this call.
  if (modal_depth_ == 0) {
    fn();
    return;
  }
  after_modal_.push_back(std::move(fn));
}

void App::mainloop() {
  // The loop ends when quit is requested or when the main window's destruction clears root_alive_.
  quit_requested_ = false;
  while (!quit_requested_ && root_alive_) Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

bool App::do_one_event(bool wait) {
  // Returns true when an event was handled; without wait, it returns false at once if none is
  // pending.
  return Tcl_DoOneEvent(wait ? TCL_ALL_EVENTS : (TCL_ALL_EVENTS | TCL_DONT_WAIT)) != 0;
}

void App::update() { call("update"); }
void App::update_idletasks() { call("update", "idletasks"); }

}  // namespace ostrel::tk
