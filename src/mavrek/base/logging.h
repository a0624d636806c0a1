// Named loggers: one logger per dotted name ("mavrek.ostrel_studio"), each
// with its own level and handlers, passing records on to its parents.
//
//     auto& log = mavrek::logging::Logger::get("mavrek.ostrel_studio");
//     log.error("Failed to save .mavrek_session");
//     log.exception("Failed to read .mavrek_session", std::current_exception());
//
// Levels and handlers behave like Python's logging module:
// - A logger whose level is NOTSET takes its parent's level; the root ("")
//   starts at WARNING. A record below the logger's effective level is
//   dropped at once.
// - A record goes to the handlers of its logger, then of each parent in turn
//   while propagation is on; each handler takes it only when the record's
//   level reaches the handler's own level (NOTSET takes all).
// - When the whole chain holds no handler at all, a record of WARNING or
//   above is written to standard error (the last resort), formatted by
//   Handler::format. Nothing sets up any other output.
// A record carries no traceback: a failure passed with it is written as one
// line "<Kind>: <message>" (mavrek::error_kind).
//
// Everything here may be called from any thread; a handler's emit is called
// with that handler's lock held, so one handler sees one record at a time.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace mavrek::logging {

inline constexpr int NOTSET = 0, DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50;

// "DEBUG", "INFO", ..., or "Level <n>" for another number.
std::string level_name(int level);

struct LogRecord {
  std::string name;  // the logger's name
  int levelno = NOTSET;
  std::string levelname;  // level_name(levelno)
  std::string message;
  std::string exc_text;  // "<Kind>: <message>" of the failure passed, else empty
};

class Handler {
 public:
  virtual ~Handler();
  void set_level(int level) { level_.store(level); }
  int level() const { return level_.load(); }
  // Emits the record, under the handler's lock, when its level is reached.
  void handle(const LogRecord& record);
  virtual void emit(const LogRecord& record) = 0;
  // The message, then "\n" and the exception text when there is one.
  static std::string format(const LogRecord& record);

 private:
  std::atomic<int> level_{NOTSET};
  std::mutex lock_;
};

// Hands every record it takes to a function (tests capture with it; the
// assistant's progress capture shows records as progress lines).
class CallbackHandler : public Handler {
 public:
  explicit CallbackHandler(std::function<void(const LogRecord&)> callback);
  void emit(const LogRecord& record) override;

 private:
  std::function<void(const LogRecord&)> callback_;
};

class Logger {
 public:
  // The logger of that name, made on first use and living as long as the
  // process; "" (or "root") is the root. Parents are the dotted prefixes.
  static Logger& get(std::string_view name);

  const std::string& name() const { return name_; }
  Logger* parent() const { return parent_; }
  void set_level(int level) { level_.store(level); }
  int level() const { return level_.load(); }
  // The first level set on the way up to the root.
  int effective_level() const;
  bool is_enabled_for(int level) const { return level >= effective_level(); }
  void set_propagate(bool propagate) { propagate_.store(propagate); }
  bool propagate() const { return propagate_.load(); }

  // Adding a handler that is already there, or removing one that is not,
  // changes nothing.
  void add_handler(std::shared_ptr<Handler> handler);
  void remove_handler(const std::shared_ptr<Handler>& handler);
  std::vector<std::shared_ptr<Handler>> handlers() const;

  void log(int level, std::string_view message, std::exception_ptr exc = nullptr);
  void debug(std::string_view message) { log(DEBUG, message); }
  void info(std::string_view message) { log(INFO, message); }
  void warning(std::string_view message) { log(WARNING, message); }
  void error(std::string_view message) { log(ERROR, message); }
  void critical(std::string_view message) { log(CRITICAL, message); }
  // ERROR with the failure's kind and message as the record's exc_text.
  void exception(std::string_view message, std::exception_ptr exc);

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

 private:
  Logger(std::string name, Logger* parent);
  void call_handlers(const LogRecord& record);

  std::string name_;
  Logger* parent_;
  std::atomic<int> level_;
  std::atomic<bool> propagate_{true};
  mutable std::mutex handlers_lock_;
  std::vector<std::shared_ptr<Handler>> handlers_;
};

// Attaches a handler to a logger for one scope and lowers the logger's own
// level to `level` meanwhile; the handler is removed and the level restored
// on exit (a verbose capture around one call).
class ScopedHandler {
 public:
  ScopedHandler(Logger& logger, std::shared_ptr<Handler> handler, int level);
  ~ScopedHandler();
  ScopedHandler(const ScopedHandler&) = delete;
  ScopedHandler& operator=(const ScopedHandler&) = delete;

 private:
  Logger& logger_;
  std::shared_ptr<Handler> handler_;
  int saved_level_;
};

}  // namespace mavrek::logging
