// Shared by the chat call and the model discovery: one JSON exchange with a
// provider, with its failures turned into the assistant's error kinds.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "mavrek/assistant/http_client.h"
#include "mavrek/assistant/providers.h"
#include "mavrek/base/logging.h"

namespace mavrek::genai {

// Sends `request` and gives the reply parsed as JSON. A status outside 2xx
// throws HTTPError "<label> answered HTTP <status>: <provider's message>",
// the message cleaned of keys and shortened; a reply that is not JSON throws
// ValueError. `what` names the exchange in debug records ("model list").
nlohmann::json exchange_json(const HttpRequest& request, std::string_view label, std::string_view what,
                             const ProviderSettings& settings, logging::Logger& log);

// A request body; text that is not valid UTF-8 is sent with U+FFFD in place
// of the bad bytes rather than failing the request.
std::string json_body(const nlohmann::json& body);

// Base URL without trailing slashes.
std::string trimmed_base(std::string_view base);

// Ollama's address from OLLAMA_HOST's forms: "host", "host:port" or a URL;
// http:// and port 11434 when they are left out.
std::string ollama_address(std::string host);

}  // namespace mavrek::genai
