#include "ostrel_studio/tk/dialogs.h"

#include <sys/wait.h>

#include <algorithm>
#include <map>
#include <memory>
#include <system_error>

#include "mavrek/runtime/process.h"
#include "ostrel_studio/tk/app.h"
#include "ostrel_studio/tk/error.h"
#include "ostrel_studio/tk/platform.h"
#include "ostrel_studio/tk/scheduler.h"

namespace ostrel::tk {

// --- MessageBoxes helpers ------------------------------------------------------

void MessageBoxes::show_info(const std::string& title, const std::string& message) {
  show({MessageKind::Info, title, message, "", "", ""});
}
void MessageBoxes::show_warning(const std::string& title, const std::string& message) {
  show({MessageKind::Warning, title, message, "", "", ""});
}
void MessageBoxes::show_error(const std::string& title, const std::string& message) {
  show({MessageKind::Error, title, message, "", "", ""});
}
bool MessageBoxes::ask_yes_no(const std::string& title, const std::string& message, bool no_by_default) {
  return show({MessageKind::YesNo, title, message, "", "", no_by_default ? "no" : ""}) == "yes";
}
bool MessageBoxes::ask_ok_cancel(const std::string& title, const std::string& message) {
  return show({MessageKind::OkCancel, title, message, "", "", ""}) == "ok";
}
std::optional<bool> MessageBoxes::ask_yes_no_cancel(const std::string& title, const std::string& message) {
  std::string r = show({MessageKind::YesNoCancel, title, message, "", "", ""});
  if (r == "yes") return true;
  if (r == "no") return false;
  return std::nullopt;
}

SaveChoice MessageBoxes::ask_save_changes(const std::string& title, const std::string& message,
                                          const std::string& detail) {
  std::string r = show({MessageKind::SaveChanges, title, message, detail, "", "save"});
  if (r == "save") return SaveChoice::Save;
  if (r == "discard") return SaveChoice::Discard;
  return SaveChoice::Cancel;
}

// --- Tk implementations -------------------------------------------------------------

namespace {

// Return with Control (or Command) held answers no box: the box's own
// <Return> binding would take it too, as Tk matches the plain key when no
// binding of the same tag names the modifier. Bound on the box's own tag,
// which every widget inside it carries, so that it comes before the box's
// <Return>; freed with the box.
void ignore_control_return(App& app, const std::string& box) {
  try {
    for (const char* sequence : {"<Control-Return>", "<Command-Return>"}) {
      if (!app.call("bind", box, sequence).str().empty()) continue;
      app.bind(box, sequence, [] { return Flow::Break; });
    }
  } catch (const TkError&) {
    // The box went before it was seen: nothing to answer.
  }
}

}  // namespace

struct TkMessageBoxes::FocusClaims {
  std::map<std::string, std::string> pending;  // box toplevel -> its default button
};

TkMessageBoxes::TkMessageBoxes(App& app) : app_(&app), claims_(std::make_shared<FocusClaims>()) {
  std::weak_ptr<FocusClaims> weak = claims_;
  App* owner = app_;
  // Tk's message box is a toplevel of class Dialog; only the toplevel
  // itself carries the class tag, so %W is the box. Bound from the start,
  // so that it also sees the boxes the toolkit's own dialogs ask (the file
  // dialogs' overwrite question and warnings), whoever asked first.
  app_->bind("Dialog", "<Visibility>",
             [weak, owner](const EventArgs& e) {
               if (e.empty()) return;
               ignore_control_return(*owner, e[0]);
               auto claims = weak.lock();
               if (!claims) return;
               auto it = claims->pending.find(e[0]);
               if (it == claims->pending.end()) return;
               const std::string target = it->second;
               claims->pending.erase(it);
               try {
                 owner->call("focus", "-force", target);
               } catch (const TkError&) {
                 // The box went before it was seen: nothing to focus.
               }
             },
             /*add=*/true, {"%W"});
}

std::shared_ptr<void> TkMessageBoxes::claim_focus_when_shown(const std::string& box, const std::string& button) {
  claims_->pending[box] = button;
  std::weak_ptr<FocusClaims> weak = claims_;
  return std::shared_ptr<void>(nullptr, [weak, box](void*) {
    if (auto claims = weak.lock()) claims->pending.erase(box);
  });
}

namespace {

// The save-changes question in a themed box of its own (the system message
// box has no Save / Don't Save buttons): modal, the keyboard focus starting
// on Save, Escape and the window manager's close answering Cancel.
std::string ask_save_changes_box(App& app, const MessageBoxRequest& r) {
  Widget parent = r.parent.empty() ? app.root() : app.widget(r.parent);
  Widget dlg = app.create("toplevel", parent);
  app.call("wm", "withdraw", dlg);
  app.call("wm", "title", dlg, r.title);
  app.call("wm", "transient", dlg, parent);
  app.call("wm", "resizable", dlg, 0, 0);
  // A line in the theme's border colour round the box: without a window
  // manager's frame its body would merge with the window behind it.
  try {
    std::string border = app.style_lookup(".", "-bordercolor");
    if (border.empty()) border = "#6c757d";
    dlg.configure({"-highlightthickness", 1, "-highlightbackground", border, "-highlightcolor", border});
  } catch (const TkError&) {
    // No colour to be had: the box keeps the theme's plain body.
  }
  auto answer = std::make_shared<std::string>("cancel");
  auto choose = [dlg, answer](const char* reply) {
    *answer = reply;
    dlg.destroy();
  };
  Widget body = app.create("ttk::frame", dlg, {"-padding", 16});
  body.pack({"-fill", "both", "-expand", 1});
  Widget message = app.create("ttk::label", body, {"-text", r.message, "-wraplength", 380, "-justify", "left"});
  message.grid({"-row", 0, "-column", 0, "-sticky", "w"});
  if (!r.detail.empty()) {
    Widget detail = app.create("ttk::label", body, {"-text", r.detail, "-wraplength", 380, "-justify", "left"});
    detail.grid({"-row", 1, "-column", 0, "-sticky", "w", "-pady", std::vector<std::string>{"6", "0"}});
  }
  Widget buttons = app.create("ttk::frame", body);
  buttons.grid({"-row", 2, "-column", 0, "-sticky", "e", "-pady", std::vector<std::string>{"16", "0"}});
  Widget save = app.create("ttk::button", buttons,
                           {"-text", "Save", "-default", "active", "-command", dlg.command([=] { choose("save"); })});
  Widget discard =
      app.create("ttk::button", buttons, {"-text", "Don't Save", "-command", dlg.command([=] { choose("discard"); })});
  Widget cancel =
      app.create("ttk::button", buttons, {"-text", "Cancel", "-command", dlg.command([=] { choose("cancel"); })});
  discard.grid({"-row", 0, "-column", 0});
  cancel.grid({"-row", 0, "-column", 1, "-padx", std::vector<std::string>{"6", "0"}});
  save.grid({"-row", 0, "-column", 2, "-padx", std::vector<std::string>{"6", "0"}});
  app.call("wm", "protocol", dlg, "WM_DELETE_WINDOW", dlg.command([=] { choose("cancel"); }));
  dlg.bind("<Escape>", [=] { choose("cancel"); });
  // Return presses the button that has the keyboard focus, as the space bar
  // does (the TButton class's own key); elsewhere in the box it does nothing.
  dlg.bind("<Return>",
           [=](const EventArgs& e) {
             for (const Widget& button : {save, discard, cancel}) {
               if (!e.empty() && e[0] == button.path()) {
                 button.call("invoke");
                 return Flow::Break;
               }
             }
             return Flow::Continue;
           },
           /*add=*/false, {"%W"});
  ignore_control_return(app, dlg.path());
  app.call("wm", "deiconify", dlg);
  app.update_idletasks();
  // Centred over the parent window.
  long long x = app.call("winfo", "rootx", parent).to_int() +
                (app.call("winfo", "width", parent).to_int() - app.call("winfo", "reqwidth", dlg).to_int()) / 2;
  long long y = app.call("winfo", "rooty", parent).to_int() +
                (app.call("winfo", "height", parent).to_int() - app.call("winfo", "reqheight", dlg).to_int()) / 3;
  app.call("wm", "geometry", dlg, "+" + std::to_string(std::max(x, 0LL)) + "+" + std::to_string(std::max(y, 0LL)));
  try {
    app.call("tkwait", "visibility", dlg);
    app.call("grab", "set", dlg);
  } catch (const TkError&) {
    // Another window holds the grab: the box stays usable without it.
  }
  // Forced: see TkMessageBoxes.
  app.call("focus", "-force", save);
  app.wait_window(dlg);
  return *answer;
}

}  // namespace

std::string TkMessageBoxes::show(const MessageBoxRequest& r) {
  App::ModalScope modal(*app_);
  if (r.kind == MessageKind::SaveChanges) return ask_save_changes_box(*app_, r);
  const char* type = "ok";
  const char* icon = "info";
  switch (r.kind) {
    case MessageKind::Info: break;
    case MessageKind::Warning: icon = "warning"; break;
    case MessageKind::Error: icon = "error"; break;
    case MessageKind::YesNo:
      type = "yesno";
      icon = "question";
      break;
    case MessageKind::OkCancel:
      type = "okcancel";
      icon = "question";
      break;
    case MessageKind::YesNoCancel:
      type = "yesnocancel";
      icon = "question";
      break;
    case MessageKind::SaveChanges: break;
  }
  std::vector<Arg> words{"tk_messageBox", "-type", type, "-icon", icon, "-title", r.title, "-message", r.message};
  if (!r.detail.empty()) {
    words.emplace_back("-detail");
    words.emplace_back(r.detail);
  }
  words.emplace_back("-parent");
  words.emplace_back(r.parent.empty() ? std::string(".") : r.parent);
  if (!r.default_button.empty()) {
    words.emplace_back("-default");
    words.emplace_back(r.default_button);
  }
  // Tk's box (on X11) is the toplevel __tk__messagebox of its parent, its
  // buttons named after their answers; the default is the first button.
  const std::string parent = r.parent.empty() || r.parent == "." ? "" : r.parent;
  const std::string box = parent + ".__tk__messagebox";
  const std::string button = r.default_button.empty() ? (type[0] == 'y' ? "yes" : "ok") : r.default_button;
  auto claim = claim_focus_when_shown(box, box + "." + button);
  return app_->call_list(words).str();
}

namespace {

std::vector<Arg> file_dialog_words(const char* command, const FileDialogRequest& r) {
  std::vector<Arg> words{command, "-parent", r.parent.empty() ? std::string(".") : r.parent};
  if (!r.title.empty()) {
    words.emplace_back("-title");
    words.emplace_back(r.title);
  }
  if (!r.filetypes.empty()) {
    std::vector<Obj> types;
    for (const auto& ft : r.filetypes) {
      types.push_back(Obj::list({Obj::from_utf8(ft.label), Obj::list_of_strings(ft.patterns)}));
    }
    words.emplace_back("-filetypes");
    words.emplace_back(Obj::list(types));
  }
  if (!r.initial_dir.empty()) {
    words.emplace_back("-initialdir");
    words.emplace_back(r.initial_dir);
  }
  if (!r.initial_file.empty()) {
    words.emplace_back("-initialfile");
    words.emplace_back(r.initial_file);
  }
  return words;
}

}  // namespace

std::optional<std::string> TkFileDialogs::ask_open_filename(const FileDialogRequest& r) {
  App::ModalScope modal(*app_);
  std::string path = app_->call_list(file_dialog_words("tk_getOpenFile", r)).str();
  if (path.empty()) return std::nullopt;
  return path;
}

std::vector<std::string> TkFileDialogs::ask_open_filenames(const FileDialogRequest& r) {
  App::ModalScope modal(*app_);
  auto words = file_dialog_words("tk_getOpenFile", r);
  words.emplace_back("-multiple");
  words.emplace_back(true);
  return app_->call_list(words).string_list();
}

std::optional<std::string> TkFileDialogs::ask_save_as_filename(const FileDialogRequest& r) {
  App::ModalScope modal(*app_);
  auto words = file_dialog_words("tk_getSaveFile", r);
  if (!r.default_extension.empty()) {
    words.emplace_back("-defaultextension");
    words.emplace_back(r.default_extension);
  }
  std::string path = app_->call_list(words).str();
  if (path.empty()) return std::nullopt;
  return path;
}

namespace {

// Reaps `pid` once it has ended, looking again every second from the event
// loop: the window never waits for the browser and needs no thread for it.
void reap_when_ended(const std::weak_ptr<Scheduler>& scheduler, pid_t pid) {
  if (::waitpid(pid, nullptr, WNOHANG) != 0) return;  // reaped (or not ours to reap)
  auto s = scheduler.lock();
  if (!s) return;
  try {
    s->after(1000, [scheduler, pid] { reap_when_ended(scheduler, pid); });
  } catch (const TkError&) {
    // The window is ending: the process that outlives it is init's to reap.
  }
}

}  // namespace

bool SystemBrowserOpener::open(const std::string& url) {
  pid_t pid = 0;
  try {
    pid = mavrek::runtime::spawn_process({is_macos() ? "open" : "xdg-open", url});
  } catch (const std::system_error&) {
    return false;
  }
  reap_when_ended(scheduler_, pid);
  return true;
}

// --- fakes ------------------------------------------------------------------------------

std::string ScriptedMessageBoxes::show(const MessageBoxRequest& request) {
  shown_.push_back(request);
  if (!replies_.empty()) {
    std::string r = std::move(replies_.front());
    replies_.pop_front();
    return r;
  }
  if (!request.default_button.empty() && request.kind != MessageKind::SaveChanges) return request.default_button;
  switch (request.kind) {
    case MessageKind::YesNo:
    case MessageKind::YesNoCancel: return "yes";
    case MessageKind::SaveChanges: return "discard";  // a test that asks nothing goes on
    default: return "ok";
  }
}

std::optional<std::string> ScriptedFileDialogs::ask_open_filename(const FileDialogRequest& r) {
  requests_.push_back(r);
  if (open_.empty()) return std::nullopt;
  auto v = std::move(open_.front());
  open_.pop_front();
  return v;
}

std::vector<std::string> ScriptedFileDialogs::ask_open_filenames(const FileDialogRequest& r) {
  requests_.push_back(r);
  if (open_many_.empty()) return {};
  auto v = std::move(open_many_.front());
  open_many_.pop_front();
  return v;
}

std::optional<std::string> ScriptedFileDialogs::ask_save_as_filename(const FileDialogRequest& r) {
  requests_.push_back(r);
  if (save_.empty()) return std::nullopt;
  auto v = std::move(save_.front());
  save_.pop_front();
  return v;
}

}  // namespace ostrel::tk
