/*
 * Tests the assistant's generation methods against the fake provider of the ProviderTest fixture.
 * It covers the registry that maps dotted names to method modules, the number of provider calls
 * each method's recipe makes, the default method's round trip with the compiler, Reflexion's
 * critique loop, feedback, how Tree of Thoughts chooses an approach, parsing time on degenerate
 * replies, interrupts and partial writes. Each test gets its own temporary directory for the
 * generated .mod and .dat files. Handlers installed with serve or serve_text decide each reply,
 * often from phrases in the last message of the request's JSON body, and server_->requests() shows
 * what the methods sent.
 */
#include "mavrek/assistant/genai.h"

#include <gmock/gmock.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <thread>
#include <map>

#include "mavrek/assistant/errors.h"
#include "mavrek/base/text_file.h"
#include "ostrel_studio/constants.h"
#include "provider_fixture.h"
#include "support/file_size_limit.h"

namespace mavrek::genai::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using json = nlohmann::json;

// A model the compiler accepts. GOOD_REPLY wraps it and GOOD_DATA in fenced "model" and "data"
// blocks followed by an assessment line, which is the shape the methods extract files from.
const std::string GOOD_MODEL =
    "int n = ...;\nrange R = 1..n;\ndvar int+ x[R];\nmaximize sum(i in R) x[i];\n"
    "subject to {\n  forall(i in R) cap: x[i] <= 3;\n}\n";
const std::string GOOD_DATA = "n = 2;\n";
const std::string GOOD_REPLY =
    "```model\n" + GOOD_MODEL + "```\n```data\n" + GOOD_DATA + "```\nAssessment: caps each x at 3.";

