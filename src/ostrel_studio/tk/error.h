#pragma once
// The one error kind the toolkit layer raises. Window code tells it apart
// from every other error: layout handlers may ignore a TkError (a widget
// that is already gone), while logic errors must never be swallowed.

#include <stdexcept>
#include <string>

namespace ostrel::tk {

class TkError : public std::runtime_error {
 public:
  explicit TkError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace ostrel::tk

#include <exception>
#include <functional>
#include <string_view>

namespace ostrel::tk {

// The readable kind of an exception: the demangled type name, without the
// namespace for this program's own error types ("KeyError", "TkError"),
// fully qualified for foreign ones ("std::out_of_range").
std::string exception_kind(const std::exception_ptr& error);
std::string exception_message(const std::exception_ptr& error);

// Reports an error that escaped a callback: one block on stderr,
//   "Exception in Tk callback\n<Kind>: <message>\n".
// The event loop goes on. The sink is replaceable (tests capture it);
// passing nullptr restores stderr.
void report_callback_error(const std::exception_ptr& error);
void set_callback_error_sink(std::function<void(const std::string& report)> sink);

// Runs fn; any exception is reported as above and swallowed. Every entry
// from the event loop into C++ (commands, bindings, timers, traces,
// hand-backs) goes through this.
template <class F>
void run_guarded(F&& fn) noexcept {
  try {
    fn();
  } catch (...) {
    report_callback_error(std::current_exception());
  }
}

}  // namespace ostrel::tk
