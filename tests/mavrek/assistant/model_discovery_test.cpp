/*
 * Checks the three model-list calls against a fake provider server: which models each keeps from a
 * reply, the request path it uses and where the key goes, and Gemini paging. It also checks how
 * missing keys, hung, slow or endless replies, refused connections, malformed bodies and unusable
 * names become empty lists or typed errors. Each test starts the server with `serve`, changes
 * settings with `update`, calls a list function, then inspects `server_->requests()` to see what
 * was sent.
 */
#include "mavrek/assistant/model_discovery.h"

#include <gmock/gmock.h>

#include "mavrek/assistant/errors.h"
#include "provider_fixture.h"

namespace mavrek::genai::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
namespace md = model_discovery;
using json = nlohmann::json;

class ModelDiscoveryTest : public ProviderTest {
 protected:
  // Each provider's list call fails with `Error` saying `message`, within `limit`.
  template <class Error>
  void expect_every_list_fails(const std::string& message, std::chrono::steady_clock::duration limit) {
    using Call = std::vector<std::string> (*)();
    // Each list call is cast to the same function-pointer type and timed on its own, so one
    // provider stopping late cannot hide behind another that stops quickly.
    for (Call call : {Call(md::list_openai_models), Call(md::list_gemini_models), Call(md::list_ollama_models)}) {
      auto start = std::chrono::steady_clock::now();
      try {
        call();
        // Reached only when the call returns normally, which is a failure here; an exception of
        // another type escapes the catch and fails the test as well.
        ADD_FAILURE() << "no error";
      } catch (const Error& e) {
        EXPECT_THAT(e.what(), HasSubstr(message));
      }
      // Checked even after an error was caught, so an error that arrives only after the bound is
      // still reported.
      EXPECT_LT(std::chrono::steady_clock::now() - start, limit);
    }
  }
};

TEST_F(ModelDiscoveryTest, OpenAIListsChatModelsWithTheKeyInItsHeader) {
  serve([](const ReceivedRequest&) {
    json models = {{"object", "list"},
                   {"data",
                    {{{"id", "gpt-4o"}},
                     {{"id", "text-embedding-3-small"}},
                     {{"id", "whisper-1"}},
                     {{"id", "dall-e-3"}},
                     {{"id", "gpt-4o-mini"}}}}};
    return FakeReply{200, models.dump()};
  });
  // The other three ids are dropped, and the two that survive keep the order they had in the
  // reply.
  EXPECT_THAT(md::list_openai_models(), ElementsAre("gpt-4o", "gpt-4o-mini"));
  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request_line, "GET /v1/models HTTP/1.1");
  // The key is sent as a Bearer token in the authorization header.
  EXPECT_EQ(requests[0].headers["authorization"], std::string("Bearer ") + OPENAI_KEY);
}

TEST_F(ModelDiscoveryTest, GeminiFollowsPagesKeepsGenerateContentModelsAndSendsTheKeyAsAHeader) {
  serve([](const ReceivedRequest& request) {
    // The first request carries no page token; answering it with `nextPageToken` makes the client
    // ask again. The second page has no token, which ends the paging.
    if (request.target.find("pageToken=") == std::string::npos) {
      json page = {{"models",
                    {{{"name", "models/gemini-1.5-pro"}, {"supportedGenerationMethods", {"generateContent"}}},
                     {{"name", "models/embedding-001"}, {"supportedGenerationMethods", {"embedContent"}}}}},
                   {"nextPageToken", "next page/2"}};
      return FakeReply{200, page.dump()};
    }
    json page = {
        {"models",
         {{{"name", "models/gemini-2.0-flash"}, {"supportedGenerationMethods", {"countTokens", "generateContent"}}}}}};
    return FakeReply{200, page.dump()};
  });
  // The `models/` prefix is stripped and, across both pages, only entries listing generateContent
  // are kept: embedding-001 is left out, and gemini-2.0-flash is kept even though generateContent
  // is its second method.
  EXPECT_THAT(md::list_gemini_models(), ElementsAre("gemini-1.5-pro", "gemini-2.0-flash"));
  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/v1beta/models?pageSize=1000");
  // The token is percent-encoded when sent back: the space becomes %20 and the slash %2F.
  EXPECT_EQ(requests[1].target, "/v1beta/models?pageSize=1000&pageToken=next%20page%2F2");
  for (auto& request : requests) {
    EXPECT_EQ(request.headers["x-goog-api-key"], GEMINI_KEY);
    // The key travels only in the header, never in the query string of the request line.
    EXPECT_THAT(request.request_line, Not(HasSubstr(GEMINI_KEY)));
  }
}

TEST_F(ModelDiscoveryTest, OllamaListsItsPulledModels) {
  serve([](const ReceivedRequest&) {
    // Fields other than `name`, such as `size`, are ignored.
    return FakeReply{200, R"({"models":[{"name":"llama3:latest","size":1},{"name":"qwen2.5:7b"}]})"};
  });
  EXPECT_THAT(md::list_ollama_models(), ElementsAre("llama3:latest", "qwen2.5:7b"));
  EXPECT_EQ(server_->requests().at(0).request_line, "GET /api/tags HTTP/1.1");
}

