// Reading the answers of a language model in the two forms the method
// modules ask for.
//
// Generation: two fenced blocks, ```model and ```data, then a paragraph
// "Assessment: ...". Blocks tagged otherwise (```opl, ```mod, ```dat, none)
// are taken in order: the first is the model, the second the data.
//
// Feedback: one JSON object {"feedback", "revised_model", "revised_data"},
// bare or in a fenced block; a reply without one is all feedback.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mavrek/base/value.h"

namespace mavrek::genai {

struct FencedBlock {
  std::string tag;  // the fence's info word, lower case
  std::string text;
};

// The fenced blocks of `reply` in order; an unclosed last block runs to the end.
std::vector<FencedBlock> fenced_blocks(std::string_view reply);

struct GeneratedFiles {
  std::string model;  // ends with a line feed
  std::string data;   // ends with a line feed unless empty
  std::string assessment;
};

// ValueError "The assistant's reply had no model block" / "... no data block".
GeneratedFiles parse_generated(std::string_view reply);

// The FeedbackResult map: "feedback", "revised_model", "revised_data" (texts;
// "" where nothing is proposed).
Value parse_feedback(std::string_view reply);

// `text` with a final line feed, unless it is empty.
std::string with_final_newline(std::string text);

}  // namespace mavrek::genai
