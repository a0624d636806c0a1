// Test main: a child role first (tests start this binary as a child), then
// the test framework.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ostrel_studio/tk/child_role.h"

int main(int argc, char** argv) {
  if (auto code = ostrel::tk::dispatch_child_role(argc, argv)) return *code;
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
