// The prompt a request hands to a method module: a text, or the map
// {"text": str, "images": [{"path": str}, ...]} when images are attached.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mavrek/assistant/providers.h"
#include "mavrek/base/value.h"

namespace mavrek::genai {

struct PromptParts {
  std::string text;
  std::vector<ImageAttachment> images;
};

// Reads the images' bytes and encodes them. TypeError for another shape,
// FileError for an image that cannot be read, ValueError for an image type
// the providers do not take.
PromptParts read_prompt_input(const Value& prompt_input);

// "image/png", "image/jpeg", ... from the extension (any case); ValueError
// for another one.
std::string image_mime_type(std::string_view path);

}  // namespace mavrek::genai
