// The assistant panel's logic without a window: the panel state table, the
// attached images, the prompt input and the session chosen for its output.
#include <gtest/gtest.h>

#include "ostrel_studio/assistant/assistant_prompt.h"
#include "ostrel_studio/editors/syntax_status.h"

namespace ostrel::studio {
namespace {

using mavrek::Value;

// Joined onto test strings to show that the strip helpers count more than ASCII whitespace as
// blank.
const std::string kNbsp = "\xC2\xA0";

// Each row gives a mode, an image count and the running operation's kind, then the state
// genai_panel_state must derive. Submit stays enabled when nothing runs. It turns into Interrupt
// when the running kind is "genai-generate" or "genai-feedback". It is disabled, still labelled
// for submitting, while a "solve" runs.
TEST(GenaiPrompt, PanelStateTable) {
  using K = std::optional<std::string>;
  // The first three fields are the call's arguments; the rest are the GenaiPanelState fields in
  // the order checked below.
  struct Case {
    std::string mode;
    std::size_t images;
    K kind;
    std::string title, label, summary;
    bool check;
    SubmitAction action;
    bool enabled;
    std::string generate_style, ask_style;
  };
  const std::string gen = "Describe the optimization problem", ask = "Ask about the current model and data";
  // A marks the button of the chosen mode; P is the plain style of the other.
  const std::string A = "GenaiModeActive.TButton", P = "GenaiMode.TButton";
  const auto S = SubmitAction::Submit, I = SubmitAction::Interrupt;
  // The summary counts images: 0 reads "No images attached", 1 takes the singular, and 2 or 12
  // take the plural. Only "ask" shows the attach-output check.
  for (const Case& c : std::vector<Case>{
           {"generate", 0, {}, gen, "Generate", "No images attached", false, S, true, A, P},
           {"ask", 1, {}, ask, "Ask", "1 image attached", true, S, true, P, A},
           {"generate", 2, "solve", gen, "Generate", "2 images attached", false, S, false, A, P},
           {"ask", 12, "solve", ask, "Ask", "12 images attached", true, S, false, P, A},
           {"generate", 0, "genai-generate", gen, "Interrupt", "No images attached", false, I, true, A, P},
           {"ask", 2, "genai-feedback", ask, "Interrupt", "2 images attached", true, I, true, P, A},
           // Neither mode: the generate texts, and neither button marked.
           {"Ask", 0, {}, gen, "Generate", "No images attached", false, S, true, P, P},
       }) {
    // Names each row's failures by mode, count and kind, printing "idle" when no kind is given.
    SCOPED_TRACE(c.mode + " " + std::to_string(c.images) + " " + c.kind.value_or("idle"));
    GenaiPanelState s = genai_panel_state(c.mode, c.images, c.kind);
    EXPECT_EQ(s.title, c.title);
    EXPECT_EQ(s.submit_label, c.label);
    EXPECT_EQ(s.summary, c.summary);
    EXPECT_EQ(s.show_attach_output, c.check);
    EXPECT_EQ(s.submit_action, c.action);
    EXPECT_EQ(s.submit_enabled, c.enabled);
    EXPECT_EQ(s.generate_button_style, c.generate_style);
    EXPECT_EQ(s.ask_button_style, c.ask_style);
  }
  EXPECT_TRUE(is_genai_panel_mode("ask"));
  // Modes match exactly, so a capital letter, an empty name or a trailing space is rejected.
  for (const char* m : {"Ask", "", "generate ", "Generate"}) EXPECT_FALSE(is_genai_panel_mode(m)) << m;
}

TEST(GenaiPrompt, AttachedPathsKeepOrderAndSkipRepeats) {
  std::vector<std::string> paths{"/a/x.png"};
  // Paths are appended in order, and empty ones are dropped. A path equal to one already present,
  // or to one added earlier in the same call, is skipped. "/a/x.png " differs by its trailing
  // space, so it is new.
  add_attachment_paths(paths, {"/b/y.png", "", "/a/x.png", "/b/y.png", "/c/x.png", "/a/x.png "});
  EXPECT_EQ(paths, (std::vector<std::string>{"/a/x.png", "/b/y.png", "/c/x.png", "/a/x.png "}));
  EXPECT_EQ(attachment_row_text("/a/x.png"), "x.png");
  EXPECT_EQ(attachment_row_text("/c/x.png"), "x.png");
  EXPECT_EQ(attachment_row_text("plain.gif"), "plain.gif");
  // The row text is the last path component, spaces included, whatever the directories hold.
  EXPECT_EQ(attachment_row_text("/dir with [brackets] {and} $v/a b.png"), "a b.png");
  // Index 4 equals the size of the four-entry list, so it is out of range and nothing is removed.
  EXPECT_FALSE(remove_attachment_at(paths, 4));
  EXPECT_FALSE(remove_attachment_at(paths, -1));
  EXPECT_TRUE(remove_attachment_at(paths, 2));  // the second "x.png" row
  EXPECT_EQ(paths, (std::vector<std::string>{"/a/x.png", "/b/y.png", "/a/x.png "}));
  tk::FileDialogRequest r = attach_images_request();
  EXPECT_EQ(r.title, "Attach images");
  ASSERT_EQ(r.filetypes.size(), 2u);
  EXPECT_EQ(r.filetypes[0].label, "Image files");
  // Eight image patterns, then a catch-all filter.
  EXPECT_EQ(r.filetypes[0].patterns.size(), 8u);
  EXPECT_EQ(r.filetypes[1].patterns, std::vector<std::string>{"*.*"});
}

TEST(GenaiPrompt, RowBoxHitTestIncludesEdges) {
  // Both edges of the box are inclusive. From "2","10","30","14" it spans x 2 to 32 (2+30) and y
  // 10 to 24 (10+14). So (32,24) is inside, and 33 or 25 falls out.
  const auto box = parse_row_box({"2", "10", "30", "14"});
  ASSERT_TRUE(box);
  struct Case {
    long long x, y;
    bool in;
  };
  for (const Case& c : std::vector<Case>{
           {2, 10, true},
           {32, 24, true},
           {15, 17, true},
           {1, 17, false},
           {33, 17, false},
           {15, 9, false},
           {15, 25, false},  // below the row
       }) {
    EXPECT_EQ(pointer_in_row_box(box, c.x, c.y), c.in) << c.x << "," << c.y;
  }
  EXPECT_FALSE(parse_row_box({}));  // a row out of view
  // Fields that are not numbers give no box.
  EXPECT_FALSE(parse_row_box({"a", "b", "c", "d"}));
  // With no box, no point is inside.
  EXPECT_FALSE(pointer_in_row_box(std::nullopt, 0, 0));
}

TEST(GenaiPrompt, RstripRemovesUnicodeBlanksAtTheEndOnly) {
  // Only the trailing run of blanks goes; the leading spaces and the inner space stay.
  EXPECT_EQ(rstrip_unicode_blanks("  a b \t\n" + kNbsp + "\xE3\x80\x80\n"), "  a b");
  EXPECT_EQ(rstrip_unicode_blanks(" \n\t"), "");
  EXPECT_EQ(rstrip_unicode_blanks("x\xC3\x85"), "x\xC3\x85");  // the byte 0x85 inside a letter is no blank
  // The two-sided variant trims both ends.
  EXPECT_EQ(strip_unicode_blanks(kNbsp + " a " + kNbsp), "a");
}

TEST(GenaiPrompt, ComposerInput) {
  // Blank text with no images gives no input at all.
  EXPECT_FALSE(prompt_input_from_composer("", {}));
  EXPECT_FALSE(prompt_input_from_composer(" \n\t" + kNbsp + "\n", {}));
  // Text alone becomes a plain string, stripped on the right only, with its inner blank line kept.
  EXPECT_EQ(prompt_input_from_composer("  lead\n\ntail  \n\n", {})->json(), R"("  lead\n\ntail")");
  // An image makes a map even when the text strips to empty.
  EXPECT_EQ(prompt_input_from_composer(" \n", {"/i/a.png"})->json(),
            R"({"text": "", "images": [{"path": "/i/a.png"}]})");
  std::vector<std::string> paths{"/i/b.png", "/i/a.png"};
  Value input = *prompt_input_from_composer("Plan\n", paths);
  EXPECT_EQ(input.json(), R"({"text": "Plan", "images": [{"path": "/i/b.png"}, {"path": "/i/a.png"}]})");
  paths.clear();  // the input holds its own list
  EXPECT_EQ(input["images"].size(), 2u);
}

TEST(GenaiPrompt, SessionOutputBlock) {
  const std::string block = "<session_output>\nT\n</session_output>";
  // Both the prompt and the output are right-stripped and joined by a blank line. "word \n" plus
  // "T\n\n" gives "word", a blank line, and then the tagged block around "T".
  EXPECT_EQ(append_output_to_prompt_input(Value("word \n"), "T\n\n").as_str(), "word\n\n" + block);
  EXPECT_EQ(append_output_to_prompt_input(Value(""), "T").as_str(), block);
  // An output of blanks gives the very input back.
  Value text("same  ");
  EXPECT_TRUE(append_output_to_prompt_input(text, " \n" + kNbsp).is(text));
  // The map: a copy whose images list is the caller's; the caller's text stays.
  Value map = prompt_with_images("ask  ", {"/i/a.png"});
  Value out = append_output_to_prompt_input(map, "T");
  EXPECT_FALSE(out.is(map));
  // The result is a new map whose "images" entry is the caller's own list, not a copy.
  EXPECT_TRUE(out["images"].is(map["images"]));
  EXPECT_EQ(out["text"].as_str(), "ask\n\n" + block);
  EXPECT_EQ(map["text"].as_str(), "ask  ");
  EXPECT_EQ(append_output_to_prompt_input(prompt_with_images("", {"/i/a.png"}), "T")["text"].as_str(), block);
  // A map without a text, or with another kind there.
  EXPECT_EQ(append_output_to_prompt_input(Value::map({{"images", Value::list()}}), "T")["text"].as_str(), block);
  // A text that is not a string is rendered, so 7 becomes "7".
  EXPECT_EQ(append_output_to_prompt_input(Value::map({{"text", 7}}), "T")["text"].as_str(), "7\n\n" + block);
}

TEST(GenaiPrompt, DialogResultGivesTextEvenWhenEmpty) {
  // Unlike the composer, an empty dialog still yields a value: the empty string.
  EXPECT_EQ(dialog_prompt_result("", {}).json(), R"("")");
  EXPECT_EQ(dialog_prompt_result("  a\n  b  \n\n", {}).as_str(), "  a\n  b");
  EXPECT_EQ(dialog_prompt_result("\n", {"/p q.png"}).json(), R"({"text": "", "images": [{"path": "/p q.png"}]})");
}

TEST(GenaiPrompt, SessionChoiceOrder) {
  using O = std::optional<std::string>;
  struct Case {
    O selected, viewing, current, chosen;
  };
  // Selected wins, then viewing, then current, and an empty string counts as absent. When all
  // three are absent or empty, no session is chosen.
  for (const Case& c : std::vector<Case>{{"s", "v", "c", "s"},
                                         {{}, "v", "c", "v"},
                                         {"", "v", "c", "v"},
                                         {{}, {}, "c", "c"},
                                         {{}, "", "c", "c"},
                                         {{}, {}, "", {}},
                                         {{}, {}, {}, {}}}) {
    EXPECT_EQ(choose_output_session(c.selected, c.viewing, c.current), c.chosen);
  }
}

}  // namespace
}  // namespace ostrel::studio
