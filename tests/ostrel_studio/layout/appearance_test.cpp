#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "ostrel_studio/layout/appearance.h"
#include "ostrel_studio/constants.h"
#include "ostrel_studio/layout/status_channel.h"

using namespace ostrel::studio;

namespace {
LayoutElement el(std::string name, std::optional<Layout> children = std::nullopt,
                 std::vector<std::pair<std::string, std::string>> opts = {{"sticky", "nswe"}}) {
  return LayoutElement{std::move(name), std::move(opts), std::move(children)};
}
}  // namespace

TEST(Appearance, PaletteChoiceIsExact) {
  EXPECT_EQ(&palette_for("darkly"), &dark_palette());
  for (const char* other : {"flatly", "Darkly", " darkly", "", "x"})
    EXPECT_EQ(&palette_for(other), &light_palette()) << other;
  EXPECT_EQ(dark_palette().error_fg, "white");
  EXPECT_EQ(light_palette().error_fg, "black");
  EXPECT_EQ(dark_palette().ttk_scrollbar_trough_bg, "#2b3035");
  EXPECT_EQ(dark_palette().scrollbar_trough_bg, "#212529");
}

TEST(Appearance, ContrastRatio) {
  EXPECT_DOUBLE_EQ(contrast_ratio("black", "white"), 21.0);
  EXPECT_DOUBLE_EQ(contrast_ratio("#ffffff", "#FFFFFF"), 1.0);
  EXPECT_NEAR(contrast_ratio("#abb2bf", "#c3c3c3"), 1.2, 0.05);  // names on Tk's default selection
  EXPECT_NEAR(contrast_ratio("#777777", "#ffffff"), 4.48, 0.01);
  for (const char* bad : {"", "#fff", "#gggggg", "red", "#1234567"})
    EXPECT_THROW(contrast_ratio(bad, "white"), std::invalid_argument) << bad;
}

TEST(Appearance, SelectedAndMatchedTextReadsInEveryTokenColour) {
  for (const Palette* p : {&light_palette(), &dark_palette()}) {
    std::vector<std::string_view> colours{p->editor_fg, p->error_fg, p->output_fg};
    for (const auto& [token, colour] : TOKEN_COLORS) colours.push_back(colour);
    for (const TextOverlay& overlay : text_overlays(*p)) {
      // The overlay is visible on the editor's own background.
      EXPECT_GT(contrast_ratio(overlay.bg, p->editor_bg), 1.2) << overlay.name;
      for (std::string_view fg : colours) {
        EXPECT_GE(contrast_ratio(shown_foreground(fg, overlay), overlay.bg), 3.0)
            << (p == &dark_palette() ? "dark " : "light ") << overlay.name << ": " << fg << " on " << overlay.bg;
      }
    }
  }
  // An overlay without its own text colour leaves the token's.
  EXPECT_EQ(shown_foreground("#abb2bf", TextOverlay{"plain", "#c3c3c3", ""}), "#abb2bf");
}

TEST(Appearance, StripFocusTable) {
  // border{focus{padding{label}}} -> border{padding{label}}
  Layout button{el("Button.border",
                   Layout{el("Button.focus", Layout{el("Button.padding", Layout{el("Button.label")})})},
                   {{"sticky", "nswe"}, {"border", "1"}})};
  Layout expect{el("Button.border", Layout{el("Button.padding", Layout{el("Button.label")})},
                   {{"sticky", "nswe"}, {"border", "1"}})};
  Layout copy = button;
  EXPECT_EQ(strip_focus_from_layout(button), expect);
  EXPECT_EQ(button, copy);                             // input untouched
  EXPECT_EQ(strip_focus_from_layout(expect), expect);  // idempotent

  struct Case {
    Layout in;
    Layout out;
  };
  std::vector<Case> cases = {
      {{el("FOCUS", Layout{el("a")})}, {el("a")}},
      {{el("X.Focus", Layout{el("a")})}, {el("a")}},
      {{el("focusx", Layout{el("a")})}, {el("focusx", Layout{el("a")})}},
      {{el("a"), el("Thing.focus"), el("b")}, {el("a"), el("b")}},
      {{el("a"), el("focus", Layout{el("c1"), el("c2")}), el("b")}, {el("a"), el("c1"), el("c2"), el("b")}},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_focus_from_layout(c.in), c.out);
}

TEST(Appearance, SashAndSpacerArithmetic) {
  EXPECT_EQ(side_panel_sash_x(1140, 300, 6), 834);
  EXPECT_EQ(side_panel_sash_x(450, 300, 6), 200);
  EXPECT_EQ(side_panel_sash_x(1, 300, 6), std::nullopt);
  EXPECT_EQ(side_panel_sash_x(0, 300, 6), std::nullopt);
  for (auto [pw, spacer] : std::vector<std::pair<int, int>>{{300, 4}, {301, 5}, {1, 5}, {-3, 5}, {-2, 4}})
    EXPECT_EQ(mode_spacer_width(pw), spacer) << pw;
}

