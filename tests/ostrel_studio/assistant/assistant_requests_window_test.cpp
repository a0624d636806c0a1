// The assistant requests in the window: the GenAI menu from scripted model
// discovery, Generate and Ask against scripted method modules in the core's
// registry, the review window and applying revisions, failures, the verbose
// capture and Solve & Explain.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <latch>
#include <thread>

#include "fake_provider.h"
#include "mavrek/assistant/errors.h"
#include "mavrek/assistant/genai.h"
#include "mavrek/assistant/providers.h"
#include "mavrek/base/errors.h"
#include "mavrek/base/logging.h"
#include "mavrek/base/text_file.h"
#include "ostrel_studio/constants.h"
#include "ostrel_studio/editors/syntax_status.h"
#include "ostrel_studio/solve/solve_steps.h"
#include "ostrel_studio/window_fixture.h"
#include "support/file_size_limit.h"
#include "support/thread_start_limit.h"

namespace ostrel::studio {
namespace {

using mavrek::Value;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
namespace genai = mavrek::genai;
namespace logging = mavrek::logging;

void dump_menu(tk::App& app, const tk::Widget& menu, const std::string& prefix, std::vector<std::string>& out) {
  for (int i = 0; i <= app.menu_last_index(menu); ++i) {
    const std::string type = menu.call("type", i).str();
    if (type == "separator") {
      out.push_back(prefix + "---");
      continue;
    }
    const std::string label = menu.call("entrycget", i, "-label").str();
    std::string line = prefix + type + "|" + label;
    if (type == "radiobutton") line += "|" + menu.call("entrycget", i, "-value").str();
    if (const std::string accel = menu.call("entrycget", i, "-accelerator").str(); !accel.empty()) line += "|" + accel;
    if (menu.call("entrycget", i, "-state").str() == "disabled") line += "|disabled";
    out.push_back(line);
    if (type == "cascade")
      dump_menu(app, app.widget(menu.call("entrycget", i, "-menu").str()), prefix + label + "/", out);
  }
}

// One scripted method module, registered under "mavrek.genai.<key>".
struct ScriptedModule {
  genai::Operation solve, feedback;
  void install(const std::string& key) {
    auto module = std::make_shared<genai::MethodModule>();
    module->name = std::string(genai::MODULE_PREFIX) + key;
    module->generative_solve = [this](auto&&... a) { return solve(a...); };
    module->generative_feedback = [this](auto&&... a) { return feedback(a...); };
    genai::register_module(module->name, [module] { return module; });
  }
};

class AssistantTest : public testing::WindowTest {
 protected:
  void TearDown() override {
    for (const auto& key : keys_) genai::unregister_module(std::string(genai::MODULE_PREFIX) + key);
    if (fake_openai_) genai::set_provider_settings(std::nullopt);
    WindowTest::TearDown();
  }

  // OpenAI's calls go to `provider` until the test ends.
  void use_fake_openai(const genai::testing::FakeProvider& provider,
                       std::chrono::milliseconds request_timeout = genai::ProviderSettings{}.request_timeout) {
    genai::ProviderSettings settings;
    settings.openai_api_key = "sk-test";
    settings.openai_base_url = provider.url() + "/v1";
    settings.request_timeout = request_timeout;
    genai::set_provider_settings(settings);
    fake_openai_ = true;
  }

