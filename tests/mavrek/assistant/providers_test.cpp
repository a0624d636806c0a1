/*
 * Checks `chat` against a fake server for the three providers: the request each one builds from
 * one shared `ChatRequest`, and how its reply text is read. It also covers how HTTP failures,
 * refused connections, missing keys, unknown providers and blocked replies become typed errors
 * with keys redacted. Further tests cover non-UTF-8 text and hung, endless and deeply nested
 * replies. The last two tests check reading settings through an injected environment lookup and
 * turning Ollama host forms into a full address.
 */
#include "mavrek/assistant/providers.h"

#include <gmock/gmock.h>

#include <map>

#include "mavrek/assistant/errors.h"
#include "mavrek/assistant/provider_http.h"
#include "provider_fixture.h"

namespace mavrek::genai::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;

class ChatTest : public ProviderTest {
 protected:
  // The logger that every `chat` call in these tests receives.
  logging::Logger& log_ = logging::Logger::get("mavrek.genai.test_chat");
};

// A system prompt and three turns, where only the first user turn carries an image. That image
// therefore shows up at message index one for OpenAI and Ollama, and at contents index zero for
// Gemini, whose system prompt travels separately.
ChatRequest request_to(const std::string& provider) {
  return ChatRequest{provider,
                     "some-model",
                     "Be brief.",
                     {ChatMessage{"user", "Look at this", {ImageAttachment{"image/png", "iVBORw0K"}}},
                      ChatMessage{"assistant", "Seen.", {}}, ChatMessage{"user", "And now?", {}}}};
}

TEST_F(ChatTest, EachProviderGetsItsOwnRequestShapeAndItsReplyTextIsRead) {
  serve([](const ReceivedRequest& request) {
    return FakeReply{200, chat_reply(provider_of(request), "answer from " + provider_of(request))};
  });
  struct Case {
    std::string provider, request_line;
  };
  // The calls run in this order, so requests[0], [1] and [2] below go to OpenAI, Gemini and
  // Ollama. Each reply names its provider, which shows the matching reader parsed it.
  for (const Case& c : {Case{"openai", "POST /v1/chat/completions HTTP/1.1"},
                        Case{"google", "POST /v1beta/models/some-model:generateContent HTTP/1.1"},
                        Case{"ollama", "POST /api/chat HTTP/1.1"}}) {
    EXPECT_EQ(chat(request_to(c.provider), log_), "answer from " + c.provider);
    EXPECT_EQ(server_->requests().back().request_line, c.request_line);
  }
  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 3u);

  json openai = json::parse(requests[0].body);
  EXPECT_EQ(requests[0].headers["authorization"], std::string("Bearer ") + OPENAI_KEY);
  EXPECT_EQ(openai["model"], "some-model");
  // For OpenAI the system prompt becomes the first message.
  EXPECT_EQ(openai["messages"][0], (json{{"role", "system"}, {"content", "Be brief."}}));
  // A turn with an image becomes a list of content parts, with the image sent as a data URL built
  // from the MIME type and the base64 text.
  EXPECT_EQ(openai["messages"][1]["content"][0], (json{{"type", "text"}, {"text", "Look at this"}}));
  EXPECT_EQ(openai["messages"][1]["content"][1]["image_url"]["url"], "data:image/png;base64,iVBORw0K");
  // A turn without images keeps its content as a plain string.
  EXPECT_EQ(openai["messages"][2], (json{{"role", "assistant"}, {"content", "Seen."}}));

  json gemini = json::parse(requests[1].body);
  EXPECT_EQ(requests[1].headers["x-goog-api-key"], GEMINI_KEY);
  // Gemini gets the system prompt as a separate instruction, and the assistant role is renamed
  // `model`.
  EXPECT_EQ(gemini["systemInstruction"]["parts"][0]["text"], "Be brief.");
  EXPECT_EQ(gemini["contents"][0]["parts"][1]["inline_data"], (json{{"mime_type", "image/png"}, {"data", "iVBORw0K"}}));
  EXPECT_EQ(gemini["contents"][1]["role"], "model");

  json ollama = json::parse(requests[2].body);
  // Ollama is asked not to stream, gets images as a bare base64 list, and receives no
  // authorization header.
  EXPECT_EQ(ollama["stream"], false);
  EXPECT_EQ(ollama["messages"][1]["images"], json::array({"iVBORw0K"}));
  EXPECT_EQ(requests[2].headers.count("authorization"), 0u);
}

