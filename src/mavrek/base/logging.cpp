/*
 * Keeps the tree of named loggers. Logger::get registers one logger per dotted name in a map
 * behind its own mutex and links each logger to the logger of its prefix. log() drops a record
 * below the effective level, which it finds by walking up the parents. Otherwise it builds a
 * LogRecord, and call_handlers hands it to the handlers of each logger up the chain.
 * Handler::handle filters by the handler's own level and runs emit under that handler's lock.
 * ScopedHandler pairs add_handler and set_level with their undoing.
 */
#include "mavrek/base/logging.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "mavrek/base/error_kind.h"

namespace mavrek::logging {

// Levels outside the six named ones keep their number: level_name(25) gives "Level 25".
std::string level_name(int level) {
  switch (level) {
    case NOTSET: return "NOTSET";
    case DEBUG: return "DEBUG";
    case INFO: return "INFO";
    case WARNING: return "WARNING";
    case ERROR: return "ERROR";
    case CRITICAL: return "CRITICAL";
    default: return "Level " + std::to_string(level);
  }
}

Handler::~Handler() = default;

// The level test runs before the lock is taken, so a record the handler drops never waits on a
// busy emit; the lock makes emits on one handler run one at a time across threads.
void Handler::handle(const LogRecord& record) {
  if (record.levelno < level()) return;
  std::lock_guard<std::mutex> hold(lock_);
  emit(record);
}

std::string Handler::format(const LogRecord& record) {
  if (record.exc_text.empty()) return record.message;
  return record.message + "\n" + record.exc_text;
}

CallbackHandler::CallbackHandler(std::function<void(const LogRecord&)> callback) : callback_(std::move(callback)) {}

void CallbackHandler::emit(const LogRecord& record) {
  if (callback_) callback_(record);
}

namespace {

std::mutex& registry_lock() {
  static std::mutex m;
  return m;
}

// Loggers are never destroyed: references handed out stay valid.
std::map<std::string, Logger*, std::less<>>& registry() {
  // std::less<> lets find() take the string_view prefixes in get() without building a std::string
  // for each lookup.
  static auto* loggers = new std::map<std::string, Logger*, std::less<>>();
  return *loggers;
}

void write_last_resort(const LogRecord& record) {
  std::string line = Handler::format(record) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

// Only the root has no parent, so only the root starts at WARNING; every other logger starts at
// NOTSET and takes its level from above.
Logger::Logger(std::string name, Logger* parent)
    : name_(std::move(name)), parent_(parent), level_(parent ? NOTSET : WARNING) {}

// The registry lock is held for the whole walk, so two threads cannot make the same name twice.
// For example, get("a.b") finds or makes "" first, then "a" with the root as parent, then "a.b"
// with "a" as parent.
Logger& Logger::get(std::string_view name) {
  if (name == "root") name = "";
  std::lock_guard<std::mutex> hold(registry_lock());
  auto& loggers = registry();
  auto find_or_make = [&loggers](std::string_view logger_name, Logger* parent) {
    auto found = loggers.find(logger_name);
    if (found != loggers.end()) return found->second;
    auto* logger = new Logger(std::string(logger_name), parent);
    loggers.emplace(std::string(logger_name), logger);
    return logger;
  };
  // Walk the dotted prefixes from the root down, making missing ancestors.
  Logger* logger = find_or_make("", nullptr);
  if (name.empty()) return *logger;
  for (std::size_t from = 0;;) {
    std::size_t dot = name.find('.', from);
    logger = find_or_make(name.substr(0, dot), logger);
    if (dot == std::string_view::npos) return *logger;
    from = dot + 1;
  }
}

// Example: root WARNING, "a" NOTSET, "a.b" DEBUG; "a.b" gives DEBUG and "a" gives WARNING. NOTSET
// comes back only when the root's own level was set to NOTSET.
int Logger::effective_level() const {
  for (const Logger* logger = this; logger != nullptr; logger = logger->parent_) {
    int level = logger->level();
    if (level != NOTSET) return level;
  }
  return NOTSET;
}

// Duplicates are judged by pointer identity: two separate handlers that behave alike are both
// kept.
void Logger::add_handler(std::shared_ptr<Handler> handler) {
  if (!handler) return;
  std::lock_guard<std::mutex> hold(handlers_lock_);
  if (std::find(handlers_.begin(), handlers_.end(), handler) == handlers_.end())
    handlers_.push_back(std::move(handler));
}

void Logger::remove_handler(const std::shared_ptr<Handler>& handler) {
  std::lock_guard<std::mutex> hold(handlers_lock_);
  handlers_.erase(std::remove(handlers_.begin(), handlers_.end(), handler), handlers_.end());
}

std::vector<std::shared_ptr<Handler>> Logger::handlers() const {
  std::lock_guard<std::mutex> hold(handlers_lock_);
  return handlers_;
}

void Logger::log(int level, std::string_view message, std::exception_ptr exc) {
  // The test comes first, so a dropped message costs no string copies.
  if (!is_enabled_for(level)) return;
  LogRecord record;
  record.name = name_;
  record.levelno = level;
  record.levelname = level_name(level);
  record.message = std::string(message);
  if (exc) record.exc_text = error_kind(exc) + ": " + error_message(exc);
  call_handlers(record);
}

void Logger::exception(std::string_view message, std::exception_ptr exc) { log(ERROR, message, std::move(exc)); }

// found is set by any handler on the walked chain, even one whose level then filters the record
// out, and in that case nothing reaches stderr. Propagation is read after a logger's own handlers
// have run, so a logger with it off still uses its own handlers and stops only the walk upward.
void Logger::call_handlers(const LogRecord& record) {
  bool found = false;
  for (Logger* logger = this; logger != nullptr; logger = logger->parent_) {
    // A copy, so a handler may add or remove handlers while it emits.
    for (const auto& handler : logger->handlers()) {
      found = true;
      handler->handle(record);
    }
    if (!logger->propagate()) break;
  }
  if (!found && record.levelno >= WARNING) write_last_resort(record);
}

// The level is saved before it is changed; the destructor puts it back and then removes the
// handler.
ScopedHandler::ScopedHandler(Logger& logger, std::shared_ptr<Handler> handler, int level)
    : logger_(logger), handler_(std::move(handler)), saved_level_(logger.level()) {
  logger_.add_handler(handler_);
  logger_.set_level(level);
}

ScopedHandler::~ScopedHandler() {
  logger_.set_level(saved_level_);
  logger_.remove_handler(handler_);
}

}  // namespace mavrek::logging