  RazazuOptions scripted(ProviderModels models, bool debug = false) {
    RazazuOptions o = options();
    o.debug = debug;
    o.genai_discovery.openai = [models] { return models.count("openai") ? models.at("openai") : Names{}; };
    o.genai_discovery.google = [models] { return models.count("google") ? models.at("google") : Names{}; };
    o.genai_discovery.ollama = [models] { return models.count("ollama") ? models.at("ollama") : Names{}; };
    return o;
  }
  // Runs hand-backs until `done` holds (workers are real threads).
  void wait_for(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "timed out";
      sched_->run_idle();
      sched_->advance(0);  // discovery starts once the window is drawn
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // A window whose discovery has finished, with "openai|m1" selected and
  // the scripted module `key` as the method.
  RAZAZU& ready(const std::string& key, bool debug = false) {
    RAZAZU& w = make(scripted({{"openai", {"m1"}}}, debug));
    wait_for([&] { return !w._genai_loading; });
    module_.install(key);
    keys_.push_back(key);
    w.genai_method_var.set(key);
    return w;
  }
  std::string menu(RAZAZU& w) {
    std::vector<std::string> lines;
    dump_menu(app(), w.genai_menu, "", lines);
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
  }
  std::string genai_state(RAZAZU& w) {
    return w.menubar.call("entrycget", app().menu_index_of(w.menubar, "GenAI"), "-state").str();
  }
  std::string transcript(RAZAZU& w, const std::string& session) { return w._output_sessions[session]; }
  void set_prompt(RAZAZU& w, const std::string& text) {
    w.genai_prompt_text.call("delete", "1.0", "end");
    w.genai_prompt_text.call("insert", "1.0", text);
  }
  // The review window's footer button labelled `label`.
  tk::Widget review_button(RAZAZU& w, const std::string& label) {
    const std::string footer = app().call("winfo", "children", w._genai_diff_preview_window).string_list().back();
    for (const std::string& b : app().call("winfo", "children", footer).string_list())
      if (app().call(b, "cget", "-text").str() == label) return app().widget(b);
    ADD_FAILURE() << "no " << label << " button";
    return tk::Widget();
  }
  // Closes the window and gives a fresh Tk for the next one, which restores
  // the session file the first one left.
  void close_window() { restart_app(); }
  std::string tab(RAZAZU& w, const tk::Widget& page) { return w.editor_notebook.call("tab", page, "-text").str(); }
  // Runs a request and waits until its operation has ended.
  std::string run(RAZAZU& w, bool ask, const Value& prompt) {
    if (ask) w._run_genai_feedback(prompt);
    else w._run_genai_generate(prompt);
    EXPECT_TRUE(w._active_operation);
    if (!w._active_operation) return "";
    const std::string session = w._active_operation->session_id;
    wait_for([&] { return !w._active_operation; });
    return session;
  }

  using Names = std::vector<std::string>;
  ScriptedModule module_;
  std::vector<std::string> keys_;
  bool fake_openai_ = false;
};

TEST_F(AssistantTest, MenuFormsAndTheSelectionAfterDiscovery) {
  RazazuOptions o = scripted({{"openai", {"zeta", "Alpha", "alpha"}}, {"ollama", {"llama3"}}});
  auto asked = std::make_shared<std::atomic<bool>>(false);
  o.genai_discovery.google = [asked] {
    asked->store(true);
    return Names{};
  };
  RAZAZU& w = make(std::move(o));
  EXPECT_TRUE(w._genai_loading);
  EXPECT_EQ(menu(w), "command|Loading models...|disabled\n");
  EXPECT_EQ(genai_state(w), "normal");
  // The providers are asked once the window is drawn (in the first idle
  // turn), not while Tk draws it.
  sched_->run_idle();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(asked->load());
  w._build_genai_model_menus_async();  // a second start while loading does nothing
  wait_for([&] { return !w._genai_loading; });
  EXPECT_TRUE(asked->load());
  EXPECT_EQ(menu(w),
            "cascade|OpenAI\n"
            "OpenAI/radiobutton|Alpha|openai|Alpha\n"
            "OpenAI/radiobutton|alpha|openai|alpha\n"
            "OpenAI/radiobutton|zeta|openai|zeta\n"
            "cascade|Ollama\n"
            "Ollama/radiobutton|llama3|ollama|llama3\n"
            "---\n"
            "cascade|Method\n"
            "Method/radiobutton|Quorvel|mavrek_generative\n"
            "Method/radiobutton|Standard|mavrek_standard\n"
            "Method/radiobutton|Chain of Thought|mavrek_chain_of_thought\n"
            "Method/radiobutton|Tree of Thoughts|mavrek_tree_of_thoughts\n"
            "Method/radiobutton|CAFA|mavrek_cafa\n"
            "Method/radiobutton|Chain of Experts|mavrek_chain_of_experts\n"
            "Method/radiobutton|Reflexion|mavrek_reflexion\n"
            "checkbutton|Show GenAI Panel\n"
            "---\n"
            "command|Solve & Explain|Ctrl+E\n");
  // Nothing saved: the first model as discovered, selected and saved.
  EXPECT_EQ(w.genai_selection->get().model, "zeta");
  EXPECT_EQ(var(w.genai_selection_var), "openai|zeta");
  EXPECT_THAT(read_settings(), HasSubstr("\"openai|zeta\""));
  EXPECT_EQ(w.status_genai_var.get(), "GenAI: openai • zeta • Quorvel");

  // A model picked from the menu; a rebuild keeps it without saving again.
  const int ollama = app().menu_index_of(w.genai_menu, "Ollama");
  tk::Widget sub = app().widget(w.genai_menu.call("entrycget", ollama, "-menu").str());
  sub.call("invoke", 0);
  EXPECT_EQ(var(w.genai_selection_var), "ollama|llama3");
  EXPECT_THAT(read_settings(), HasSubstr("\"ollama|llama3\""));
  std::filesystem::remove(settings_path());
  w._populate_genai_model_menus(w._genai_provider_models);
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
  EXPECT_FALSE(sub.exists());  // the previous build's submenus are gone with their commands

  // A vanished current model with an unlisted saved one stays selected.
  w._populate_genai_model_menus({{"openai", {"other"}}});
  EXPECT_EQ(w.genai_selection->get().model, "llama3");

  // No models: idle, then with an operation running.
  w._populate_genai_model_menus({{"openai", {}}, {"google", {}}, {"ollama", {}}});
  EXPECT_EQ(menu(w), "command|No models available|disabled\n");
  EXPECT_EQ(genai_state(w), "disabled");
  auto op = w._start_foreground_operation(
      {.kind = "genai-generate", .label = "Generate Model & Data", .header = "h", .status = "s"});
  EXPECT_EQ(menu(w), "command|Interrupt Generate Model & Data\n");
  EXPECT_EQ(genai_state(w), "normal");
  w._genai_provider_models = {{"google", {"g"}}};
  w._refresh_foreground_operation_ui();
  EXPECT_THAT(menu(w), HasSubstr("---\ncommand|Interrupt Generate Model & Data\n"));
  EXPECT_THAT(menu(w), Not(HasSubstr("Solve & Explain")));
  w.genai_menu.call("invoke", app().menu_last_index(w.genai_menu));
  EXPECT_FALSE(w._active_operation);
  EXPECT_THAT(menu(w), HasSubstr("Solve & Explain"));

  // Once the window closes, rebuilds change nothing.
  w._shutting_down = true;
  w._populate_genai_model_menus({});
  EXPECT_EQ(w._genai_provider_models, (ProviderModels{{"google", {"g"}}}));
}

TEST_F(AssistantTest, SavedSelectionAndDebugEntries) {
  write_settings(R"({"genai-selection": "ollama|llama3", "genai-method": "mavrek_cafa"})");
  RAZAZU& w = make(scripted({{"openai", {"gpt"}}, {"ollama", {"llama3"}}}, /*debug=*/true));
  wait_for([&] { return !w._genai_loading; });
  EXPECT_EQ(w.genai_selection->get().provider, "ollama");
  EXPECT_THAT(menu(w), HasSubstr("command|Solve & Explain|Ctrl+E\n---\ncheckbutton|Verbose LLM progress logs\n"));
  // Choosing a method saves it.
  tk::Widget methods =
      app().widget(w.genai_menu.call("entrycget", app().menu_index_of(w.genai_menu, "Method"), "-menu").str());
  methods.call("invoke", 1);
  EXPECT_EQ(var(w.genai_method_var), "mavrek_standard");
  EXPECT_THAT(read_settings(), HasSubstr("\"mavrek_standard\""));
}

TEST_F(AssistantTest, GenerateLoadsTheGeneratedFilesIntoTheEditors) {
  RAZAZU& w = ready("test_generate");
  std::string seen_provider;
  module_.solve = [&](const Value& prompt, const std::string& model_path, const std::string& data_path,
                      const std::optional<std::string>& model, const std::optional<std::string>& provider,
                      const genai::Progress& progress) {
    seen_provider = provider.value_or("") + "/" + model.value_or("") + "/" + prompt.as_str();
    std::thread([progress] { progress("from another thread"); }).join();
    progress("second\n");
    mavrek::write_text_file(model_path, "dvar int x;\r\nmaximize x;\rsubject to { x <= 3; }");
    mavrek::write_text_file(data_path, "");
    return Value(42);
  };
  w.model_text.call("insert", "1.0", "old model");
  w._update_caret_position(w.model_text);
  ASSERT_EQ(w.status_caret_var.get(), "Ln 1, Col 9");
  // The changed text is offered for saving first: Cancel starts nothing.
  const auto sessions = w._output_session_ids;
  boxes_->push_reply("cancel");
  w._run_genai_generate(Value("knapsack please"));
  EXPECT_FALSE(w._active_operation);
  EXPECT_EQ(w._output_session_ids, sessions);
  EXPECT_EQ(app().text_get(w.model_text), "old model");
  EXPECT_TRUE(seen_provider.empty());
  boxes_->push_reply("discard");
  const std::string session = run(w, false, Value("knapsack please"));
  ASSERT_EQ(boxes_->shown().size(), 2u);
  for (const auto& box : boxes_->shown()) EXPECT_EQ(box.message, "Save changes to the new model?");
  EXPECT_EQ(seen_provider, "openai/m1/knapsack please");
  EXPECT_EQ(app().text_get(w.model_text), "dvar int x;\nmaximize x;\nsubject to { x <= 3; }");
  ASSERT_TRUE(w.model_file);
  const std::string ts = file_safe_timestamp(w._output_session_timestamp[session]);
  EXPECT_EQ(*w.model_file, (dir_ / "tmp" / ("gen_mavrek_" + ts + ".mod")).string());
  EXPECT_EQ(tab(w, w.model_frame), "Model: gen_mavrek_" + ts + ".mod");
  EXPECT_EQ(tab(w, w.data_frame), "Data: gen_mavrek_" + ts + ".dat");
  EXPECT_EQ(w._get_output_session_artifacts(session).at("model_text"), app().text_get(w.model_text));
  EXPECT_EQ(transcript(w, session),
            "GenAI: Generating model and data...\n" + w._format_prompt_for_output("Prompt", Value("knapsack please")) +
                "from another thread\nsecond\n\nGenAI: Generation complete.\n\nAssessment:\n42\n");
  EXPECT_EQ(w.status_var.get(), "GenAI: generation complete");
  EXPECT_EQ(w.model_text.cget("-state"), "normal");
  // The caret read-out follows the new text.
  EXPECT_EQ(w.status_caret_var.get(), caret_readout(w.model_text.call("index", "insert").str()));
  EXPECT_NE(w.status_caret_var.get(), "Ln 1, Col 9");
  // The generated file's text is where the editor's undo history starts.
  w.editor_notebook.call("select", w.model_frame);
  press_key(w.model_text, "<Control-z>");
  EXPECT_EQ(app().text_get(w.model_text), "dvar int x;\nmaximize x;\nsubject to { x <= 3; }");
  // The window read the generated files: one another program then rewrites
  // goes into the unchanged editor before a run, and is not written over.
  mavrek::write_text_file(*w.model_file, "dvar int y;");
  w._ensure_model_data_saved();
  EXPECT_EQ(mavrek::read_text_file(*w.model_file), "dvar int y;");
  EXPECT_EQ(app().text_get(w.model_text), "dvar int y;");
}

TEST_F(AssistantTest, AskProposesRevisionsThatAreReviewedAndApplied) {
  RAZAZU& w = ready("test_ask");
  w.model_text.call("insert", "1.0", "dvar int x;\nmaximize x;");
  w.data_text.call("insert", "1.0", "n = 1;");
  w.model_file = (dir_ / "knapsack.mod").string();
  std::string seen;
  module_.feedback = [&](const Value& prompt, const std::string& model_path, const std::string&,
                         const std::optional<std::string>&, const std::optional<std::string>&, const genai::Progress&) {
    seen = mavrek::read_text_file(model_path) + "|" + prompt.as_str();
    return Value::map(
        {{"feedback", "Looks fine."}, {"revised_model", "dvar int y;\nmaximize y;"}, {"revised_data", "n = 2;"}});
  };
  const std::string session = run(w, true, Value("why?"));
  EXPECT_EQ(seen, "dvar int x;\nmaximize x;|why?");
  EXPECT_THAT(transcript(w, session), HasSubstr("\nFeedback:\nLooks fine.\n"));
  EXPECT_EQ(var(w.genai_pending_var), "Pending revised model and data from Ask");
  ASSERT_TRUE(w._genai_diff_preview_window.exists());
  EXPECT_EQ(app().call("wm", "title", w._genai_diff_preview_window).str(), "Review Ask Changes");
  std::vector<std::string> tabs;
  for (const auto& t : w._genai_diff_preview_notebook.call("tabs").string_list())
    tabs.push_back(w._genai_diff_preview_notebook.call("tab", t, "-text").str());
  EXPECT_THAT(tabs, ElementsAre("Model", "Data"));
  EXPECT_THAT(app().text_get(w._genai_diff_preview_texts.at("model")),
              HasSubstr("- dvar int x;\n- maximize x;\n+ dvar int y;\n+ maximize y;\n"));
  // Reviewing again rebuilds the same window's tabs.
  const tk::Widget window = w._genai_diff_preview_window;
  w._show_pending_genai_diff_preview();
  EXPECT_EQ(w._genai_diff_preview_window, window);
  EXPECT_EQ(w._genai_diff_preview_notebook.call("tabs").string_list().size(), 2u);
  // Close only hides it; the panel's Review shows the same window again.
  review_button(w, "Close").call("invoke");
  EXPECT_EQ(app().call("wm", "state", window).str(), "withdrawn");
  w.genai_preview_button.call("invoke");
  EXPECT_EQ(w._genai_diff_preview_window, window);
  EXPECT_EQ(app().call("wm", "state", window).str(), "normal");

  // Refused while an operation runs; the revision stays pending.
  auto op = w._start_foreground_operation({.kind = "solve", .label = "Solve Model", .header = "h", .status = "s"});
  boxes_->clear();
  w._apply_pending_genai_revisions();
  ASSERT_EQ(boxes_->shown().size(), 1u);
  EXPECT_EQ(boxes_->shown()[0].title, "Apply revisions");
  EXPECT_TRUE(w._genai_pending_revisions.is_map());
  EXPECT_FALSE(std::filesystem::exists(
      dir_ / "tmp" / ("knapsack_" + file_safe_timestamp(w._output_session_timestamp[session]) + ".mod")));
  w._finish_foreground_operation(op);

  // A failed Apply changes nothing and says why in the status bar, with no box.
  std::filesystem::rename(dir_ / "tmp", dir_ / "tmp.kept");
  mavrek::write_text_file(dir_ / "tmp", "");
  boxes_->clear();
  w._apply_pending_genai_revisions();
  EXPECT_EQ(w.status_var.get(),
            "Apply failed: FileExistsError: [Errno 17] File exists: '" + (dir_ / "tmp").string() + "'");
  EXPECT_TRUE(boxes_->shown().empty());
  EXPECT_EQ(app().text_get(w.model_text), "dvar int x;\nmaximize x;");
  EXPECT_EQ(*w.model_file, (dir_ / "knapsack.mod").string());
  EXPECT_TRUE(w._genai_pending_revisions.is_map());
  std::filesystem::remove(dir_ / "tmp");
  std::filesystem::rename(dir_ / "tmp.kept", dir_ / "tmp");

  // Applied through the review window's button.
  const std::string ts = file_safe_timestamp(w._output_session_timestamp[session]);
  tk::Widget footer = app().widget(app().call("winfo", "children", window).string_list().back());
  app().widget(app().call("winfo", "children", footer).string_list().back()).call("invoke");
  EXPECT_EQ(app().text_get(w.model_text), "dvar int y;\nmaximize y;");
  EXPECT_EQ(app().text_get(w.data_text), "n = 2;");
  EXPECT_EQ(*w.model_file, (dir_ / "tmp" / ("knapsack_" + ts + ".mod")).string());
  EXPECT_EQ(*w.data_file, (dir_ / "tmp" / ("knapsack_" + ts + ".dat")).string());
  EXPECT_EQ(mavrek::read_text_file(*w.data_file), "n = 2;");
  EXPECT_EQ(tab(w, w.data_frame), "Data: knapsack_" + ts + ".dat");
  EXPECT_THAT(transcript(w, session), HasSubstr("\nRevisions applied to editors.\n"));
  EXPECT_EQ(w.status_var.get(), "GenAI: revisions applied");
  EXPECT_TRUE(w._genai_pending_revisions.is_none());
  EXPECT_FALSE(window.exists());
  EXPECT_EQ(var(w.genai_pending_var), "");
  // The applied files are ones the window wrote: another program's later
  // change to them goes into the unchanged editors, and is not written over.
  mavrek::write_text_file(*w.model_file, "dvar int z;");
  mavrek::write_text_file(*w.data_file, "n = 3;");
  w._ensure_model_data_saved();
  EXPECT_EQ(mavrek::read_text_file(*w.model_file), "dvar int z;");
  EXPECT_EQ(mavrek::read_text_file(*w.data_file), "n = 3;");
  EXPECT_EQ(app().text_get(w.model_text), "dvar int z;");
  EXPECT_EQ(app().text_get(w.data_text), "n = 3;");
}

// An editor that takes its file's new text before Ask says so in Ask's
// transcript, in the words a solve uses.
TEST_F(AssistantTest, AskSaysWhenAnEditorTookItsFilesNewText) {
  RAZAZU& w = ready("test_ask_taken");
  const std::string path = (dir_ / "knapsack.mod").string();
  mavrek::write_text_file(path, "dvar int x;\nmaximize x;");
  w.model_text.call("insert", "1.0", "dvar int x;\nmaximize x;");
  w._mark_editor_unchanged(w.model_text);
  w.model_file = path;
  w._record_editor_file(w.model_text, path);
  mavrek::write_text_file(path, "dvar int y;\nmaximize y;");
  std::string seen;
  module_.feedback = [&](const Value&, const std::string& model_path, auto&&...) {
    seen = mavrek::read_text_file(model_path);
    return Value::map({{"feedback", "Looks fine."}});
  };
  const std::string session = run(w, true, Value("why?"));
  EXPECT_EQ(seen, "dvar int y;\nmaximize y;");
  EXPECT_THAT(transcript(w, session),
              HasSubstr("\n'knapsack.mod' was changed by another program: the editor now shows its new text.\n"));
}

TEST_F(AssistantTest, FailuresShowKindForGenerateAndTextForAsk) {
  RAZAZU& w = ready("test_fail", /*debug=*/true);
  w.verbose_llm_var.set(true);
  logging::Logger& log = logging::Logger::get("mavrek.genai.test_fail");
  log.set_level(logging::WARNING);
  const auto failing = [&](auto&&...) -> Value {
    log.debug("thinking hard");
    throw genai::ConnectionError("provider unreachable");
  };
  module_.solve = failing;
  module_.feedback = failing;
  for (bool ask : {false, true}) {
    boxes_->clear();
    const std::string session = run(w, ask, Value("q"));
    ASSERT_EQ(boxes_->shown().size(), 1u);
    EXPECT_EQ(boxes_->shown()[0].title, "GenAI Error");
    EXPECT_EQ(boxes_->shown()[0].message, ask ? "provider unreachable" : "ConnectionError");
    EXPECT_THAT(transcript(w, session), HasSubstr("thinking hard\n"));
    EXPECT_THAT(transcript(w, session), HasSubstr("\nGenAI Error: provider unreachable\n"));
    EXPECT_EQ(w.status_var.get(), "GenAI: error");
    // The capture is over: level restored, handler gone.
    EXPECT_EQ(log.level(), logging::WARNING);
    log.warning("after the call");
    sched_->run_idle();
    EXPECT_THAT(transcript(w, session), Not(HasSubstr("after the call")));
  }
}

// The toolkit's box (the real one) that is up with the title `title`, with
// the keyboard focus inside it.
std::optional<tk::Widget> box_up(tk::App& app, const std::string& title) {
  const tk::Widget box = app.widget(".__tk__messagebox");
  if (!box.exists() || !app.call("winfo", "viewable", box).to_bool() || app.call("wm", "title", box).str() != title)
    return std::nullopt;
  if (app.call("focus").str().rfind(box.path() + ".", 0) != 0) return std::nullopt;
  return box;
}

// A box up when the answer arrives stays the user's: the answer goes into the
// session at once, and the review waits until the box is closed; then it
// comes, takes the focus and closes with its Close.
TEST_F(AssistantTest, ABoxUpWhenTheAnswerArrivesStaysTheUsers) {
  app_->services().message_boxes = std::make_shared<tk::TkMessageBoxes>(app());
  RAZAZU& w = ready("test_box_answer");
  w.model_text.call("insert", "1.0", "dvar int x;\nmaximize x;");
  w.model_file = (dir_ / "knapsack.mod").string();
  module_.feedback = [](auto&&...) {
    return Value::map({{"feedback", "Looks fine."}, {"revised_model", "dvar int y;\nmaximize y;"}});
  };
  w._run_genai_feedback(Value("why?"));
  ASSERT_TRUE(w._active_operation);
  const std::string session = w._active_operation->session_id;
  const std::string refusal = "Ask is already running. Wait for it to finish before starting Solve Model.";
  bool answered = false;
  answer_modal([this] { return box_up(app(), "Solve Model"); },
               [&](const tk::Widget& box) {
                 wait_for([&] { return !w._active_operation; });  // the answer arrives
                 app().update();
                 EXPECT_THAT(transcript(w, session), HasSubstr("\nFeedback:\nLooks fine.\n"));
                 EXPECT_EQ(w.status_var.get(), "GenAI: feedback complete");
                 EXPECT_EQ(var(w.genai_pending_var), "Pending revised model from Ask");
                 EXPECT_TRUE(w._genai_diff_preview_window.is_null()) << "the review came over the box";
                 EXPECT_THAT(app().call("focus").str(), ::testing::StartsWith(box.path() + "."));
                 EXPECT_EQ(app().call("grab", "current").str(), box.path());
                 EXPECT_EQ(app().call(box.path() + ".msg", "cget", "-text").str(), refusal);
                 answered = true;
                 app().call(box.path() + ".ok", "invoke");
               });
  w.run_model();  // refused with a box while the Ask runs
  EXPECT_TRUE(answered);
  let_the_loop_turn();
  ASSERT_FALSE(w._genai_diff_preview_window.is_null());
  const tk::Widget review = w._genai_diff_preview_window;
  EXPECT_EQ(app().call("wm", "state", review).str(), "normal");
  EXPECT_EQ(w._genai_diff_preview_notebook.call("tabs").string_list().size(), 1u);
  EXPECT_THAT(app().call("focus").str(), ::testing::StartsWith(review.path()));
  review_button(w, "Close").call("invoke");
  EXPECT_EQ(app().call("wm", "state", review).str(), "withdrawn");
  const std::string t = transcript(w, session);
  EXPECT_EQ(t.find("Feedback:"), t.rfind("Feedback:"));
  w.model_text.call("mark", "set", "insert", "1.0");
  press_keys(w.model_text, "z");
  EXPECT_EQ(app().text_get(w.model_text), "zdvar int x;\nmaximize x;");
}

// A box up when a failure arrives stays the user's: a question keeps its
// text and comes back with the user's own answer; the error goes into the
// session at once, and its box comes once the question is closed.
TEST_F(AssistantTest, ABoxUpWhenAFailureArrivesStaysTheUsers) {
  app_->services().message_boxes = std::make_shared<tk::TkMessageBoxes>(app());
  RAZAZU& w = ready("test_box_failure");
  w.model_text.call("insert", "1.0", "dvar int x;");
  w.model_file = (dir_ / "knapsack.mod").string();
  module_.feedback = [](auto&&...) { return Value::map({{"feedback", "First."}}); };
  const std::string first = run(w, true, Value("first"));  // a session to be asked about
  module_.feedback = [](auto&&...) -> Value { throw genai::ConnectionError("provider unreachable"); };
  w._run_genai_feedback(Value("why?"));
  ASSERT_TRUE(w._active_operation);
  const std::string session = w._active_operation->session_id;
  const std::size_t sessions = w._output_session_ids.size();
  bool asked = false, told = false;
  answer_modal([this] { return box_up(app(), "Delete Session"); },
               [&](const tk::Widget& box) {
                 wait_for([&] { return !w._active_operation; });  // the failure arrives
                 app().update();
                 EXPECT_THAT(transcript(w, session), HasSubstr("\nGenAI Error: provider unreachable\n"));
                 EXPECT_EQ(w.status_var.get(), "GenAI: error");
                 EXPECT_EQ(app().call("wm", "title", box).str(), "Delete Session");
                 EXPECT_EQ(app().call(box.path() + ".msg", "cget", "-text").str(), "Delete the selected session?");
                 EXPECT_THAT(app().call("focus").str(), ::testing::StartsWith(box.path() + "."));
                 asked = true;
                 app().call(box.path() + ".no", "invoke");
               });
  answer_modal([this] { return box_up(app(), "GenAI Error"); },
               [&](const tk::Widget& box) {
                 EXPECT_TRUE(asked) << "the error box came over the question";
                 EXPECT_EQ(app().call(box.path() + ".msg", "cget", "-text").str(), "provider unreachable");
                 told = true;
                 app().call(box.path() + ".ok", "invoke");
               });
  const auto row = std::find(w._output_session_ids.begin(), w._output_session_ids.end(), first);
  ASSERT_NE(row, w._output_session_ids.end());
  w.request_listbox.call("selection", "clear", 0, "end");
  w.request_listbox.call("selection", "set", row - w._output_session_ids.begin());
  w._delete_selected_request();
  EXPECT_TRUE(asked);
  EXPECT_EQ(w._output_session_ids.size(), sessions);  // the user said No
  let_the_loop_turn();
  EXPECT_TRUE(told);
  w.model_text.call("mark", "set", "insert", "1.0");
  press_keys(w.model_text, "z");
  EXPECT_EQ(app().text_get(w.model_text), "zdvar int x;");
}

// A request whose worker cannot be started (no thread to be had) ends as a
// failed one does, in the error's own words, and leaves the window free.
TEST_F(AssistantTest, ARequestWithNoThreadForItsWorkerFailsInItsOwnWords) {
  RAZAZU& w = ready("test_no_thread");
  w._background_session_file = false;  // the saves on the way take no thread
  const auto unreached = [](auto&&...) -> Value { throw genai::ConnectionError("the worker ran"); };
  module_.solve = unreached;
  module_.feedback = unreached;
  for (const bool ask : {false, true}) {
    SCOPED_TRACE(ask ? "Ask" : "Generate");
    boxes_->clear();
    {
      ostrel::testing::ThreadStartLimit no_threads;
      ask ? w._run_genai_feedback(Value("q")) : w._run_genai_generate(Value("q"));
    }
    EXPECT_EQ(w._active_operation, nullptr);
    ASSERT_EQ(boxes_->shown().size(), 1u);
    EXPECT_EQ(boxes_->shown()[0].title, "GenAI Error");
    EXPECT_EQ(boxes_->shown()[0].message, ask ? "Resource temporarily unavailable" : "std::system_error");
    ASSERT_TRUE(w._current_output_session_id);
    EXPECT_THAT(transcript(w, *w._current_output_session_id),
                HasSubstr("\nGenAI Error: Resource temporarily unavailable\n"));
    EXPECT_EQ(w.status_var.get(), "GenAI: error");
    EXPECT_EQ(w.model_text.cget("-state"), "normal");
    EXPECT_EQ(w.data_text.cget("-state"), "normal");
    EXPECT_NE(w.genai_submit_label_var.get(), "Interrupt");
    EXPECT_THAT(menu(w), Not(HasSubstr("Interrupt")));
  }
}

// Discovery that finds no thread to ask the providers on ends: the menu
// reads as when no provider answered, and the status bar says why.
TEST_F(AssistantTest, DiscoveryWithNoThreadEndsAndSaysWhy) {
  RAZAZU& w = make(scripted({{"openai", {"m1"}}}));
  ASSERT_TRUE(w._genai_loading);
  {
    ostrel::testing::ThreadStartLimit no_threads;
    w._start_genai_discovery();
  }
  EXPECT_FALSE(w._genai_loading);
  EXPECT_EQ(menu(w), "command|No models available|disabled\n");
  EXPECT_EQ(genai_state(w), "disabled");
  EXPECT_EQ(w.status_var.get(), "GenAI: models could not be loaded: Resource temporarily unavailable");
}

// Generate whose model cannot be written whole (a file-size limit here, a
// full disk alike) fails as any Generate does, and leaves no cut model in
// tmp/: the model file goes. The data file reserved with it stays, empty:
// its write never came.
TEST_F(AssistantTest, AGenerateThatCannotWriteItsModelWholeLeavesNoCutFile) {
  genai::testing::FakeProvider provider([](const genai::testing::ReceivedRequest&) {
    return genai::testing::FakeReply{
        200, R"({"choices":[{"message":{"role":"assistant","content":)"
             R"("```model\ndvar int+ x;\nmaximize x;\nsubject to { x <= 3; }\n```\n```data\nn = 1;\n```"}}]})"};
  });
  use_fake_openai(provider);
  RAZAZU& w = make(scripted({{"openai", {"m1"}}}));
  wait_for([&] { return !w._genai_loading; });
  w.genai_method_var.set("mavrek_standard");
  boxes_->clear();
  // The limit holds for the whole process until the worker has failed: the
  // session file's saves are held back meanwhile, so that what fails is the
  // model's write.
  w.session_saver_->in_flight = true;
  std::string session;
  {
    ostrel::testing::FileSizeLimit limit(16);
    session = run(w, false, Value("p"));
  }
  w.session_saver_->in_flight = false;
  ASSERT_EQ(provider.requests().size(), 1u);
  ASSERT_EQ(boxes_->shown().size(), 1u);
  EXPECT_EQ(boxes_->shown()[0].title, "GenAI Error");
  EXPECT_EQ(boxes_->shown()[0].message, "OSError");
  const std::string ts = file_safe_timestamp(w._output_session_timestamp[session]);
  const std::filesystem::path model = dir_ / "tmp" / ("gen_mavrek_" + ts + ".mod");
  EXPECT_THAT(transcript(w, session),
              HasSubstr("\nGenAI Error: [Errno 27] File too large: '" + model.string() + "'\n"));
  EXPECT_EQ(w.status_var.get(), "GenAI: error");
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "tmp"))
    files.push_back(entry.path().filename().string());
  EXPECT_THAT(files, ElementsAre("gen_mavrek_" + ts + ".dat"));
  EXPECT_EQ(mavrek::read_text_file(dir_ / "tmp" / ("gen_mavrek_" + ts + ".dat")), "");
  EXPECT_FALSE(w.model_file);
}

TEST_F(AssistantTest, VerboseCaptureEndsAfterASuccessfulCall) {
  RAZAZU& w = ready("test_verbose", /*debug=*/true);
  w.verbose_llm_var.set(true);
  logging::Logger& log = logging::Logger::get("mavrek.genai.test_verbose.inner");
  logging::Logger::get("mavrek.genai.test_verbose").set_level(logging::NOTSET);
  module_.feedback = [&](auto&&...) {
    log.debug("a record below the module");
    return Value::map({{"feedback", Value()}});
  };
  const std::string session = run(w, true, Value("q"));
  EXPECT_THAT(transcript(w, session), HasSubstr("a record below the module\n"));
  EXPECT_THAT(transcript(w, session), HasSubstr("\nFeedback:\nNone\n"));
  EXPECT_EQ(logging::Logger::get("mavrek.genai.test_verbose").level(), logging::NOTSET);
  EXPECT_TRUE(w._genai_pending_revisions.is_none());
  EXPECT_FALSE(w._genai_diff_preview_window.exists());
}

TEST_F(AssistantTest, AnInterruptChangesNothingEvenWithTheCompletionQueued) {
  RAZAZU& w = ready("test_interrupt");
  std::latch release(1);
  std::atomic<bool> returned{false};
  module_.solve = [&](const Value&, const std::string& model_path, const std::string& data_path, auto&&...) {
    release.wait();
    mavrek::write_text_file(model_path, "late");
    mavrek::write_text_file(data_path, "late");
    returned = true;
    return Value();
  };
  // The session file's saves are held back meanwhile, so that the one call
  // handed back to the window is the request's completion.
  w.session_saver_->in_flight = true;
  w._run_genai_generate(Value("p"));
  const std::string session = w._active_operation->session_id;
  // The completion is already queued when the interrupt comes.
  release.count_down();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (sched_->pending_posts() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(returned);
  w.interrupt_active_operation();
  sched_->run_idle();
  w.session_saver_->in_flight = false;
  EXPECT_EQ(app().text_get(w.model_text), "");
  EXPECT_FALSE(w.model_file);
  EXPECT_THAT(transcript(w, session), HasSubstr("\nOperation interrupted by user.\n"));
  EXPECT_THAT(transcript(w, session), Not(HasSubstr("Generation complete")));

  // Progress the method sends after the interrupt reaches no transcript.
  std::latch interrupted(1);
  std::atomic<bool> finished{false};
  module_.solve = [&](const Value&, const std::string&, const std::string&, const std::optional<std::string>&,
                      const std::optional<std::string>&, const genai::Progress& progress) {
    progress("before the interrupt");
    interrupted.wait();
    progress("after the interrupt");
    finished = true;
    return Value();
  };
  w._run_genai_generate(Value("p2"));
  ASSERT_TRUE(w._active_operation);
  const std::string second = w._active_operation->session_id;
  wait_for([&] { return transcript(w, second).find("before the interrupt") != std::string::npos; });
  w.interrupt_active_operation();
  interrupted.count_down();
  wait_for([&] { return finished.load(); });
  sched_->run_idle();  // a line the progress posted would be shown now
  EXPECT_THAT(transcript(w, second), Not(HasSubstr("after the interrupt")));
  EXPECT_THAT(transcript(w, second), HasSubstr("\nOperation interrupted by user.\n"));
}

// The threads of this process now.
std::size_t thread_count() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

// Generate with a built-in method of four calls against a provider that
// sends its reply a byte at a time (each call would take seconds): the
// interrupt ends the call in flight, no later call follows, and the worker's
// thread is gone soon after.
TEST_F(AssistantTest, AnInterruptedGenerateMakesNoFurtherProviderCallAndItsWorkerEnds) {
  genai::testing::FakeProvider provider([](const genai::testing::ReceivedRequest&) {
    return genai::testing::FakeReply::slow(R"({"choices":[{"message":{"role":"assistant","content":"x"}}]})",
                                           std::chrono::milliseconds(50));
  });
  use_fake_openai(provider, std::chrono::minutes(1));
  RAZAZU& w = make(scripted({{"openai", {"m1"}}}));
  wait_for([&] { return !w._genai_loading; });
  w.genai_method_var.set("mavrek_chain_of_experts");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // discovery's thread has ended
  const std::size_t threads_before = thread_count();

  w._run_genai_generate(Value("p"));
  const std::string session = w._active_operation->session_id;
  wait_for([&] { return provider.requests().size() == 1; });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // part of the reply has arrived
  const std::size_t threads_during = thread_count();
  w.interrupt_active_operation();
  EXPECT_FALSE(w._active_operation);
  const auto at = std::chrono::steady_clock::now();
  std::size_t threads_after = thread_count();
  while (std::chrono::steady_clock::now() - at < std::chrono::seconds(4)) {
    sched_->run_idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    threads_after = thread_count();
  }
  const std::size_t calls_after = provider.requests().size() - 1;
  std::cout << "threads before Generate " << threads_before << ", during " << threads_during << ", 4 s after Interrupt "
            << threads_after << "; provider calls after Interrupt " << calls_after << std::endl;
  EXPECT_EQ(calls_after, 0u);
  EXPECT_LE(threads_after, threads_before);
  EXPECT_THAT(transcript(w, session), HasSubstr("\nOperation interrupted by user.\n"));
  EXPECT_THAT(transcript(w, session), Not(HasSubstr("GenAI Error")));
  // The pair of files the request reserved stays, empty; the editors keep their files.
  const std::string ts = file_safe_timestamp(w._output_session_timestamp[session]);
  for (const char* ext : {".mod", ".dat"})
    EXPECT_EQ(mavrek::read_text_file(dir_ / "tmp" / ("gen_mavrek_" + ts + ext)), "") << ext;
  EXPECT_FALSE(w.model_file);
}

// A request refused because another operation runs drops nothing: the
// pending revision stays, and the prompt typed for the refused request
// outlives the running request's completion.
TEST_F(AssistantTest, RequestsRefusedByTheBusySlotKeepThePromptAndThePendingRevision) {
  RAZAZU& w = ready("test_busy");
  std::latch release(1);
  module_.solve = [&](const Value&, const std::string& model_path, const std::string& data_path, auto&&...) {
    release.wait();
    mavrek::write_text_file(model_path, "dvar int x;");
    mavrek::write_text_file(data_path, "");
    return Value();
  };
  set_prompt(w, "first");
  w._submit_genai_request();
  ASSERT_TRUE(w._active_operation);
  w._set_pending_genai_revisions(Value::map({{"revised_model", "dvar int y;"},
                                             {"revised_data", ""},
                                             {"current_model", "dvar int x;"},
                                             {"current_data", ""}}));
  const std::string bar = var(w.genai_pending_var);
  ASSERT_FALSE(bar.empty());
  set_prompt(w, "second");
  const auto sessions = w._output_session_ids;
  for (const auto& [mode, label] : {std::pair{"generate", "Generate Model & Data"}, std::pair{"ask", "Ask"}}) {
    SCOPED_TRACE(mode);
    boxes_->clear();
    w._set_genai_panel_mode(mode);
    w._submit_genai_request();
    ASSERT_EQ(boxes_->shown().size(), 1u);
    EXPECT_EQ(boxes_->shown()[0].message, std::string("Generate Model & Data is already running. Wait for it to "
                                                      "finish before starting ") +
                                              label + ".");
    EXPECT_EQ(var(w.genai_pending_var), bar);
    EXPECT_TRUE(w._genai_pending_revisions.is_map());
    EXPECT_TRUE(w._genai_diff_preview_window.exists());
    EXPECT_EQ(w._output_session_ids, sessions);
  }
  release.count_down();
  wait_for([&] { return !w._active_operation; });
  EXPECT_EQ(w.status_var.get(), "GenAI: generation complete");
  EXPECT_EQ(app().text_get(w.genai_prompt_text), "second");
  EXPECT_EQ(var(w.genai_pending_var), bar);

  // Dismiss drops the revision and its review window.
  w.genai_dismiss_button.call("invoke");
  EXPECT_TRUE(w._genai_pending_revisions.is_none());
  EXPECT_EQ(var(w.genai_pending_var), "");
  EXPECT_EQ(w.genai_pending_frame.manager(), "");
  EXPECT_FALSE(w._genai_diff_preview_window.exists());
}

// Applying writes a new model file whatever was revised (the editor's text
// when only the data was), and a new data file only for revised data, named
// from the data file or, when there was none, from the model; the next start
// reopens both. A line typed into the data editor after the request is
// replaced by revised data; with the data unrevised it stays unsaved, so New
// asks to save it.
TEST_F(AssistantTest, ApplyWritesNewFilesForWhatWasRevised) {
  const std::string model = "dvar int x;\nmaximize x;", data = "n = 1;", typed = "\nm = 3;";
  const std::string revised_model = "dvar int y;\nmaximize y;", revised_data = "n = 2;";
  const struct {
    const char* name;
    std::string revised_model, revised_data;
    bool had_data_file;
    std::string model_after, data_after;
    std::string new_model_file;  // a revision as received; else the editor's whole text
    const char* new_data_base;   // nullptr: no new data file
  } cases[] = {
      {"model only", revised_model, "", true, revised_model, data, revised_model, nullptr},
      {"data only", "", revised_data, true, model, revised_data, model + "\n", "plant"},
      {"data only, no data file before", "", revised_data, false, model, revised_data, model + "\n", "knapsack"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    close_window();
    std::filesystem::remove_all(dir_ / "tmp");
    std::filesystem::remove(dir_ / ".mavrek_session");
    RAZAZU& w = ready("test_apply_parts");
    w.model_text.call("insert", "1.0", model);
    w.data_text.call("insert", "1.0", data);
    w.model_file = (dir_ / "knapsack.mod").string();
    const std::string old_data = (dir_ / "plant.dat").string();
    std::filesystem::remove(old_data);
    if (c.had_data_file) {
      mavrek::write_text_file(old_data, data);
      w.data_file = old_data;
    }
    module_.feedback = [&](auto&&...) {
      return Value::map({{"feedback", "ok"}, {"revised_model", c.revised_model}, {"revised_data", c.revised_data}});
    };
    const std::string session = run(w, true, Value("q"));
    const std::string ts = file_safe_timestamp(w._output_session_timestamp[session]);
    const std::filesystem::path tmp = dir_ / "tmp";
    w.data_text.call("insert", "end", typed);
    w.genai_apply_button.call("invoke");
    EXPECT_EQ(w.status_var.get(), "GenAI: revisions applied");
    EXPECT_EQ(app().text_get(w.model_text), c.model_after);
    const bool data_kept = c.new_data_base == nullptr;
    EXPECT_EQ(app().text_get(w.data_text), data_kept ? c.data_after + typed : c.data_after);
    EXPECT_EQ(w._editor_changed(w.data_text), data_kept);
    if (data_kept) {
      boxes_->clear();
      boxes_->push_reply("cancel");
      w.new_model();
      ASSERT_EQ(boxes_->shown().size(), 1u);
      EXPECT_EQ(boxes_->shown()[0].message, "Save changes to plant.dat?");
      EXPECT_EQ(app().text_get(w.data_text), c.data_after + typed);
    }
    EXPECT_EQ(w.model_file, (tmp / ("knapsack_" + ts + ".mod")).string());
    EXPECT_EQ(mavrek::read_text_file(tmp / ("knapsack_" + ts + ".mod")), c.new_model_file);
    if (c.new_data_base) {
      const std::filesystem::path new_data = tmp / (std::string(c.new_data_base) + "_" + ts + ".dat");
      EXPECT_EQ(w.data_file, new_data.string());
      EXPECT_EQ(mavrek::read_text_file(new_data), c.data_after);
    } else {
      EXPECT_EQ(w.data_file, old_data);
      for (const char* base : {"knapsack", "plant"})
        EXPECT_FALSE(std::filesystem::exists(tmp / (std::string(base) + "_" + ts + ".dat")));
    }
    EXPECT_FALSE(w._editor_changed(w.model_text));
    close_window();
    RAZAZU& again = make();
    EXPECT_EQ(app().text_get(again.model_text), c.new_model_file);
    EXPECT_EQ(app().text_get(again.data_text), c.data_after);
  }
}

// Apply asks nothing, so it is one undo step: Ctrl+Z brings back what each
// editor held, typing since the Ask included, marked changed under the new
// file's name, so that a later command asks before dropping it.
TEST_F(AssistantTest, ApplyIsOneUndoStepBackToTheTextTheEditorsHeld) {
  RAZAZU& w = ready("test_apply_undo");
  const std::string model = "dvar int x;\nmaximize x;", data = "n = 1;";
  w.model_text.call("insert", "1.0", model);
  w.data_text.call("insert", "1.0", data);
  for (const tk::Widget& editor : {w.model_text, w.data_text}) editor.call("edit", "reset");  // as opened
  w.model_file = (dir_ / "transportation.mod").string();
  module_.feedback = [&](auto&&...) {
    return Value::map({{"feedback", "ok"}, {"revised_model", "dvar int y;\nmaximize y;"}, {"revised_data", "n = 2;"}});
  };
  const std::string session = run(w, true, Value("tighten c1"));
  const std::string ts = file_safe_timestamp(w._output_session_timestamp[session]);
  review_button(w, "Close").call("invoke");
  w.editor_notebook.call("select", w.model_frame);
  for (const char* key : {"space", "M", "Y"}) press_key(w.model_text, "<KeyPress>", {"-keysym", key});
  const std::string typed = model + " MY";
  ASSERT_EQ(app().text_get(w.model_text), typed);
  boxes_->clear();
  w.genai_apply_button.call("invoke");
  EXPECT_TRUE(boxes_->shown().empty());
  EXPECT_EQ(app().text_get(w.model_text), "dvar int y;\nmaximize y;");
  EXPECT_FALSE(w._editor_changed(w.model_text));
  const std::string new_model = "transportation_" + ts + ".mod";
  EXPECT_EQ(w.model_file, (dir_ / "tmp" / new_model).string());

  press_key(w.model_text, "<Control-z>");
  EXPECT_EQ(app().text_get(w.model_text), typed);
  EXPECT_TRUE(w._editor_changed(w.model_text));
  EXPECT_EQ(w.model_file, (dir_ / "tmp" / new_model).string());
  EXPECT_EQ(tab(w, w.model_frame), "Model: " + new_model);
  press_key(w.model_text, "<Control-z>");  // the typing is a step of its own
  EXPECT_EQ(app().text_get(w.model_text), model);
  w.editor_notebook.call("select", w.data_frame);
  press_key(w.data_text, "<Control-z>");
  EXPECT_EQ(app().text_get(w.data_text), data);
  EXPECT_TRUE(w._editor_changed(w.data_text));

  // What undo brought back is not dropped without a word.
  boxes_->push_reply("cancel");
  w.new_model();
  ASSERT_EQ(boxes_->shown().size(), 1u);
  EXPECT_EQ(boxes_->shown()[0].message, "Save changes to " + new_model + "?");
  EXPECT_EQ(app().text_get(w.model_text), model);
}

// Apply pressed from the keyboard, with the bar's button or the review
// window's, leaves the keyboard focus in the editor of the selected tab
// (the tab stays as it was), so that the next Ctrl+Z, sent where the window
// sends keys, undoes the Apply there.
TEST_F(AssistantTest, ApplyLeavesTheFocusWhereCtrlZUndoesIt) {
  RAZAZU& w = ready("test_apply_focus");
  const std::string model = "dvar int x;\nmaximize x;", data = "n = 1;";
  module_.feedback = [&](auto&&...) {
    return Value::map({{"feedback", "ok"}, {"revised_model", "dvar int y;\nmaximize y;"}, {"revised_data", "n = 2;"}});
  };
  struct Case {
    const char* button;  // "Apply": the bar's
    bool data_tab;
  };
  for (const Case& c :
       {Case{"Apply", false}, Case{"Apply revisions", false}, Case{"Apply", true}, Case{"Apply revisions", true}}) {
    SCOPED_TRACE(std::string(c.button) + (c.data_tab ? " on the Data tab" : " on the Model tab"));
    for (const auto& [editor, text] : {std::pair{w.model_text, model}, std::pair{w.data_text, data}}) {
      editor.call("delete", "1.0", "end");
      editor.call("insert", "1.0", text);
      editor.call("edit", "reset");
    }
    run(w, true, Value("tighten c1"));
    w.editor_notebook.call("select", w.model_frame);
    for (const char* key : {"space", "M", "Y"}) press_key(w.model_text, "<KeyPress>", {"-keysym", key});
    const tk::Widget selected = c.data_tab ? w.data_frame : w.model_frame;
    w.editor_notebook.call("select", selected);
    app().update();  // the tab change's own focus lands now, not under the button below
    // The window's focus last in the assistant's prompt, as after typing
    // the next question: the review window's button leaves it there.
    app().call("focus", "-force", w.genai_prompt_text);
    const bool bar = std::string(c.button) == "Apply";
    if (bar) review_button(w, "Close").call("invoke");
    press_key(bar ? w.genai_apply_button : review_button(w, c.button), "<space>");
    ASSERT_EQ(app().text_get(w.model_text), "dvar int y;\nmaximize y;");
    EXPECT_EQ(w.editor_notebook.call("select").str(), selected.path());
    const tk::Widget editor = c.data_tab ? w.data_text : w.model_text;
    EXPECT_EQ(window_focus(), editor.path());
    press_key(app().widget(window_focus()), "<Control-z>");
    EXPECT_EQ(app().text_get(editor), c.data_tab ? data : model + " MY");
  }
}

// After Apply the syntax read-out judges the text the selected tab's editor
// now holds, with no key pressed: an error typed before the Apply goes with
// it, and a revision that does not parse is named at once.
TEST_F(AssistantTest, ApplyRefreshesTheSyntaxReadOut) {
  RAZAZU& w = ready("test_apply_readout");
  struct Case {
    const char* typed;    // typed at the model's end after the Ask
    const char* revised;  // the revised model
    bool data_tab;
    const char* readout;  // how the read-out starts after the Apply
  };
  for (const Case& c : {
           Case{"\nBROKENWORD here", "dvar int y;\nmaximize y;", false, "Syntax OK"},
           Case{"", "dvar int y;\nBROKENWORD here;", false, "Parser Error on line 2: "},
           Case{"\nBROKENWORD here", "dvar int y;\nBROKENWORD here;", true, "Syntax OK"},  // the data editor's
       }) {
    SCOPED_TRACE(c.revised);
    module_.feedback = [&](auto&&...) { return Value::map({{"feedback", "ok"}, {"revised_model", c.revised}}); };
    for (const auto& [editor, text] :
         {std::pair{w.model_text, "dvar int x;\nmaximize x;"}, std::pair{w.data_text, "n = 1;"}}) {
      editor.call("delete", "1.0", "end");
      editor.call("insert", "1.0", text);
    }
    w.editor_notebook.call("select", w.model_frame);
    run(w, true, Value("tighten"));
    w.model_text.call("insert", "end-1c", c.typed);
    w.model_text.call("mark", "set", "insert", "1.0");
    w.highlight(w.model_text, false);
    w._update_caret_position(w.model_text);
    if (*c.typed) {
      ASSERT_THAT(w.status_syntax_var.get(), HasSubstr("BROKENWORD"));
    }
    if (c.data_tab) w.editor_notebook.call("select", w.data_frame);
    app().update();
    w.genai_apply_button.call("invoke");
    ASSERT_EQ(app().text_get(w.model_text), c.revised);
    EXPECT_THAT(w.status_syntax_var.get(), ::testing::StartsWith(c.readout));
  }
}

// A write that fails (the disk full) leaves the editors, their paths and
// the pending revision as they were, and nothing of its own in tmp/: the
// file it could not write whole goes. What was written whole before the
// failing step stays: the new model file when the data's write fails. A
// second Apply does the same.
TEST_F(AssistantTest, AFailedApplyLeavesNoFileItCouldNotWrite) {
  const std::string ts = "2024-05-06_07-08-09";
  struct Case {
    const char* what;
    rlim_t limit;                    // the largest file the write may make
    std::vector<std::string> files;  // tmp/ after two Applies
  };
  const Case cases[] = {
      {"the model's write fails", 4, {}},
      {"the data's write fails", 64, {"knapsack_" + ts + ".mod", "knapsack_" + ts + "_1.mod"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RAZAZU& w = make();
    std::filesystem::remove_all(dir_ / "tmp");
    w.model_text.call("insert", "1.0", "dvar int x;");
    w.data_text.call("insert", "1.0", "n = 1;");
    const std::string old_model = (dir_ / "knapsack.mod").string();
    const std::string old_data = (dir_ / "plant.dat").string();
    w.model_file = old_model;
    w.data_file = old_data;
    w._genai_pending_revisions = Value::map({{"revised_model", "dvar int y;"},
                                             {"revised_data", "n = 2;" + std::string(100, ' ')},
                                             {"current_model", "dvar int x;"},
                                             {"current_data", "n = 1;"},
                                             {"model_path", old_model},
                                             {"data_path", old_data},
                                             {"safe_ts", ts},
                                             {"had_data_file", true},
                                             {"session_id", Value()}});
    for (int attempt = 0; attempt < 2; ++attempt) {
      ostrel::testing::FileSizeLimit limit(c.limit);
      w._apply_pending_genai_revisions();
    }
    EXPECT_THAT(w.status_var.get(), ::testing::StartsWith("Apply failed: OSError: [Errno 27] File too large: '"));
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "tmp"))
      files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, c.files);
    for (const std::string& file : files) EXPECT_EQ(mavrek::read_text_file(dir_ / "tmp" / file), "dvar int y;");
    EXPECT_EQ(app().text_get(w.model_text), "dvar int x;");
    EXPECT_EQ(app().text_get(w.data_text), "n = 1;");
    EXPECT_EQ(w.model_file, old_model);
    EXPECT_EQ(w.data_file, old_data);
    EXPECT_TRUE(w._genai_pending_revisions.is_map());
    restart_app();
  }
}

// A method that cannot be loaded gives way to the default one, which the
// request then uses, and the menu shows.
TEST_F(AssistantTest, AMethodThatCannotBeLoadedFallsBackToTheDefault) {
  RAZAZU& w = ready(std::string(DEFAULT_GENAI_METHOD));  // the default, scripted here
  std::vector<std::string> warnings;
  auto handler =
      std::make_shared<logging::CallbackHandler>([&](const logging::LogRecord& r) { warnings.push_back(r.message); });
  handler->set_level(logging::WARNING);
  logging::Logger::get("mavrek.ostrel_studio").add_handler(handler);
  std::atomic<bool> called{false};
  module_.solve = [&](const Value&, const std::string& model_path, const std::string& data_path, auto&&...) {
    called = true;
    mavrek::write_text_file(model_path, "dvar int x;");
    mavrek::write_text_file(data_path, "");
    return Value();
  };
  w.genai_method_var.set("no_such_method");
  const std::string session = run(w, false, Value("p"));
  logging::Logger::get("mavrek.ostrel_studio").remove_handler(handler);
  EXPECT_TRUE(called);
  EXPECT_EQ(var(w.genai_method_var), DEFAULT_GENAI_METHOD);
  EXPECT_THAT(transcript(w, session), HasSubstr("\nGenAI: Generation complete.\n"));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], ::testing::StartsWith("Falling back to mavrek_generative due to import error: "));
  EXPECT_THAT(warnings[0], HasSubstr("no_such_method"));
}