TEST_F(ChatTest, HttpErrorsNameTheStatusAndTheProvidersMessageWithoutTheKey) {
  serve([](const ReceivedRequest& request) {
    // The error body quotes both keys so the test can check that they are redacted from the error
    // text.
    std::string echoed = "Incorrect API key provided: " + std::string(OPENAI_KEY) + " / " + GEMINI_KEY;
    if (provider_of(request) == "ollama") return FakeReply{500, json{{"error", "model not found"}}.dump()};
    return FakeReply{401, json{{"error", {{"message", echoed}, {"code", 401}}}}.dump()};
  });
  for (const std::string provider : {"openai", "google", "ollama"}) {
    try {
      chat(request_to(provider), log_);
      ADD_FAILURE() << provider;
    } catch (const HTTPError& e) {
      std::string text = e.what();
      EXPECT_EQ(e.status(), provider == "ollama" ? 500 : 401);
      // Every message starts with the provider's label and the status it answered with.
      EXPECT_THAT(text, HasSubstr(provider_label(provider) + " answered HTTP " + std::to_string(e.status())));
      EXPECT_THAT(text, Not(HasSubstr(OPENAI_KEY)));
      EXPECT_THAT(text, Not(HasSubstr(GEMINI_KEY)));
      EXPECT_THAT(text, Not(HasSubstr("127.0.0.1")));
      // Ollama's plain string error quotes no key, so only the redaction of the other two
      // providers is checked.
      if (provider != "ollama") {
        EXPECT_THAT(text, HasSubstr("Incorrect API key provided: [redacted]"));
      }
    }
  }
}

TEST_F(ChatTest, RefusedMissingKeyUnknownProviderAndTextlessRepliesAreErrors) {
  // Before any `serve` call, Ollama points at the refused address.
  EXPECT_THROW(chat(request_to("ollama"), log_), ConnectionError);
  update([](ProviderSettings& s) { s.openai_api_key.clear(); });
  try {
    chat(request_to("openai"), log_);
    FAIL();
  } catch (const ValueError& e) {
    // The message names the environment variable that supplies the missing key.
    EXPECT_THAT(e.what(), HasSubstr("OPENAI_API_KEY"));
  }
  EXPECT_THROW(chat(request_to("anthropic"), log_), ValueError);
  // A Gemini reply with no candidates but a block reason; the reason is surfaced in the error.
  serve([](const ReceivedRequest&) { return FakeReply{200, R"({"promptFeedback":{"blockReason":"SAFETY"}})"}; });
  try {
    chat(request_to("google"), log_);
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_THAT(e.what(), HasSubstr("blocked: SAFETY"));
  }
}

TEST_F(ChatTest, TextThatIsNotUtf8IsSentWithReplacementCharacters) {
  serve_text("ok");
  ChatRequest request{"ollama", "m", "", {ChatMessage{"user", "bad \xff byte", {}}}};
  EXPECT_EQ(chat(request, log_), "ok");
  // The invalid byte 0xFF is sent as U+FFFD, whose UTF-8 bytes the test expects, and the chat
  // itself still succeeds.
  EXPECT_EQ(json::parse(server_->requests().at(0).body)["messages"][0]["content"], "bad \xEF\xBF\xBD byte");
}

