#pragma once
// Modal things behind interfaces: message boxes, file dialogs and the
// browser opener. A real message box runs a nested event loop and blocks a
// test forever, so tests install the Scripted*/Recording* fakes below via
// App::services().
//
//   app.message_boxes().show_error("Save Error", text);
//   if (app.message_boxes().ask_yes_no("Quit", "Save changes?")) ...
//   auto path = app.file_dialogs().ask_open_filename({.title = "Open Model",
//                 .filetypes = {{"OPL Model", {"*.mod"}}, {"All files", {"*"}}}});
//   app.browser().open(url);

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::tk {

class App;
class Scheduler;

enum class MessageKind {
  Info,         // showinfo      -> "ok"
  Warning,      // showwarning   -> "ok"
  Error,        // showerror     -> "ok"
  YesNo,        // askyesno      -> "yes" / "no"
  OkCancel,     // askokcancel   -> "ok" / "cancel"
  YesNoCancel,  // askyesnocancel -> "yes" / "no" / "cancel"
  SaveChanges,  // Save / Don't Save / Cancel -> "save" / "discard" / "cancel"
};

enum class SaveChoice { Save, Discard, Cancel };

struct MessageBoxRequest {
  MessageKind kind = MessageKind::Info;
  std::string title{};
  std::string message{};
  std::string detail{};          // optional second text
  std::string parent{};          // widget path; "" = main window
  std::string default_button{};  // "" = Tk's default
};

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Shows the box; returns the pressed button's name ("ok", "yes", ...).
  virtual std::string show(const MessageBoxRequest& request) = 0;

  void show_info(const std::string& title, const std::string& message);
  void show_warning(const std::string& title, const std::string& message);
  void show_error(const std::string& title, const std::string& message);
  // `no_by_default`: No is the default button (Return answers it); Escape
  // answers No either way.
  bool ask_yes_no(const std::string& title, const std::string& message, bool no_by_default = false);
  bool ask_ok_cancel(const std::string& title, const std::string& message);
  // nullopt = cancel
  std::optional<bool> ask_yes_no_cancel(const std::string& title, const std::string& message);
  // Save / Don't Save / Cancel; closing the box is Cancel.
  SaveChoice ask_save_changes(const std::string& title, const std::string& message, const std::string& detail = "");
};

struct FileType {
  std::string label{};
  std::vector<std::string> patterns{};  // "*.mod", "*"
};

struct FileDialogRequest {
  std::string title{};
  std::vector<FileType> filetypes{};
  std::string initial_dir{};
  std::string initial_file{};
  std::string default_extension{};  // ".mod"
  std::string parent{};             // widget path; "" = main window
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // nullopt / empty = the user cancelled.
  virtual std::optional<std::string> ask_open_filename(const FileDialogRequest& request) = 0;
  virtual std::vector<std::string> ask_open_filenames(const FileDialogRequest& request) = 0;
  virtual std::optional<std::string> ask_save_as_filename(const FileDialogRequest& request) = 0;
};

class BrowserOpener {
 public:
  virtual ~BrowserOpener() = default;
  // Opens url in the user's browser; false when that could not be started.
  virtual bool open(const std::string& url) = 0;
};

// --- real implementations -------------------------------------------------

// Every box takes the keyboard focus on its default button once it is on
// the screen (so Return answers it), forced: a window manager may keep the
// focus from a window that appears after the program was busy for a while,
// and a plain focus request then waits for a focus that never comes. Return
// answers with the button that has the focus; with Control (or Command)
// held it answers nothing, and the box stays up.
class TkMessageBoxes final : public MessageBoxes {
 public:
  // Watches every box of class Dialog from here on: from its first moment
  // it stops taking Return with Control held, whoever asked it.
  explicit TkMessageBoxes(App& app);
  std::string show(const MessageBoxRequest& request) override;

  struct FocusClaims;

 private:
  // Gives `button` the focus when Tk's box, the toplevel `box` (class
  // Dialog), first becomes visible; the returned guard forgets the claim
  // when the box is done.
  std::shared_ptr<void> claim_focus_when_shown(const std::string& box, const std::string& button);

  App* app_;
  std::shared_ptr<FocusClaims> claims_;
};

class TkFileDialogs final : public FileDialogs {
 public:
  explicit TkFileDialogs(App& app) : app_(&app) {}
  std::optional<std::string> ask_open_filename(const FileDialogRequest& request) override;
  std::vector<std::string> ask_open_filenames(const FileDialogRequest& request) override;
  std::optional<std::string> ask_save_as_filename(const FileDialogRequest& request) override;

 private:
  App* app_;
};

// Starts "xdg-open URL" ("open URL" on macOS) without a shell; that process
// is reaped from the event loop of `scheduler` once it ends.
class SystemBrowserOpener final : public BrowserOpener {
 public:
  explicit SystemBrowserOpener(std::weak_ptr<Scheduler> scheduler) : scheduler_(std::move(scheduler)) {}
  bool open(const std::string& url) override;

 private:
  std::weak_ptr<Scheduler> scheduler_;
};

// --- fakes for tests ------------------------------------------------------

// Records every request; answers from a queue of scripted replies, or, when
// the queue is empty, with the request's default button when it names one,
// else the kind's default: "ok"/"yes", and "discard" for the save-changes
// question (the command goes on, as before it was asked).
class ScriptedMessageBoxes final : public MessageBoxes {
 public:
  std::string show(const MessageBoxRequest& request) override;
  void push_reply(std::string reply) { replies_.push_back(std::move(reply)); }
  const std::vector<MessageBoxRequest>& shown() const { return shown_; }
  void clear() { shown_.clear(); }

 private:
  std::deque<std::string> replies_;
  std::vector<MessageBoxRequest> shown_;
};

// Records every request; answers from queues (empty queue = cancelled).
class ScriptedFileDialogs final : public FileDialogs {
 public:
  std::optional<std::string> ask_open_filename(const FileDialogRequest& request) override;
  std::vector<std::string> ask_open_filenames(const FileDialogRequest& request) override;
  std::optional<std::string> ask_save_as_filename(const FileDialogRequest& request) override;

  void push_open(std::optional<std::string> path) { open_.push_back(std::move(path)); }
  void push_open_many(std::vector<std::string> paths) { open_many_.push_back(std::move(paths)); }
  void push_save(std::optional<std::string> path) { save_.push_back(std::move(path)); }
  const std::vector<FileDialogRequest>& requests() const { return requests_; }

 private:
  std::deque<std::optional<std::string>> open_, save_;
  std::deque<std::vector<std::string>> open_many_;
  std::vector<FileDialogRequest> requests_;
};

class RecordingBrowserOpener final : public BrowserOpener {
 public:
  bool open(const std::string& url) override {
    std::lock_guard<std::mutex> lock(mutex_);
    opened_.push_back(url);
    return succeed_;
  }
  void set_succeed(bool v) { succeed_ = v; }
  std::vector<std::string> opened() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  bool succeed_ = true;
};

}  // namespace ostrel::tk