TEST_F(AssistantTest, NoModelSelectedWarnsAndStartsNothing) {
  RAZAZU& w = make();
  wait_for([&] { return !w._genai_loading; });
  w._run_genai_feedback(Value("q"));
  w._run_genai_generate(Value("q"));
  ASSERT_EQ(boxes_->shown().size(), 2u);
  EXPECT_EQ(boxes_->shown()[1].title, "GenAI");
  EXPECT_EQ(boxes_->shown()[1].message, "No GenAI model selected.");
  EXPECT_FALSE(w._active_operation);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "tmp"));
}

TEST_F(AssistantTest, SolveAndExplainAdoptsTheWrittenFilesEvenWhenRefused) {
  RAZAZU& w = ready("test_solve_explain");
  w.model_text.call("insert", "1.0", "dvar int x;");
  auto op = w._start_foreground_operation({.kind = "genai-feedback", .label = "Ask", .header = "h", .status = "s"});
  boxes_->clear();
  EXPECT_EQ(w._genai_solve_and_explain_shortcut(), tk::Flow::Break);
  ASSERT_TRUE(w.model_file);
  EXPECT_EQ(*w.model_file, (dir_ / "tmp" / "temp_model.mod").string());
  EXPECT_EQ(tab(w, w.model_frame), "Model: temp_model.mod");
  EXPECT_EQ(mavrek::read_text_file(*w.model_file), "dvar int x;");
  ASSERT_EQ(boxes_->shown().size(), 1u);
  EXPECT_THAT(boxes_->shown()[0].message, HasSubstr("Ask is already running"));
  EXPECT_EQ(w._active_operation, op);
  // The adopted file is the run's scratch, which every run of an editor
  // without a file rewrites (another window's in this folder too): the
  // editor never takes what another run wrote there, nor asks about it,
  // and its next run writes its own text there.
  w._finish_foreground_operation(op);
  boxes_->clear();
  write_run_files("dvar int y;", "y = 1;", {});  // another window's solve
  EXPECT_EQ(w._ensure_model_data_saved().first, *w.model_file);
  EXPECT_EQ(mavrek::read_text_file(*w.model_file), "dvar int x;");
  EXPECT_EQ(app().text_get(w.model_text), "dvar int x;");
  EXPECT_TRUE(boxes_->shown().empty());
}

