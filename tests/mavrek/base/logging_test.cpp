// Named loggers: levels inherited along the dotted names, handler levels,
// propagation, the default formatting, the last resort on standard error,
// and emitting from many threads.
#include "mavrek/base/logging.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "mavrek/base/errors.h"

using namespace mavrek::logging;

namespace {

// Stores every record its handler receives. The lambda captures this, so a copy would still fill
// the original's vector, and a Capture must stay alive while a logger holds its handler.
struct Capture {
  std::shared_ptr<CallbackHandler> handler;
  std::vector<LogRecord> records;
  Capture() {
    handler = std::make_shared<CallbackHandler>([this](const LogRecord& r) { records.push_back(r); });
  }
  // Renders each record as levelname:name:message, the message as Handler::format gives it.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.levelname + ":" + r.name + ":" + Handler::format(r));
    return out;
  }
};

// Logger::get returns one logger per name, and "root" names the same logger as "". Getting
// "t_inherit.a.b" also creates "t_inherit.a", so the parent chain follows each dotted prefix. A
// NOTSET logger takes its effective level from the nearest ancestor with a level set.
TEST(Logging, ParentsFollowTheDottedNameAndLevelsAreInherited) {
  Logger& root = Logger::get("");
  Logger& parent = Logger::get("t_inherit");
  Logger& child = Logger::get("t_inherit.a.b");
  EXPECT_EQ(&Logger::get("root"), &root);
  EXPECT_EQ(&Logger::get("t_inherit.a.b"), &child);
  ASSERT_NE(child.parent(), nullptr);
  EXPECT_EQ(child.parent()->name(), "t_inherit.a");
  EXPECT_EQ(child.parent()->parent(), &parent);
  EXPECT_EQ(parent.parent(), &root);
  EXPECT_EQ(root.level(), WARNING);  // the root's starting level
  EXPECT_EQ(child.level(), NOTSET);
  EXPECT_EQ(child.effective_level(), WARNING);
  parent.set_level(DEBUG);
  EXPECT_EQ(child.effective_level(), DEBUG);
  EXPECT_TRUE(child.is_enabled_for(DEBUG));
  // The child's own ERROR level now wins over the parent's DEBUG, and the parent's effective level
  // is unchanged.
  child.set_level(ERROR);
  EXPECT_FALSE(child.is_enabled_for(WARNING));
  EXPECT_EQ(parent.effective_level(), DEBUG);
}

// A record goes to the logger's own handlers and then to each ancestor's, each handler filtering
// by its own level. The child is NOTSET, so the parent's DEBUG level lets its debug record
// through.
TEST(Logging, RecordsReachHandlersUpTheChainByLevel) {
  Logger& parent = Logger::get("t_chain");
  Logger& child = Logger::get("t_chain.child");
  parent.set_level(DEBUG);
  Capture at_parent, at_child, errors_only;
  errors_only.handler->set_level(ERROR);
  parent.add_handler(at_parent.handler);
  parent.add_handler(errors_only.handler);
  child.add_handler(at_child.handler);
  child.add_handler(at_child.handler);  // twice is once

  child.debug("d");
  child.info("i");
  child.error("e");
  EXPECT_EQ(at_child.texts(),
            (std::vector<std::string>{"DEBUG:t_chain.child:d", "INFO:t_chain.child:i", "ERROR:t_chain.child:e"}));
  EXPECT_EQ(at_parent.records.size(), 3u);
  EXPECT_EQ(errors_only.texts(), (std::vector<std::string>{"ERROR:t_chain.child:e"}));

  // With propagation off, records stop at the child's own handlers.
  child.set_propagate(false);
  child.warning("w");
  EXPECT_EQ(at_child.records.size(), 4u);
  EXPECT_EQ(at_parent.records.size(), 3u);

  // With the child's only handler removed and propagation back on, "w2" reaches at_parent, while
  // errors_only's ERROR level drops it.
  child.remove_handler(at_child.handler);
  child.set_propagate(true);
  child.warning("w2");
  EXPECT_EQ(at_child.records.size(), 4u);
  EXPECT_EQ(at_parent.records.size(), 4u);
  // Loggers outlive the test, so handlers pointing at local Captures are removed before those
  // Captures end.
  parent.remove_handler(at_parent.handler);
  parent.remove_handler(errors_only.handler);
}

