/*
 * Names and formats exceptions as "<Kind>: <message>" and delivers reports of errors that escaped
 * callbacks to a replaceable sink, or to stderr when no sink is set. The sink is guarded by its
 * own mutex.
 */
#include "ostrel_studio/tk/error.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "mavrek/base/error_kind.h"

namespace ostrel::tk {

namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

std::function<void(const std::string&)>& sink() {
  static std::function<void(const std::string&)> s;
  return s;
}

// Our own error types read best without their namespace ("KeyError").
std::string readable_kind(std::string full) {
  for (const char* ns : {"mavrek::", "ostrel::", "milp_emitter::"}) {
    // A prefix test, since rfind at position 0 matches only at the start. For example,
    // "mavrek::base::KeyError" is cut after its last "::", giving "KeyError".
    if (full.rfind(ns, 0) == 0) {
      auto pos = full.rfind("::");
      return full.substr(pos + 2);
    }
  }
  return full;
}

}  // namespace

std::string exception_kind(const std::exception_ptr& error) {
  // A null exception pointer reads as the kind "Error".
  return error ? readable_kind(mavrek::demangled_type_name(error)) : std::string("Error");
}

std::string exception_message(const std::exception_ptr& error) { return mavrek::error_message(error); }

void report_callback_error(const std::exception_ptr& error) {
  std::string report = "Exception in Tk callback\n" + exception_kind(error) + ": " + exception_message(error) + "\n";
  // The sink is copied under the lock and called after releasing it, so a sink may itself call
  // set_callback_error_sink without deadlocking.
  std::function<void(const std::string&)> s;
  {
    std::lock_guard<std::mutex> lock(sink_mutex());
    s = sink();
  }
  if (s) {
    s(report);
    return;
  }
  std::fputs(report.c_str(), stderr);
  std::fflush(stderr);
}

void set_callback_error_sink(std::function<void(const std::string& report)> s) {
  std::lock_guard<std::mutex> lock(sink_mutex());
  sink() = std::move(s);
}

}  // namespace ostrel::tk
