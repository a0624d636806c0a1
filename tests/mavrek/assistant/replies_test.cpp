/*
 * Checks how assistant replies and prompt input are read. `parse_generated` pulls the model, data
 * and assessment from fenced blocks. `parse_feedback` reads a feedback object that is bare, fenced
 * or embedded in prose, and otherwise takes the whole reply as feedback. `read_prompt_input`
 * accepts a string, or a map of text and image paths, and reads each image into base64 with a MIME
 * type taken from its extension.
 */
#include "mavrek/assistant/replies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "mavrek/assistant/prompt_input.h"
#include "mavrek/base/text_file.h"

namespace mavrek::genai {
namespace {

TEST(GeneratedReplyTest, BlocksAreFoundByTagOrOrder) {
  struct Case {
    std::string reply, model, data, assessment;
  };
  // Extracted block text ends in a single LF, even from a CR LF reply or an unclosed block. An
  // empty block stays empty, and the assessment is trimmed of the space around it.
  const Case cases[] = {
      {"Here:\n```model\ndvar int x;\n```\n```data\nn = 1;\n```\nAssessment: picks x.", "dvar int x;\n", "n = 1;\n",
       "picks x."},
      // Data first, tags in other words, a CR LF reply, emphasis on the heading.
      {"```dat\r\nn = 2;\r\n```\r\n```opl\r\nint n = ...;\r\n```\r\n**Assessment:** fine\r\n", "int n = ...;\n",
       "n = 2;\n", "fine"},
      // Untagged blocks in order; an empty data block; no assessment.
      {"```\nmaximize 1;\n```\n```\n```", "maximize 1;\n", "", ""},
      // An unclosed data block runs to the end.
      {"```model\nm\n```\n```data\nd", "m\n", "d\n", ""},
  };
  for (const Case& c : cases) {
    GeneratedFiles files = parse_generated(c.reply);
    EXPECT_EQ(files.model, c.model) << c.reply;
    EXPECT_EQ(files.data, c.data) << c.reply;
    EXPECT_EQ(files.assessment, c.assessment) << c.reply;
  }
}

TEST(GeneratedReplyTest, AMissingBlockIsAValueError) {
  // Replies with no fences at all, with a model block but no data block, and with an empty model
  // block are all refused; an empty data block alone is allowed, as the case above shows.
  for (const char* reply : {"no code at all", "```model\ndvar int x;\n```", "```model\n\n```\n```data\n```"}) {
    EXPECT_THROW(parse_generated(reply), ValueError) << reply;
  }
}

TEST(FeedbackReplyTest, TheJsonObjectIsReadBareOrFencedElseTheWholeReplyIsFeedback) {
  struct Case {
    std::string reply, feedback, revised_model, revised_data;
  };
  // An object nested past the JSON depth limit is no object: the reply is prose.
  const std::string deep = R"({"feedback": )" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
  // Null and empty strings read as "" and a revised model of only spaces becomes "". Revised code
  // gains a trailing newline, and a feedback value that is not a string is written back as compact
  // JSON.
  const Case cases[] = {
      {deep, deep, "", ""},
      {R"({"feedback": "Fine.", "revised_model": "", "revised_data": null})", "Fine.", "", ""},
      {"Reasoning: ...\n```json\n{\"feedback\": \"Add a bound.\", \"revised_model\": \"dvar int x;\"}\n```",
       "Add a bound.", "dvar int x;\n", ""},
      {"Sure! {\"feedback\": \"ok\", \"revised_data\": \"n = 3;\\n\", \"revised_model\": \"   \"} done", "ok", "",
       "n = 3;\n"},
      {"Just prose, no object.\n", "Just prose, no object.", "", ""},
      {R"({"feedback": {"points": 2}})", R"({"points":2})", "", ""},
  };
  for (const Case& c : cases) {
    Value result = parse_feedback(c.reply);
    // The three keys always come in this order, whether or not the reply contained them.
    ASSERT_EQ(result.keys(), (std::vector<Value>{"feedback", "revised_model", "revised_data"}));
    EXPECT_EQ(result["feedback"].as_str(), c.feedback) << c.reply.substr(0, 80);
    EXPECT_EQ(result["revised_model"].as_str(), c.revised_model) << c.reply;
    EXPECT_EQ(result["revised_data"].as_str(), c.revised_data) << c.reply;
  }
}

TEST(PromptInputTest, TextOrTextWithImages) {
  auto dir = std::filesystem::temp_directory_path() / "mavrek_prompt_input_test";
  std::filesystem::create_directories(dir);
  std::string image = (dir / "Sketch.PNG").string();
  write_text_file(image, std::string("\x89PNG\r\n\x1a\n", 8));

  // A plain string is taken as the text, with no images.
  EXPECT_EQ(read_prompt_input(Value("plan shifts")).text, "plan shifts");
  PromptParts parts =
      read_prompt_input(Value::map({{"text", ""}, {"images", Value::list({Value::map({{"path", image}})})}}));
  EXPECT_EQ(parts.text, "");
  ASSERT_EQ(parts.images.size(), 1u);
  EXPECT_EQ(parts.images[0].mime_type, "image/png");
  // The base64 of the eight bytes written above, padded. The MIME type comes from the extension
  // regardless of its letter case.
  EXPECT_EQ(parts.images[0].base64, "iVBORw0KGgo=");
  std::filesystem::remove_all(dir);
}

TEST(PromptInputTest, OtherShapesMissingFilesAndUnknownImageTypesAreRefused) {
  auto with_image = [](const char* path) {
    return Value::map({{"text", "x"}, {"images", Value::list({Value::map({{"path", path}})})}});
  };
  // A number, a non-string text, and an image entry that is not a map are TypeErrors. A missing
  // file is a FileError, and an extension that is not an image type is a ValueError.
  EXPECT_THROW(read_prompt_input(Value(3)), TypeError);
  EXPECT_THROW(read_prompt_input(Value::map({{"text", 3}})), TypeError);
  EXPECT_THROW(read_prompt_input(Value::map({{"images", Value::list({"a.png"})}})), TypeError);
  EXPECT_THROW(read_prompt_input(with_image("/nonexistent/a.png")), FileError);
  EXPECT_THROW(read_prompt_input(with_image("notes.txt")), ValueError);
  EXPECT_EQ(image_mime_type("a.JPEG"), "image/jpeg");
  // Only the last extension counts; a dot in a directory name is ignored.
  EXPECT_EQ(image_mime_type("dir.d/a.webp"), "image/webp");
}

}  // namespace
}  // namespace mavrek::genai
