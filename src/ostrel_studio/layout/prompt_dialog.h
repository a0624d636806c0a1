// The modal prompt dialogs' shared state and callbacks: one object per open
// dialog, held by the dialog's commands, so it lives as long as the window.
// The multi-line dialog uses the text box alone; the image dialog adds its
// own list of attached paths, which is not the assistant panel's. Also what
// every modal dialog of the window is built from.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mavrek/base/value.h"
#include "ostrel_studio/tk/app.h"

namespace ostrel::studio {

struct PromptDialog {
  tk::Widget dlg, txt;
  // The image dialog only (null in the multi-line one).
  tk::Widget file_list, attachments, ctx;
  std::vector<std::string> selected_paths;
  std::optional<long long> last_popup_index;  // the row the last right-click chose
  // Set by OK; stays none after Cancel, Escape or a close by the window manager.
  std::optional<mavrek::Value> result;

  bool with_images() const { return !file_list.is_null(); }
  tk::App& app() const { return dlg.app(); }

  void on_ok();
  void on_cancel();
  void refresh_list();
  void add_images();
  void remove_selected();
  void clear_all();
  // Event fields %y %X %Y; an empty event does nothing.
  void popup_ctx(const tk::EventArgs& event);
};

// A dialog's toplevel: titled, kept above the main window and holding the
// input grab (taken once it is mapped when it cannot be taken yet).
tk::Widget create_dialog_toplevel(tk::App& app, const std::string& title);
// A modal dialog: such a toplevel and the body the caller builds in, a frame
// with `padding` filling the dialog whose column 0 stretches. The caller
// then waits for it to go (App::wait_window).
struct ModalDialog {
  tk::Widget top, body;
};
ModalDialog create_modal_dialog(tk::App& app, const std::string& title, int padding);
// The right-aligned "OK" and "Cancel" buttons in `row` of the body,
// `pad_above` pixels below the row before; their commands belong to the
// dialog.
void add_ok_cancel_row(const ModalDialog& dialog, int row, int pad_above, std::function<void()> on_ok,
                       std::function<void()> on_cancel);

// Runs `prepare` (choosing a row, setting the entries' states), then posts
// `menu` at the screen position (x, y) and releases the grab the popup
// takes, in every case: a failure of either step is passed on after it.
void post_context_menu(tk::App& app, const tk::Widget& menu, const std::string& x, const std::string& y,
                       const std::function<void()>& prepare);

// A context menu of a list of attached images, without a tear-off entry:
// attach, remove, a separator, clear; the entries are addressed by these
// positions.
struct AttachmentMenuEntry {
  std::string label;
  std::function<void()> command;
};
tk::Widget create_attachment_menu(tk::App& app, const tk::Widget& parent, AttachmentMenuEntry attach,
                                  AttachmentMenuEntry remove, AttachmentMenuEntry clear);
inline constexpr int kAttachmentMenuRemoveEntry = 1;
inline constexpr int kAttachmentMenuClearEntry = 3;

// A grid padding of `before` and `after` pixels (-padx / -pady).
inline std::vector<std::string> grid_pad(int before, int after) {
  return {std::to_string(before), std::to_string(after)};
}

// The paths chosen in the multi-select image picker; a failing picker
// counts as cancelled (none).
std::vector<std::string> choose_images(tk::App& app);

}  // namespace ostrel::studio
