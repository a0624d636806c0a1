// New, Open, Save, Save As, export and the run files, driven through the
// window with scripted file dialogs and message boxes.
#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/child_process.h"
#include "support/file_size_limit.h"
#include "mavrek/base/text_file.h"
#include "ostrel_studio/files/editor_file_record.h"
#include "ostrel_studio/files/model_file_rules.h"
#include "ostrel_studio/layout/appearance.h"
#include "ostrel_studio/solve/solver_entry.h"
#include "ostrel_studio/tk/child_role.h"
#include "script_runner.h"
#include "ostrel_studio/window_fixture.h"

namespace ostrel::studio::testing {
namespace {

namespace fs = std::filesystem;

const char* const kModel =
    "int n = ...;\ndvar int+ x;\ndvar int+ y;\nmaximize 3*x + 2*y;\nsubject to {\n  x + y <= n;\n  x <= 3;\n}";
const char* const kData = "n = 4;";

// A solver child that answers at once, for the solves a test runs.
int answering_solver(std::span<char* const> args) { return answer_at_once(args, "Solved"); }
const tk::ChildRoleRegistration kAnsweringSolver("model-files-answering-solver", answering_solver);

// Scripted boxes that also note what `note` gives as each box shows (the
// status bar's text, say), or do something then (another program's write).
class StatusNotingBoxes final : public tk::MessageBoxes {
 public:
  StatusNotingBoxes(std::shared_ptr<tk::MessageBoxes> inner,
                    std::function<std::string(const tk::MessageBoxRequest&)> note)
      : inner_(std::move(inner)), note_(std::move(note)) {}
  std::string show(const tk::MessageBoxRequest& request) override {
    noted.push_back(note_(request));
    return inner_->show(request);
  }
  std::vector<std::string> noted;

