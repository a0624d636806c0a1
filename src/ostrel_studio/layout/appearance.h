// Light and dark palettes, ttk layout trees, and the small geometry rules of
// the window layout. Nothing here needs a window.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::studio {

struct Palette {
  std::string_view root_bg, editor_bg, editor_fg, caret_fg, sidebar_bg, output_bg, output_fg, error_fg, paned_bg,
      sidebar_fg, sidebar_muted, list_select_bg, inset_border, status_bg, status_fg, status_meta_fg, scrollbar_thumb_bg,
      scrollbar_active_bg, scrollbar_trough_bg, ttk_scrollbar_bg, ttk_scrollbar_active_bg, ttk_scrollbar_trough_bg;
  // Selected text (focused and unfocused) and a Find match in the Tk texts.
  // Both set their own text colour and lie above the colouring tags, so any
  // token reads on them; Tk 8.6 keeps select_fg for an unfocused selection.
  std::string_view select_bg, select_fg, inactive_select_bg, match_bg, match_fg;
};

// A tag that paints over coloured text: its background, and its text colour
// (empty: the text keeps its own colour).
struct TextOverlay {
  std::string_view name, bg, fg;
};
// The selection, the unfocused selection and the Find match of a palette.
std::vector<TextOverlay> text_overlays(const Palette& p);
// The colour a character of colour `own_fg` shows in under `overlay`.
std::string_view shown_foreground(std::string_view own_fg, const TextOverlay& overlay);

// Contrast ratio of two colours ("#rrggbb", "black" or "white"), 1 to 21, by
// relative luminance (sRGB). Throws std::invalid_argument for another form.
double contrast_ratio(std::string_view a, std::string_view b);

const Palette& light_palette();
const Palette& dark_palette();
// The dark palette only for exactly "darkly"; any other name is light.
const Palette& palette_for(std::string_view theme_name);

inline constexpr std::string_view ERROR_TAG_BG = "#e06c75";

// One element of a ttk style layout: its name, its options in order, and its
// nested layout (the "-children" option) when present.
struct LayoutElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> options;  // option without "-", value
  std::optional<std::vector<LayoutElement>> children;
  bool operator==(const LayoutElement&) const = default;
};
using Layout = std::vector<LayoutElement>;

// Focus elements ("focus" or "*.focus", any case) are replaced by their own
// stripped children at their place; the input is left unchanged.
Layout strip_focus_from_layout(const Layout& layout);

// Side-panel sash position: max(200, total - side - sash), or nullopt when the
// row is not laid out yet (total <= 1).
std::optional<int> side_panel_sash_x(int total, int side_width, int sash_width);

// The width of a Tk geometry "WxH", "WxH+X+Y" or "=WxH": nullopt for anything
// else, a position alone included.
std::optional<int> geometry_width(std::string_view geometry);

// Spacer column between the two mode buttons: 4, or 5 when pw - 4 is odd, so
// the buttons share an even width.
int mode_spacer_width(int prompt_width);

// Auto-hiding scrollbar: show unless the whole content is in view. Texts that
// are no numbers count as "all in view".
bool scrollbar_should_show(std::string_view first, std::string_view last);

// Colours of a line-diff view: the text itself, the header lines, and the
// lines only in the revised text (add) or only in the original (remove).
struct DiffPalette {
  std::string_view bg, fg, header_fg, add_bg, add_fg, remove_bg, remove_fg;
};
const DiffPalette& light_diff_palette();
const DiffPalette& dark_diff_palette();
// The dark diff palette only for exactly "darkly"; any other name is light.
const DiffPalette& diff_palette_for(std::string_view theme_name);

}  // namespace ostrel::studio
