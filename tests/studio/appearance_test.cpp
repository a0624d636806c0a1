/*
 * Checks the studio's appearance and status-bar helpers against literal expected values. The cases
 * cover palette choice by theme name, removal of focus elements from widget layouts, sash and
 * spacer arithmetic, scrollbar autohide, and the texts of the status segments. Each case pins a
 * rule that callers rely on.
 */
#include <gtest/gtest.h>

#include "ostrel_studio/appearance.h"
#include "ostrel_studio/status_channel.h"

using namespace ostrel::studio;

namespace {
// Builds one layout element. Options default to a single sticky nswe pair, so input and expected
// trees compare equal unless a case sets its own options.
LayoutElement el(std::string name, std::optional<Layout> children = std::nullopt,
                 std::vector<std::pair<std::string, std::string>> opts = {{"sticky", "nswe"}}) {
  return LayoutElement{std::move(name), std::move(opts), std::move(children)};
}
}  // namespace

TEST(Appearance, PaletteChoiceIsExact) {
  EXPECT_EQ(&palette_for("darkly"), &dark_palette());
  // Only the exact lowercase name picks the dark palette. A change of case, a leading space, an
  // empty name or an unknown name all fall back to light.
  for (const char* other : {"flatly", "Darkly", " darkly", "", "x"})
    EXPECT_EQ(&palette_for(other), &light_palette()) << other;
  EXPECT_EQ(dark_palette().error_fg, "white");
  EXPECT_EQ(light_palette().error_fg, "black");
  EXPECT_EQ(dark_palette().ttk_scrollbar_trough_bg, "#2b3035");
  EXPECT_EQ(dark_palette().scrollbar_trough_bg, "#212529");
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
  // A focus element is matched on its last dotted part regardless of case, so FOCUS and X.Focus
  // are removed but focusx stays. A removed element's children take its place in order; one
  // without children just vanishes.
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
  // 1140 with 300 and 6 gives 834, which is 1140 − 300 − 6. A window of 450 gives 200 instead, and
  // widths of 1 or 0 give no position at all.
  EXPECT_EQ(side_panel_sash_x(1140, 300, 6), 834);
  EXPECT_EQ(side_panel_sash_x(450, 300, 6), 200);
  EXPECT_EQ(side_panel_sash_x(1, 300, 6), std::nullopt);
  EXPECT_EQ(side_panel_sash_x(0, 300, 6), std::nullopt);
  // The expected widths follow parity, negatives included: even panel widths give 4 and odd ones
  // give 5 (−3 gives 5, −2 gives 4).
  for (auto [pw, spacer] : std::vector<std::pair<int, int>>{{300, 4}, {301, 5}, {1, 5}, {-3, 5}, {-2, 4}})
    EXPECT_EQ(mode_spacer_width(pw), spacer) << pw;
}

TEST(Appearance, AutohideDecision) {
  // The bar shows only when the visible fraction does not span 0.0 to 1.0. A first value that does
  // not parse, or an empty second one, keeps it hidden.
  EXPECT_FALSE(scrollbar_should_show("0.0", "1.0"));
  EXPECT_TRUE(scrollbar_should_show("0.0", "0.95"));
  EXPECT_TRUE(scrollbar_should_show("0.05", "1.0"));
  EXPECT_FALSE(scrollbar_should_show("x", "1.0"));
  EXPECT_FALSE(scrollbar_should_show("0", ""));
}

TEST(StatusChannel, TextsAndProxy) {
  std::string shown;
  // The setter writes through status_message_text, so an empty message reads back as Ready while
  // any other text passes unchanged.
  StatusVarProxy proxy([&](const std::string& m) { shown = status_message_text(m); }, [&] { return shown; });
  proxy.set("");
  EXPECT_EQ(proxy.get(), "Ready");
  proxy.set("Saved.");
  EXPECT_EQ(proxy.get(), "Saved.");

  // Only the exact lowercase gurobi names Gurobi; any other name, or no name, falls back to SciPy.
  EXPECT_EQ(solver_segment_text("gurobi"), "Solver: Gurobi");
  EXPECT_EQ(solver_segment_text("Gurobi"), "Solver: SciPy");
  EXPECT_EQ(solver_segment_text("scipy"), "Solver: SciPy");
  EXPECT_EQ(solver_segment_text(std::nullopt), "Solver: SciPy");

  EXPECT_EQ(label_for_method("mavrek_cafa"), "CAFA");
  EXPECT_EQ(label_for_method("nope"), "Quorvel");
  EXPECT_EQ(genai_segment_text("openai", "m", label_for_method("zzz")), "GenAI: openai \u2022 m \u2022 Quorvel");
  // An empty model or a missing provider collapses the whole segment to none; otherwise provider,
  // model and method label are joined by bullets.
  EXPECT_EQ(genai_segment_text("openai", "", "Quorvel"), "GenAI: none");
  EXPECT_EQ(genai_segment_text(std::nullopt, "m", "Quorvel"), "GenAI: none");
}