// logger.exception logs at ERROR and sets exc_text to the failure's kind, a colon and its message.
// Handler::format puts that on a line after the message, and a std::runtime_error's kind reads
// "std::runtime_error".
TEST(Logging, AFailureIsWrittenAsKindAndMessage) {
  Logger& logger = Logger::get("t_exception");
  Capture capture;
  logger.add_handler(capture.handler);
  std::exception_ptr semantic, other;
  try {
    throw mavrek::SemanticError("Set 'S' missing.");
  } catch (...) {
    semantic = std::current_exception();
  }
  try {
    throw std::runtime_error("disk full");
  } catch (...) {
    other = std::current_exception();
  }
  logger.exception("Failed to save .mavrek_session", semantic);
  logger.log(WARNING, "plain", other);
  logger.log(CRITICAL, "bare");
  ASSERT_EQ(capture.records.size(), 3u);
  EXPECT_EQ(capture.records[0].levelno, ERROR);
  EXPECT_EQ(capture.records[0].exc_text, "SemanticError: Set 'S' missing.");
  EXPECT_EQ(Handler::format(capture.records[0]), "Failed to save .mavrek_session\nSemanticError: Set 'S' missing.");
  EXPECT_EQ(Handler::format(capture.records[1]), "plain\nstd::runtime_error: disk full");
  EXPECT_EQ(capture.records[2].levelname, "CRITICAL");
  EXPECT_EQ(Handler::format(capture.records[2]), "bare");
  // A level with no name is written as "Level" followed by its number.
  EXPECT_EQ(level_name(25), "Level 25");
  logger.remove_handler(capture.handler);
}

// With no handler on the whole chain, the warning and the error reach standard error as the bare
// message and a newline; the info record does not.
TEST(Logging, WithoutAnyHandlerWarningsGoToStandardError) {
  Logger& logger = Logger::get("t_last_resort.x");
  ::testing::internal::CaptureStderr();
  logger.info("quiet");
  logger.warning("loud");
  logger.error("louder");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "loud\nlouder\n");

  // A handler anywhere on the chain, even one whose level refuses the
  // record, keeps standard error quiet.
  Capture capture;
  capture.handler->set_level(CRITICAL);
  Logger::get("t_last_resort").add_handler(capture.handler);
  ::testing::internal::CaptureStderr();
  logger.error("handled");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The handler's CRITICAL level refused the error, so nothing was captured either.
  EXPECT_TRUE(capture.records.empty());
  Logger::get("t_last_resort").remove_handler(capture.handler);
}

// ScopedHandler adds the handler and sets DEBUG for its lifetime. On leaving the scope it restores
// INFO and removes the handler, so "after" is neither enabled nor captured.
TEST(Logging, ScopedHandlerLowersTheLevelForOneCallAndRestoresIt) {
  Logger& logger = Logger::get("t_scoped");
  logger.set_level(INFO);
  Capture capture;
  {
    ScopedHandler verbose(logger, capture.handler, DEBUG);
    EXPECT_EQ(logger.level(), DEBUG);
    logger.debug("step 1");
  }
  EXPECT_EQ(logger.level(), INFO);
  EXPECT_TRUE(logger.handlers().empty());
  logger.debug("after");
  EXPECT_EQ(capture.texts(), (std::vector<std::string>{"DEBUG:t_scoped:step 1"}));
}

// Eight threads share three new child loggers, so several threads ask Logger::get for the same
// name at once. Each record propagates to the single handler on "t_threads", enabled by that
// logger's DEBUG level.
TEST(Logging, ManyThreadsLogThroughOneHandler) {
  Logger& logger = Logger::get("t_threads");
  logger.set_level(DEBUG);
  // The handler's lock serialises emit: a plain counter stays exact.
  long count = 0;
  auto handler = std::make_shared<CallbackHandler>([&count](const LogRecord&) { ++count; });
  logger.add_handler(handler);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      Logger& mine = Logger::get("t_threads.worker" + std::to_string(t % 3));
      for (int i = 0; i < 2000; ++i) mine.debug("line");
    });
  }
  for (auto& thread : threads) thread.join();
  // 8 threads times 2000 records gives 16000 records.
  EXPECT_EQ(count, 8 * 2000);
  logger.remove_handler(handler);
}

}  // namespace
