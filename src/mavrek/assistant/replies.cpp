/*
 * Reads a model's reply in two forms, both built on a line walker that steps through the reply
 * without copying it. fenced_blocks gathers the ``` blocks with their lower-cased info word.
 * parse_generated picks the model and data blocks from them and adds the "Assessment:" text found
 * in the prose outside the blocks. parse_feedback looks for a JSON object with "feedback", first
 * in each fenced block and then in the whole reply, and otherwise takes the whole reply as
 * feedback.
 */
#include "mavrek/assistant/replies.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "mavrek/base/json_depth.h"

namespace mavrek::genai {
namespace {

using nlohmann::json;

std::string_view trim(std::string_view text) {
  // The cast to unsigned char keeps bytes above 127 from reaching std::isspace as negative values.
  auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Any line whose trimmed text starts with three backticks is a fence, whether it opens or closes a
// block, so indented fences count too.
bool is_fence(std::string_view line) { return trim(line).starts_with("```"); }

// Calls `visit` with each line of the reply (without its line feed), in
// order; no list of the lines is made, as a reply may hold millions.
template <class Visit>
void for_each_line(std::string_view text, Visit visit) {
  // A reply that ends in "\n" yields a last empty line: "a\nb\n" visits "a", "b" and "". A CR
  // before the line feed is dropped, so CRLF replies split the same way.
  while (true) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    visit(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// The text of the reply outside its fenced blocks.
std::string prose_of(std::string_view reply) {
  std::string prose;
  bool inside = false;
  for_each_line(reply, [&](std::string_view line) {
    if (is_fence(line)) {
      // Each fence flips the state, so an unclosed fence hides the rest of the reply from the
      // prose.
      inside = !inside;
    } else if (!inside) {
      prose += line;
      prose += '\n';
    }
  });
  return prose;
}

std::string assessment_of(std::string_view reply) {
  std::string prose = prose_of(reply);
  std::string folded = lower(prose);
  // The search runs on a lower-cased copy so that any case of "Assessment:" matches. lower keeps
  // every byte in place, so the offset is also valid in `prose`. Only the first occurrence counts,
  // and the text runs to the end of the prose.
  auto at = folded.find("assessment:");
  if (at == std::string::npos) return {};
  std::string_view rest = std::string_view(prose).substr(at + std::string_view("assessment:").size());
  // Markdown emphasis around the heading ("**Assessment:** ...").
  rest = trim(rest);
  while (rest.starts_with("*") || rest.starts_with("_")) rest.remove_prefix(1);
  return std::string(trim(rest));
}

bool is_model_tag(const std::string& tag) { return tag == "model" || tag == "mod" || tag == "opl"; }
bool is_data_tag(const std::string& tag) { return tag == "data" || tag == "dat"; }

// Null gives "", a string gives its text, and any other JSON value gives its serialised form, so a
// number or object proposed as a revision still becomes text.
std::string text_of(const json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

// A JSON object holding "feedback", read from `text` when it is one.
std::optional<json> feedback_object(std::string_view text) {
  text = trim(text);
  // The candidate spans from the first "{" to the last "}", so prose around the object is ignored.
  auto first = text.find('{');
  auto last = text.rfind('}');
  if (first == std::string_view::npos || last == std::string_view::npos || last < first) return std::nullopt;
  const std::string_view candidate = text.substr(first, last - first + 1);
  if (json_nests_deeper_than(candidate, MAX_JSON_DEPTH)) return std::nullopt;
  json parsed = json::parse(candidate, nullptr, false);
  // An object without "feedback" is not taken, so other JSON in the reply is passed over.
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("feedback")) return std::nullopt;
  return parsed;
}

}  // namespace

std::string with_final_newline(std::string text) {
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

std::vector<FencedBlock> fenced_blocks(std::string_view reply) {
  std::vector<FencedBlock> blocks;
  // `open` points into `blocks`, which grows only while no block is open, so the pointer is never
  // held across a reallocation.
  FencedBlock* open = nullptr;
  for_each_line(reply, [&](std::string_view line) {
    if (is_fence(line)) {
      // A fence while a block is open always closes it, whatever its info text.
      if (open) {
        open = nullptr;
        return;
      }
      std::string_view info = trim(trim(line).substr(3));
      // The tag is the first word of the info: "```Model {.x}" gives "model", and a bare fence
      // gives "".
      info = info.substr(0, info.find_first_of(" \t{"));
      blocks.push_back({lower(info), {}});
      open = &blocks.back();
    } else if (open) {
      open->text += line;
      open->text += '\n';
    }
  });
  return blocks;
}

GeneratedFiles parse_generated(std::string_view reply) {
  std::vector<FencedBlock> blocks = fenced_blocks(reply);
  const FencedBlock* model = nullptr;
  const FencedBlock* data = nullptr;
  for (const auto& block : blocks) {
    // In the first pass, the first block with a model tag and the first with a data tag are
    // chosen.
    if (!model && is_model_tag(block.tag)) model = &block;
    if (!data && is_data_tag(block.tag)) data = &block;
  }
  // Untagged (or otherwise tagged) blocks fill what is missing, in order.
  for (const auto& block : blocks) {
    // Extra tagged blocks are skipped, so a second ```model block never becomes the data.
    if (&block == model || &block == data || is_model_tag(block.tag) || is_data_tag(block.tag)) continue;
    if (!model) model = &block;
    else if (!data) data = &block;
  }
  if (!model || trim(model->text).empty()) throw ValueError("The assistant's reply had no model block");
  if (!data) throw ValueError("The assistant's reply had no data block");
  // An all-blank data block is accepted as "", while a blank model block is refused above.
  std::string data_text = trim(data->text).empty() ? std::string() : with_final_newline(data->text);
  return {with_final_newline(model->text), data_text, assessment_of(reply)};
}

Value parse_feedback(std::string_view reply) {
  std::optional<json> object;
  for (const auto& block : fenced_blocks(reply)) {
    // The assignment stores the result and tests it, so the loop stops at the first fenced block
    // that holds a feedback object.
    if ((object = feedback_object(block.text))) break;
  }
  if (!object) object = feedback_object(reply);
  if (!object) {
    // Without any such object, the trimmed reply is the feedback and no revisions are proposed.
    return Value::map({{"feedback", std::string(trim(reply))}, {"revised_model", ""}, {"revised_data", ""}});
  }
  auto revision = [&object](const char* key) {
    auto it = object->find(key);
    std::string text = it == object->end() ? std::string() : text_of(*it);
    // A blank revision becomes ""; any other gets a final line feed.
    return trim(text).empty() ? std::string() : with_final_newline(text);
  };
  return Value::map({{"feedback", text_of((*object)["feedback"])},
                     {"revised_model", revision("revised_model")},
                     {"revised_data", revision("revised_data")}});
}

}  // namespace mavrek::genai
