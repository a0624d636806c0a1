/*
 * Logs a fallback warning only the first time each failure name is noted.
 */
#include "ostrel_studio/shell/fallback_log.h"

#include "mavrek/base/error_kind.h"
#include "mavrek/base/logging.h"

namespace ostrel::studio {

bool FallbackLog::note(std::string_view what, const std::exception_ptr& error) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Inserting the name both tests and records it, so racing duplicate notes log once; the
    // logging happens after the lock is released.
    if (!reported_.emplace(what).second) return false;
  }
  std::string message = std::string(what) + " failed, going on without it";
  if (error) message += ": " + mavrek::error_kind(error) + ": " + mavrek::error_message(error);
  mavrek::logging::Logger::get(STUDIO_LOGGER).warning(message);
  return true;
}

}  // namespace ostrel::studio
