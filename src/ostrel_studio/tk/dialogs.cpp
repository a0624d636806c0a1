#include "ostrel_studio/tk/dialogs.h"

#include <sys/wait.h>

#include <system_error>

#include "mavrek/runtime/process.h"
#include "ostrel_studio/tk/app.h"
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
bool MessageBoxes::ask_yes_no(const std::string& title, const std::string& message) {
  return show({MessageKind::YesNo, title, message, "", "", ""}) == "yes";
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

// --- Tk implementations -------------------------------------------------------------

std::string TkMessageBoxes::show(const MessageBoxRequest& r) {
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
  std::string path = app_->call_list(file_dialog_words("tk_getOpenFile", r)).str();
  if (path.empty()) return std::nullopt;
  return path;
}

std::vector<std::string> TkFileDialogs::ask_open_filenames(const FileDialogRequest& r) {
  auto words = file_dialog_words("tk_getOpenFile", r);
  words.emplace_back("-multiple");
  words.emplace_back(true);
  return app_->call_list(words).string_list();
}

std::optional<std::string> TkFileDialogs::ask_save_as_filename(const FileDialogRequest& r) {
  auto words = file_dialog_words("tk_getSaveFile", r);
  if (!r.default_extension.empty()) {
    words.emplace_back("-defaultextension");
    words.emplace_back(r.default_extension);
  }
  std::string path = app_->call_list(words).str();
  if (path.empty()) return std::nullopt;
  return path;
}

bool SystemBrowserOpener::open(const std::string& url) {
  pid_t pid = 0;
  try {
    pid = mavrek::runtime::spawn_process({is_macos() ? "open" : "xdg-open", url});
  } catch (const std::system_error&) {
    return false;
  }
  run_detached([pid] { ::waitpid(pid, nullptr, 0); });  // reap, never block the loop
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
  switch (request.kind) {
    case MessageKind::YesNo:
    case MessageKind::YesNoCancel: return "yes";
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
