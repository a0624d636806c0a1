// The generator's logger: a level threshold and one sink, both guarded by a
// mutex; the sink is called outside the lock.
#include "milp_emitter/logger.h"

#include <mutex>
#include <utility>

namespace milp_emitter {

namespace {
struct LoggerState {
  std::mutex mutex;
  Logger::Sink sink;
  LogLevel level = LogLevel::Info;
};
LoggerState& logger_state() {
  static LoggerState state;
  return state;
}
}  // namespace

void Logger::set_sink(Sink sink) {
  auto& st = logger_state();
  std::lock_guard<std::mutex> lock(st.mutex);
  st.sink = std::move(sink);
}
void Logger::set_level(LogLevel level) {
  auto& st = logger_state();
  std::lock_guard<std::mutex> lock(st.mutex);
  st.level = level;
}
bool Logger::enabled(LogLevel level) {
  auto& st = logger_state();
  std::lock_guard<std::mutex> lock(st.mutex);
  return st.sink && static_cast<int>(level) >= static_cast<int>(st.level);
}
void Logger::log(LogLevel level, const std::string& message) {
  auto& st = logger_state();
  Sink sink;
  {
    std::lock_guard<std::mutex> lock(st.mutex);
    if (!st.sink || static_cast<int>(level) < static_cast<int>(st.level)) return;
    sink = st.sink;
  }
  sink(level, name(), message);
}

}  // namespace milp_emitter