TEST(Appearance, GeometryWidth) {
  const std::vector<std::pair<std::string_view, std::optional<int>>> cases{
      {"1150x700", 1150},     {"=800x600", 800},        {"640x480+10+20", 640},  {"+10+20", std::nullopt},
      {"x700", std::nullopt}, {"1150", std::nullopt},   {"0x700", std::nullopt}, {"", std::nullopt},
      {"=", std::nullopt},    {"-5x700", std::nullopt}, {"wide", std::nullopt},
  };
  for (const auto& [geometry, width] : cases) EXPECT_EQ(geometry_width(geometry), width) << geometry;
}

TEST(Appearance, AutohideDecision) {
  EXPECT_FALSE(scrollbar_should_show("0.0", "1.0"));
  EXPECT_TRUE(scrollbar_should_show("0.0", "0.95"));
  EXPECT_TRUE(scrollbar_should_show("0.05", "1.0"));
  EXPECT_FALSE(scrollbar_should_show("x", "1.0"));
  EXPECT_FALSE(scrollbar_should_show("0", ""));
}

TEST(StatusChannel, TextsAndProxy) {
  std::string shown;
  StatusVarProxy proxy([&](const std::string& m) { shown = status_message_text(m); }, [&] { return shown; });
  proxy.set("");
  EXPECT_EQ(proxy.get(), "Ready");
  proxy.set("Saved.");
  EXPECT_EQ(proxy.get(), "Saved.");

  EXPECT_EQ(solver_segment_text("gurobi"), "Solver: Gurobi");
  EXPECT_EQ(solver_segment_text("Gurobi"), "Solver: SciPy");
  EXPECT_EQ(solver_segment_text("scipy"), "Solver: SciPy");
  EXPECT_EQ(solver_segment_text(std::nullopt), "Solver: SciPy");

  EXPECT_EQ(label_for_method("mavrek_cafa"), "CAFA");
  EXPECT_EQ(label_for_method("nope"), "Quorvel");
  EXPECT_EQ(genai_segment_text("openai", "m", label_for_method("zzz")), "GenAI: openai \u2022 m \u2022 Quorvel");
  EXPECT_EQ(genai_segment_text("openai", "", "Quorvel"), "GenAI: none");
  EXPECT_EQ(genai_segment_text(std::nullopt, "m", "Quorvel"), "GenAI: none");
}

TEST(StatusChannel, NarrowBarSharesTheRoomOfTheSegmentsThatGiveWay) {
  struct Case {
    int room, message, syntax;
    std::pair<int, int> expect;
  };
  for (const Case& c : std::vector<Case>{
           {500, 40, 300, {40, 300}},    // both fit
           {200, 40, 300, {40, 160}},    // the long one gives way
           {200, 300, 40, {160, 40}},    // whichever it is
           {200, 300, 300, {100, 100}},  // both long: half each
           {0, 40, 300, {0, 0}},
           {-50, 40, 300, {0, 0}},  // the fixed segments already overflow
       }) {
    EXPECT_EQ(share_status_room(c.room, c.message, c.syntax), c.expect)
        << c.room << " " << c.message << " " << c.syntax;
  }
}

TEST(StatusChannel, ElidesAtWholeCharacters) {
  // One unit per byte: the ellipsis (3 bytes) costs 3.
  auto bytes = [](std::string_view s) { return static_cast<int>(s.size()); };
  EXPECT_EQ(elide_to_width("Ready", 5, bytes), "Ready");
  EXPECT_EQ(elide_to_width("Parser Error", 8, bytes), "Parse\u2026");
  EXPECT_EQ(elide_to_width("Parser Error", 3, bytes), "\u2026");
  EXPECT_EQ(elide_to_width("Parser Error", 2, bytes), "");
  // "é" is two bytes: never cut in half.
  EXPECT_EQ(elide_to_width("a\xc3\xa9zzz", 5, bytes), "a\u2026");  // "a\xc3" + ellipsis would measure 5
  EXPECT_EQ(elide_to_width("a\xc3\xa9zzzz", 6, bytes), "a\xc3\xa9\u2026");
}