class MethodsTest : public ProviderTest {
 protected:
  // The directory name combines the run's random seed with the test's name, so different tests
  // never share generated files.
  void SetUp() override {
    ProviderTest::SetUp();
    dir_ = std::filesystem::temp_directory_path() /
           ("mavrek_methods_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  // The fixture's teardown runs before the directory is removed, and then every file a method
  // wrote goes with the directory.
  void TearDown() override {
    ProviderTest::TearDown();
    std::filesystem::remove_all(dir_);
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
  std::vector<std::string> progress_;
  // Appends each progress line to progress_; tests clear that list before each run they count.
  Progress record_progress() {
    return [this](const std::string& line) { progress_.push_back(line); };
  }
};

// The menu's keys must match method_keys() in the same order, the first key must be the default,
// and each key must import as a module with both entry points set.
TEST_F(MethodsTest, EveryMethodOfTheMenuLoadsUnderItsDottedName) {
  std::vector<std::string> menu_keys;
  for (const auto& [label, key] : ostrel::studio::GENAI_METHODS) menu_keys.emplace_back(key);
  EXPECT_THAT(method_keys(), ElementsAreArray(menu_keys));
  EXPECT_EQ(method_keys().front(), DEFAULT_METHOD_KEY);
  for (const auto& key : menu_keys) {
    auto module = import_module("mavrek.genai." + key);
    ASSERT_TRUE(module);
    EXPECT_EQ(module->name, "mavrek.genai." + key);
    EXPECT_TRUE(module->generative_solve && module->generative_feedback);
  }
}

// The rejected names include the empty name and a trailing dot. The message quotes the name as
// Python's repr does. A registered factory takes the place of a built-in module with the same name
// until it is unregistered, after which the built-in comes back as a different pointer. A
// factory's own exception passes through unchanged. A second unregister returns false.
TEST_F(MethodsTest, UnknownNamesAreImportErrorsAndRegisteredModulesComeFirst) {
  for (const char* name : {"mavrek.genai.nope", "mavrek_standard", "mavrek.genai.", ""}) {
    try {
      import_module(name);
      ADD_FAILURE() << name;
    } catch (const ImportError& e) {
      EXPECT_STREQ(e.kind(), "ImportError");
      EXPECT_EQ(e.message(), "No module named " + py_str_repr(name));
    }
  }
  auto scripted = std::make_shared<MethodModule>(MethodModule{"mavrek.genai.mavrek_standard", {}, {}});
  register_module("mavrek.genai.mavrek_standard", [scripted] { return scripted; });
  register_module("mavrek.genai.broken", []() -> std::shared_ptr<const MethodModule> { throw ValueError("init"); });
  EXPECT_EQ(import_module("mavrek.genai.mavrek_standard"), scripted);
  EXPECT_THROW(import_module("mavrek.genai.broken"), ValueError);
  EXPECT_TRUE(unregister_module("mavrek.genai.mavrek_standard"));
  EXPECT_TRUE(unregister_module("mavrek.genai.broken"));
  EXPECT_FALSE(unregister_module("mavrek.genai.broken"));
  EXPECT_NE(import_module("mavrek.genai.mavrek_standard"), scripted);
  EXPECT_THROW(import_module("mavrek.genai.broken"), ImportError);
}

// Runs every method once against one reply and checks the written files, the assessment and the
// size of the last request.
TEST_F(MethodsTest, EachMethodRunsItsOwnRecipeAndWritesTheGeneratedFiles) {
  // A reply that every step can take: the critic's "NO ISSUES" ends
  // Reflexion's loop after its first critique.
  serve_text("**No issues.**\n" + GOOD_REPLY + "\nBest: 2");
  // Expected provider calls per method. Tree of Thoughts makes three (propose, judge, final), and
  // Reflexion makes two (draft, then a critique answered "No issues"). The server's log keeps
  // growing across methods, so each count is the difference from `before`.
  const std::map<std::string, std::size_t> calls{
      {"mavrek_generative", 1},       {"mavrek_standard", 1}, {"mavrek_chain_of_thought", 1},
      {"mavrek_tree_of_thoughts", 3}, {"mavrek_cafa", 2},     {"mavrek_chain_of_experts", 4},
      {"mavrek_reflexion", 2}};
  std::size_t before = 0;
  for (const auto& [key, expected_calls] : calls) {
    // Removing the pair first makes each method's own write the one that is checked.
    std::filesystem::remove(path("gen.mod"));
    std::filesystem::remove(path("gen.dat"));
    progress_.clear();
    Value assessment = import_module("mavrek.genai." + key)
                           ->generative_solve(Value("Make x large."), path("gen.mod"), path("gen.dat"),
                                              std::string("gpt-test"), std::string("openai"), record_progress());
    EXPECT_EQ(read_text_file(path("gen.mod")), GOOD_MODEL) << key;
    EXPECT_EQ(read_text_file(path("gen.dat")), GOOD_DATA) << key;
    ASSERT_TRUE(assessment.is_str()) << key;
    EXPECT_THAT(assessment.as_str(), HasSubstr("caps each x at 3.")) << key;
    auto requests = server_->requests();
    EXPECT_EQ(requests.size() - before, expected_calls) << key;
    before = requests.size();
    // At least one progress line per call, plus a closing one.
    EXPECT_GE(progress_.size(), expected_calls + 1) << key;  // one line per call, one at the end
    json last = json::parse(requests.back().body);
    EXPECT_EQ(last["model"], "gpt-test");
    // The system prompt teaches the language by the shipped example.
    EXPECT_THAT(last["messages"][0]["content"].get<std::string>(), HasSubstr("dvar float+ Ship[Plants][Markets];"));
    EXPECT_THAT(last["messages"].back()["content"].get<std::string>(), HasSubstr("Make x large."));
  }
}

// The first reply declares x without a semicolon, so the compiler rejects it. The second request
// must carry that objection, and the corrected reply is the one written to disk, so exactly two
// calls are made.
TEST_F(MethodsTest, TheDefaultMethodSendsTheCompilersObjectionBackForAFix) {
  int call = 0;
  serve([&call](const ReceivedRequest& request) {
    std::string text = call++ == 0 ? "```model\ndvar int x\nmaximize x;\n```\n```data\n```" : GOOD_REPLY;
    return FakeReply{200, chat_reply(provider_of(request), text)};
  });
  Value assessment = mavrek_generative::generative_solve(Value("Make x large."), path("m.mod"), path("m.dat"),
                                                         std::string("llama3"), std::string("ollama"), {});
  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 2u);
  std::string fix_request = json::parse(requests[1].body)["messages"].back()["content"].get<std::string>();
  EXPECT_THAT(fix_request, HasSubstr("compiler rejected it"));
  EXPECT_EQ(read_text_file(path("m.mod")), GOOD_MODEL);
  EXPECT_THAT(assessment.as_str(), HasSubstr("compiler accepts"));
}

// The handler tells critique prompts from revision prompts by their phrases. The first critique
// names a fault even though it mentions "no issues", so the draft is revised. The revised reply
// carries "REVISED", and the test relies on the next critique prompt containing it, so the critic
// answers "NO ISSUES" and the loop stops after four calls.
TEST_F(MethodsTest, ReflexionRevisesUntilTheCriticIsSatisfied) {
  serve([](const ReceivedRequest& request) {
    std::string prompt = json::parse(request.body)["messages"].back()["content"].get<std::string>();
    std::string text = GOOD_REPLY;
    if (prompt.find("List its concrete faults") != std::string::npos)
      text = prompt.find("REVISED") == std::string::npos ? "The bound is missing; otherwise no issues." : "NO ISSUES";
    if (prompt.find("The critique:") != std::string::npos) text = GOOD_REPLY + "\nREVISED";
    return FakeReply{200, chat_reply("openai", text)};
  });
  import_module("mavrek.genai.mavrek_reflexion")
      ->generative_solve(Value("x"), path("m.mod"), path("m.dat"), std::string("m"), std::string("openai"), {});
  EXPECT_EQ(server_->requests().size(), 4u);  // draft, critique, revise, critique
}

// The current files are written first because feedback reads them. The same JSON answer is served
// for all three providers and must give the same three fields each time.
TEST_F(MethodsTest, FeedbackReadsTheCurrentFilesAndGivesTheFeedbackResult) {
  write_text_file(path("cur.mod"), "dvar int x;\nmaximize x;\n");
  write_text_file(path("cur.dat"), "");
  json answer = {{"feedback", "x has no bound."}, {"revised_model", GOOD_MODEL}, {"revised_data", GOOD_DATA}};
  serve_text("```json\n" + answer.dump() + "\n```");
  for (const std::string provider : {"openai", "google", "ollama"}) {
    Value result = import_module("mavrek.genai.mavrek_standard")
                       ->generative_feedback(Value("Why unbounded?"), path("cur.mod"), path("cur.dat"),
                                             std::string("m"), provider, {});
    EXPECT_EQ(result["feedback"].as_str(), "x has no bound.");
    EXPECT_EQ(result["revised_model"].as_str(), GOOD_MODEL);
    EXPECT_EQ(result["revised_data"].as_str(), GOOD_DATA);
  }
  // The first request, sent for openai, must quote the current model inside a model block.
  std::string sent = server_->requests().front().body;
  EXPECT_THAT(json::parse(sent)["messages"].back()["content"].get<std::string>(),
              HasSubstr("```model\ndvar int x;\nmaximize x;\n```"));
  // The default method adds what the compiler says of the revision.
  Value checked = mavrek_generative::generative_feedback(Value("Why?"), path("cur.mod"), path("cur.dat"),
                                                         std::string("m"), std::string("ollama"), {});
  // The default method adds the compiler's verdict on the revision after a blank line.
  EXPECT_EQ(checked["feedback"].as_str(), "x has no bound.\n\nmavrek's compiler accepts the proposed files.");
}

// The proposals use three different heading styles (a markdown heading, bold, and a tab between
// word and number), and each must be recognised as an approach section.
TEST_F(MethodsTest, TreeOfThoughtsFollowsTheApproachTheJudgeNamesLast) {
  const std::string proposals = "Intro\n## Approach 1\nA-one\n\n**Approach  2**: B-two\napproach\t3\nC-three";
  struct Case {
    std::string verdict;
    int chosen;
    std::string section;  // what the last call is told to follow
  };
  // The judge's last "Best" wins, whatever the case and whatever punctuation follows it: "Best: 1,
  // then on reflection BEST -- 3." chooses 3. An out-of-range number, a number too large to fit,
  // or no "Best" at all falls back to approach 1. The expected section begins with the newlines
  // that come before its heading.
  const Case cases[] = {
      {"Best: 1, then on reflection BEST -- 3.", 3, "\napproach\t3\nC-three"},
      {"**Best:** 2", 2, "\n\n**Approach  2**: B-two"},
      {"Best: 7", 1, "\n## Approach 1\nA-one"},
      {"Best: 99999999999999999999", 1, "\n## Approach 1\nA-one"},
      {"The second is best overall.", 1, "\n## Approach 1\nA-one"},
  };
  for (const Case& c : cases) {
    // The handler captures the case by reference and is replaced on each iteration.
    serve([&](const ReceivedRequest& request) {
      std::string prompt = json::parse(request.body)["messages"].back()["content"].get<std::string>();
      std::string text = prompt.find("Propose three") != std::string::npos ? proposals
                         : prompt.find("Judge each") != std::string::npos  ? c.verdict
                                                                           : GOOD_REPLY;
      return FakeReply{200, chat_reply("openai", text)};
    });
    progress_.clear();
    import_module("mavrek.genai.mavrek_tree_of_thoughts")
        ->generative_solve(Value("x"), path("t.mod"), path("t.dat"), std::string("m"), std::string("openai"),
                           record_progress());
    auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 3u) << c.verdict;
    std::string last = json::parse(requests[2].body)["messages"].back()["content"].get<std::string>();
    EXPECT_THAT(last, HasSubstr("Follow this approach:\n" + c.section + "\n\nThe judge's notes:")) << c.verdict;
    EXPECT_THAT(progress_, ::testing::Contains("Tree of Thoughts: following approach " + std::to_string(c.chosen)))
        << c.verdict;
  }
}

// A local model stuck repeating one character writes such replies; every
// step that reads a reply (the approach and verdict of Tree of Thoughts, the
// critic's verdict, the blocks) must take them in time linear in their size.
TEST_F(MethodsTest, EveryMethodTakesAMegabyteRunOfBlanksInAReplyPromptly) {
  // MB is 1048576. One reply puts a megabyte of newlines after an approach heading, and the other
  // puts a megabyte of spaces after "Best". Neither reply has model or data blocks, so every
  // method must end in ValueError.
  const std::size_t MB = 1u << 20;
  for (const std::string& reply : {"Approach 1: x" + std::string(MB, '\n'), "Best" + std::string(MB, ' ')}) {
    serve_text(reply);
    for (const std::string& key : method_keys()) {
      // The process's CPU time, which other work on a loaded machine does
      // not stretch as it stretches the wall clock.
      const std::clock_t started = std::clock();
      EXPECT_THROW(
          import_module("mavrek.genai." + key)
              ->generative_solve(Value("x"), path("b.mod"), path("b.dat"), std::string("m"), std::string("openai"), {}),
          ValueError)
          << key;
      // Converts clock ticks to seconds of CPU time.
      const double seconds = static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC;
      std::cout << key << " with " << reply.substr(0, 4) << "...: " << seconds << " s" << std::endl;
      // Well under a second on an idle machine; the bound only catches a
      // scan that grows faster than the reply.
      EXPECT_LT(seconds, 10.0) << key;
    }
  }
}

// Providers that send their reply a byte every half second (Gemini's sends
// nothing at all); the caller interrupts while the first call is in flight.
// The exchange ends within about a second of the interrupt, the method makes
// none of its later calls, and no file is written.
TEST_F(MethodsTest, AnInterruptEndsTheCallInFlightAndMakesNoFurtherCall) {
  // Google's requests never get an answer, and the other providers receive their reply one byte
  // every 500 ms, so each first call is still in flight when the interrupt comes.
  serve([](const ReceivedRequest& request) {
    if (provider_of(request) == "google") return FakeReply::hung();
    return FakeReply::slow(chat_reply(provider_of(request), GOOD_REPLY), std::chrono::milliseconds(500));
  });
  // With a one-minute request timeout, only the interrupt can end the call within the test's
  // limits.
  update([](ProviderSettings& s) { s.request_timeout = std::chrono::minutes(1); });
  using Clock = std::chrono::steady_clock;
  // Polls every 5 ms for at most 10 seconds and returns the condition's final value.
  auto wait_until = [](const std::function<bool()>& done) {
    for (auto until = Clock::now() + std::chrono::seconds(10); !done() && Clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  };
  // Requests already logged by earlier providers; the server's log is not cleared between
  // iterations.
  std::size_t before = 0;
  for (const std::string provider : {"openai", "google", "ollama"}) {
    std::atomic<bool> interrupted{false}, ended{false};
    std::exception_ptr error;
    // The method runs under an InterruptScope tied to this flag, and any exception is kept so the
    // main thread can check it after the join.
    std::thread worker([&] {
      InterruptScope scope(interrupted);
      try {
        import_module("mavrek.genai.mavrek_chain_of_experts")
            ->generative_solve(Value("x"), path("i.mod"), path("i.dat"), std::string("m"), provider, {});
      } catch (...) {
        error = std::current_exception();
      }
      ended = true;
    });
    // Waits until the first call of this provider has reached the server.
    ASSERT_TRUE(wait_until([&] { return server_->requests().size() > before; })) << provider;
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // a byte or two has arrived
    const auto at = Clock::now();
    interrupted = true;
    const bool ended_soon = wait_until([&] { return ended.load(); });
    const double seconds = std::chrono::duration<double>(Clock::now() - at).count();
    worker.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a later call would have been sent by now
    // Counts the requests that arrived after the one in flight: with before at 0 and only the
    // first call logged, this is 0.
    const std::size_t after = server_->requests().size() - before - 1;
    std::cout << provider << ": the worker ended " << seconds << " s after the interrupt; requests after it: " << after
              << std::endl;
    EXPECT_TRUE(ended_soon) << provider;
    EXPECT_LT(seconds, 3.0) << provider;
    EXPECT_EQ(after, 0u) << provider;
    ASSERT_TRUE(error) << provider;
    EXPECT_THROW(std::rethrow_exception(error), InterruptedError) << provider;
    // The interrupt ends the method before it writes any file.
    EXPECT_FALSE(std::filesystem::exists(path("i.mod"))) << provider;
    before = server_->requests().size();
  }
  // A request interrupted before it starts sends nothing and reports no call.
  std::atomic<bool> interrupted{true};
  // The flag is already set, so the call must fail before any request is sent or any progress line
  // is reported.
  InterruptScope scope(interrupted);
  progress_.clear();
  EXPECT_THROW(mavrek_generative::generative_feedback(Value("x"), "", "", std::string("m"), std::string("openai"),
                                                      record_progress()),
               InterruptedError);
  EXPECT_EQ(server_->requests().size(), before);
  EXPECT_THAT(progress_, ::testing::IsEmpty());
}

// A missing model or provider fails, and so does feedback for anthropic. The openai solve gets a
// reply with a model block but no data block, which fails with its own message. In every case
// neither file exists afterwards, and only the openai solve reached the server.
TEST_F(MethodsTest, NoSelectionOrAReplyWithoutBlocksFailsAndWritesNoFile) {
  serve_text("```model\ndvar int x;\n```\nno data here");
  auto module = import_module("mavrek.genai.mavrek_standard");
  EXPECT_THROW(module->generative_solve(Value("x"), path("a.mod"), path("a.dat"), std::nullopt, std::nullopt, {}),
               ValueError);
  EXPECT_THROW(module->generative_feedback(Value("x"), path("a.mod"), path("a.dat"), std::string("m"),
                                           std::string("anthropic"), {}),
               ValueError);
  try {
    module->generative_solve(Value("x"), path("a.mod"), path("a.dat"), std::string("m"), std::string("openai"), {});
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), "The assistant's reply had no data block");
  }
  EXPECT_FALSE(std::filesystem::exists(path("a.mod")));
  EXPECT_FALSE(std::filesystem::exists(path("a.dat")));
  EXPECT_TRUE(server_->requests().size() == 1u);
}

