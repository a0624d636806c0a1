/*
 * Turns the prompt a request carries into a PromptParts. A plain text is taken as it is. A map may
 * give a "text" and a list of "images", each a map with a "path". For every image the MIME type is
 * chosen from the extension first, and only then is the file read and base64-encoded, so an
 * unsupported extension is refused before any file is opened. text_entry is the shared check that
 * a map entry exists and is a text.
 */
#include "mavrek/assistant/prompt_input.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <utility>

#include "mavrek/base/base64.h"
#include "mavrek/base/text_file.h"

namespace mavrek::genai {
namespace {

// Returns the entry under `key` only when it is a text; a missing entry and any other type both
// raise a TypeError that names `what`, the key and the type found.
const Value& text_entry(const Value& value, const char* key, const char* what) {
  const Value* entry = value.find(key);
  if (!entry || !entry->is_str())
    throw TypeError(std::string(what) + " needs a text under \"" + key + "\", not " +
                    (entry ? entry->type_name() : "nothing"));
  return *entry;
}

}  // namespace

std::string image_mime_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> types{{
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".bmp", "image/bmp"},
      {".heic", "image/heic"},
      {".heif", "image/heif"},
  }};
  std::filesystem::path file{std::string(path)};
  std::string extension = file.extension().string();
  // Lower-casing lets "photo.PNG" match ".png"; a path without an extension gives "" and falls
  // through to the ValueError.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [ext, mime] : types)
    if (extension == ext) return std::string(mime);
  throw ValueError("Unsupported image type " + py_str_repr(extension) + " of " + py_str_repr(file.filename().string()) +
                   " (use PNG, JPEG, GIF, WebP, BMP or HEIC)");
}

PromptParts read_prompt_input(const Value& prompt_input) {
  PromptParts parts;
  if (prompt_input.is_str()) {
    parts.text = prompt_input.as_str();
    return parts;
  }
  if (!prompt_input.is_map())
    throw TypeError(std::string("The prompt must be a text or a map with \"text\" and \"images\", not ") +
                    prompt_input.type_name());
  // A "text" of None counts as absent and leaves the text empty; any other value that is not a
  // text is refused by text_entry.
  if (const Value* text = prompt_input.find("text"); text && !text->is_none()) {
    parts.text = text_entry(prompt_input, "text", "The prompt").as_str();
  }
  const Value* images = prompt_input.find("images");
  // A map without "images", or with None there, is a text-only prompt.
  if (!images || images->is_none()) return parts;
  if (!images->is_sequence())
    throw TypeError(std::string("The prompt's \"images\" must be a list, not ") + images->type_name());
  // Images are handled in list order; the first one that fails stops the whole call, so no partial
  // list is returned.
  for (const Value& image : images->items()) {
    if (!image.is_map())
      throw TypeError(std::string("An attached image must be a map with a \"path\", not ") + image.type_name());
    const std::string& path = text_entry(image, "path", "An attached image").as_str();
    std::string mime = image_mime_type(path);
    parts.images.push_back({std::move(mime), base64_encode(read_utf8_file(path))});
  }
  return parts;
}

}  // namespace mavrek::genai