TEST_F(ModelDiscoveryTest, WithoutKeysOpenAIAndGeminiAnswerAtOnceWithoutTheNetwork) {
  serve([](const ReceivedRequest&) { return FakeReply{200, R"({"data":[{"id":"gpt-4o"}],"models":[]})"}; });
  update([](ProviderSettings& s) {
    s.openai_api_key.clear();
    s.gemini_api_key.clear();
  });
  EXPECT_THAT(md::list_openai_models(), IsEmpty());
  EXPECT_THAT(md::list_gemini_models(), IsEmpty());
  // Both lists come back empty and the server records no request, even though it would have
  // answered with models.
  EXPECT_THAT(server_->requests(), IsEmpty());
}

TEST_F(ModelDiscoveryTest, AHungProviderIsCutOffByTheTimeOut) {
  serve([](const ReceivedRequest&) { return FakeReply::hung(); });
  update([](ProviderSettings& s) { s.discovery_timeout = std::chrono::milliseconds(300); });
  // The message names the 300 ms limit. The three-second bound proves that each call stops near
  // that limit rather than at the fixture's 30 s default.
  expect_every_list_fails<TimeoutError>("did not answer within 300 ms", std::chrono::seconds(3));
}

TEST_F(ModelDiscoveryTest, AnEndlessBodyIsRefusedAtTheListLimitWithinTheTimeOut) {
  serve([](const ReceivedRequest&) {
    return FakeReply::endless_body(R"({"id": "gpt-4o", "name": "llama3", "object": "model"}, )");
  });
  // The cap, not the time limit, ends the endless reply: its message says so.
  // The limit is generous so that a loaded machine streaming 4 MB slowly
  // cannot reach it first.
  update([](ProviderSettings& s) { s.discovery_timeout = std::chrono::seconds(60); });
  // Using the 60 s limit itself as the bound makes the test fail if the time-out, rather than the
  // 4 MB cap, ended the reply.
  expect_every_list_fails<ValueError>("sent a reply longer than 4 MB", settings_.discovery_timeout);
}

TEST_F(ModelDiscoveryTest, SlowBytesAreCutOffByTheTimeOutOfTheWholeCall) {
  serve([](const ReceivedRequest&) {
    return FakeReply::slow(R"({"models": [{"name": "llama3"}]})", std::chrono::milliseconds(50));
  });
  // The limit covers the whole call, so pauses of 50 ms, each far shorter than 500 ms, still add
  // up to a TimeoutError.
  update([](ProviderSettings& s) { s.discovery_timeout = std::chrono::milliseconds(500); });
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(md::list_ollama_models(), TimeoutError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(ModelDiscoveryTest, NamesTooLongOrWithControlCharactersAreLeftOut) {
  // A name of a million characters must be refused for its length alone.
  const std::string huge(1'000'000, 'g');
  serve([huge](const ReceivedRequest& request) {
    json entries = json::array();
    for (const std::string& name : {huge, std::string("gpt-4o\nfake"), std::string("gpt-\x7F"),
                                    std::string("gpt-\xC2\x85"), std::string("gpt-4o")})
      entries.push_back({{"id", name}, {"name", name}});
    // The same entries serve both providers: Ollama's path gets them under `models` and OpenAI's
    // under `data`. Each entry carries both `id` and `name`, so either reader finds it.
    return FakeReply{200, json{{request.target == "/api/tags" ? "models" : "data", entries}}.dump()};
  });
  // The oversized name and the three names with control bytes are left out, so only the plain
  // gpt-4o remains.
  EXPECT_THAT(md::list_openai_models(), ElementsAre("gpt-4o"));
  EXPECT_THAT(md::list_ollama_models(), ElementsAre("gpt-4o"));
  // Exactly MAX_MODEL_NAME characters is accepted and one more is refused.
  EXPECT_TRUE(md::usable_model_name(std::string(md::MAX_MODEL_NAME, 'm')));
  EXPECT_FALSE(md::usable_model_name(std::string(md::MAX_MODEL_NAME + 1, 'm')));
  EXPECT_FALSE(md::usable_model_name(""));
  // Non-ASCII UTF-8 bytes that are not control characters are accepted.
  EXPECT_TRUE(md::usable_model_name("qwen2.5:7b-\xC3\xA9"));
}

TEST_F(ModelDiscoveryTest, ARefusedConnectionIsAConnectionError) {
  // The fixture points every provider at an address where nothing listens.
  try {
    // No `serve` call is made, so Ollama still points at the refused address set in `SetUp`.
    md::list_ollama_models();
    FAIL() << "no error";
  } catch (const ConnectionError& e) {
    EXPECT_STREQ(e.kind(), "ConnectionError");
    EXPECT_THAT(e.what(), HasSubstr("Cannot reach Ollama"));
    // The message names the provider but does not reveal the loopback address.
    EXPECT_THAT(e.what(), Not(HasSubstr("127.0.0.1")));
  }
}

TEST_F(ModelDiscoveryTest, MalformedListsAreValueErrors) {
  serve([](const ReceivedRequest& request) {
    // Ollama gets valid JSON that lacks `models`, and OpenAI gets text that is not JSON; both are
    // reported as ValueError.
    return FakeReply{200, request.target == "/api/tags" ? R"({"tags":[]})" : "not json"};
  });
  EXPECT_THROW(md::list_ollama_models(), ValueError);
  EXPECT_THROW(md::list_openai_models(), ValueError);
}

}  // namespace
}  // namespace mavrek::genai::testing