TEST_F(ChatTest, AHungChatIsCutOffByTheRequestTimeOut) {
  serve([](const ReceivedRequest&) { return FakeReply::hung(); });
  update([](ProviderSettings& s) { s.request_timeout = std::chrono::milliseconds(200); });
  EXPECT_THROW(chat(request_to("ollama"), log_), TimeoutError);
}

TEST_F(ChatTest, AnEndlessOrDeeplyNestedReplyIsRefused) {
  serve([](const ReceivedRequest& request) {
    // Ollama gets spaces without end; the other providers get 100,000 nested brackets, which is
    // valid JSON but too deep to accept.
    if (provider_of(request) == "ollama") return FakeReply::endless_body(std::string(64 * 1024, ' '));
    return FakeReply{200, std::string(100'000, '[') + std::string(100'000, ']')};
  });
  // The cap, not the time limit, ends the endless reply: its message says so.
  // The limit is generous so that a loaded machine streaming 64 MB slowly
  // cannot reach it first.
  update([](ProviderSettings& s) { s.request_timeout = std::chrono::seconds(60); });
  auto start = std::chrono::steady_clock::now();
  try {
    chat(request_to("ollama"), log_);
    ADD_FAILURE() << "no error";
  } catch (const ValueError& e) {
    EXPECT_THAT(e.what(), HasSubstr("Ollama sent a reply longer than 64 MB"));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, settings_.request_timeout);
  try {
    // OpenAI gets the nested body and refuses it at the 64-level limit.
    chat(request_to("openai"), log_);
    ADD_FAILURE() << "no error";
  } catch (const ValueError& e) {
    EXPECT_THAT(e.what(), HasSubstr("OpenAI sent a reply nested more than 64 levels deep"));
  }
}

TEST(ProviderSettingsTest, ReadFromTheEnvironment) {
  std::map<std::string, const char*> env{{"OPENAI_API_KEY", "o-key"},
                                         {"GOOGLE_API_KEY", "g-key"},
                                         {"OPENAI_BASE_URL", "http://127.0.0.1:9/v1"},
                                         {"OLLAMA_HOST", "127.0.0.1"}};
  auto lookup = [&env](const char* name) -> const char* {
    auto it = env.find(name);
    // Returns nullptr for unset names, as `getenv` does.
    return it == env.end() ? nullptr : it->second;
  };
  ProviderSettings s = provider_settings_from_environment(lookup);
  EXPECT_EQ(s.openai_api_key, "o-key");
  EXPECT_EQ(s.gemini_api_key, "g-key");  // GOOGLE_API_KEY when GEMINI_API_KEY is not set
  EXPECT_EQ(s.openai_base_url, "http://127.0.0.1:9/v1");
  // With no variable set, the Gemini base URL and the 10 s discovery limit take their defaults.
  EXPECT_EQ(s.gemini_base_url, "https://generativelanguage.googleapis.com/v1beta");
  EXPECT_EQ(s.discovery_timeout, std::chrono::seconds(10));
  env["GEMINI_API_KEY"] = "gemini-key";
  // Once it is set, GEMINI_API_KEY wins over GOOGLE_API_KEY.
  EXPECT_EQ(provider_settings_from_environment(lookup).gemini_api_key, "gemini-key");
}

TEST(ProviderSettingsTest, OllamaHostFormsBecomeAnAddress) {
  struct Case {
    std::string host, address;
  };
  // A bare host gets http and port 11434, and a given port is kept. A given scheme is kept and the
  // trailing slash dropped, and bracketed IPv6 hosts keep their brackets.
  for (const Case& c : {Case{"127.0.0.1", "http://127.0.0.1:11434"}, Case{"localhost:8080", "http://localhost:8080"},
                        Case{"https://ollama.example/", "https://ollama.example:11434"},
                        Case{"http://[::1]", "http://[::1]:11434"}, Case{"http://[::1]:5000", "http://[::1]:5000"}}) {
    EXPECT_EQ(ollama_address(c.host), c.address) << c.host;
  }
}

}  // namespace
}  // namespace mavrek::genai::testing
