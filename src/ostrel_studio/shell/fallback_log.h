// Failures the window survives: the window goes on without the thing that
// failed (a colour, a style, a platform nicety) and says so once, as a
// warning on the program's logger "mavrek.ostrel_studio" (written to
// standard error unless something listens there). A failure that repeats on
// every theme switch or resize is reported the first time only.
#pragma once

#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace ostrel::studio {

inline constexpr std::string_view STUDIO_LOGGER = "mavrek.ostrel_studio";

class FallbackLog {
 public:
  // Logs "<what> failed, going on without it: <Kind>: <message>" the first
  // time `what` is noted; answers whether it logged.
  bool note(std::string_view what, const std::exception_ptr& error = std::current_exception());

 private:
  std::mutex lock_;
  std::set<std::string, std::less<>> reported_;
};

// Runs fn; a failure of type E (the toolkit's TkError, say) is noted on `log`
// under `what` and swallowed; anything else passes.
template <class E, class F>
void ignoring(FallbackLog& log, std::string_view what, F&& fn) {
  try {
    fn();
  } catch (const E&) {
    log.note(what);
  }
}

}  // namespace ostrel::studio
