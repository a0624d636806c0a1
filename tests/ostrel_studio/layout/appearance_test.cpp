#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "ostrel_studio/layout/appearance.h"
#include "ostrel_studio/constants.h"
#include "ostrel_studio/layout/status_channel.h"
#include "ostrel_studio/sessions/session_file.h"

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
  // At the default width the message takes its room first.
  EXPECT_EQ(share_status_room(200, 150, 300, true), (std::pair<int, int>{150, 50}));
  EXPECT_EQ(share_status_room(200, 300, 40, true), (std::pair<int, int>{200, 0}));
  EXPECT_EQ(share_status_room(500, 40, 300, true), (std::pair<int, int>{40, 300}));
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

// The status message is one line. Where names give way, only the file
// names in single quotes shorten, from their middle, and every word around
// them stays; else, or when that is not enough, the text is cut at its end.
TEST(StatusChannel, AMessageIsOneLineWhoseNamesGiveWayFirst) {
  // One unit per character: the ellipsis costs 1.
  auto characters = [](std::string_view s) {
    return static_cast<int>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
  };
  const std::string not_written =
      "'transportation.mod' was written; 'transportation.dat' was not: it was changed by another program.";
  struct Case {
    std::string text;
    int width;
    bool names_give_way;
    std::string shown;
  };
  for (const Case& c : std::vector<Case>{
           {not_written, 98, true, not_written},  // fits
           {not_written, 80, true,
            "'tran\u2026.mod' was written; 'tran\u2026.dat' was not: it was changed by another program."},
           {not_written, 80, false, not_written.substr(0, 79) + "\u2026"},
           // The words alone do not fit: cut at the end.
           {not_written, 60, true, not_written.substr(0, 59) + "\u2026"},
           {"Nothing was written: 'm.mod' is still being changed by another program.", 60, true,
            "Nothing was written: 'm.mod' is still being changed by anot\u2026"},
           {"'.mavrek_session.lock' cannot be used: the sessions were saved without it.", 65, true,
            "'.mavr\u2026.lock' cannot be used: the sessions were saved without it."},
           // A quote inside a word opens no name; one inside a name does not close it.
           {"The window's copy of 'abcdef.dat' is kept", 38, true, "The window's copy of 'abc\u2026dat' is kept"},
           {"'bob's.data' was moved", 18, true, "'bob\u2026ta' was moved"},
           // Whole characters only.
           {"'m\u00e4\u00e4\u00e4\u00e4\u00e4.dat' ge\u00e4ndert", 17, true, "'m\u00e4\u00e4\u2026at' ge\u00e4ndert"},
           // No name to shorten.
           {"Parser Error: unexpected token", 10, true, "Parser Er\u2026"},
           // A line break shows as a space: the bar keeps one line.
           {"Export failed:\nSyntaxError", 40, true, "Export failed: SyntaxError"},
       }) {
    // Alone in the bar (no syntax text): `names_give_way` is the wide bar's rule.
    EXPECT_EQ(fit_message_and_syntax(c.text, "", c.width, c.names_give_way, characters).message, c.shown)
        << c.text << " at " << c.width;
  }
}

// The message and the syntax read-out in the room the fixed segments leave.
// Wide, the message goes first only when it can then be read whole (its
// names shortened if need be); one cut anyway leaves the read-out whole.
// Narrow, both are cut at their end.
TEST(StatusChannel, AMessageCutAnywayLeavesTheSyntaxReadOutWhole) {
  // One unit per character: the ellipsis costs 1.
  auto characters = [](std::string_view s) {
    return static_cast<int>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
  };
  const std::string notice = "Nothing was written: 'transportation.dat' was changed by another program.";  // 73
  const std::string solved =  // 98, no name in it
      "Solved with SciPy's HiGHS (scipy.optimize.milp) through the HiGHS runtime, using /usr/bin/python3.";
  const std::string syntax = "Parser Error on line 8: expected ';'";  // 36
  const bool wide = true, narrow = false;
  struct Case {
    std::string message, syntax;
    int room;
    bool wide;
    std::string shown_message, shown_syntax;
  };
  for (const Case& c : std::vector<Case>{
           // Both fit.
           {notice, syntax, 200, wide, notice, syntax},
           {notice, syntax, 109, narrow, notice, syntax},
           // Read whole: the message first, the read-out the rest.
           {notice, syntax, 90, wide, notice, syntax.substr(0, 16) + "\u2026"},
           {"Ready", syntax, 30, wide, "Ready", syntax.substr(0, 24) + "\u2026"},
           // Read whole only with its name shortened: all the room.
           {notice, syntax, 65, wide, "Nothing was written: 'trans\u2026.dat' was changed by another program.", ""},
           // Cut anyway: the read-out whole, the message cut at its end.
           {solved, syntax, 90, wide, solved.substr(0, 53) + "\u2026", syntax},
           {notice, syntax, 50, wide, notice.substr(0, 13) + "\u2026", syntax},  // its words alone are too long
           {solved, "", 90, wide, solved.substr(0, 89) + "\u2026", ""},
           // A read-out longer than the whole room.
           {solved, syntax, 30, wide, "", syntax.substr(0, 29) + "\u2026"},
           // Narrow: half each when both are long, and no name is shortened.
           {solved, syntax, 60, narrow, solved.substr(0, 29) + "\u2026", syntax.substr(0, 29) + "\u2026"},
           {notice, "", 65, narrow, notice.substr(0, 64) + "\u2026", ""},
           {"Export failed:\nSyntaxError", "", 20, narrow, "Export failed: Synt\u2026", ""},  // one line
           // The fixed segments already overflow.
           {notice, syntax, -5, wide, "", ""},
           // Not laid out yet: both in full, the message on one line.
           {"Export failed:\nSyntaxError", syntax, std::numeric_limits<int>::max(), wide, "Export failed: SyntaxError",
            syntax},
       }) {
    const ShownStatus shown = fit_message_and_syntax(c.message, c.syntax, c.room, c.wide, characters);
    EXPECT_EQ(shown.message, c.shown_message) << c.message << " at " << c.room << (c.wide ? " wide" : " narrow");
    EXPECT_EQ(shown.syntax, c.shown_syntax) << c.message << " at " << c.room << (c.wide ? " wide" : " narrow");
  }
}

// A file name reaches a sentence, a box or a tab title with its control
// characters written out, so that it never breaks a line.
TEST(StatusChannel, FileNamesShowTheirControlCharactersWrittenOut) {
  EXPECT_EQ(shown_name("plain name \u00e9.dat"), "plain name \u00e9.dat");
  EXPECT_EQ(shown_name("a\nb\tc\rd\x1b\x7f.dat"), "a\\nb\\tc\\x0dd\\x1b\\x7f.dat");
  EXPECT_EQ(shown_name("c1\u0085x"), "c1\\x85x");
  EXPECT_EQ(shown_name("c1 ends\u009f"), "c1 ends\\x9f");
  // Just above the C1 range: printable, as they are.
  for (const char* name : {"\u00a3plan.mod", "25\u00b0C.dat", "no\u00a0break.mod", "\u00a9 2026.dat", "\u00bf.dat"})
    EXPECT_EQ(shown_name(name), name);
  EXPECT_EQ(quoted_name("k\n.dat"), "'k\\n.dat'");
  EXPECT_EQ(editor_tab_title("Data", std::string("/tmp/x\n\n\ny.dat")), "Data: x\\n\\n\\ny.dat");
  EXPECT_EQ(editor_tab_title("Model", std::nullopt), "Model");
}
