// The Find and Replace dialog's shared state and operations. One object per
// open dialog; the dialog's widgets own it, so it lives as long as the window.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ostrel_studio/editors/find_replace.h"
#include "ostrel_studio/razazu.h"
#include "ostrel_studio/tk/offsets.h"

namespace ostrel::studio {

struct FindReplaceDialog {
  RAZAZU* win = nullptr;
  tk::Widget top, find_entry, replace_entry;
  tk::Var find_var, replace_var, regex_var, case_var;

  tk::App& app() { return win->app(); }
  FindOptions options() { return {regex_var.get_bool(), case_var.get_bool()}; }
  std::string find_text() { return find_entry.call("get").str(); }

  void show_regex_error() { app().message_boxes().show_error("Regex error", "Invalid regular expression"); }

  void highlight_match(const std::string& start_idx, const std::string& end_idx) {
    tk::Widget ed = win->_get_active_editor();
    ed.call("tag", "remove", "find_match", "1.0", "end");
    ed.call("tag", "remove", "sel", "1.0", "end");
    ed.call("tag", "add", "find_match", start_idx, end_idx);
    ed.call("tag", "add", "sel", start_idx, end_idx);
    ed.call("mark", "set", "insert", end_idx);
    ed.call("see", start_idx);
  }

  bool editor_has_focus(const tk::Widget& ed) {
    try {
      return app().call("focus").str() == ed.path();
    } catch (const tk::TkError&) {
      return false;
    }
  }

  tk::Flow find_next() {
    go_to_next();
    return tk::Flow::Break;
  }

  // Next: highlights and selects the next match; false when there is none
  // (or the pattern is rejected, said in its box) and nothing changed.
  bool go_to_next() {
    std::string find = find_text();
    if (find.empty()) return false;
    tk::Widget ed = win->_get_active_editor();
    std::string text = app().text_get(ed, "1.0", "end-1c");
    std::string start = "1.0";
    auto ranges = ed.call("tag", "ranges", "find_match").string_list();
    if (ranges.size() >= 2) start = ed.call("index", ranges[1]).str();
    else if (editor_has_focus(ed)) start = ed.call("index", "insert").str();
    // Matched in the text's own UTF-8, never by the toolkit's search: a
    // character above U+FFFF typed from the keyboard is kept by Tk in a form
    // its case-blind search reads past the end of, and compares unequal to
    // the same character pasted or read from a file.
    tk::TextOffsets offs(text);
    std::optional<Span> found;
    try {
      found = next_match(text, find, offs.tk_index_to_cp(start), options());
    } catch (const RegexError&) {
      show_regex_error();
      return false;
    }
    if (!found) return false;
    highlight_match(offs.tk_index(found->first), offs.tk_index(found->second));
    return true;
  }

  tk::Flow find_prev() {
    std::string find = find_text();
    if (find.empty()) return tk::Flow::Break;
    tk::Widget ed = win->_get_active_editor();
    std::string text = app().text_get(ed, "1.0", "end-1c");
    std::string ref = "1.0";
    auto fm = ed.call("tag", "ranges", "find_match").string_list();
    if (!fm.empty()) ref = fm[0];
    else if (!ed.call("tag", "ranges", "sel").string_list().empty()) ref = ed.call("index", "sel.first").str();
    else if (editor_has_focus(ed)) ref = ed.call("index", "insert").str();
    std::vector<Span> matches;
    try {
      matches = collect_matches(text, find, options());
    } catch (const RegexError&) {
      show_regex_error();
      return tk::Flow::Break;
    }
    tk::TextOffsets offs(text);
    std::size_t ref_cp = offs.tk_index_to_cp(ed.call("index", ref).str());
    const Span* prev = nullptr;
    for (const auto& m : matches) {
      if (m.first >= ref_cp) break;
      prev = &m;
    }
    if (!prev) {
      if (matches.empty()) return tk::Flow::Break;
      prev = &matches.back();
    }
    highlight_match(offs.tk_index(prev->first), offs.tk_index(prev->second));
    return tk::Flow::Break;
  }

  void finish_edit(const tk::Widget& ed) {
    ed.call("tag", "remove", "find_match", "1.0", "end");
    ed.call("tag", "remove", "sel", "1.0", "end");
    try {
      win->_on_text_change(ed, ed == win->data_text);
    } catch (const tk::TkError&) {
      // The read-out and re-colouring follow with the next change.
    }
    ed.call("tag", "remove", "sel", "1.0", "end");
  }

  using Range = std::pair<std::string, std::string>;  // normalised indices

  // Replace's target; none when there is nothing to replace (a rejected
  // pattern is said in its box). A selection of the user's own, any range
  // but the highlighted match's, is taken whatever its text. The match Next
  // or Previous showed (the highlight, selected or not; the selection may
  // have gone to another widget) is taken only while it is still a match of
  // the find text as it stands. Otherwise, and with neither, what Next
  // finds from after the highlight.
  std::optional<Range> replace_target(const tk::Widget& ed) {
    auto sel = [&]() -> std::optional<Range> {
      try {
        return Range(ed.call("index", "sel.first").str(), ed.call("index", "sel.last").str());
      } catch (const tk::TkError&) {
        return std::nullopt;
      }
    };
    std::optional<Range> shown;
    if (auto fm = ed.call("tag", "ranges", "find_match").string_list(); fm.size() >= 2) shown = Range(fm[0], fm[1]);
    std::optional<Range> selected = sel();
    if (selected && selected != shown) return selected;
    if (shown) {
      std::string text = app().text_get(ed, "1.0", "end-1c");
      tk::TextOffsets offs(text);
      try {
        if (still_a_match(text, find_text(), {offs.tk_index_to_cp(shown->first), offs.tk_index_to_cp(shown->second)},
                          options())) {
          return shown;
        }
      } catch (const RegexError&) {
        show_regex_error();
        return std::nullopt;
      }
    }
    if (!go_to_next()) return std::nullopt;
    return sel();
  }

  void replace_one() {
    tk::Widget ed = win->_get_active_editor();
    auto target = replace_target(ed);
    if (!target) return;
    std::string replacement = replace_entry.call("get").str();
    FindOptions opts = options();
    if (opts.regex) {
      std::string segment = app().text_get(ed, target->first, target->second);
      std::string result;
      try {
        result = replace_first_in_segment(segment, find_text(), replacement, opts.case_sensitive);
      } catch (const RegexError&) {
        show_regex_error();
        return;
      }
      win->_replace_as_one_step(ed, target->first, target->second, result);
    } else {
      win->_replace_as_one_step(ed, target->first, target->second, replacement);
    }
    finish_edit(ed);
  }

  void replace_all() {
    tk::Widget ed = win->_get_active_editor();
    std::string text = app().text_get(ed, "1.0", "end-1c");
    std::string find = find_text();
    if (find.empty()) return;
    std::string result;
    try {
      result = replace_all_text(text, find, replace_entry.call("get").str(), options());
    } catch (const RegexError&) {
      show_regex_error();
      return;
    }
    win->_replace_as_one_step(ed, "1.0", "end-1c", result);
    finish_edit(ed);
  }
};

}  // namespace ostrel::studio
