// Shared by the assistant's tests: settings that point every provider at a
// fake server on 127.0.0.1, and the providers' reply shapes.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>

#include "fake_provider.h"
#include "mavrek/assistant/providers.h"

namespace mavrek::genai::testing {

inline constexpr const char* OPENAI_KEY = "sk-test-OPENAI-0123456789";
inline constexpr const char* GEMINI_KEY = "AIza-test-GEMINI-9876543210";

// The chat reply of a provider ("openai", "google", "ollama") carrying `text`.
inline std::string chat_reply(const std::string& provider, const std::string& text) {
  using nlohmann::json;
  if (provider == "openai")
    return json{{"choices", {{{"message", {{"role", "assistant"}, {"content", text}}}}}}}.dump();
  if (provider == "google")
    return json{{"candidates", {{{"content", {{"role", "model"}, {"parts", {{{"text", text}}}}}}}}}}.dump();
  return json{{"message", {{"role", "assistant"}, {"content", text}}}, {"done", true}}.dump();
}

// The provider a request went to, from its path.
inline std::string provider_of(const ReceivedRequest& request) {
  if (request.target.find("/chat/completions") != std::string::npos) return "openai";
  if (request.target.find(":generateContent") != std::string::npos) return "google";
  return "ollama";
}

class ProviderTest : public ::testing::Test {
 protected:
  // Starts the fake server with `handler` and points the providers at it.
  void serve(FakeProvider::Handler handler) {
    server_ = std::make_unique<FakeProvider>(std::move(handler));
    point_at(server_->url());
  }
  // Answers every chat of every provider with `text`.
  void serve_text(const std::string& text) {
    serve([text](const ReceivedRequest& request) { return FakeReply{200, chat_reply(provider_of(request), text)}; });
  }
  void point_at(const std::string& url) {
    settings_.openai_base_url = url + "/v1";
    settings_.gemini_base_url = url + "/v1beta";
    settings_.ollama_host = url;
    set_provider_settings(settings_);
  }
  void SetUp() override {
    settings_.openai_api_key = OPENAI_KEY;
    settings_.gemini_api_key = GEMINI_KEY;
    // Limits with room for a loaded machine: a test whose subject is a
    // time-out sets its own.
    settings_.discovery_timeout = std::chrono::seconds(30);
    settings_.request_timeout = std::chrono::seconds(30);
    settings_.connect_timeout = std::chrono::seconds(10);
    point_at(refused_url());
  }
  void TearDown() override {
    set_provider_settings(std::nullopt);
    server_.reset();
  }
  // Applies a change of the settings.
  void update(const std::function<void(ProviderSettings&)>& change) {
    change(settings_);
    set_provider_settings(settings_);
  }

  ProviderSettings settings_;
  std::unique_ptr<FakeProvider> server_;
};

}  // namespace mavrek::genai::testing
