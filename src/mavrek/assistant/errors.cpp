/*
 * Gives each assistant error kind its fixed kind() name, the text a user sees as the error's type,
 * with destructors defined out of line; HTTPError also keeps the status code beside the message it
 * passes to Exception.
 */
#include "mavrek/assistant/errors.h"

#include <utility>

namespace mavrek::genai {

ImportError::~ImportError() = default;
const char* ImportError::kind() const noexcept { return "ImportError"; }

ConnectionError::~ConnectionError() = default;
const char* ConnectionError::kind() const noexcept { return "ConnectionError"; }

TimeoutError::~TimeoutError() = default;
const char* TimeoutError::kind() const noexcept { return "TimeoutError"; }

InterruptedError::~InterruptedError() = default;
const char* InterruptedError::kind() const noexcept { return "InterruptedError"; }

HTTPError::HTTPError(long status, std::string message) : Exception(std::move(message)), status_(status) {}
HTTPError::~HTTPError() = default;
const char* HTTPError::kind() const noexcept { return "HTTPError"; }

}  // namespace mavrek::genai
