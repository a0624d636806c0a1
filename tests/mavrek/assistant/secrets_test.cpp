// API keys reach the providers in headers only: never in a request line, an
// error text, a progress line or a log record of the assistant.
#include <gmock/gmock.h>

#include <filesystem>

#include "mavrek/assistant/genai.h"
#include "mavrek/assistant/model_discovery.h"
#include "mavrek/base/logging.h"
#include "provider_fixture.h"

namespace mavrek::genai::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs every discovery and generation path under three server modes and collects every text a user
// or a log could see, then checks that neither key occurs in any of them.
TEST_F(ProviderTest, KeysAppearInNoRequestLineErrorTextProgressLineOrLogRecord) {
  enum class Mode { Answer, Refuse, Hang };
  Mode mode = Mode::Answer;
  // `mode` is captured by reference, so switching it between rounds changes how the server
  // answers.
  serve([&mode](const ReceivedRequest& request) {
    std::string echo = std::string("bad key ") + OPENAI_KEY + " " + GEMINI_KEY;
    if (mode == Mode::Hang) return FakeReply::hung();
    if (mode == Mode::Refuse) return FakeReply{403, nlohmann::json{{"error", {{"message", echo}}}}.dump()};
    // GET requests are model lists; one body serves both OpenAI's `data` and Gemini's `models`.
    if (request.method == "GET")
      return FakeReply{200, R"({"data":[{"id":"gpt-x"}],"models":[{"name":"models/g",
                              "supportedGenerationMethods":["generateContent"]}]})"};
    // Chat requests get a reply that parses as a model, an empty data block and an assessment.
    return FakeReply{200, chat_reply(provider_of(request), "```model\nmaximize 1;\n```\n```data\n```\nAssessment: ok")};
  });
  update([](ProviderSettings& s) {
    // Short limits keep the hanging round quick.
    s.request_timeout = std::chrono::milliseconds(200);
    s.discovery_timeout = std::chrono::milliseconds(200);
  });

  std::vector<std::string> texts;  // everything the user or a log could see
  auto& genai_log = logging::Logger::get("mavrek.genai");
  auto handler = std::make_shared<logging::CallbackHandler>(
      [&texts](const logging::LogRecord& record) { texts.push_back(logging::Handler::format(record)); });
  std::size_t records_before;
  {
    // Captures records from DEBUG upwards on the genai logger while this scope lasts.
    logging::ScopedHandler capture(genai_log, handler, logging::DEBUG);
    Progress progress = [&texts](const std::string& line) { texts.push_back(line); };
    auto dir = std::filesystem::temp_directory_path() / "mavrek_secrets_test";
    std::filesystem::create_directories(dir);
    std::string model = (dir / "g.mod").string(), data = (dir / "g.dat").string();
    // Every method against answers and refusals; one method is enough to hang.
    auto run_everything = [&](std::size_t methods) {
      for (auto list : {model_discovery::list_openai_models, model_discovery::list_gemini_models}) {
        try {
          list();
        } catch (const Exception& e) {
          texts.push_back(e.display());
        }
      }
      for (const std::string provider : {"openai", "google"}) {
        for (std::size_t i = 0; i < methods; ++i) {
          try {
            // Each method is a module loaded by its key and run against both providers.
            import_module("mavrek.genai." + method_keys()[i])
                ->generative_solve(Value("q"), model, data, std::string("gpt-x"), provider, progress);
          } catch (const Exception& e) {
            texts.push_back(e.display());
          }
        }
      }
    };
    run_everything(method_keys().size());
    // The count after the answering round, before refusals and time-outs add their error texts.
    records_before = texts.size();
    mode = Mode::Refuse;
    run_everything(method_keys().size());
    mode = Mode::Hang;
    // In the refusing round the server echoes both keys; in the hanging round only the first
    // method runs, since one is enough to reach the time-out.
    run_everything(1);
    std::filesystem::remove_all(dir);
  }
  // More than 20 texts from the answering round shows that logging and progress really were
  // captured.
  ASSERT_GT(records_before, 20u);
  ASSERT_GT(texts.size(), records_before);
  // Request lines are added so that the key check covers them too.
  for (const auto& request : server_->requests()) texts.push_back(request.request_line);
  bool saw_http_error = false, saw_timeout = false;
  for (const auto& text : texts) {
    EXPECT_THAT(text, Not(HasSubstr(OPENAI_KEY)));
    EXPECT_THAT(text, Not(HasSubstr(GEMINI_KEY)));
    // Displayed errors begin with their kind name; both an HTTP error and a time-out must have
    // occurred for the test to have reached those paths.
    saw_http_error |= text.find("HTTPError: ") == 0;
    saw_timeout |= text.find("TimeoutError: ") == 0;
  }
  EXPECT_TRUE(saw_http_error);
  EXPECT_TRUE(saw_timeout);
}

}  // namespace
}  // namespace mavrek::genai::testing