// A write that fails part way (here a file-size limit; a full disk alike)
// removes the file it could not write whole, so no cut model is opened
// later. The model written whole before the data's failure stays, and so
// does the empty data file the caller reserved when its write never came.
TEST_F(MethodsTest, AGeneratedFileThatCannotBeWrittenWholeIsRemoved) {
  // The data is more than 300 bytes longer than the model, so a size limit can let the model
  // through and still stop the data.
  const std::string data = GOOD_DATA + "// " + std::string(300, '-') + "\n";  // longer than the model
  serve_text("```model\n" + GOOD_MODEL + "```\n```data\n" + data + "```");
  struct Case {
    const char* what;
    rlim_t limit;
    const char* failing;
    std::optional<std::string> model, data;  // left at the paths, nullopt for no file
  };
  // A limit one byte short of the model makes the model's write fail: the model file is removed
  // and the reserved empty data file stays. A limit exactly the model's size lets the model be
  // written whole, but the longer data fails and is removed.
  const Case cases[] = {
      {"the model's write fails", GOOD_MODEL.size() - 1, "g.mod", std::nullopt, ""},
      {"the data's write fails", GOOD_MODEL.size(), "g.dat", GOOD_MODEL, std::nullopt},
  };
  auto module = import_module("mavrek.genai.mavrek_standard");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reserved empty first, as the window reserves the pair.
    write_text_file(path("g.mod"), "");
    write_text_file(path("g.dat"), "");
    try {
      // The limit lives inside the try block, so it is lifted before the files are checked.
      ostrel::testing::FileSizeLimit limit(c.limit);
      module->generative_solve(Value("x"), path("g.mod"), path("g.dat"), std::string("m"), std::string("openai"), {});
      ADD_FAILURE() << "no failure";
    } catch (const FileError& e) {
      EXPECT_STREQ(e.kind(), "OSError");
      // Errno 27 is EFBIG, and the message names the file whose write failed.
      EXPECT_EQ(e.message(), "[Errno 27] File too large: " + py_str_repr(path(c.failing)));
    }
    // Each file must exist exactly when the case expects one, and then hold exactly the expected
    // text.
    for (const auto& [name, left] : {std::pair{"g.mod", c.model}, std::pair{"g.dat", c.data}}) {
      EXPECT_EQ(std::filesystem::exists(path(name)), left.has_value()) << name;
      if (left && std::filesystem::exists(path(name))) {
        EXPECT_EQ(read_text_file(path(name)), *left) << name;
      }
    }
  }
}

}  // namespace
}  // namespace mavrek::genai::testing