TEST_F(AssistantTest, TheKeyReachesNoTranscriptRecordBoxOrSettings) {
  const std::string key = "sk-test-SECRET-0123456789";
  genai::ProviderSettings settings;
  settings.openai_api_key = key;
  settings.openai_base_url = "http://127.0.0.1:9/v1";  // nothing listens there
  settings.connect_timeout = std::chrono::milliseconds(2000);
  genai::set_provider_settings(settings);
  std::vector<std::string> records;
  std::mutex records_mutex;
  auto handler = std::make_shared<logging::CallbackHandler>([&](const logging::LogRecord& r) {
    std::lock_guard<std::mutex> lock(records_mutex);
    records.push_back(logging::Handler::format(r));
  });
  logging::Logger::get("").add_handler(handler);
  RAZAZU& w = make(scripted({{"openai", {"gpt-test"}}}, /*debug=*/true));
  wait_for([&] { return !w._genai_loading; });
  w.verbose_llm_var.set(true);
  w.genai_method_var.set("mavrek_standard");
  std::vector<std::string> sessions;
  for (bool ask : {false, true}) sessions.push_back(run(w, ask, Value("Plan a diet")));
  logging::Logger::get("").remove_handler(handler);
  genai::set_provider_settings(std::nullopt);

  ASSERT_EQ(boxes_->shown().size(), 2u);
  EXPECT_EQ(boxes_->shown()[0].message, "ConnectionError");
  settle_session_file();
  std::vector<std::string> texts{read_settings(), mavrek::read_text_file(w._session_file_path())};
  for (const auto& s : sessions) texts.push_back(transcript(w, s));
  for (const auto& b : boxes_->shown()) texts.push_back(b.message);
  texts.insert(texts.end(), records.begin(), records.end());
  for (const auto& text : texts) EXPECT_THAT(text, Not(HasSubstr(key)));
  EXPECT_THAT(transcript(w, sessions[1]), HasSubstr("GenAI Error: "));
}

