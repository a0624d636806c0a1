// The generator's logger.
#pragma once

#include <functional>
#include <string>

namespace milp_emitter {

// Logging: the module's logger "mavrek.milp_emitter". Records below the
// threshold (information by default) are dropped; a sink can be installed
// (tests, the core) to receive them.
enum class LogLevel { Debug = 10, Info = 20, Warning = 30 };
struct Logger {
  using Sink = std::function<void(LogLevel, const std::string& logger_name, const std::string& message)>;
  static const char* name() { return "mavrek.milp_emitter"; }
  static void set_sink(Sink sink);        // empty sink: drop everything
  static void set_level(LogLevel level);  // records below it are dropped
  static bool enabled(LogLevel level);
  static void log(LogLevel level, const std::string& message);
  static void debug(const std::string& message) { log(LogLevel::Debug, message); }
  static void info(const std::string& message) { log(LogLevel::Info, message); }
};

}  // namespace milp_emitter
