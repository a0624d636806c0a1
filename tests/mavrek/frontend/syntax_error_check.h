// One check for the front end's refusals: the model text fails to parse
// with the given kind of syntax error, on the given line, with a message
// that holds the given part.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "mavrek/frontend/opl_frontend.h"

template <class Error>
void expect_syntax_error(const std::string& text, std::int64_t line, const std::string& message_part) {
  try {
    mavrek::OPLParser().parse(text);
    ADD_FAILURE() << "no error for: " << text;
  } catch (const Error& e) {
    EXPECT_EQ(e.lineno(), line) << text << " -> " << e.message();
    EXPECT_NE(e.message().find(message_part), std::string::npos) << text << " -> " << e.message();
  }
}