#ifdef OSTREL_SCREENSHOTS
// Pictures of the GenAI menu and the review window, for a person to look at,
// built only into the studio_screenshots tool:
// OSTREL_SHOTS=<dir> xvfb-run -a studio_screenshots --gtest_filter='AssistantTest.Screenshots'
TEST_F(AssistantTest, Screenshots) {
  const char* shots = std::getenv("OSTREL_SHOTS");
  ASSERT_NE(shots, nullptr) << "set OSTREL_SHOTS to a directory";
  const auto shoot = [&](const tk::Widget& menu, const std::string& name) {
    app().update();
    if (!menu.is_null()) menu.call("post", 420, 30);
    app().update();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    app().update();
    const std::string cmd = "import -window root '" + std::string(shots) + "/" + name + ".png'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    if (!menu.is_null()) menu.call("unpost");
  };
  RAZAZU& w = ready("test_shots", /*debug=*/true);
  w._genai_provider_models.clear();
  w._genai_loading = true;
  w._refresh_foreground_operation_ui();
  shoot(w.genai_menu, "genai_menu_loading");
  w._genai_loading = false;
  w._populate_genai_model_menus({{"openai", {}}, {"google", {}}, {"ollama", {}}});
  shoot(w.genai_menu, "genai_menu_empty");
  w._populate_genai_model_menus(
      {{"openai", {"gpt-4o", "gpt-4o-mini"}}, {"google", {"gemini-1.5-pro"}}, {"ollama", {"llama3:latest"}}});
  shoot(w.genai_menu, "genai_menu_full");
  w.model_text.call("insert", "1.0", "dvar int x;\nmaximize x;\nsubject to { x <= 3; }");
  module_.feedback = [](auto&&...) {
    return Value::map({{"feedback", "Raise the bound."},
                       {"revised_model", "dvar int x;\nmaximize x;\nsubject to { x <= 5; }"},
                       {"revised_data", ""}});
  };
  run(w, true, Value("Can x be larger?"));
  shoot(tk::Widget(), "review_window");
}
#endif  // OSTREL_SCREENSHOTS