// A file's name in single quotes stays whole: the words between names give
// way, each run from its middle.
TEST(StatusChannel, ShortensTheWordsBetweenNamesKeepingEveryName) {
  // One unit per character: the ellipsis costs 1.
  auto characters = [](std::string_view s) {
    return static_cast<int>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
  };
  const std::string cut_off = "An earlier save of 'k.dat' was cut off; its old text is kept in 'k.dat.old-12'.";
  struct Case {
    std::string text;
    int width;
    std::string shown;
  };
  for (const Case& c : std::vector<Case>{
           {cut_off, 79, cut_off},  // fits
           {cut_off, 40, "An e\u2026 of 'k.dat' was\u2026 in 'k.dat.old-12'."},
           // Not even the names with an ellipsis between them: the head, as before.
           {cut_off, 20, "An earlier save of \u2026"},
           {"'.mavrek_session.lock' cannot be used: the sessions were saved without it.", 40,
            "'.mavrek_session.lock' cannot b\u2026hout it."},
           // A quote inside a word opens no name; one inside a name does not close it.
           {"The window's copy of 'a.dat' is kept", 30, "The win\u2026opy of 'a.dat' is kept"},
           {"'bob's.dat' could not be read (it is not valid JSON); it was moved to 'bob's.dat.corrupt-1'.", 50,
            "'bob's.dat' could n\u2026oved to 'bob's.dat.corrupt-1'."},
           {"'x' and '' and 'y' here and there", 16, "'x' a\u2026d 'y' h\u2026re"},
           // Whole characters only.
           {"Da\u00df 'm\u00e4.dat' sp\u00e4ter \u00fcberall ge\u00e4ndert wurde", 30,
            "Da\u00df 'm\u00e4.dat' sp\u00e4ter \u00fc\u2026rt wurde"},
           // A quote that nothing closes names nothing.
           {"it's 'a.dat", 8, "it's 'a\u2026"},
       }) {
    EXPECT_EQ(elide_between_names(c.text, c.width, characters), c.shown) << c.text << " at " << c.width;
  }
  // Notices held together: the oldest stay whole as far as they can, the
  // newer ones show their names while they can, and "…" stands for the rest.
  const std::vector<std::string> notices{"An earlier save of 'knapsack.mod' was cut off.",
                                         "An earlier save of 'knapsack.dat' was cut off.",
                                         "'.mavrek_session.lock' cannot be used."};
  const std::string all =
      "An earlier save of 'knapsack.mod' was cut off. An earlier save of 'knapsack.dat' was cut off. "
      "'.mavrek_session.lock' cannot be used.";
  EXPECT_EQ(elide_notices(notices, 200, characters), all);
  EXPECT_EQ(elide_notices(notices, 70, characters),
            "An earlier save of 'knapsack.mod' was cut off. A\u2026 'knapsack.dat' \u2026. \u2026");
  EXPECT_EQ(elide_notices(notices, 50, characters), "An earlier save of 'knapsack.mod' was cut off. \u2026");
  EXPECT_EQ(elide_notices(notices, 30, characters), "An \u2026of 'knapsack.mod' wa\u2026ff. \u2026");
  // On two lines, wrapped at spaces.
  EXPECT_EQ(elide_notices(notices, 70, characters, 2), all);
  EXPECT_EQ(elide_notices(notices, 50, characters, 2),
            "An earlier save of 'knapsack.mod' was cut off. An earlier save of 'knapsack.dat' was cut off. \u2026");
  // A text that names no file is shortened as it always was.
  auto bytes = [](std::string_view s) { return static_cast<int>(s.size()); };
  for (const std::string text : {"Parser Error: unexpected token", "Solved with SciPy (HiGHS)", "it's 'a.dat"}) {
    for (int width = 0; width <= 40; ++width) {
      EXPECT_EQ(elide_between_names(text, width, bytes), elide_to_width(text, width, bytes)) << text << " " << width;
    }
  }
}

// Lines break at spaces, each taking the most words that fit.
TEST(StatusChannel, WrappedLinesBreakAtSpaces) {
  auto characters = [](std::string_view s) { return static_cast<int>(s.size()); };
  struct Case {
    std::string text;
    int width, lines;
  };
  for (const Case& c : std::vector<Case>{
           {"", 10, 1},
           {"one two three", 13, 1},
           {"one two three", 12, 2},  // "one two" and "three"
           {"one two three", 7, 2},
           {"one two three", 6, 3},
           {"a verylongword b", 5, 5},  // the long word runs over three lines
           {"  spaced   out  ", 10, 1},
       }) {
    EXPECT_EQ(wrapped_lines(c.text, c.width, characters), c.lines) << c.text << " in " << c.width;
  }
}

// One notice per kind, all shown together; a command that opens a session
// takes those said within the last ten seconds.
TEST(StatusChannel, HeldNoticesOnePerKindTheFreshOnesReleased) {
  const auto t0 = std::chrono::system_clock::time_point{} + std::chrono::hours(1000);
  HeldNotices held;
  EXPECT_TRUE(held.empty());
  EXPECT_EQ(held.hold("A moved.", t0), "A moved.");
  EXPECT_EQ(held.hold("Size 400 MB.", t0 + std::chrono::seconds(3), "size"), "A moved. Size 400 MB.");
  EXPECT_EQ(held.hold("A moved.", t0 + std::chrono::seconds(4)), "A moved. Size 400 MB.");  // said again: once
  EXPECT_EQ(held.hold("Size 401 MB.", t0 + std::chrono::seconds(5), "size"), "A moved. Size 401 MB.");
  EXPECT_EQ(held.release(t0 + std::chrono::seconds(14)), (std::vector<std::string>{"A moved.", "Size 401 MB."}));
  EXPECT_TRUE(held.empty());
  EXPECT_TRUE(held.release(t0).empty());

  held.hold("Old.", t0);
  held.hold("New.", t0 + std::chrono::seconds(11));
  EXPECT_EQ(held.release(t0 + std::chrono::seconds(11)), std::vector<std::string>{"New."});
  EXPECT_TRUE(held.empty());
}
