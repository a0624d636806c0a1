// What the window goes on without is said once, on the program's logger.
#include "ostrel_studio/shell/fallback_log.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "mavrek/base/logging.h"

namespace {

using ostrel::studio::FallbackLog;

TEST(FallbackLog, EachFailureIsSaidOnceWithItsKind) {
  std::vector<std::string> said;
  // Each record on the studio logger is captured as its level name, a space and its message.
  auto handler = std::make_shared<mavrek::logging::CallbackHandler>(
      [&](const mavrek::logging::LogRecord& r) { said.push_back(r.levelname + " " + r.message); });
  auto& log = mavrek::logging::Logger::get(ostrel::studio::STUDIO_LOGGER);
  log.add_handler(handler);
  FallbackLog fallbacks;
  // Three identical failures under one description produce a single warning, which carries the
  // exception's type and message.
  for (int i = 0; i < 3; ++i) {
    ostrel::studio::ignoring<std::runtime_error>(fallbacks, "Colouring the pane",
                                                 [] { throw std::runtime_error("refused"); });
  }
  // note returns true only the first time a description is seen; with null no exception text is
  // added to the warning.
  EXPECT_TRUE(fallbacks.note("Naming the application", nullptr));
  EXPECT_FALSE(fallbacks.note("Naming the application", nullptr));
  // Another kind of failure is not swallowed.
  EXPECT_THROW(ostrel::studio::ignoring<std::runtime_error>(fallbacks, "x", [] { throw std::logic_error("bug"); }),
               std::logic_error);
  // The handler captures a local vector by reference, so it is removed before any ASSERT can
  // return early.
  log.remove_handler(handler);
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0], "WARNING Colouring the pane failed, going on without it: std::runtime_error: refused");
  EXPECT_EQ(said[1], "WARNING Naming the application failed, going on without it");
}

}  // namespace
