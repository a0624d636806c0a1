#include "mavrek/assistant/http_client.h"

#include <gtest/gtest.h>

#include "mavrek/assistant/errors.h"

namespace mavrek::genai::testing {
namespace {

// A library that is missing, and one that loads but has none of libcurl's
// functions: either way a request says the client could not start.
TEST(HttpClientTest, ALibcurlThatCannotBeLoadedMakesEveryRequestAConnectionError) {
  HttpRequest request;
  request.url = "http://127.0.0.1:9/v1/models";
  for (const char* library : {"libmavrek-no-such-http-library.so.4", "libm.so.6"}) {
    SCOPED_TRACE(library);
    try {
      detail::perform_with_library(library, request, "OpenAI");
      ADD_FAILURE() << "no error";
    } catch (const ConnectionError& error) {
      EXPECT_STREQ(error.what(), "Cannot reach OpenAI: the HTTP client could not start");
    }
  }
}

}  // namespace
}  // namespace mavrek::genai::testing