// Model and data files whose names are near the folder's limit: Apply's new
// files in tmp/ take names that fit it (the base cut, with a mark), the
// editors and their tabs name them, and a second Ask and Apply on those
// files adds no second mark.
TEST_F(AssistantTest, ApplyGivesFilesOfLongNamesNamesThatFit) {
  RAZAZU& w = ready("test_apply_long_names");
  const std::string model_base(246, 'm'), data_base(246, 'd');  // 250-byte names
  const std::filesystem::path tmp = dir_ / "tmp";
  mavrek::write_text_file(dir_ / (data_base + ".dat"), "n = 0;");
  w.model_text.call("insert", "1.0", "dvar int x;");
  w.data_text.call("insert", "1.0", "n = 0;");
  w.model_file = (dir_ / (model_base + ".mod")).string();
  w.data_file = (dir_ / (data_base + ".dat")).string();
  int round = 0;
  module_.feedback = [&](auto&&...) {
    return Value::map({{"feedback", "ok"},
                       {"revised_model", "dvar int y" + std::to_string(round) + ";"},
                       {"revised_data", "n = " + std::to_string(round) + ";"}});
  };
  const auto name_of = [](const std::string& path) { return std::filesystem::path(path).filename().string(); };
  std::string last_ts;
  for (round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    // The bases the names are made from: the files' own, their time stripped.
    const std::string model_from = strip_ts_suffix(split_extension(name_of(*w.model_file)).first);
    const std::string data_from = strip_ts_suffix(split_extension(name_of(*w.data_file)).first);
    const std::string session = run(w, true, Value("q"));
    const std::string ts = file_safe_timestamp(w._output_session_timestamp[session]);
    const std::string counter = ts == last_ts ? "_1" : "";  // the same second: the first name is taken
    last_ts = ts;
    w.genai_apply_button.call("invoke");
    ASSERT_EQ(w.status_var.get(), "GenAI: revisions applied");
    const std::size_t name_max = mavrek::folder_name_max(tmp);
    for (const auto& [file, frame, label, from, ext] :
         {std::tuple{*w.model_file, w.model_frame, "Model: ", model_from, ".mod"},
          std::tuple{*w.data_file, w.data_frame, "Data: ", data_from, ".dat"}}) {
      const std::string name = name_of(file);
      EXPECT_EQ(std::filesystem::path(file).parent_path(), tmp);
      EXPECT_LE(name.size(), name_max);
      EXPECT_EQ(std::count(name.begin(), name.end(), '~'), 1) << name;
      if (round == 1) EXPECT_EQ(name, timestamped_file_name(from, ts, ext, 0, name_max));
      else EXPECT_EQ(name, from + "_" + ts + counter + ext);  // as it was, not cut again
      EXPECT_EQ(tab(w, frame), label + name);
    }
    EXPECT_EQ(mavrek::read_text_file(*w.model_file), "dvar int y" + std::to_string(round) + ";");
    EXPECT_EQ(mavrek::read_text_file(*w.data_file), "n = " + std::to_string(round) + ";");
  }
}

}  // namespace
}  // namespace ostrel::studio
