// The modal prompt dialogs: a multi-line text, and a text with a list of
// attached images. Both hold the input grab, wait in a nested event loop
// until their window is gone and give what OK stored (nothing after Cancel,
// Escape or a close by the window manager). Also what every modal dialog of
// the window is built from, and the helpers the assistant panel shares with
// them: the image picker and the attachment menu.
#include <memory>

#include "ostrel_studio/assistant/assistant_prompt.h"
#include "ostrel_studio/layout/prompt_dialog.h"
#include "ostrel_studio/razazu.h"
#include "ostrel_studio/tk/platform.h"

namespace ostrel::studio {

tk::Widget create_dialog_toplevel(tk::App& app, const std::string& title) {
  tk::Widget dlg = app.create("toplevel", app.root());
  app.call("wm", "title", dlg, title);
  app.call("wm", "transient", dlg, app.root());
  try {
    app.call("grab", "set", dlg);
  } catch (const tk::TkError&) {
    // Not viewable yet: take the grab once it is mapped.
    dlg.bind("<Map>", [dlg] {
      try {
        dlg.app().call("grab", "set", dlg);
      } catch (const tk::TkError&) {
        // Another window holds the grab: the dialog stays usable without it.
      }
    });
  }
  return dlg;
}

ModalDialog create_modal_dialog(tk::App& app, const std::string& title, int padding) {
  tk::Widget dlg = create_dialog_toplevel(app, title);
  tk::Widget body = app.create("ttk::frame", dlg, {"-padding", padding});
  body.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  app.call("grid", "columnconfigure", dlg, 0, "-weight", 1);
  app.call("grid", "rowconfigure", dlg, 0, "-weight", 1);
  app.call("grid", "columnconfigure", body, 0, "-weight", 1);
  return {dlg, body};
}

void add_ok_cancel_row(const ModalDialog& dialog, int row, int pad_above, std::function<void()> on_ok,
                       std::function<void()> on_cancel) {
  tk::App& app = dialog.top.app();
  tk::Widget btns = app.create("ttk::frame", dialog.body);
  btns.grid({"-row", row, "-column", 0, "-sticky", "e", "-pady", grid_pad(pad_above, 0)});
  tk::Widget ok_btn =
      app.create("ttk::button", btns, {"-text", "OK", "-command", dialog.top.command(std::move(on_ok))});
  tk::Widget cancel_btn =
      app.create("ttk::button", btns, {"-text", "Cancel", "-command", dialog.top.command(std::move(on_cancel))});
  cancel_btn.grid({"-row", 0, "-column", 1, "-padx", grid_pad(6, 0)});
  ok_btn.grid({"-row", 0, "-column", 0});
}

namespace {

// Builds the dialog, waits until it is gone and gives what OK stored.
std::optional<mavrek::Value> run_prompt_dialog(RAZAZU& w, const std::string& title, const std::string& prompt,
                                               const std::string& initial_text, bool with_images) {
  tk::App& app = w.app();
  auto state = std::make_shared<PromptDialog>();
  w.last_prompt_dialog = state;
  const ModalDialog dialog = create_modal_dialog(app, title, 8);
  tk::Widget dlg = state->dlg = dialog.top, frm = dialog.body;
  app.call("wm", "resizable", dlg, 1, 1);
  try {
    app.update_idletasks();
    const int x = app.root().winfo_int("rootx") + 40, y = app.root().winfo_int("rooty") + 40;
    app.call("wm", "geometry", dlg, "+" + std::to_string(x) + "+" + std::to_string(y));
  } catch (const tk::TkError&) {
    // The window manager places the dialog.
  }

  app.call("grid", "rowconfigure", frm, 1, "-weight", 1);
  app.create("ttk::label", frm, {"-text", prompt, "-anchor", "w", "-style", "TLabel"})
      .grid({"-row", 0, "-column", 0, "-sticky", "ew", "-pady", grid_pad(0, 6)});
  tk::ScrolledText scrolled = app.create_scrolled_text(
      frm, {"-wrap", "word", "-width", 100, "-height", with_images ? 16 : 20, "-font",
            std::vector<std::string>{w.editor_font_family, std::to_string(w.current_font_size)}});
  state->txt = scrolled.text;
  w._replace_scrolled_text_vbar(state->txt);
  scrolled.frame.grid({"-row", 1, "-column", 0, "-sticky", "nsew"});
  if (!initial_text.empty()) state->txt.call("insert", "1.0", initial_text);
  app.focus(state->txt);

  int buttons_row = 2;
  if (with_images) {
    app.create("ttk::label", frm, {"-text", "Attached images:", "-anchor", "w", "-style", "TLabel"})
        .grid({"-row", 2, "-column", 0, "-sticky", "ew", "-pady", grid_pad(8, 4)});
    state->attachments = app.create("ttk::frame", frm);
    state->attachments.grid({"-row", 3, "-column", 0, "-sticky", "ew"});
    app.call("grid", "columnconfigure", state->attachments, 0, "-weight", 1);
    state->file_list = app.create("listbox", state->attachments, {"-height", 4, "-exportselection", 0});
    state->file_list.grid({"-row", 0, "-column", 0, "-sticky", "ew"});
    tk::Widget yscroll =
        app.create("ttk::scrollbar", state->attachments,
                   {"-orient", "vertical", "-command", std::vector<std::string>{state->file_list.path(), "yview"}});
    state->file_list.configure({"-yscrollcommand", std::vector<std::string>{yscroll.path(), "set"}});
    yscroll.grid({"-row", 0, "-column", 1, "-sticky", "ns"});
    state->ctx = create_attachment_menu(app, dlg, {"Attach Images...", [state] { state->add_images(); }},
                                        {"Remove Selected", [state] { state->remove_selected(); }},
                                        {"Clear All", [state] { state->clear_all(); }});
    std::vector<std::string> sequences{"<Button-3>"};
    if (tk::is_macos()) sequences.insert(sequences.end(), {"<Button-2>", "<Control-Button-1>"});
    for (const tk::Widget* target : {&state->file_list, &state->attachments}) {
      for (const std::string& sequence : sequences) {
        target->bind(sequence, [state](const tk::EventArgs& event) { state->popup_ctx(event); }, false,
                     {"%y", "%X", "%Y"});
      }
    }
    buttons_row = 4;
  }

  add_ok_cancel_row(
      dialog, buttons_row, with_images ? 10 : 8, [state] { state->on_ok(); }, [state] { state->on_cancel(); });
  dlg.bind("<Escape>", [state] { state->on_cancel(); });
  for (const char* sequence : {"<Control-Return>", "<Command-Return>"}) {
    dlg.bind(sequence, [state] { state->on_ok(); });
    // In the text box the key would first type a line break at the caret
    // (the Text class's <Return>), which OK would then take as typed.
    state->txt.bind(sequence, [state] {
      state->on_ok();
      return tk::Flow::Break;
    });
  }
  app.wait_window(dlg);
  return state->result;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared with the assistant panel

void post_context_menu(tk::App& app, const tk::Widget& menu, const std::string& x, const std::string& y,
                       const std::function<void()>& prepare) {
  auto release = [&] {
    try {
      app.call("grab", "release", menu);
    } catch (const tk::TkError&) {
      // No grab to release.
    }
  };
  try {
    prepare();
    app.call("tk_popup", menu, x, y);
  } catch (...) {
    release();
    throw;
  }
  release();
}

std::vector<std::string> choose_images(tk::App& app) {
  try {
    return app.file_dialogs().ask_open_filenames(attach_images_request());
  } catch (const std::exception&) {
    return {};  // a failing picker chose nothing
  }
}

tk::Widget create_attachment_menu(tk::App& app, const tk::Widget& parent, AttachmentMenuEntry attach,
                                  AttachmentMenuEntry remove, AttachmentMenuEntry clear) {
  tk::Widget menu = app.create("menu", parent, {"-tearoff", 0});
  auto add = [&](AttachmentMenuEntry& entry) {
    app.call(menu, "add", "command", "-label", entry.label, "-command", menu.command(std::move(entry.command)));
  };
  add(attach);
  add(remove);
  app.call(menu, "add", "separator");
  add(clear);
  return menu;
}

// ---------------------------------------------------------------------------
// The dialogs' callbacks

void PromptDialog::on_ok() {
  result = dialog_prompt_result(app().text_get(txt, "1.0", "end"), selected_paths);
  dlg.destroy();
}

void PromptDialog::on_cancel() {
  result.reset();
  dlg.destroy();
}

void PromptDialog::refresh_list() {
  try {
    file_list.call("delete", 0, "end");
    std::vector<tk::Arg> words{file_list.path(), "insert", "end"};
    words.insert(words.end(), selected_paths.begin(), selected_paths.end());
    if (words.size() > 3) app().call_list(words);
  } catch (const tk::TkError&) {
    // The list shows what it could take; the paths themselves are kept.
  }
}

void PromptDialog::add_images() {
  std::vector<std::string> chosen = choose_images(app());
  if (chosen.empty()) return;
  add_attachment_paths(selected_paths, chosen);
  refresh_list();
}

void PromptDialog::remove_selected() {
  try {
    std::vector<std::string> rows = file_list.call("curselection").string_list();
    std::optional<long long> index = rows.empty() ? last_popup_index : std::optional<long long>(std::stoll(rows[0]));
    if (!index) return;
    remove_attachment_at(selected_paths, *index);
    last_popup_index.reset();
    refresh_list();
  } catch (const std::exception&) {
    // Whatever was done stays done.
  }
}

void PromptDialog::clear_all() {
  selected_paths.clear();
  last_popup_index.reset();
  refresh_list();
}

void PromptDialog::popup_ctx(const tk::EventArgs& event) {
  if (event.size() < 3) return;
  post_context_menu(app(), ctx, event[1], event[2], [&] {
    const long long rows = std::stoll(file_list.call("size").str());
    last_popup_index.reset();
    file_list.call("selection", "clear", 0, "end");
    if (rows > 0) {
      // The nearest row, also for a click below the last one.
      const long long row = std::stoll(file_list.call("nearest", event[0]).str());
      if (row >= 0 && row < rows) {
        file_list.call("selection", "set", row);
        file_list.call("activate", row);
        last_popup_index = row;
      }
    }
    auto set_state = [&](int entry, bool enabled) {
      try {
        ctx.call("entryconfigure", entry, "-state", enabled ? "normal" : "disabled");
      } catch (const tk::TkError&) {
        // The entry keeps its state; the menu still opens.
      }
    };
    set_state(kAttachmentMenuRemoveEntry, last_popup_index.has_value());
    set_state(kAttachmentMenuClearEntry, !selected_paths.empty());
  });
}

// ---------------------------------------------------------------------------
// The dialogs

std::optional<std::string> RAZAZU::_ask_multiline(const std::string& title, const std::string& prompt,
                                                  const std::string& initial_text) {
  std::optional<mavrek::Value> result = run_prompt_dialog(*this, title, prompt, initial_text, /*with_images=*/false);
  if (!result) return std::nullopt;
  return result->as_str();
}

std::optional<mavrek::Value> RAZAZU::_ask_prompt_with_images(const std::string& title, const std::string& prompt,
                                                             const std::string& initial_text) {
  return run_prompt_dialog(*this, title, prompt, initial_text, /*with_images=*/true);
}

}  // namespace ostrel::studio
