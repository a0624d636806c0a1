// Error kinds of the assistant layer, named like Python's so that a user sees
// "ConnectionError", "HTTPError", "TimeoutError", "InterruptedError" or "ImportError" (the other
// failures use the core's ValueError and TypeError).
//
// Their texts never hold a URL, a request header or an API key: they name the
// provider and say what went wrong.
#pragma once

#include "mavrek/base/errors.h"

#define MAVREK_ASSISTANT_API __attribute__((visibility("default")))

namespace mavrek::genai {

// A method module name the registry does not know.
class MAVREK_ASSISTANT_API ImportError : public Exception {
 public:
  using Exception::Exception;
  ~ImportError() override;
  const char* kind() const noexcept override;
};

// The provider could not be reached (refused, unresolved, TLS, cut off).
class MAVREK_ASSISTANT_API ConnectionError : public Exception {
 public:
  using Exception::Exception;
  ~ConnectionError() override;
  const char* kind() const noexcept override;
};

// The provider did not answer within the time allowed.
class MAVREK_ASSISTANT_API TimeoutError : public Exception {
 public:
  using Exception::Exception;
  ~TimeoutError() override;
  const char* kind() const noexcept override;
};

// The request was interrupted by its caller (InterruptScope, genai.h):
// no further provider call is made.
class MAVREK_ASSISTANT_API InterruptedError : public Exception {
 public:
  using Exception::Exception;
  ~InterruptedError() override;
  const char* kind() const noexcept override;
};

// The provider answered with an HTTP status outside 2xx.
class MAVREK_ASSISTANT_API HTTPError : public Exception {
 public:
  HTTPError(long status, std::string message);
  ~HTTPError() override;
  const char* kind() const noexcept override;
  long status() const noexcept { return status_; }

 private:
  long status_;
};

}  // namespace mavrek::genai