 private:
  std::shared_ptr<tk::MessageBoxes> inner_;
  std::function<std::string(const tk::MessageBoxRequest&)> note_;
};

class ModelFilesTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    dialogs_ = std::make_shared<tk::ScriptedFileDialogs>();
    app_->services().file_dialogs = dialogs_;
  }
  RAZAZU& window() {
    RAZAZU& w = make();
    app().update();
    boxes_->clear();
    return w;
  }
  // A window whose solves run on the answering solver child.
  RAZAZU& solving_window() {
    RazazuOptions o = options();
    o.solver_role = "model-files-answering-solver";
    RAZAZU& w = make(std::move(o));
    app().update();
    boxes_->clear();
    return w;
  }
  // Runs the timers and the workers' hand-backs until the solve has ended.
  void run_to_end(RAZAZU& w) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (w._active_operation && std::chrono::steady_clock::now() < deadline) {
      sched_->run_posted();
      sched_->advance(100);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(w._active_operation, nullptr) << "the solve did not end";
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
  // Rewriting in place keeps the inode: a changed one means the window wrote.
  static ino_t inode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  std::string text(const tk::Widget& editor) { return app().text_get(editor); }
  // Writes the model and the data file (kModel and kData unless given) and
  // opens each in its editor.
  void open_both(RAZAZU& w, const fs::path& model, const fs::path& data, const std::string& model_bytes = kModel,
                 const std::string& data_bytes = kData) {
    write(model, model_bytes);
    write(data, data_bytes);
    dialogs_->push_open(model.string());
    w.open_model();
    dialogs_->push_open(data.string());
    w.open_data();
  }
  void set_text(const tk::Widget& editor, const std::string& t) {
    editor.call("delete", "1.0", "end");
    editor.call("insert", "end", t);
  }
  std::string tab_title(RAZAZU& w, const tk::Widget& frame) {
    return w.editor_notebook.call("tab", frame, "-text").str();
  }
  long long selected_tab(RAZAZU& w) {
    return w.editor_notebook.call("index", w.editor_notebook.call("select").str()).to_int();
  }
  std::string current_transcript(RAZAZU& w) { return w.output_store().transcript(*w._current_output_session_id); }
  // The program's own "Save Changes" box, while it is up.
  std::optional<tk::Widget> save_changes_box() {
    for (const std::string& child : app().call("winfo", "children", ".").string_list()) {
      if (app().call("winfo", "class", child).str() == "Toplevel" &&
          app().call("wm", "title", child).str() == "Save Changes")
        return app().widget(child);
    }
    return std::nullopt;
  }
  // The toolkit's file dialog: `act` runs from inside its wait (its timers
  // are served there) once it is on the screen, with the dialog. `run` is
  // the command that shows it; gives whether the dialog came.
  bool in_file_dialog(const std::function<void(const tk::Widget&)>& act, const std::function<void()>& run) {
    const std::string dialog_path = ".__tk_filedialog";
    bool came = false;
    tk::Command look;
    std::string pending;  // the next look for the dialog
    look = app().command([&] {
      const tk::Widget dialog = app().widget(dialog_path);
      if (!dialog.exists() || !app().call("winfo", "viewable", dialog).to_bool()) {
        pending = app().call("after", 10, look.name).str();
        return;
      }
      came = true;
      act(dialog);
    });
    pending = app().call("after", 10, look.name).str();
    run();
    app().call("after", "cancel", pending);  // a dialog never shown leaves no look behind
    app().delete_command(look);
    return came;
  }
  std::vector<std::string> box_lines() {
    std::vector<std::string> lines;
    for (const auto& b : boxes_->shown()) lines.push_back(b.title + "|" + b.message);
    return lines;
  }
  void screenshot(const std::string& name) {
    if (const char* dir = std::getenv("OSTREL_SCREENSHOT_DIR")) {
      app().update();
      ostrel::testing::run_program("/usr/bin/import", {"-window", "root", (fs::path(dir) / name).string()});
    }
  }

  std::shared_ptr<tk::ScriptedFileDialogs> dialogs_;
};

TEST_F(ModelFilesTest, NewModelEmptiesEverythingButKeepsTheSessions) {
  RAZAZU& w = window();
  set_text(w.model_text, kModel);
  set_text(w.data_text, kData);
  w.model_file = "/x/a.mod";
  w.data_file = "/x/a.dat";
  w.editor_notebook.call("tab", w.model_frame, "-text", "Model: a.mod");
  w.editor_notebook.call("select", w.data_frame);
  w._clear_output("Solve...");
  const auto sessions = w._output_session_ids;

  press_key(w.data_text, "<Control-n>");  // typed in the editor shown
  EXPECT_EQ(text(w.model_text), "");
  EXPECT_EQ(text(w.data_text), "");
  EXPECT_EQ(w.model_file, std::nullopt);
  EXPECT_EQ(w.data_file, std::nullopt);
  EXPECT_EQ(tab_title(w, w.model_frame), "Model");
  EXPECT_EQ(tab_title(w, w.data_frame), "Data");
  EXPECT_EQ(selected_tab(w), 0);
  EXPECT_EQ(w.status_var.get(), "New model created. Ready.");
  EXPECT_EQ(app().text_get(w.output_text), "New model created. Ready.\n");
  EXPECT_EQ(w._output_session_ids, sessions);
  EXPECT_EQ(current_transcript(w), "Solve...\n");
  // The typed texts were offered for saving, and not saved (the scripted answer).
  EXPECT_THAT(box_lines(),
              ::testing::ElementsAre("Save Changes|Save changes to a.mod?", "Save Changes|Save changes to a.dat?"));

  // The caret read-out follows the emptied editor, even with its tab selected already.
  set_text(w.model_text, kModel);
  w.model_text.call("mark", "set", "insert", "3.2");
  w._update_caret_position(w.model_text);
  ASSERT_EQ(w.status_caret_var.get(), "Ln 3, Col 2");
  w.new_model();
  EXPECT_EQ(w.status_caret_var.get(), "Ln 1, Col 0");
}

TEST_F(ModelFilesTest, CommandsAreRefusedWhileAnOperationRuns) {
  RAZAZU& w = window();
  set_text(w.model_text, kModel);
  auto running = std::make_shared<_ForegroundOperation>();
  running->label = "Solve";
  w._active_operation = running;
  const auto sessions = w._output_session_ids;
  const std::pair<const char*, std::function<void()>> commands[] = {
      {"New Model", [&] { w.new_model(); }},
      {"Open Model", [&] { w.open_model(); }},
      {"Open Data", [&] { w.open_data(); }},
      {"Export model", [&] { w.export_model(); }},
  };
  for (const auto& [label, run] : commands) {
    SCOPED_TRACE(label);
    boxes_->clear();
    run();
    const std::string message =
        std::string("Solve is already running. Wait for it to finish before starting ") + label + ".";
    EXPECT_THAT(box_lines(), ::testing::ElementsAre(std::string(label) + "|" + message));
    EXPECT_EQ(w.status_var.get(), message);
  }
  EXPECT_TRUE(dialogs_->requests().empty());
  EXPECT_EQ(text(w.model_text), kModel);
  EXPECT_EQ(w._output_session_ids, sessions);
  w._active_operation.reset();
}

TEST_F(ModelFilesTest, OpenReadsTheWholeFileIntoItsEditor) {
  RAZAZU& w = window();
  set_text(w.model_text, kModel);
  write(dir_ / "plant3.dat", "n = 4;\r\nm = 2;\rname = \"caf\xc3\xa9 \xf0\x9f\x98\x80\";\n");
  dialogs_->push_open((dir_ / "plant3.dat").string());
  w.open_data();
  ASSERT_EQ(dialogs_->requests().size(), 1u);
  const tk::FileDialogRequest& request = dialogs_->requests()[0];
  ASSERT_EQ(request.filetypes.size(), 2u);
  EXPECT_EQ(request.filetypes[0].label, "Data files");
  EXPECT_THAT(request.filetypes[0].patterns, ::testing::ElementsAre("*.dat"));
  EXPECT_THAT(request.filetypes[1].patterns, ::testing::ElementsAre("*.*"));
  EXPECT_EQ(request.default_extension, "");
  EXPECT_EQ(text(w.data_text), "n = 4;\nm = 2;\nname = \"caf\xc3\xa9 \xf0\x9f\x98\x80\";\n");
  EXPECT_EQ(w.data_file, (dir_ / "plant3.dat").string());
  EXPECT_EQ(tab_title(w, w.data_frame), "Data: plant3.dat");
  EXPECT_EQ(selected_tab(w), 1);
  app().update();
  EXPECT_EQ(window_focus(), w.data_text.path());
  EXPECT_EQ(text(w.model_text), kModel);
  EXPECT_EQ(w.model_file, std::nullopt);

  // The model side, with the screenshot of an opened model.
  write(dir_ / "plant.mod", kModel);
  dialogs_->push_open((dir_ / "plant.mod").string());
  w.open_model();
  EXPECT_EQ(dialogs_->requests()[1].filetypes[0].label, "Model files");
  EXPECT_EQ(text(w.model_text), kModel);
  EXPECT_EQ(tab_title(w, w.model_frame), "Model: plant.mod");
  EXPECT_EQ(selected_tab(w), 0);
  screenshot("opened_model.png");

  // Cancelled: nothing changes. Only the typed model was offered for saving.
  w.open_model();
  EXPECT_EQ(w.model_file, (dir_ / "plant.mod").string());
  EXPECT_THAT(box_lines(), ::testing::ElementsAre("Save Changes|Save changes to the new model?"));
}

TEST_F(ModelFilesTest, AFileThatCannotBeReadChangesNothing) {
  RAZAZU& w = window();
  set_text(w.model_text, kModel);
  w.model_file = (dir_ / "good.mod").string();
  w._mark_editor_unchanged(w.model_text);  // as opened from good.mod
  write(dir_ / "latin1.mod", "x = caf\xe9;");
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {{(dir_ / "latin1.mod").string(), "UnicodeDecodeError: "},
               {(dir_ / "missing.mod").string(), "FileNotFoundError: "},
               {dir_.string(), "IsADirectoryError: "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    boxes_->clear();
    dialogs_->push_open(c.path);
    w.open_model();
    ASSERT_EQ(boxes_->shown().size(), 1u);
    EXPECT_EQ(boxes_->shown()[0].kind, tk::MessageKind::Error);
    EXPECT_EQ(boxes_->shown()[0].title, "Open Model");
    EXPECT_THAT(boxes_->shown()[0].message, ::testing::StartsWith("Could not open " + c.path + ":\n" + c.reason));
    EXPECT_EQ(text(w.model_text), kModel);
    EXPECT_EQ(w.model_file, (dir_ / "good.mod").string());
    EXPECT_EQ(tab_title(w, w.model_frame), "Model");
  }
}

TEST_F(ModelFilesTest, SaveAndSaveAsWriteTheSelectedEditor) {
  RAZAZU& w = window();
  set_text(w.model_text, "x\n\n");
  set_text(w.data_text, "y\n  \n");
  const fs::path model = dir_ / "m.mod";
  dialogs_->push_save(model.string());
  press_key(w.model_text, "<Control-s>");
  ASSERT_EQ(dialogs_->requests().size(), 1u);
  EXPECT_EQ(dialogs_->requests()[0].default_extension, ".mod");
  EXPECT_EQ(dialogs_->requests()[0].filetypes[0].label, "Model files");
  EXPECT_EQ(dialogs_->requests()[0].initial_file, "");
  EXPECT_EQ(read(model), "x\n\n");
  EXPECT_EQ(w.model_file, model.string());
  EXPECT_EQ(tab_title(w, w.model_frame), "Model: m.mod");
  settle_session_file();
  EXPECT_NE(read(dir_ / ".mavrek_session").find(model.string()), std::string::npos);

  // A second Save writes at once; Save As always asks. Both keep trailing
  // lines: only the text widget's own final line feed is dropped.
  set_text(w.model_text, "x2\n\n");
  EXPECT_EQ(w.save_current_buffer(), tk::Flow::Break);
  EXPECT_EQ(dialogs_->requests().size(), 1u);
  EXPECT_EQ(read(model), "x2\n\n");
  dialogs_->push_save((dir_ / "as.mod").string());
  EXPECT_EQ(w.save_current_buffer_as(), tk::Flow::Break);
  EXPECT_EQ(read(dir_ / "as.mod"), "x2\n\n");
  EXPECT_EQ(w.model_file, (dir_ / "as.mod").string());

  // The data editor: cancelled first, then saved.
  w.editor_notebook.call("select", w.data_frame);
  w.save_current_buffer();
  EXPECT_EQ(w.data_file, std::nullopt);
  EXPECT_EQ(tab_title(w, w.data_frame), "Data");
  dialogs_->push_save((dir_ / "d.dat").string());
  w.save_current_buffer();
  EXPECT_EQ(dialogs_->requests().back().default_extension, ".dat");
  EXPECT_EQ(read(dir_ / "d.dat"), "y\n  \n");
  EXPECT_EQ(tab_title(w, w.data_frame), "Data: d.dat");
  EXPECT_TRUE(boxes_->shown().empty());

  // A file just saved holds what the next run writes: the run leaves it,
  // time stamp and all.
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (const fs::path& p : {dir_ / "as.mod", dir_ / "d.dat"}) fs::last_write_time(p, long_ago);
  w._ensure_model_data_saved();
  for (const fs::path& p : {dir_ / "as.mod", dir_ / "d.dat"}) EXPECT_EQ(fs::last_write_time(p), long_ago) << p;

  // A file opened and saved unedited keeps its bytes, with Save and Save As.
  write(dir_ / "o.dat", "n = 4;\n");
  dialogs_->push_open((dir_ / "o.dat").string());
  w.open_data();
  w.save_current_buffer();
  EXPECT_EQ(read(dir_ / "o.dat"), "n = 4;\n");
  dialogs_->push_save((dir_ / "o2.dat").string());
  w.save_current_buffer_as();
  EXPECT_EQ(read(dir_ / "o2.dat"), "n = 4;\n");
}

TEST_F(ModelFilesTest, AFailedSaveShowsOneBoxAndLeavesTheEditorsFile) {
  RAZAZU& w = window();
  set_text(w.model_text, "x");
  fs::create_directories(dir_ / "taken.mod");
  const std::string refused = (dir_ / "taken.mod").string(), saved = (dir_ / "m.mod").string();
  const std::string box = "Save Error|Could not save " + refused + ":\nIsADirectoryError: ";
  // Save As to a path that cannot be written: one box, and no path adopted.
  dialogs_->push_save(refused);
  EXPECT_EQ(w.save_current_buffer_as(), tk::Flow::Break);
  ASSERT_EQ(box_lines().size(), 1u);
  EXPECT_THAT(box_lines()[0], ::testing::StartsWith(box));
  EXPECT_EQ(w.model_file, std::nullopt);
  EXPECT_EQ(tab_title(w, w.model_frame), "Model");
  // So Save asks for a name again; its failure ends Save with one box.
  boxes_->clear();
  dialogs_->push_save(refused);
  EXPECT_EQ(w.save_current_buffer(), tk::Flow::Break);
  EXPECT_EQ(dialogs_->requests().size(), 2u);
  EXPECT_EQ(box_lines().size(), 1u);
  EXPECT_EQ(w.model_file, std::nullopt);

  // Over a saved file, a failed Save As keeps that file, and a run writes there.
  dialogs_->push_save(saved);
  w.save_current_buffer();
  dialogs_->push_save(refused);
  w.save_current_buffer_as();
  EXPECT_EQ(w.model_file, saved);
  EXPECT_EQ(tab_title(w, w.model_frame), "Model: m.mod");
  set_text(w.model_text, "y");
  EXPECT_EQ(w._ensure_model_data_saved().first, saved);
  EXPECT_EQ(read(saved), "y");
}

TEST_F(ModelFilesTest, AFailedWriteLeavesTheOldFileWhole) {
  RAZAZU& w = window();
  const fs::path model = dir_ / "diet.mod";
  const std::string old_text = "int n = 1;\n";
  write(model, old_text);
  dialogs_->push_open(model.string());
  w.open_model();
  set_text(w.model_text, std::string(4096, 'x'));
  {
    ostrel::testing::FileSizeLimit limit(64);
    w.save_current_buffer();       // Save
    w._ensure_model_data_saved();  // a run's write of the opened file
  }
  EXPECT_EQ(read(model), old_text);
  const std::string too_large = "[Errno 27] File too large: '" + model.string() + "'";
  EXPECT_THAT(box_lines(),
              ::testing::ElementsAre("Save Error|Could not save " + model.string() + ":\nOSError: " + too_large,
                                     "Save Error|Failed to write temp files: " + too_large));
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_THAT(entry.path().filename().string(), ::testing::Not(::testing::StartsWith(".diet.mod")));
  }
  EXPECT_EQ(w.model_file, model.string());
  EXPECT_TRUE(w._editor_changed(w.model_text));
}

// A file written in place (it has a second name) when no copy of its old
// text can be made (here the file size limit stops the copy, not the
// shorter new text): the save goes ahead and the status bar says so.
TEST_F(ModelFilesTest, ASaveInPlaceWithNoCopyOfTheOldTextSaysSo) {
  RAZAZU& w = window();
  const fs::path model = dir_ / "diet.mod";
  write(model, std::string(100, 'o'));
  fs::create_hard_link(model, dir_ / "second.mod");
  dialogs_->push_open(model.string());
  w.open_model();
  set_text(w.model_text, "int n = 2;\n");
  {
    ostrel::testing::FileSizeLimit limit(64);
    w.save_current_buffer();
  }
  EXPECT_EQ(read(dir_ / "second.mod"), "int n = 2;\n");
  EXPECT_TRUE(boxes_->shown().empty());
  EXPECT_THAT(w.status_var.get(), ::testing::StartsWith("'" + model.string() +
                                                        "' was written in place with no copy of its old text "
                                                        "([Errno 27] File too large: '" +
                                                        model.string() + ".old-"));
}

TEST_F(ModelFilesTest, ARunLeavesUneditedFilesAsTheyAre) {
  RAZAZU& w = window();
  const fs::path model = dir_ / "knapsack.mod", data = dir_ / "knapsack.dat";
  const std::string model_bytes = "dvar int+ x;\nmaximize x;\nsubject to { x <= 3; }\n", data_bytes = "n = 4;\r\n\n";
  open_both(w, model, data, model_bytes, data_bytes);
  EXPECT_EQ(w._ensure_model_data_saved(), std::pair(std::optional(model.string()), std::optional(data.string())));
  EXPECT_EQ(read(model), model_bytes);
  EXPECT_EQ(read(data), data_bytes);

  // An edited file is written as it stands, less the editor's own final line feed.
  w.model_text.call("insert", "end", "\n");
  EXPECT_TRUE(w._editor_changed(w.model_text));
  w._ensure_model_data_saved();
  EXPECT_EQ(read(model), model_bytes + "\n");
  EXPECT_EQ(read(data), data_bytes);
  EXPECT_FALSE(w._editor_changed(w.model_text));

  // A file another program rewrote behind an unchanged editor's back goes
  // into the editor and keeps its bytes; a file that is gone is written
  // again. Either way the run takes what the editors then show.
  const std::string theirs = "dvar int+ x;\nmaximize x;\nsubject to { x <= 1; }\r\n";
  write(model, theirs);
  const auto model_inode = inode(model);
  fs::remove(data);
  EXPECT_FALSE(w._editor_changed(w.model_text));
  EXPECT_EQ(w._ensure_model_data_saved(), std::pair(std::optional(model.string()), std::optional(data.string())));
  EXPECT_EQ(read(model), theirs);
  EXPECT_EQ(inode(model), model_inode);
  EXPECT_EQ(text(w.model_text), "dvar int+ x;\nmaximize x;\nsubject to { x <= 1; }\n");
  EXPECT_FALSE(w._editor_changed(w.model_text));
  EXPECT_EQ(w.status_var.get(), "'knapsack.mod' was changed by another program: the editor now shows its new text.");
  EXPECT_EQ(read(data), "n = 4;\n\n");
  EXPECT_TRUE(boxes_->shown().empty());
}

// A file another program changed and stamped ahead of the clock (another
// machine's clock, an archive) is taken as any other: Save and the run's
// write go on, with no "still being changed".
TEST_F(ModelFilesTest, AFileStampedAheadOfTheClockIsTakenAtOnce) {
  RAZAZU& w = window();
  const fs::path model = dir_ / "diet.mod", data = dir_ / "diet.dat";
  open_both(w, model, data);
  const auto ahead = fs::file_time_type::clock::now() + std::chrono::hours(1);
  const std::string taken = "'diet.dat' was changed by another program: the editor now shows its new text.";

  write(data, "n = 5;");
  fs::last_write_time(data, ahead);
  press_key(w.data_text, "<Control-s>");
  EXPECT_EQ(text(w.data_text), "n = 5;");
  EXPECT_EQ(w.status_var.get(), taken);

  write(data, "n = 6;");
  fs::last_write_time(data, ahead + std::chrono::seconds(1));
  EXPECT_EQ(w._ensure_model_data_saved(), std::pair(std::optional(model.string()), std::optional(data.string())));
  EXPECT_EQ(text(w.data_text), "n = 6;");
  EXPECT_EQ(read(data), "n = 6;");
  EXPECT_EQ(w.status_var.get(), taken);
  EXPECT_TRUE(boxes_->shown().empty());
}

TEST_F(ModelFilesTest, SaveNeverWritesOverAnotherProgramsChangeUnasked) {
  RAZAZU& w = window();
  const fs::path data = dir_ / "transportation.dat";
  write(data, "supply = [10, 20];\n");
  dialogs_->push_open(data.string());
  w.open_data();

  // Nothing typed: Save writes nothing and the editor shows the new text.
  const std::string theirs = "supply = [15, 25];\n";
  write(data, theirs);
  const auto data_inode = inode(data);
  press_key(w.data_text, "<Control-s>");
  EXPECT_EQ(read(data), theirs);
  EXPECT_EQ(inode(data), data_inode);
  EXPECT_EQ(text(w.data_text), theirs);
  EXPECT_EQ(w.status_var.get(),
            "'transportation.dat' was changed by another program: the editor now shows its new text.");
  EXPECT_TRUE(boxes_->shown().empty());

  // A line typed and the file rewritten again: the question comes first,
  // and No writes nothing and keeps the editor as it is.
  w.data_text.call("insert", "end", "demand = [5];\n");
  const std::string mine = theirs + "demand = [5];\n", again = "supply = [30, 40];\n";
  write(data, again);
  boxes_->push_reply("no");
  press_key(w.data_text, "<Control-s>");
  ASSERT_THAT(box_lines(), ::testing::ElementsAre("File Changed|'transportation.dat' was changed by another program "
                                                  "since it was opened. Write the editor's text over it?"));
  EXPECT_EQ(boxes_->shown()[0].kind, tk::MessageKind::YesNo);
  EXPECT_EQ(read(data), again);
  EXPECT_EQ(text(w.data_text), mine);

  // Yes writes the editor's text; the file then holds what the window wrote.
  boxes_->clear();
  boxes_->push_reply("yes");
  press_key(w.data_text, "<Control-s>");
  EXPECT_EQ(boxes_->shown().size(), 1u);
  EXPECT_EQ(read(data), mine);
  w.data_text.call("insert", "end", "cost = 2;\n");
  press_key(w.data_text, "<Control-s>");
  EXPECT_EQ(boxes_->shown().size(), 1u);
  EXPECT_EQ(read(data), mine + "cost = 2;\n");

  // While an operation runs the editors are locked and cannot take a text:
  // a file rewritten behind the unchanged editor is asked about instead.
  const std::string latest = "supply = [50, 60];\n";
  write(data, latest);
  const auto op =
      w._start_foreground_operation({.kind = "solve", .label = "Solve Model", .header = "h", .status = "s"});
  boxes_->clear();
  boxes_->push_reply("no");
  w.save_data();
  EXPECT_THAT(box_lines(), ::testing::ElementsAre("File Changed|'transportation.dat' was changed by another program "
                                                  "since it was opened. Write the editor's text over it?"));
  EXPECT_EQ(read(data), latest);
  EXPECT_EQ(text(w.data_text), mine + "cost = 2;\n");
  w._finish_foreground_operation(op);
}

TEST_F(ModelFilesTest, BothChangedFilesAreAskedAboutBeforeEitherIsWritten) {
  RAZAZU& w = window();
  const fs::path model = dir_ / "m.mod", data = dir_ / "m.dat";
  open_both(w, model, data);
  w.model_text.call("insert", "end", "\n// mine");
  w.data_text.call("insert", "end", "\n// mine");
  const std::string model_mine = text(w.model_text), data_mine = text(w.data_text);
  write(model, "// theirs");
  write(data, "// theirs");

  // Yes to the model, No to the data: neither file is written.
  boxes_->push_reply("yes");
  boxes_->push_reply("no");
  EXPECT_EQ(w._ensure_model_data_saved(), std::pair(std::optional<std::string>(), std::optional<std::string>()));
  const std::string question = "' was changed by another program since it was opened. Write the editor's text over it?";
  EXPECT_THAT(box_lines(), ::testing::ElementsAre("File Changed|'m.mod" + question, "File Changed|'m.dat" + question));
  EXPECT_EQ(read(model), "// theirs");
  EXPECT_EQ(read(data), "// theirs");
  EXPECT_EQ(text(w.model_text), model_mine);
  EXPECT_EQ(text(w.data_text), data_mine);

  // The model's Yes stands for the bytes asked about; Yes to the data too:
  // both are written.
  boxes_->clear();
  boxes_->push_reply("yes");
  w._ensure_model_data_saved();
  EXPECT_THAT(box_lines(), ::testing::ElementsAre("File Changed|'m.dat" + question));
  EXPECT_EQ(read(model), model_mine);
  EXPECT_EQ(read(data), data_mine);
}

// Another program's change that lands after the check before the write
// (the check finds the file as last read) is found by the last look just
// before the file is replaced, and asked about as the check would ask.
// No is the question's default: the file keeps the other program's text.
TEST_F(ModelFilesTest, AChangeMadeAfterTheCheckIsAskedAboutJustBeforeTheWrite) {
  RAZAZU& w = window();
  const fs::path data = dir_ / "x.dat";
  write(data, "n = 4;\n");
  dialogs_->push_open(data.string());
  w.open_data();
  w.data_text.call("insert", "end", "m = 1;\n");
  const std::string mine = text(w.data_text);
  const std::string question =
      "File Changed|'x.dat' was changed by another program since it was opened. Write the editor's text over it?";

  ASSERT_EQ(w._settle_changed_editor_files(std::nullopt, std::nullopt), "");  // as last read: no question
  write(data, "n = 5;\n");
  EXPECT_THROW(w._write_editors_for_run(std::nullopt, std::nullopt), WriteDeclined);  // no reply: the default
  ASSERT_THAT(box_lines(), ::testing::ElementsAre(question));
  EXPECT_EQ(boxes_->shown()[0].default_button, "no");
  EXPECT_EQ(read(data), "n = 5;\n");
  EXPECT_EQ(text(w.data_text), mine);
  EXPECT_EQ(w.status_var.get(), "Nothing was written: 'x.dat' was changed by another program.");
  // The same by way of Ask's and Solve & Explain's write: nothing written, no error box.
  boxes_->clear();
  EXPECT_EQ(w._ensure_model_data_saved(), std::pair(std::optional<std::string>(), std::optional<std::string>()));
  EXPECT_THAT(box_lines(), ::testing::ElementsAre(question));
  EXPECT_EQ(read(data), "n = 5;\n");

  // Yes is to the bytes asked about: a change made while the question was
  // up is asked about again at the write.
  auto racing = std::make_shared<StatusNotingBoxes>(boxes_, [&](const tk::MessageBoxRequest&) {
    if (boxes_->shown().empty()) write(data, "n = 6;\n");
    return std::string();
  });
  app().services().message_boxes = racing;
  boxes_->clear();
  boxes_->push_reply("yes");
  boxes_->push_reply("no");
  EXPECT_EQ(w._ensure_model_data_saved().second, std::nullopt);
  EXPECT_THAT(box_lines(), ::testing::ElementsAre(question, question));
  EXPECT_EQ(read(data), "n = 6;\n");

  // Yes to what is there writes the editor's text; the next change asks again.
  app().services().message_boxes = boxes_;
  boxes_->clear();
  boxes_->push_reply("yes");
  EXPECT_EQ(w._ensure_model_data_saved().second, data.string());
  EXPECT_EQ(boxes_->shown().size(), 1u);
  EXPECT_EQ(read(data), mine);
  w.data_text.call("insert", "end", "k = 2;\n");
  write(data, "n = 7;\n");
  boxes_->clear();
  boxes_->push_reply("no");
  EXPECT_EQ(w._ensure_model_data_saved().second, std::nullopt);
  EXPECT_EQ(boxes_->shown().size(), 1u);
  EXPECT_EQ(read(data), "n = 7;\n");
}

// A command that stops at its second file has still written its first:
// that file is the window's own from then on and its editor unchanged, and
// the status bar and the run's transcript say which file was written and
// which was not.
TEST_F(ModelFilesTest, AFileWrittenBeforeALaterFileIsDeclinedIsTheWindowsOwn) {
  RAZAZU& w = window();
  const fs::path model = dir_ / "m.mod", data = dir_ / "d.dat";
  open_both(w, model, data);
  const std::string question =
      "File Changed|'d.dat' was changed by another program since it was opened. Write the editor's text over it?";
  const std::string said = "'m.mod' was written; 'd.dat' was not: it was changed by another program.";
  struct Case {
    const char* name;
    std::function<void()> command;
    bool run;                               // a solve: the same line goes into its transcript
    std::vector<std::string> save_replies;  // to the "Save Changes" boxes first
  };
  const Case cases[] = {
      {"solve", [&] { press_key(w.data_text, "<Control-r>"); }, true, {}},
      {"Ask's write", [&] { w._ensure_model_data_saved(); }, false, {}},
      {"close's save question", [&] { w._offer_to_save_changes(true, true); }, false, {"save", "save"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.model_text.call("insert", "end", "\n// " + std::string(c.name));
    w.data_text.call("insert", "end", "\n// mine");
    const std::string model_mine = text(w.model_text);
    write(data, "n = 5;");
    // Yes to the first question; the data file changes again while it is
    // up, and No to the question its last look asks.
    bool raced = false;
    auto racing = std::make_shared<StatusNotingBoxes>(boxes_, [&](const tk::MessageBoxRequest& box) {
      if (box.title == "File Changed" && !raced) write(data, "n = 6;");
      raced = raced || box.title == "File Changed";
      return std::string();
    });
    app().services().message_boxes = racing;
    boxes_->clear();
    for (const std::string& reply : c.save_replies) boxes_->push_reply(reply);
    boxes_->push_reply("yes");
    boxes_->push_reply("no");
    c.command();
    app().services().message_boxes = boxes_;
    EXPECT_EQ(read(model), text_to_save(model_mine));
    EXPECT_EQ(read(data), "n = 6;");
    EXPECT_EQ(w.status_var.get(), said);
    if (c.run) {
      EXPECT_THAT(current_transcript(w), ::testing::HasSubstr("\n" + said + "\n"));
    }
    EXPECT_FALSE(w._editor_changed(w.model_text));
    EXPECT_TRUE(w._editor_changed(w.data_text));

    // The model file is the window's: the next write asks nothing about it.
    boxes_->clear();
    boxes_->push_reply("no");
    EXPECT_EQ(w._settle_changed_editor_files(std::nullopt, std::nullopt), std::nullopt);
    EXPECT_THAT(box_lines(), ::testing::ElementsAre(question));
    EXPECT_EQ(w.status_var.get(), "Nothing was written: 'd.dat' was changed by another program.");
    // Back to a data file the window holds, for the next case.
    boxes_->clear();
    boxes_->push_reply("yes");
    ASSERT_EQ(w._ensure_model_data_saved().second, data.string());
  }
}

// A file dialog's answer that is the file the other editor holds, however
// it is spelled, is refused by every command that asks for a file: with one
// file in two editors each would write its text over the other's. Nothing
// is written or changed, and a command whose "Save changes?" question it
// answered does not go on.
TEST_F(ModelFilesTest, TheFileTheOtherEditorHoldsIsRefused) {
  RAZAZU& w = solving_window();
  const fs::path model = dir_ / "knapsack.mod", data = dir_ / "knapsack.dat";
  const std::string in_data = "'knapsack.dat' is open in the Data editor.";
  struct Case {
    const char* what;
    bool model_has_file;  // the model editor holds knapsack.mod; else it has no file
    bool typed;           // a line typed into the model editor
    std::function<void()> command;
    std::vector<std::string> boxes;
    std::string said;
  };
  const Case cases[] = {
      {"Open Model of the data editor's file",
       true,
       false,
       [&] {
         dialogs_->push_open(data.string());
         w.open_model();
       },
       {"Open Model|" + in_data},
       in_data},
      {"Open Data of the model editor's file",
       true,
       true,
       [&] {
         dialogs_->push_open((dir_ / "." / "knapsack.mod").string());
         w.open_data();
       },
       {"Open Data|'knapsack.mod' is open in the Model editor."},
       "'knapsack.mod' is open in the Model editor."},
      {"Save As of the model editor",
       true,
       true,
       [&] {
         dialogs_->push_save((dir_ / "." / "knapsack.dat").string());
         w.save_current_buffer_as();
       },
       {"Save As|" + in_data},
       in_data},
      {"Save of a model editor with no file",
       false,
       true,
       [&] {
         dialogs_->push_save(data.string());
         w.save_current_buffer();
       },
       {"Save|" + in_data},
       in_data},
      {"New Model's question for a model editor with no file",
       false,
       true,
       [&] {
         boxes_->push_reply("save");
         dialogs_->push_save((dir_ / "sub" / ".." / "knapsack.dat").string());
         w.new_model();
       },
       {"Save Changes|Save changes to the new model?", "Save|" + in_data},
       in_data},
      {"the close's question for a model editor with no file",
       false,
       true,
       [&] {
         boxes_->push_reply("save");
         dialogs_->push_save(data.string());
         w._on_close();
       },
       {"Save Changes|Save changes to the new model?", "Save|" + in_data},
       in_data},
  };
  fs::create_directory(dir_ / "sub");
  // Each editor's text, file, tab title and changed state.
  auto editors = [&] {
    std::vector<std::string> state;
    for (const auto& [editor, frame, file] :
         {std::tuple{w.model_text, w.model_frame, w.model_file}, std::tuple{w.data_text, w.data_frame, w.data_file}}) {
      state.push_back(text(editor));
      state.push_back(file.value_or("(none)"));
      state.push_back(tab_title(w, frame));
      state.push_back(w._editor_changed(editor) ? "changed" : "unchanged");
    }
    return state;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    w._mark_editor_unchanged(w.model_text);
    w._mark_editor_unchanged(w.data_text);
    w.new_model();
    write(model, kModel);
    write(data, kData);
    dialogs_->push_open(data.string());
    w.open_data();
    if (c.model_has_file) {
      dialogs_->push_open(model.string());
      w.open_model();
    }
    if (c.typed) w.model_text.call("insert", "end", "\n// typed");
    w.editor_notebook.call("select", w.model_frame);
    const std::vector<std::string> before = editors();
    boxes_->clear();
    dialogs_ = std::make_shared<tk::ScriptedFileDialogs>();
    app_->services().file_dialogs = dialogs_;
    c.command();
    EXPECT_EQ(dialogs_->requests().size(), 1u);
    EXPECT_THAT(box_lines(), ::testing::ElementsAreArray(c.boxes));
    EXPECT_EQ(w.status_var.get(), c.said);
    EXPECT_EQ(editors(), before);
    EXPECT_EQ(read(data), kData);
    EXPECT_EQ(read(model), kModel);
    EXPECT_TRUE(app().root_alive());
  }

  // The data editor's file deleted by another program: Save As onto a
  // dangling link to it would recreate that very file, and is refused too.
  w._mark_editor_unchanged(w.model_text);
  w.new_model();
  open_both(w, model, data);
  fs::remove(data);
  fs::create_symlink("knapsack.dat", dir_ / "lnk.dat");
  w.model_text.call("insert", "end", "\n// typed");
  w.editor_notebook.call("select", w.model_frame);
  boxes_->clear();
  dialogs_->push_save((dir_ / "lnk.dat").string());
  w.save_current_buffer_as();
  EXPECT_EQ(w.status_var.get(), "'lnk.dat' is open in the Data editor.");
  EXPECT_THAT(box_lines(), ::testing::ElementsAre("Save As|'lnk.dat' is open in the Data editor."));
  EXPECT_FALSE(fs::exists(data));
  EXPECT_EQ(w.model_file, model.string());
  // The refusal's words stop being true once the next Open succeeds.
  write(dir_ / "other.dat", kData);
  dialogs_->push_open((dir_ / "other.dat").string());
  w.open_data();
  EXPECT_EQ(w.data_file, (dir_ / "other.dat").string());
  EXPECT_EQ(w.status_var.get(), "Ready");

  // Save As refused, the model editor still holds its own file: two solves
  // later the typed line is still there, and the data file as it was.
  w._mark_editor_unchanged(w.model_text);
  w.new_model();
  open_both(w, model, data);
  w.model_text.call("insert", "end", "\n// typed");
  w.editor_notebook.call("select", w.model_frame);
  dialogs_->push_save((dir_ / "." / "knapsack.dat").string());
  w.save_current_buffer_as();
  EXPECT_EQ(w.status_var.get(), in_data);
  for (int solve = 0; solve < 2; ++solve) {
    press_key(w.model_text, "<Control-r>");
    run_to_end(w);
  }
  EXPECT_EQ(text(w.model_text), std::string(kModel) + "\n// typed");
  EXPECT_EQ(read(model), std::string(kModel) + "\n// typed");
  EXPECT_EQ(text(w.data_text), kData);
  EXPECT_EQ(read(data), kData);
}

// Another program rewriting an editor's file in place (emptied, then
// written) while the window writes its editors for runs: the editor never
// takes the empty or half-written file, and the window never replaces it.
TEST_F(ModelFilesTest, AFileCaughtInAnotherProgramsWriteIsNeverTakenNorReplaced) {
  RAZAZU& w = window();
  const fs::path model = dir_ / "m.mod";
  write(model, kModel);
  dialogs_->push_open(model.string());
  w.open_model();
  const auto model_inode = inode(model);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) {
      const int fd = ::open(model.c_str(), O_WRONLY | O_TRUNC);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      if (fd >= 0) {
        [[maybe_unused]] auto n = ::write(fd, kModel, std::strlen(kModel));
        ::close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  for (int run = 0; run < 20; ++run) {
    boxes_->clear();
    w._ensure_model_data_saved();  // any question: its default, No
    EXPECT_EQ(text(w.model_text), kModel) << "run " << run;
    EXPECT_EQ(inode(model), model_inode) << "run " << run;
  }
  stop = true;
  writer.join();
  EXPECT_EQ(read(model), kModel);
}

TEST_F(ModelFilesTest, AFileRestoredAtStartIsGuardedAsAnOpenedOne) {
  RAZAZU& first = window();
  const fs::path data = dir_ / "s.dat";
  write(data, "n = 4;\n");
  dialogs_->push_open(data.string());
  first.open_data();
  first._save_session();
  settle_session_file();

  restart_app();
  RAZAZU& w = make();
  ASSERT_EQ(w.data_file, data.string());
  ASSERT_EQ(text(w.data_text), "n = 4;\n");
  write(data, "n = 9;\n");
  w._ensure_model_data_saved();
  EXPECT_EQ(read(data), "n = 9;\n");
  EXPECT_EQ(text(w.data_text), "n = 9;\n");
}

// A command that gives an editor a file starts the editor's undo history
// there: typing is a step of its own, and no undo puts a text that is not
// the file's under its name, for the next Solve to write over it. Opened,
// over an earlier file, and restored at the next start.
TEST_F(ModelFilesTest, UndoNeverTakesAnEditorPastTheFileItWasGiven) {
  const fs::path earlier = dir_ / "earlier.mod", model = dir_ / "m.mod", data = dir_ / "d.dat";
  auto type_then_undo_twice_and_solve = [&](RAZAZU& w) {
    w.editor_notebook.call("select", w.model_frame);
    press_key(w.model_text, "<KeyPress>", {"-keysym", "Q"});
    ASSERT_EQ(text(w.model_text), std::string(kModel) + "Q");
    for (int undo = 0; undo < 2; ++undo) {
      press_key(w.model_text, "<Control-z>");
      EXPECT_EQ(text(w.model_text), kModel) << "undo " << undo + 1;
    }
    EXPECT_EQ(tab_title(w, w.model_frame), "Model: m.mod");
    w.run_model();
    run_to_end(w);
    EXPECT_EQ(read(model), kModel);
    EXPECT_THAT(current_transcript(w), ::testing::HasSubstr("\nStatus: OPTIMAL\n"));
  };
  RAZAZU& first = solving_window();
  write(earlier, "dvar int+ z;\nmaximize z;\nsubject to { z <= 1; }");
  dialogs_->push_open(earlier.string());
  first.open_model();
  open_both(first, model, data);
  type_then_undo_twice_and_solve(first);
  first._save_session();
  settle_session_file();

  restart_app();
  RAZAZU& restored = solving_window();
  ASSERT_EQ(restored.model_file, model.string());
  type_then_undo_twice_and_solve(restored);
}

// A restored snapshot leaves the model editor without a file: Save asks for
// a name and the next Solve leaves the user's file as it is. The restore is
// one undo step back to the text it replaced, and typing after it another.
TEST_F(ModelFilesTest, ARestoredSnapshotIsNoLongerTheFilesText) {
  RAZAZU& w = solving_window();
  const fs::path model = dir_ / "m.mod", data = dir_ / "d.dat";
  open_both(w, model, data);
  w.run_model();  // the session whose snapshot is kModel
  run_to_end(w);
  const std::string edited = std::string(kModel) + "\n// edited";
  set_text(w.model_text, edited);
  w.editor_notebook.call("select", w.model_frame);
  w.save_current_buffer();
  ASSERT_EQ(read(model), edited);

  w.request_listbox.call("selection", "set", 0);
  boxes_->push_reply("yes");
  w._restore_session_model();
  EXPECT_EQ(text(w.model_text), kModel);
  EXPECT_EQ(w.model_file, std::nullopt);
  EXPECT_EQ(tab_title(w, w.model_frame), "Model: session snapshot");
  press_key(w.model_text, "<Control-z>");
  EXPECT_EQ(text(w.model_text), edited);
  press_key(w.model_text, "<Control-Shift-Z>");
  EXPECT_EQ(text(w.model_text), kModel);
  press_key(w.model_text, "<KeyPress>", {"-keysym", "Q"});
  press_key(w.model_text, "<Control-z>");
  EXPECT_EQ(text(w.model_text), kModel);

  const std::size_t asked = dialogs_->requests().size();
  press_key(w.model_text, "<Control-s>");  // answered with no name
  EXPECT_EQ(dialogs_->requests().size(), asked + 1);
  w.run_model();
  run_to_end(w);
  EXPECT_EQ(read(model), edited);
  EXPECT_EQ(w.model_file, std::nullopt);
}

// New Model and New Session leave the editors without a file and empty, as
// one undo step: Ctrl+Z brings back the text each editor held, typing
// included.
TEST_F(ModelFilesTest, NewModelAndNewSessionAreOneUndoStepBack) {
  RAZAZU& w = window();
  const fs::path model = dir_ / "m.mod", data = dir_ / "d.dat";
  const std::string typed = std::string(kModel) + "\n// typed";
  const std::pair<const char*, std::function<void()>> commands[] = {
      {"New Model", [&] { w.new_model(); }},  // Don't Save
      {"New Session", [&] { w.new_session(); }},
  };
  for (const auto& [what, command] : commands) {
    SCOPED_TRACE(what);
    open_both(w, model, data);
    w.model_text.call("insert", "end", "\n// typed");
    command();
    ASSERT_EQ(text(w.model_text), "");
    ASSERT_EQ(text(w.data_text), "");
    ASSERT_EQ(w.model_file, std::nullopt);
    w.editor_notebook.call("select", w.model_frame);
    press_key(w.model_text, "<Control-z>");
    EXPECT_EQ(text(w.model_text), typed);
    w.editor_notebook.call("select", w.data_frame);
    press_key(w.data_text, "<Control-z>");
    EXPECT_EQ(text(w.data_text), kData);
    EXPECT_EQ(read(model), kModel);
    w._mark_editor_unchanged(w.model_text);
    w._mark_editor_unchanged(w.data_text);
  }
}

// A session file naming one file as both the model and the data file (here
// spelled two ways) restores it into the model editor only; and a stored
// file the other editor has open by the time the restore lands is not
// restored.
TEST_F(ModelFilesTest, OneFileIsRestoredIntoOneEditor) {
  RAZAZU& first = window();
  const fs::path file = dir_ / "k.mod";
  write(file, kModel);
  first.model_file = file.string();
  first.data_file = (dir_ / "." / "k.mod").string();
  first._save_session();
  settle_session_file();

  restart_app();
  RAZAZU& w = make();
  EXPECT_EQ(w.model_file, file.string());
  EXPECT_EQ(text(w.model_text), kModel);
  EXPECT_EQ(tab_title(w, w.model_frame), "Model: k.mod");
  EXPECT_EQ(w.data_file, std::nullopt);
  EXPECT_EQ(text(w.data_text), "");
  EXPECT_EQ(tab_title(w, w.data_frame), "Data");

  // Opened as data before the restore landed: the model editor stays empty.
  restart_app();
  win_ = std::make_unique<RAZAZU>(*app_, options());
  dialogs_ = std::make_shared<tk::ScriptedFileDialogs>();
  app_->services().file_dialogs = dialogs_;
  dialogs_->push_open((dir_ / "." / "k.mod").string());
  win_->open_data();
  settle_session_file();
  EXPECT_EQ(win_->model_file, std::nullopt);
  EXPECT_EQ(text(win_->model_text), "");
  EXPECT_EQ(tab_title(*win_, win_->model_frame), "Model");
  EXPECT_EQ(win_->data_file, (dir_ / "." / "k.mod").string());
  EXPECT_EQ(text(win_->data_text), kModel);
}

// A whole copy of the old text that a cut-off save left beside a file is
// named in a box when the file is opened, and when it is restored at the
// next start: once per file in a run.
TEST_F(ModelFilesTest, AWholeCopyACutOffSaveLeftIsNamedWhenItsFileIsOpenedOrRestored) {
  pid_t writer = ::fork();
  if (writer == 0) ::_exit(0);
  ::waitpid(writer, nullptr, 0);  // ended
  const fs::path data = dir_ / "x.dat";
  write(data, "n = 4;\n");
  write(dir_ / ("x.dat.old-" + std::to_string(writer)), "n = 3;\n");
  const std::string notice =
      "An earlier save of 'x.dat' was cut off; its old text is kept in 'x.dat.old-" + std::to_string(writer) + "'.";
  RAZAZU& first = window();
  dialogs_->push_open(data.string());
  first.open_data();
  EXPECT_TRUE(boxes_->shown().empty()) << "a box before the Open ended";
  let_the_loop_turn();
  EXPECT_THAT(box_lines(), ::testing::ElementsAre("Ostrel|" + notice));
  boxes_->clear();
  dialogs_->push_open(data.string());
  first.open_data();
  let_the_loop_turn();
  EXPECT_TRUE(boxes_->shown().empty());
  first._save_session();
  settle_session_file();

  restart_app();
  RAZAZU& w = make();
  ASSERT_EQ(w.data_file, data.string());
  let_the_loop_turn();
  EXPECT_THAT(box_lines(), ::testing::ElementsAre("Ostrel|" + notice));
  EXPECT_EQ(w.status_var.get(), "Ready");
}

TEST_F(ModelFilesTest, ChangedTextIsOfferedForSavingBeforeItIsReplaced) {
  RAZAZU& w = window();
  const fs::path file = dir_ / "other.txt";
  write(file, "other");
  const struct {
    const char* command;
    bool data;
    const char* question;
  } cases[] = {
      {"New Model", false, "Save changes to the new model?"},
      {"Open Model", false, "Save changes to the new model?"},
      {"Open Data", true, "Save changes to the data?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const bool opens = std::string(c.command) != "New Model";
    auto run = [&] {
      if (!opens) press_key(w.model_text, "<Control-n>");
      else if (c.data) w.open_data();
      else w.open_model();
    };
    const tk::Widget& editor = c.data ? w.data_text : w.model_text;
    w.model_file.reset();
    w.data_file.reset();
    set_text(editor, "typed");
    boxes_->clear();
    boxes_->push_reply("cancel");
    run();
    EXPECT_THAT(box_lines(), ::testing::ElementsAre(std::string("Save Changes|") + c.question));
    EXPECT_EQ(text(editor), "typed");
    EXPECT_TRUE(dialogs_->requests().empty());

    boxes_->push_reply("discard");
    if (opens) dialogs_->push_open(file.string());
    run();
    EXPECT_EQ(text(editor), opens ? "other" : "");
    // Nothing changed since: nothing is asked.
    boxes_->clear();
    if (opens) dialogs_->push_open(file.string());
    run();
    EXPECT_TRUE(boxes_->shown().empty());
    dialogs_ = std::make_shared<tk::ScriptedFileDialogs>();
    app_->services().file_dialogs = dialogs_;
  }

  // Save goes through the ordinary save; a cancelled or failed one cancels the command.
  fs::create_directories(dir_ / "taken.mod");
  set_text(w.model_text, "typed");
  boxes_->push_reply("save");  // and the file dialog cancelled
  w.new_model();
  boxes_->push_reply("save");
  dialogs_->push_save((dir_ / "taken.mod").string());
  w.new_model();
  EXPECT_EQ(text(w.model_text), "typed");
  boxes_->clear();
  boxes_->push_reply("save");
  dialogs_->push_save((dir_ / "kept.mod").string());
  w.new_model();
  EXPECT_EQ(read(dir_ / "kept.mod"), "typed");
  EXPECT_EQ(text(w.model_text), "");
  EXPECT_THAT(box_lines(), ::testing::ElementsAre("Save Changes|Save changes to the new model?"));

  // New Model and closing ask for each changed editor, the model first, by file name.
  w.model_file = (dir_ / "kept.mod").string();
  set_text(w.model_text, "a");
  set_text(w.data_text, "b");
  boxes_->clear();
  boxes_->push_reply("discard");
  boxes_->push_reply("cancel");
  w._on_close();
  EXPECT_THAT(box_lines(), ::testing::ElementsAre("Save Changes|Save changes to kept.mod?",
                                                  "Save Changes|Save changes to the data?"));
  EXPECT_TRUE(app().root_alive());
  EXPECT_EQ(text(w.data_text), "b");
  boxes_->push_reply("discard");
  boxes_->push_reply("discard");
  w.new_model();
  EXPECT_EQ(text(w.model_text) + text(w.data_text), "");
}

// The box itself: Save / Don't Save / Cancel in the window's theme; Escape cancels.
TEST_F(ModelFilesTest, TheSaveChangesBoxAnswersWithItsButtons) {
  app_->services().message_boxes = std::make_shared<tk::TkMessageBoxes>(app());
  RAZAZU& w = window();
  for (const char* theme : {"flatly", "darkly"}) {
    SCOPED_TRACE(theme);
    w.set_theme(theme);
    set_text(w.model_text, "typed");
    std::vector<std::string> labels;
    auto find = [this] { return save_changes_box(); };
    // The buttons in their order of creation; then `answer` is pressed.
    auto press = [&](const std::string& answer) {
      std::string pressed;
      std::function<void(const std::string&)> walk = [&](const std::string& path) {
        if (app().call("winfo", "class", path).str() == "TButton") {
          labels.push_back(app().call(path, "cget", "-text").str());
          if (labels.back() == answer) pressed = path;
        }
        for (const std::string& child : app().call("winfo", "children", path).string_list()) walk(child);
      };
      walk(find()->path());
      app().call(pressed, "invoke");
    };
    answer_modal(find, [&](const tk::Widget& box) {
      // A line in the theme's border colour frames it, as no window manager may.
      EXPECT_EQ(box.call("cget", "-highlightthickness").to_int(), 1);
      EXPECT_EQ(box.call("cget", "-highlightbackground").str(), app().style_lookup(".", "-bordercolor"));
      screenshot(std::string("save_changes_") + theme + ".png");
      press("Cancel");
    });
    w.new_model();
    EXPECT_EQ(text(w.model_text), "typed");
    answer_modal(find, [&](const tk::Widget&) { press("Don't Save"); });
    w.new_model();
    EXPECT_THAT(labels, ::testing::ElementsAre("Save", "Don't Save", "Cancel", "Save", "Don't Save", "Cancel"));
    EXPECT_EQ(text(w.model_text), "");
  }
}

// The keys of the box, pressed in it after Ctrl+N on an opened file with
// typed text: Return and the space bar press the button that has the
// keyboard focus, which starts on Save and moves with Tab. Return with
// Control held answers nothing: the box stays up until Escape cancels it.
TEST_F(ModelFilesTest, TheSaveChangesBoxAnswersWithTheFocusedButton) {
  RAZAZU& w = window();
  const fs::path model = dir_ / "m.mod";
  const std::string typed = std::string(kModel) + "\n// typed";
  auto find = [this] { return save_changes_box(); };
  struct Case {
    std::vector<std::string> keys;
    std::vector<std::string> focused;  // the focused button at each key
    bool written, kept;                // m.mod holds the typed text; the editor keeps it
  };
  const Case cases[] = {
      {{"<Return>"}, {"Save"}, true, false},
      {{"<Tab>", "<Return>"}, {"Save", "Don't Save"}, false, false},
      {{"<Tab>", "<space>"}, {"Save", "Don't Save"}, false, false},
      {{"<Tab>", "<Tab>", "<Return>"}, {"Save", "Don't Save", "Cancel"}, false, true},
      {{"<Control-Return>", "<Escape>"}, {"Save", "Save"}, false, true},
      {{"<Tab>", "<Control-Return>", "<Escape>"}, {"Save", "Don't Save", "Don't Save"}, false, true},
  };
  const auto real_boxes = std::make_shared<tk::TkMessageBoxes>(app());
  bool left_typed = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    app_->services().message_boxes = boxes_;
    if (left_typed) boxes_->push_reply("discard");
    write(model, kModel);
    dialogs_->push_open(model.string());
    w.open_model();
    ASSERT_EQ(text(w.model_text), kModel);
    w.model_text.call("insert", "end", "\n// typed");
    app_->services().message_boxes = real_boxes;
    auto seen = press_keys_in_box(find, c.keys);
    press_key(w.model_text, "<Control-n>");
    EXPECT_EQ(seen->notes, c.focused);
    EXPECT_FALSE(find());
    EXPECT_EQ(read(model), c.written ? typed : std::string(kModel));
    EXPECT_EQ(text(w.model_text), c.kept ? typed : "");
    EXPECT_EQ(w.model_file, c.kept ? std::optional<std::string>(model.string()) : std::nullopt);
    left_typed = c.kept;
  }
}

// The file dialogs ask their own questions (the overwrite question, the
// warnings) in the toolkit's boxes, and those take no Return with Control
// held either, from the window's first moment: the box stays up, the file
// as it was. Escape answers the box (No, or OK) and the dialog stays.
TEST_F(ModelFilesTest, TheFileDialogsBoxesIgnoreReturnWithControl) {
  RAZAZU& w = window();
  app_->services().file_dialogs = std::make_shared<tk::TkFileDialogs>(app());
  struct Case {
    const char* what;
    void (RAZAZU::*command)();
    const char* name;       // typed into the dialog's name entry
    const char* old_bytes;  // the file there before, if any
    const char* box_start;  // how the box's message starts
    const char* button;     // the box's default button
  };
  // Open first, while the editors hold nothing to ask about.
  const Case cases[] = {
      {"Open Model", &RAZAZU::open_model, "missing.mod", nullptr, "File \"", "OK"},
      {"Save As", &RAZAZU::save_model_as, "other.mod", "old model", "File \"", "Yes"},
      {"Export", &RAZAZU::export_model, "script.py", "old script", "File \"", "Yes"},
  };
  const std::string box_path = ".__tk_filedialog.__tk__messagebox";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path target = dir_ / c.name;
    if (c.old_bytes) {
      write(target, c.old_bytes);
      set_text(w.model_text, kModel);
      set_text(w.data_text, kData);
    }
    std::shared_ptr<BoxKeys> seen;
    std::string message;
    bool dialog_stayed = false;
    // Looks a little after the box: a box answered Yes has ended the
    // dialog's wait, so the dialog is gone and the command has gone on with
    // the name; one still up is cancelled (its Cancel ends the wait, and the
    // dialog goes once the toolkit's call returns).
    std::string dialog_path;
    const tk::Command cancel_if_up = app().command([&] {
      dialog_stayed = app().widget(dialog_path).exists();
      if (dialog_stayed) app().widget(dialog_path + ".contents.f2.cancel").call("invoke");
    });
    std::string pending_cancel;
    in_file_dialog(
        [&](const tk::Widget& dialog) {
          dialog_path = dialog.path();
          const tk::Widget entry = app().widget(dialog_path + ".contents.f2.ent");
          app().call("focus", "-force", entry);
          entry.call("delete", 0, "end");
          entry.call("insert", 0, target.string());
          seen = press_keys_in_box(
              [&]() -> std::optional<tk::Widget> {
                const tk::Widget box = app().widget(box_path);
                if (!box.exists()) return std::nullopt;
                message = app().widget(box_path + ".msg").cget("-text");
                return box;
              },
              {"<Control-Return>", "<Escape>"});
          app().widget(dialog_path + ".contents.f2.ok").call("invoke");  // the box's wait is inside
          pending_cancel = app().call("after", 300, cancel_if_up.name).str();
        },
        [&] { (w.*c.command)(); });
    app().call("after", "cancel", pending_cancel);
    ASSERT_NE(seen, nullptr) << "the file dialog was never shown";
    EXPECT_THAT(message, ::testing::StartsWith(c.box_start));
    EXPECT_EQ(seen->notes, (std::vector<std::string>{c.button, c.button}));
    EXPECT_TRUE(dialog_stayed);
    if (c.old_bytes) EXPECT_EQ(read(target), c.old_bytes);
    else EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(w.model_file, std::nullopt);
    EXPECT_EQ(text(w.model_text), c.old_bytes ? kModel : "");
    app().delete_command(cancel_if_up);
  }
  EXPECT_THAT(box_lines(), ::testing::IsEmpty());
}

// An Open by Return in the file dialog: the key's release reaches the editor
// the focus goes back to, the one that was shown, after the Open has shown
// the other. The read-out stays the opened editor's: its caret and its error.
TEST_F(ModelFilesTest, AnOpenByReturnKeepsTheOpenedEditorsReadOut) {
  RAZAZU& w = window();
  app_->services().file_dialogs = std::make_shared<tk::TkFileDialogs>(app());
  struct Case {
    const char* what;
    void (RAZAZU::*command)();
    int shown_tab;  // before the Open
    const char* name;
    const char* bytes;
    tk::Widget RAZAZU::*opened;
    tk::Widget RAZAZU::*shown;
    const char* caret;       // the opened editor's
    const char* error_line;  // named in the read-out
  };
  const Case cases[] = {
      {"Open Model from the Data tab", &RAZAZU::open_model, 1, "bad.mod",
       "int n = 3;\ndvar int+ x;\nmaximize x;\nBROKENWORD here;\nsubject to {\n  x <= n;\n}", &RAZAZU::model_text,
       &RAZAZU::data_text, "Ln 7, Col 1", "line 4"},
      {"Open Data from the Model tab", &RAZAZU::open_data, 0, "bad.dat", "n = 3;\nm = ;\n", &RAZAZU::data_text,
       &RAZAZU::model_text, "Ln 3, Col 0", "line 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write(dir_ / c.name, c.bytes);
    set_text(w.model_text, kModel);
    set_text(w.data_text, kData);
    const tk::Widget shown = w.*c.shown;
    w.editor_notebook.call("select", c.shown_tab);
    shown.call("mark", "set", "insert", "1.2");
    press_key(shown, "<KeyRelease-Right>");
    ASSERT_EQ(w.status_caret_var.get(), "Ln 1, Col 2");
    const bool came = in_file_dialog(
        [&](const tk::Widget& dialog) {
          const tk::Widget entry = app().widget(dialog.path() + ".contents.f2.ent");
          entry.call("delete", 0, "end");
          entry.call("insert", 0, (dir_ / c.name).string());
          press_key(entry, "<KeyPress-Return>");
        },
        [&] { (w.*c.command)(); });
    ASSERT_TRUE(came) << "the file dialog was never shown";
    ASSERT_EQ(text(w.*c.opened), c.bytes);
    // The Return's release. Where it lands depends on when the window has
    // the display's focus back from the dialog; before that, in the editor
    // the dialog gave the focus back to, the one shown before the Open, now
    // in the hidden tab.
    app().call("focus", shown);
    ASSERT_EQ(app().call("focus").str(), shown.path());
    app().event_generate(shown, "<KeyRelease-Return>");
    EXPECT_EQ(w.status_caret_var.get(), c.caret);
    EXPECT_THAT(w.status_syntax_var.get(), ::testing::HasSubstr(c.error_line));
    // A key in the editor shown since changes its own read-out at once.
    press_key(w.*c.opened, "<KeyRelease-Left>");
    EXPECT_THAT(w.status_syntax_var.get(), ::testing::HasSubstr(c.error_line));
  }
}

// The button with the keyboard focus is drawn apart in both themes: a ring
// in its border, in a colour that reads against the button's body (plain,
// hovered or pressed) and the box behind it. Hover and press change the
// body and leave the ring to the focus.
TEST_F(ModelFilesTest, TheFocusedButtonIsDrawnApart) {
  RAZAZU& w = window();
  auto lookup = [&](const char* option, const char* state) {
    return app().call("ttk::style", "lookup", "TButton", option, state).str();
  };
  for (const char* theme : {"flatly", "darkly"}) {
    SCOPED_TRACE(theme);
    w.set_theme(theme);
    EXPECT_THAT(app().call("ttk::style", "layout", "TButton").str(), ::testing::HasSubstr("Button.border"));
    EXPECT_EQ(lookup("-relief", ""), "flat");
    EXPECT_EQ(lookup("-relief", "focus"), "solid");  // a flat border shows no colour
    const std::string ring = lookup("-bordercolor", "focus");
    const std::string behind = app().style_lookup("TFrame", "-background");
    EXPECT_GE(contrast_ratio(ring, behind), 3.0) << ring << " on " << behind;
    for (const char* state : {"", "active", "pressed"}) {
      SCOPED_TRACE(state);
      const std::string body = lookup("-background", state);
      EXPECT_GE(contrast_ratio(ring, body), 3.0) << ring << " on " << body;
      EXPECT_NE(lookup("-bordercolor", state), ring);
      const std::string focused = std::string("focus ") + state;
      for (const char* option : {"-bordercolor", "-lightcolor", "-darkcolor"})
        EXPECT_EQ(lookup(option, focused.c_str()), ring) << option;
      EXPECT_EQ(lookup("-background", focused.c_str()), body);
    }
    EXPECT_NE(lookup("-background", "focus active"), lookup("-background", "focus"));
  }
}

// While a box waits for its answer, the window's own shortcuts do nothing
// in it: Tk's boxes share one window, and a second command's box would take
// that window and answer the first for the user. The box keeps its own
// keys: Return answers it (No, the default of the File Changed question).
TEST_F(ModelFilesTest, ShortcutsDoNothingWhileABoxWaits) {
  RAZAZU& w = solving_window();
  const fs::path model = dir_ / "m.mod", data = dir_ / "d.dat";
  open_both(w, model, data);
  w.model_text.call("insert", "end", "\n// typed");
  const std::string theirs = std::string(kModel) + "\n// theirs";
  write(model, theirs);
  auto boxes = std::make_shared<StatusNotingBoxes>(std::make_shared<tk::TkMessageBoxes>(app()),
                                                   [](const tk::MessageBoxRequest& box) { return box.title; });
  app_->services().message_boxes = boxes;
  // The keys are sent from inside the box's wait once it is on the screen
  // with the keyboard focus on its default button. A box still up a while
  // later (the first unanswered, or a second that took its window) is a
  // failure, answered No so that the test ends.
  const std::string box_path = ".__tk__messagebox";
  auto still_up = app().command([&] {
    if (!app().widget(box_path).exists()) return;
    ADD_FAILURE() << "a box is still up";
    app().call(box_path + ".no", "invoke");
  });
  tk::Command look;
  look = app().command([&] {
    const tk::Widget box = app().widget(box_path), no = app().widget(box_path + ".no");
    if (!no.exists() || app().call("focus").str() != no.path()) {
      app().call("after", 10, look.name);
      return;
    }
    const std::string first = app().call("winfo", "id", box).str();
    for (const char* key : {"<Control-r>", "<Control-s>"}) {
      SCOPED_TRACE(key);
      app().event_generate(no, key);
      ASSERT_TRUE(box.exists());
      EXPECT_EQ(app().call("winfo", "id", box).str(), first);
      EXPECT_EQ(boxes->noted.size(), 1u);
    }
    app().event_generate(no, "<Return>");  // Tk takes the box down when this returns
  });
  app().call("after", 10, look.name);
  const std::string give_up = app().call("after", 3000, still_up.name).str();
  press_key(w.data_text, "<Control-r>");
  app().call("after", "cancel", give_up);
  run_to_end(w);
  EXPECT_THAT(boxes->noted, ::testing::ElementsAre("File Changed"));
  EXPECT_EQ(read(model), theirs);
  EXPECT_EQ(w.status_var.get(), "Nothing was written: 'm.mod' was changed by another program.");
}

TEST_F(ModelFilesTest, NonBmpTextSurvivesEditorFileEditor) {
  RAZAZU& w = window();
  const std::string model = "// caf\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x82\xac\n" + std::string(kModel);
  set_text(w.model_text, model);
  dialogs_->push_save((dir_ / "emoji.mod").string());
  w.save_current_buffer();
  EXPECT_EQ(read(dir_ / "emoji.mod"), model);
  w.new_model();
  dialogs_->push_open((dir_ / "emoji.mod").string());
  w.open_model();
  EXPECT_EQ(text(w.model_text), model);
}

// ---- export -------------------------------------------------------------------

TEST_F(ModelFilesTest, ExportedScriptsRunAloneAndPrintTheSameSummary) {
  RAZAZU& w = window();
  set_text(w.model_text, std::string(kModel) + "\n\n");
  set_text(w.data_text, kData);
  w.model_file = (dir_ / "plant.mod").string();
  std::map<std::string, std::string> printed;
  for (const char* solver : {"scipy", "gurobi"}) {
    SCOPED_TRACE(solver);
    w.solver.set(solver);
    const fs::path dest = dir_ / (std::string("out_") + solver + ".py");
    dialogs_->push_save(dest.string());
    w.export_model();
    const tk::FileDialogRequest& request = dialogs_->requests().back();
    EXPECT_EQ(request.initial_file, std::string("plant_") + solver + ".py");
    EXPECT_EQ(request.default_extension, ".py");
    ASSERT_EQ(request.filetypes.size(), 2u);
    EXPECT_EQ(request.filetypes[0].label, "Python files");
    EXPECT_THAT(request.filetypes[0].patterns, ::testing::ElementsAre("*.py"));
    EXPECT_EQ(w.status_var.get(), "Exported model to " + dest.string());
    EXPECT_EQ(current_transcript(w), "Export model...\n");
    EXPECT_EQ(w._output_session_label[*w._current_output_session_id], "Export");
    const std::string script = read(dest);
    ASSERT_FALSE(script.empty());
    EXPECT_NE(script.back(), '\n');
    EXPECT_EQ(script.find("results_container"), std::string::npos);
    ostrel::testing::ChildResult run =
        solver == std::string("scipy")
            ? ostrel::testing::run_program("/usr/bin/python3", {dest.string()})
            : ostrel::testing::run_program("/usr/bin/python3", {"-c",
                                                                "import runpy, sys\nsys.path.insert(0, sys.argv[1])\n"
                                                                "runpy.run_path(sys.argv[2], run_name='__main__')",
                                                                ostrel::testing::gurobipy_shim_dir(), dest.string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("11"), std::string::npos) << run.out;
    printed[solver] = run.out;
  }
  EXPECT_EQ(printed["scipy"], printed["gurobi"]);
  screenshot("exported.png");
  // The export never changes the editors' files or tabs.
  EXPECT_EQ(w.model_file, (dir_ / "plant.mod").string());
  EXPECT_EQ(w.data_file, std::nullopt);
  EXPECT_EQ(tab_title(w, w.model_frame), "Model");
  EXPECT_TRUE(boxes_->shown().empty());
}

// Files whose names are as long as a folder takes: the data file is saved
// and written for a solve, and a script exported under such a name.
TEST_F(ModelFilesTest, FilesWithTheLongestNamesAreSavedSolvedAndExported) {
  RAZAZU& w = solving_window();
  const fs::path model = dir_ / "m.mod", data = dir_ / (std::string(251, 'd') + ".dat");
  open_both(w, model, data);
  w.editor_notebook.call("select", w.data_frame);
  set_text(w.data_text, "n = 5;");
  w.save_current_buffer();
  EXPECT_EQ(read(data), "n = 5;");
  set_text(w.data_text, "n = 6;");
  press_key(w.data_text, "<Control-r>");
  run_to_end(w);
  EXPECT_EQ(read(data), "n = 6;");
  EXPECT_FALSE(w._editor_changed(w.data_text));
  const fs::path script = dir_ / (std::string(252, 'p') + ".py");
  dialogs_->push_save(script.string());
  w.export_model();
  EXPECT_EQ(w.status_var.get(), "Exported model to " + script.string());
  EXPECT_NE(read(script).find("import"), std::string::npos);
  EXPECT_THAT(box_lines(), ::testing::ElementsAre());
}

TEST_F(ModelFilesTest, ExportStopsQuietlyOnAnEmptyModelOrACancelledDialog) {
  RAZAZU& w = window();
  w.status_var.set("before");
  set_text(w.model_text, "  \n\n \t");
  w.export_model();
  EXPECT_THAT(box_lines(), ::testing::ElementsAre("Export model|Model editor is empty."));
  EXPECT_EQ(boxes_->shown()[0].kind, tk::MessageKind::Warning);
  EXPECT_EQ(current_transcript(w), "Export model...\n");
  EXPECT_EQ(w.status_var.get(), "before");
  EXPECT_TRUE(dialogs_->requests().empty());

  boxes_->clear();
  set_text(w.model_text, kModel);
  set_text(w.data_text, kData);
  w.export_model();  // the dialog is cancelled
  EXPECT_EQ(dialogs_->requests().size(), 1u);
  EXPECT_EQ(dialogs_->requests()[0].initial_file, "model_gurobi.py");
  EXPECT_EQ(current_transcript(w), "Export model...\n");
  EXPECT_EQ(w.status_var.get(), "before");
  EXPECT_TRUE(boxes_->shown().empty());
}

TEST_F(ModelFilesTest, ExportFailuresSayWhatFailed) {
  RAZAZU& w = window();
  auto noting =
      std::make_shared<StatusNotingBoxes>(boxes_, [&w](const tk::MessageBoxRequest&) { return w.status_var.get(); });
  app_->services().message_boxes = noting;
  set_text(w.model_text, kModel);
  // A declared item the data does not give: the compiler refuses.
  set_text(w.data_text, "m = 2;");
  w.export_model();
  ASSERT_EQ(boxes_->shown().size(), 1u);
  const std::string compile_message = boxes_->shown()[0].message;
  ASSERT_THAT(compile_message, ::testing::StartsWith("Export failed:\nSemanticError: "));
  const std::string detail = compile_message.substr(std::string("Export failed:\n").size());
  EXPECT_EQ(boxes_->shown()[0].title, "Export model");
  EXPECT_EQ(w.status_var.get(), "Error: Export failed: " + detail);
  EXPECT_EQ(current_transcript(w), "Export model...\n\nExport failed:\n" + detail +
                                       "\n\nTraceback (most recent call last):\n  in export_model\n" + detail + "\n");
  EXPECT_TRUE(dialogs_->requests().empty());

  // A destination that cannot be written.
  boxes_->clear();
  set_text(w.data_text, kData);
  fs::create_directories(dir_ / "taken.py");
  const std::string refused = (dir_ / "taken.py").string();
  boxes_->push_reply("ok");
  dialogs_->push_save(refused);
  w.status_var.set("");
  w.export_model();
  ASSERT_EQ(boxes_->shown().size(), 1u);
  const std::string write_detail = "IsADirectoryError: [Errno 21] Is a directory: '" + refused + "'";
  EXPECT_EQ(boxes_->shown()[0].message, "Unexpected error:\n" + write_detail);
  EXPECT_EQ(w.status_var.get(), "Export failed: " + write_detail);
  // While each box is open the status bar already says what failed.
  EXPECT_THAT(noting->noted, ::testing::ElementsAre("Error: Export failed: " + detail,
                                                    "Unexpected error during export: " + write_detail));
  EXPECT_EQ(current_transcript(w), "Export model...\n\nUnexpected export error:\n" + write_detail +
                                       "\n\nTraceback (most recent call last):\n  in export_model\n" + write_detail +
                                       "\n");
}

// ---- the files a run works on ------------------------------------------------------

TEST_F(ModelFilesTest, EnsureModelDataSavedChoosesAndWritesBothFiles) {
  RAZAZU& w = window();
  set_text(w.model_text, "m  \n\nk\n\n\n");
  set_text(w.data_text, "");
  const fs::path tmp = fs::current_path() / "tmp";
  const std::string own = (dir_ / "own.mod").string(), target = (dir_ / "target.dat").string();
  const struct {
    std::optional<std::string> model_target, data_target, model_file;
    std::string model_path, data_path;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, (tmp / "temp_model.mod").string(), (tmp / "temp_data.dat").string()},
      {std::nullopt, std::nullopt, own, own, (tmp / "temp_data.dat").string()},
      {"", target, own, own, target},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model_path + " " + c.data_path);
    fs::remove_all(tmp);
    w.model_file = c.model_file;
    auto [model_path, data_path] = w._ensure_model_data_saved(c.model_target, c.data_target);
    EXPECT_EQ(model_path, c.model_path);
    EXPECT_EQ(data_path, c.data_path);
    EXPECT_TRUE(fs::is_directory(tmp));
    EXPECT_EQ(read(c.model_path), "m  \n\nk\n\n\n");  // less the editor's own final line feed
    EXPECT_TRUE(fs::exists(c.data_path));
    EXPECT_EQ(read(c.data_path), "");
    EXPECT_EQ(w.model_file, c.model_file);
    EXPECT_EQ(w.data_file, std::nullopt);
  }
  EXPECT_TRUE(boxes_->shown().empty());
}

TEST_F(ModelFilesTest, EnsureModelDataSavedReportsAFailureAndGivesNone) {
  RAZAZU& w = window();
  set_text(w.model_text, "m");
  // A plain file named tmp: nothing is written, even to paths elsewhere.
  write(dir_ / "tmp", "");
  auto result = w._ensure_model_data_saved((dir_ / "a.mod").string(), (dir_ / "a.dat").string());
  EXPECT_EQ(result.first, std::nullopt);
  EXPECT_EQ(result.second, std::nullopt);
  EXPECT_FALSE(fs::exists(dir_ / "a.mod"));
  ASSERT_EQ(boxes_->shown().size(), 1u);
  EXPECT_EQ(box_lines()[0], "Save Error|Failed to write temp files: [Errno 17] File exists: '" +
                                (fs::current_path() / "tmp").string() + "'");

  // The data path cannot be written: the model file stays written.
  boxes_->clear();
  fs::remove(dir_ / "tmp");
  fs::create_directories(dir_ / "taken.dat");
  result = w._ensure_model_data_saved((dir_ / "b.mod").string(), (dir_ / "taken.dat").string());
  EXPECT_EQ(result.first, std::nullopt);
  EXPECT_EQ(read(dir_ / "b.mod"), "m");
  EXPECT_THAT(box_lines(),
              ::testing::ElementsAre("Save Error|Failed to write temp files: [Errno 21] Is a directory: '" +
                                     (dir_ / "taken.dat").string() + "'"));
}

}  // namespace
}  // namespace ostrel::studio::testing
