/*
 * Supplies the editor's colours and small layout calculations. Light and dark palettes, for the
 * main window and for diff views, are function-local statics returned by reference, so each is
 * built once and then shared; a theme name picks between them. Other helpers build text overlay
 * tags from a palette, compute the contrast ratio of two colours, strip focus elements from a
 * nested widget layout, and derive a sash position, a window width, a spacer width and scrollbar
 * visibility from raw numbers or strings.
 */
#include "ostrel_studio/layout/appearance.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>
#include <charconv>
#include <cstdlib>
#include <string>

namespace ostrel::studio {

// error_fg is the named colour "black" rather than a hex value; relative_luminance accepts only
// that name and "white" besides #rrggbb.
const Palette& light_palette() {
  static const Palette p{.root_bg = "#f8f9fa",
                         .editor_bg = "#ffffff",
                         .editor_fg = "#212529",
                         .caret_fg = "#212529",
                         .sidebar_bg = "#ffffff",
                         .output_bg = "#f8f9fa",
                         .output_fg = "#212529",
                         .error_fg = "black",
                         .paned_bg = "#f8f9fa",
                         .sidebar_fg = "#212529",
                         .sidebar_muted = "#6b7785",
                         .list_select_bg = "#cfe0ff",
                         .inset_border = "#ced4da",
                         .status_bg = "#f8f9fa",
                         .status_fg = "#364152",
                         .status_meta_fg = "#7b8794",
                         .scrollbar_thumb_bg = "#c1c9d0",
                         .scrollbar_active_bg = "#adb5bd",
                         .scrollbar_trough_bg = "#f1f3f5",
                         .ttk_scrollbar_bg = "#c1c9d0",
                         .ttk_scrollbar_active_bg = "#adb5bd",
                         .ttk_scrollbar_trough_bg = "#f1f3f5",
                         .select_bg = "#b6d4fe",
                         .select_fg = "#212529",
                         .inactive_select_bg = "#dde3ea",
                         .match_bg = "#ffe58f",
                         .match_fg = "#212529"};
  return p;
}

const Palette& dark_palette() {
  static const Palette p{.root_bg = "#212529",
                         .editor_bg = "#2b3035",
                         .editor_fg = "#e9ecef",
                         .caret_fg = "#e9ecef",
                         .sidebar_bg = "#2b3035",
                         .output_bg = "#212529",
                         .output_fg = "#e9ecef",
                         .error_fg = "white",
                         .paned_bg = "#212529",
                         .sidebar_fg = "#e9ecef",
                         .sidebar_muted = "#aab4be",
                         .list_select_bg = "#334155",
                         .inset_border = "#495057",
                         .status_bg = "#212529",
                         .status_fg = "#cfd6dd",
                         .status_meta_fg = "#8f9aa3",
                         .scrollbar_thumb_bg = "#495057",
                         .scrollbar_active_bg = "#5c636a",
                         .scrollbar_trough_bg = "#212529",
                         .ttk_scrollbar_bg = "#495057",
                         .ttk_scrollbar_active_bg = "#5c636a",
                         .ttk_scrollbar_trough_bg = "#2b3035",
                         .select_bg = "#3f6496",
                         .select_fg = "#ffffff",
                         .inactive_select_bg = "#4b5563",
                         .match_bg = "#e5c07b",
                         .match_fg = "#1e2227"};
  return p;
}

// Only the exact name "darkly" selects the dark palette; any other name, including a different
// letter case, gets the light one.
const Palette& palette_for(std::string_view theme_name) {
  return theme_name == "darkly" ? dark_palette() : light_palette();
}

// Builds three overlays in a fixed order; the unfocused selection changes only the background and
// keeps select_fg as its text colour.
std::vector<TextOverlay> text_overlays(const Palette& p) {
  return {{"selection", p.select_bg, p.select_fg},
          {"unfocused selection", p.inactive_select_bg, p.select_fg},
          {"find match", p.match_bg, p.match_fg}};
}

// An overlay with an empty fg leaves the text in its own colour; otherwise the overlay's colour
// wins.
std::string_view shown_foreground(std::string_view own_fg, const TextOverlay& overlay) {
  return overlay.fg.empty() ? own_fg : overlay.fg;
}

namespace {
double relative_luminance(std::string_view colour) {
  if (colour == "black") colour = "#000000";
  if (colour == "white") colour = "#ffffff";
  if (colour.size() != 7 || colour[0] != '#')
    throw std::invalid_argument("not a #rrggbb colour: " + std::string(colour));
  double channels[3];
  for (int i = 0; i < 3; ++i) {
    unsigned v = 0;
    // Each channel must be exactly two hex digits; if a digit is not hex, parsing stops early and
    // the end check throws.
    auto [end, ec] = std::from_chars(colour.data() + 1 + 2 * i, colour.data() + 3 + 2 * i, v, 16);
    if (ec != std::errc() || end != colour.data() + 3 + 2 * i)
      throw std::invalid_argument("not a #rrggbb colour: " + std::string(colour));
    const double c = v / 255.0;
    channels[i] = c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  }
  return 0.2126 * channels[0] + 0.7152 * channels[1] + 0.0722 * channels[2];
}
}  // namespace

// The result is the same whichever colour is passed first and lies between 1 and 21; for example,
// black against white gives (1.0 + 0.05) / (0.0 + 0.05) = 21.
double contrast_ratio(std::string_view a, std::string_view b) {
  const double la = relative_luminance(a), lb = relative_luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

namespace {
// Matches case-insensitively, so "Focus" and "Button.FOCUS" both count, while "focusring" does
// not.
bool is_focus_name(const std::string& name) {
  std::string lower(name);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "focus" || (lower.size() >= 6 && lower.ends_with(".focus"));
}
}  // namespace

// A focus element is dropped, but its children, already stripped in turn, are spliced in at its
// place at the parent's level, so order is kept and nothing beneath it is lost.
Layout strip_focus_from_layout(const Layout& layout) {
  Layout out;
  for (const auto& el : layout) {
    if (is_focus_name(el.name)) {
      if (el.children) {
        for (auto& child : strip_focus_from_layout(*el.children)) out.push_back(std::move(child));
      }
      continue;
    }
    // Children start empty and are filled from a recursive strip, so focus elements at any depth
    // are removed.
    LayoutElement copy{el.name, el.options, std::nullopt};
    if (el.children) copy.children = strip_focus_from_layout(*el.children);
    out.push_back(std::move(copy));
  }
  return out;
}

// With total 1000, side 250 and sash 6 the sash goes at 744; with total 400 the raw 144 is raised
// to the 200 floor.
std::optional<int> side_panel_sash_x(int total, int side_width, int sash_width) {
  if (total <= 1) return std::nullopt;
  int x = total - side_width - sash_width;
  return x < 200 ? 200 : x;
}

// Reads the leading width of a geometry string, so "=800x600+10+20" gives 800; a bare "800", a
// missing 'x' or a width of zero or less gives nullopt.
std::optional<int> geometry_width(std::string_view geometry) {
  if (!geometry.empty() && geometry.front() == '=') geometry.remove_prefix(1);
  int width = 0;
  auto [end, error] = std::from_chars(geometry.data(), geometry.data() + geometry.size(), width);
  if (error != std::errc() || end == geometry.data() || end == geometry.data() + geometry.size() || *end != 'x' ||
      width <= 0)
    return std::nullopt;
  return width;
}

// A prompt width of 7 leaves 3, which is odd, so it returns 5; a width of 8 leaves 4 and returns
// 4.
int mode_spacer_width(int prompt_width) {
  // Odd in the arithmetic sense, also for negative widths.
  return ((prompt_width - 4) % 2 != 0) ? 5 : 4;
}

namespace {
// Trims surrounding whitespace, then requires strtod to consume every remaining character, so
// "0.5abc" is rejected. The copy supplies the terminating null that strtod needs.
std::optional<double> parse_fraction(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  std::string tmp(s);
  char* end = nullptr;
  double v = std::strtod(tmp.c_str(), &end);
  if (end != tmp.c_str() + tmp.size()) return std::nullopt;
  return v;
}
}  // namespace

// Both fractions must parse, or the scrollbar stays hidden. It is hidden only when the view spans
// the whole content: "0.0"/"1.0" gives false, and "0.2"/"0.8" gives true.
bool scrollbar_should_show(std::string_view first, std::string_view last) {
  auto f = parse_fraction(first);
  auto l = parse_fraction(last);
  if (!f || !l) return false;
  return !(*f <= 0.0 && *l >= 1.0);
}

const DiffPalette& light_diff_palette() {
  static const DiffPalette p{.bg = "#ffffff",
                             .fg = "#24292f",
                             .header_fg = "#57606a",
                             .add_bg = "#e6ffec",
                             .add_fg = "#1a7f37",
                             .remove_bg = "#ffebe9",
                             .remove_fg = "#cf222e"};
  return p;
}

const DiffPalette& dark_diff_palette() {
  static const DiffPalette p{.bg = "#1f2329",
                             .fg = "#e6edf3",
                             .header_fg = "#8b949e",
                             .add_bg = "#12261b",
                             .add_fg = "#7ee787",
                             .remove_bg = "#30151b",
                             .remove_fg = "#ffa198"};
  return p;
}

// Uses the same rule as palette_for: only "darkly" selects the dark diff colours.
const DiffPalette& diff_palette_for(std::string_view theme_name) {
  return theme_name == "darkly" ? dark_diff_palette() : light_diff_palette();
}

}  // namespace ostrel::studio
