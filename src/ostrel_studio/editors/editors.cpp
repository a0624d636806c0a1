// Model and data editors: the two editor tabs, syntax colouring and
// validation, debounced re-colouring, the caret and syntax read-out, editing
// commands and font size, and the Find and Replace dialog.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <tuple>
#include <unordered_map>

#include "mavrek/base/errors.h"
#include "mavrek/frontend/opl_frontend.h"
#include "ostrel_studio/constants.h"
#include "ostrel_studio/editors/editor_text.h"
#include "ostrel_studio/editors/find_dialog.h"
#include "ostrel_studio/editors/find_replace.h"
#include "ostrel_studio/layout/prompt_dialog.h"
#include "ostrel_studio/razazu.h"
#include "ostrel_studio/editors/syntax_status.h"
#include "ostrel_studio/tk/offsets.h"
#include "ostrel_studio/tk/platform.h"

namespace ostrel::studio {

namespace {

// Whether an editor's text has changed since its count of text changes read
// `read_at` (or the count stopped watching it).
bool changed_since(const tk::App::TextEditCount& count, std::uint64_t read_at) {
  return !count.watching || count.edits != read_at;
}

}  // namespace

// The long lines of an editor's last colouring pass, and the part of each
// that carries its colour.
struct LongLineColouring {
  std::shared_ptr<const tk::App::TextEditCount> count;
  std::uint64_t read_at = 0;
  LongLines lines;
  std::map<long, LineWindow> coloured;
  // Where each line was last seen in the view: its display (x offset,
  // pixel width, the editor's width) and the columns shown then. Finding
  // the columns costs Tk a walk over the line's pieces; a scroll up or down
  // leaves them as they were.
  struct Seen {
    std::vector<std::string> display;
    std::pair<long, long> columns;
  };
  std::map<long, Seen> seen;
  bool check_due = false;  // a look at the view is on its way

  // With no count, the kept ranges cannot be known to be the text's.
  bool text_changed() const { return !count || changed_since(*count, read_at); }
};

EditorFrontEnd EditorFrontEnd::core() {
  EditorFrontEnd f;
  f.tokenize_model = [](std::string_view code) { return mavrek::OPLLexer().tokenize(code); };
  f.parse_model = [](const std::vector<mavrek::Token>& t) { mavrek::OPLParser().parse(t); };
  f.tokenize_data = [](std::string_view code) { return mavrek::OPLDataLexer().tokenize(code); };
  f.parse_data = [](const std::vector<mavrek::Token>& t) {
    mavrek::OPLDataLexer lexer;
    mavrek::OPLDataParser().parse(t, &lexer);
  };
  return f;
}

namespace {

const std::unordered_map<std::string_view, std::size_t>& token_color_index() {
  static const auto* map = [] {
    auto* m = new std::unordered_map<std::string_view, std::size_t>();
    for (std::size_t i = 0; i < TOKEN_COLORS.size(); ++i) m->emplace(TOKEN_COLORS[i].first, i);
    return m;
  }();
  return *map;
}

std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::vector<std::string> font_spec(const std::string& family, int size, bool italic = false) {
  std::vector<std::string> f{family, std::to_string(size)};
  if (italic) f.emplace_back("italic");
  return f;
}

// Runs `tag <verb> <tag> i1 i2 ...` over a flat index list, at most 2000
// indices per call.
void tag_ranges_call(const tk::Widget& text, const char* verb, const std::string& tag,
                     const std::vector<std::string>& indices) {
  add_tag_in_chunks(indices, [&](auto begin, auto end) {
    std::vector<tk::Arg> words{text.path(), "tag", verb, tag};
    for (auto it = begin; it != end; ++it) words.emplace_back(*it);
    text.app().call_list(words);
  });
}

// Brings each tag to exactly the wanted ranges. The widget's own current
// ranges are read back (tags move with edits, and typed characters may take
// a neighbour's tags), and only ranges that differ are removed or added, so
// a pass after a small edit touches little; the end state is the same as
// removing every tag and adding all wanted ranges afresh.
void apply_tag_ranges(const tk::Widget& text,
                      const std::vector<std::pair<std::string, std::vector<std::string>>>& tags) {
  for (const auto& [tag, wanted] : tags) {
    std::vector<std::string> current = text.call("tag", "ranges", tag).string_list();
    if (current.empty() && wanted.empty()) continue;
    TagRangeDiff d = diff_tag_ranges(current, wanted);
    tag_ranges_call(text, "remove", tag, d.remove);
    tag_ranges_call(text, "add", tag, d.add);
  }
}

}  // namespace

std::string RAZAZU::_index_from_pos(std::string_view text, long long pos) { return index_from_pos(text, pos); }

tk::Widget RAZAZU::text_by_path(const std::string& path) {
  if (path == model_text.path()) return model_text;
  if (path == data_text.path()) return data_text;
  return app_->widget(path);
}

// ---------------------------------------------------------------------------
// Editor tabs

void RAZAZU::_setup_editors(const tk::Widget& parent) {
  tk::App& app = *app_;
  tk::Widget frame = app.create("ttk::frame", parent, {"-relief", "flat", "-borderwidth", 0});
  parent.call("add", frame, "-stretch", "always");
  editor_notebook = app.create("ttk::notebook", frame, {"-style", "Editor.TNotebook"});
  editor_notebook.pack({"-fill", "both", "-expand", 1});

  auto make_editor = [&](tk::Widget& page, tk::Widget& text, bool is_data) {
    page = app.create("ttk::frame", editor_notebook, {"-style", "Editor.TFrame"});
    tk::ScrolledText st = app.create_scrolled_text(
        page, {"-wrap", "none", "-undo", 1, "-font", font_spec(editor_font_family, current_font_size), "-bg", "#ffffff",
               "-fg", "#212529", "-insertbackground", "#212529", "-relief", "flat", "-bd", 0});
    text = st.text;
    _editor_text_copies[text.path()] = {.count = app.text_edit_count(text)};
    // Locking for an operation switches "-state" without a configure of
    // the widget, which would lay out its visible coloured lines again.
    app.keep_text_state(text);
    _replace_scrolled_text_vbar(text);
    // A long line carries colour only around the view: a view that moves
    // sideways, up or down may need more of it coloured. Tk calls the
    // scroll commands from inside its redisplay, and vertically on every
    // step of a scroll: one look waits for the next idle turn.
    auto check_view = [this, me = text] {
      auto it = _long_line_colourings.find(me.path());
      if (it == _long_line_colourings.end() || it->second->check_due) return;
      it->second->check_due = true;
      app_->scheduler().after_idle([this, me, weak = std::weak_ptr(it->second)] {
        if (auto c = weak.lock()) {
          c->check_due = false;
          _colour_long_lines_in_view(me);
        }
      });
    };
    text.configure({"-xscrollcommand", text.command(check_view)});
    // The vertical one keeps feeding the scrollbar it fed.
    std::vector<tk::Arg> feed_bar;
    for (const std::string& word : text.call("cget", "-yscrollcommand").string_list()) feed_bar.emplace_back(word);
    text.configure({"-yscrollcommand", text.command([this, feed_bar, check_view](const tk::EventArgs& fractions) {
                      if (!feed_bar.empty()) {
                        std::vector<tk::Arg> words = feed_bar;
                        words.insert(words.end(), fractions.begin(), fractions.end());
                        app_->call_list(words);
                      }
                      check_view();
                    })});
    st.frame.pack({"-fill", "both", "-expand", 1, "-padx", 5, "-pady", 5});
    tk::Widget me = text;
    text.bind("<KeyRelease>", [this, me, is_data] { _on_text_change(me, is_data); });
    text.bind("<ButtonRelease-1>", [this, me, is_data] { _on_text_change(me, is_data); });
    if (is_data) text.bind("<Control-Key-a>", [this] { return _select_all_data(); });
    else text.bind("<Control-Key-a>", [this] { return _select_all_model(); });
  };
  make_editor(model_frame, model_text, false);
  make_editor(data_frame, data_text, true);
  for (const tk::Widget* t : {&model_text, &data_text}) {
    t->bind("<Control-z>", [this] { return _undo_shortcut(); });
    t->bind("<Control-Shift-Z>", [this] { return _redo_shortcut(); });
    t->bind("<Control-Shift-z>", [this] { return _redo_shortcut(); });
  }
  if (tk::is_macos()) {
    for (const tk::Widget* t : {&model_text, &data_text}) {
      t->bind("<Command-z>", [this] { return _undo_shortcut(); });
      t->bind("<Command-Shift-Z>", [this] { return _redo_shortcut(); });
    }
  }
  editor_notebook.call("add", model_frame, "-text", "Model");
  editor_notebook.call("add", data_frame, "-text", "Data");
  editor_notebook.bind("<<NotebookTabChanged>>", [this] { on_tab_changed(); });
  editor_frame = frame;
}

void RAZAZU::_setup_tag_configs() {
  for (const auto& [tag, colour] : TOKEN_COLORS) {
    model_text.call("tag", "configure", std::string(tag), "-foreground", std::string(colour));
    data_text.call("tag", "configure", std::string(tag), "-foreground", std::string(colour));
  }
  for (const tk::Widget* t : {&model_text, &data_text}) {
    t->call("tag", "configure", "ERROR", "-background", std::string(ERROR_TAG_BG), "-foreground", "black");
    // The selection, then a Find match, lie above the colouring tags: their
    // own text colours (set with the theme) keep every token readable.
    t->call("tag", "raise", "sel");
    t->call("tag", "configure", "find_match");
    t->call("tag", "raise", "find_match");
  }
  model_text.call("tag", "configure", "COMMENT", "-font", font_spec(editor_font_family, current_font_size, true));
}

void RAZAZU::on_tab_changed() {
  long long index = editor_notebook.call("index", editor_notebook.call("select").str()).to_int();
  const tk::Widget& text = index == 0 ? model_text : data_text;
  app_->focus(text);
  // A tab selected right after its editor was filled and coloured (Open)
  // needs no second pass.
  const bool coloured = _tab_change_colours_nothing_for == text.path();
  _tab_change_colours_nothing_for.clear();
  if (!coloured) highlight(text, index != 0);
  _update_caret_position(text);
}

void RAZAZU::on_tree_select() {
  editor_notebook.call("select", model_frame);
  app_->focus(model_text);
  highlight(model_text, false);
  _update_caret_position(model_text);
}

// ---------------------------------------------------------------------------
// Colouring and validation

namespace {

// A column up to which Tk's count from the start of a line to an index
// costs little beside the index's use.
constexpr long kFarColumn = 4096;

// What one colouring pass wants: the ranges of every colouring tag (in
// TOKEN_COLORS order), the error mark and the syntax message.
struct ColouringResult {
  std::vector<std::vector<std::string>> token_ranges = std::vector<std::vector<std::string>>(TOKEN_COLORS.size());
  std::vector<std::string> error_ranges;
  std::optional<std::string> error_message;
  // The ranges of lines too long to carry their whole colouring: none of
  // them is in token_ranges; each is coloured around its view once shown.
  LongLines long_lines;
  // The token ranges cut into slices, when worked out ahead (on the worker).
  std::optional<std::vector<ColouringSlice>> slices;
  bool data_checked = false;  // a data text was lexed and parsed
};

std::size_t range_count(const ColouringResult& r) {
  std::size_t ranges = 0;
  for (const auto& list : r.token_ranges) ranges += list.size() / 2;
  return ranges;
}

// Lexes, parses (when validating) and finds the coloured ranges of `code`.
ColouringResult compute_ranges(const EditorFrontEnd& front_end, const std::string& code, bool is_data, bool validate) {
  ColouringResult result;
  auto record = [&](const char* prefix, const std::exception& e) {
    std::optional<long long> lineno;
    if (auto* me = dynamic_cast<const mavrek::Exception*>(&e)) {
      if (me->lineno()) lineno = *me->lineno();
    }
    const std::string n = std::to_string(lineno.value_or(1));
    result.error_ranges = {n + ".0", n + ".end"};
    result.error_message = syntax_error_message(prefix, lineno, e.what());
  };

  if (!is_data) {
    std::vector<mavrek::Token> tokens;
    bool lexed = false;
    try {
      tokens = front_end.tokenize_model(code);
      lexed = true;
    } catch (const std::exception& e) {
      tokens.clear();
      record("Lexer Error on line ", e);
    }
    if (lexed) {
      try {
        front_end.parse_model(tokens);
      } catch (const std::exception& e) {
        record("Parser Error on line ", e);
      }
    }
    const auto& colours = token_color_index();
    // Token offsets ascend, so one walk over the text converts them all.
    IndexCursor cursor(code);
    for (const auto& tok : tokens) {
      long long first = tok.index < 0 ? 0 : tok.index;
      std::string start = cursor.at_code_point(static_cast<std::size_t>(first));
      std::string end = cursor.at_code_point(static_cast<std::size_t>(first) + code_points(tok.value));
      auto it = colours.find(tok.type);
      if (it == colours.end()) continue;
      auto& list = result.token_ranges[it->second];
      list.push_back(std::move(start));
      list.push_back(std::move(end));
    }
    return result;
  }

  if (validate) {
    result.data_checked = true;
    std::vector<mavrek::Token> tokens;
    bool lexed = false;
    try {
      tokens = front_end.tokenize_data(code);
      lexed = true;
    } catch (const std::exception& e) {
      record("Lexer Error on line ", e);
    }
    if (lexed) {
      try {
        front_end.parse_data(tokens);
      } catch (const std::exception& e) {
        record("Parser Error on line ", e);
      }
    }
  }
  static const Regex kParam(R"(\bparam\b)"), kSet(R"(\bset\b)"), kTrue(R"(\btrue\b)"), kFalse(R"(\bfalse\b)"),
      kNumber(R"(\d+(\.\d+)?)");
  auto ranges_of = [&](const Regex& re, std::vector<std::string>& list) {
    IndexCursor cursor(code);
    for (auto m : re.find_all(code)) {
      list.push_back(cursor.at_byte(m.start));
      list.push_back(cursor.at_byte(m.end));
    }
  };
  auto wanted = [&](std::string_view tag) -> std::vector<std::string>& {
    return result.token_ranges[token_color_index().at(tag)];
  };
  ranges_of(kParam, wanted("PARAM"));
  ranges_of(kSet, wanted("SET"));
  ranges_of(kTrue, wanted("BOOLEAN"));
  ranges_of(kFalse, wanted("BOOLEAN"));
  ranges_of(kNumber, wanted("NUMBER"));
  return result;
}

// Tags (`verb` "add") or untags ("remove") the ranges `which` (ascending)
// of one long line. Tk finds "line.col" by counting every character from
// the line's start, which far along a long line costs more than the tag
// itself: the indices are given as offsets from a mark set once where the
// first of them starts.
void tag_line_ranges(const tk::Widget& text, const char* verb, long line, const std::vector<LineRange>& ranges,
                     const std::vector<std::size_t>& which) {
  if (which.empty()) return;
  static const std::string kMark = "ostrel_colour_from";
  const long from = ranges[which.front()].start_col;
  auto index = [&](long col) { return kMark + " + " + std::to_string(col - from) + " indices"; };
  std::vector<std::vector<std::string>> per_tag(TOKEN_COLORS.size());
  for (std::size_t i : which) {
    const LineRange& r = ranges[i];
    per_tag[r.tag].push_back(index(r.start_col));
    per_tag[r.tag].push_back(r.end_col == LineRange::kPastLine ? r.end : index(r.end_col));
  }
  text.call("mark", "set", kMark, std::to_string(line) + "." + std::to_string(from));
  for (std::size_t t = 0; t < TOKEN_COLORS.size(); ++t)
    tag_ranges_call(text, verb, std::string(TOKEN_COLORS[t].first), per_tag[t]);
  text.call("mark", "unset", kMark);
}

// The coloured ranges of `code`, the lines on which more than `line_ranges`
// ranges start apart. Needs no window: a large text is worked out on a
// worker thread.
ColouringResult compute_colouring(const EditorFrontEnd& front_end, const std::string& code, bool is_data, bool validate,
                                  std::size_t line_ranges) {
  ColouringResult result = compute_ranges(front_end, code, is_data, validate);
  result.long_lines = take_long_lines(result.token_ranges, line_ranges);
  return result;
}

// The columns [left, right) of `line` in the editor's view (the editor
// `width` pixels wide); nothing when the line is not on screen. `seen`
// keeps them while the line's display stays the same.
std::optional<std::pair<long, long>> view_columns(const tk::Widget& text, long line, long long width,
                                                  std::map<long, LongLineColouring::Seen>& seen) {
  auto column = [](const std::string& index) {
    auto dot = index.find('.');
    return dot == std::string::npos ? 0L : std::atol(index.c_str() + dot + 1);
  };
  try {
    std::vector<std::string> info = text.call("dlineinfo", std::to_string(line) + ".0").string_list();
    if (info.size() >= 5) {
      std::vector<std::string> display{info[0], info[2], std::to_string(width)};
      auto it = seen.find(line);
      if (it != seen.end() && it->second.display == display) return it->second.columns;
      // The line's last pixel row, which is shown even when the top edge
      // cuts the line ("@x,y" above the shown text gives the first
      // character shown, whatever x).
      const std::string y = std::to_string(std::atol(info[1].c_str()) + std::atol(info[3].c_str()) - 1);
      const std::pair<long, long> columns(column(text.call("index", "@0," + y).str()),
                                          column(text.call("index", "@" + std::to_string(width) + "," + y).str()) + 1);
      seen[line] = {std::move(display), columns};
      return columns;
    }
  } catch (const tk::TkError&) {
    // No geometry to be had: as off screen.
  }
  seen.erase(line);
  return std::nullopt;
}

// Notes what a pass over the data editor's text found about its parse.
void note_data_parse(DataParseMemo& memo, const std::shared_ptr<const std::string>& code,
                     const ColouringResult& result) {
  if (!result.data_checked) return;
  std::lock_guard lock(memo.mutex);
  memo.text = code;
  memo.parsed = !result.error_message;
}

std::size_t longest_line(std::string_view text) {
  std::size_t longest = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    longest = std::max(longest, end - start);
    start = end + 1;
  }
  return longest;
}

long line_of_index(const std::string& index) {
  try {
    return std::stol(index.substr(0, index.find('.')));
  } catch (const std::exception&) {
    return 1;
  }
}

// The first and last lines in an editor's view (TkError without geometry).
std::pair<long, long> lines_in_view(const tk::Widget& text) {
  const long long height = text.app().call("winfo", "height", text).to_int();
  return {line_of_index(text.call("index", "@0,0").str()),
          line_of_index(text.call("index", "@0," + std::to_string(height)).str())};
}

// The parts around their view (at most `cap` ranges each) of the long
// lines in view that lie near their start, by line.
std::map<long, LineWindow> near_long_line_parts(const tk::Widget& text_widget, LongLineColouring& long_lines,
                                                std::size_t cap) {
  std::map<long, LineWindow> parts;
  try {
    const auto [top, bottom] = lines_in_view(text_widget);
    const long long width = text_widget.app().call("winfo", "width", text_widget).to_int();
    for (auto it = long_lines.lines.lower_bound(top); it != long_lines.lines.end() && it->first <= bottom; ++it) {
      const auto& [line, ranges] = *it;
      auto view = view_columns(text_widget, line, width, long_lines.seen);
      if (!view) continue;
      const LineWindow part = line_window(ranges, view->first, view->second, cap);
      if (part.first < part.last && ranges[part.last - 1].start_col < kFarColumn) parts[line] = part;
    }
  } catch (const tk::TkError&) {
    // No geometry to be had: no line is in view.
  }
  return parts;
}

}  // namespace

std::shared_ptr<const std::string> RAZAZU::_editor_text(const tk::Widget& editor) {
  auto it = _editor_text_copies.find(editor.path());
  if (it == _editor_text_copies.end() || !it->second.count || !it->second.count->watching)
    return std::make_shared<const std::string>(app_->text_get(editor, "1.0", "end"));
  _EditorTextCopy& copy = it->second;
  if (!copy.text || copy.read_at != copy.count->edits) {
    copy.text = std::make_shared<const std::string>(app_->text_get(editor, "1.0", "end"));
    copy.read_at = copy.count->edits;
  }
  return copy.text;
}

bool RAZAZU::_data_text_known_to_parse(const std::string& data) {
  std::lock_guard lock(_data_parse_memo->mutex);
  return _data_parse_memo->parsed && _data_parse_memo->text &&
         (_data_parse_memo->text.get() == &data || *_data_parse_memo->text == data);
}

// A colouring pass that is still being worked out on a worker or applied
// slice by slice. A newer pass for the same editor replaces it.
struct ColouringPass {
  std::string widget;
  bool is_data = false, validate = true;
  // The editor's count of text changes, and its value when the text was
  // read: a pass is applied only to the text it was worked out from.
  std::shared_ptr<const tk::App::TextEditCount> count;
  std::uint64_t read_at = 0;
  bool from_worker = false;
  std::mutex mutex;
  std::condition_variable cv;
  bool ready = false;                 // the worker has filled `result`
  bool applying = false;              // its first slice is in place
  ColouringResult result;             // the worker's, under `mutex` until ready
  std::deque<ColouringSlice> slices;  // still to apply, in order
  tk::TimerId timer = tk::kNoTimer;

  // With no count, the pass is taken to be of the text as it is.
  bool text_changed() const { return count && changed_since(*count, read_at); }
};

void RAZAZU::highlight(const tk::Widget& text_widget, bool is_data, bool validate) {
  if (!is_data && !validate) return;
  const std::string key = text_widget.path();
  // A newer pass makes whatever an older one has still to do pointless.
  _cancel_colouring(key);
  std::shared_ptr<const std::string> code = _editor_text(text_widget);
  const bool data_editor = text_widget == data_text;
  auto pass = std::make_shared<ColouringPass>();
  pass->widget = key;
  pass->is_data = is_data;
  pass->validate = validate;
  if (auto copy = _editor_text_copies.find(key); copy != _editor_text_copies.end() && copy->second.count) {
    pass->count = copy->second.count;
    pass->read_at = copy->second.read_at;
  }
  if (code->size() > _highlight_sync_bytes || longest_line(*code) > _highlight_sync_line_bytes) {
    // A large text is lexed and checked on a worker; the window keeps
    // answering and takes the result in through the event loop.
    pass->from_worker = true;
    _colouring_passes[key] = pass;
    try {
      tk::run_detached([pass, fe = front_end, code, is_data, validate, data_editor, memo = _data_parse_memo,
                        per_slice = _highlight_slice_ranges, per_line = _highlight_line_ranges, post = window_poster(),
                        this] {
        ColouringResult result = compute_colouring(fe, *code, is_data, validate, per_line);
        if (data_editor) note_data_parse(*memo, code, result);
        if (range_count(result) > per_slice) result.slices = slice_colouring(std::move(result.token_ranges), per_slice);
        {
          std::lock_guard lock(pass->mutex);
          pass->result = std::move(result);
          pass->ready = true;
        }
        pass->cv.notify_all();
        post([this, pass] {
          auto it = _colouring_passes.find(pass->widget);
          if (it == _colouring_passes.end() || it->second != pass || pass->applying) return;
          _start_colouring(text_by_path(pass->widget), pass);
        });
      });
      return;
    } catch (const std::system_error&) {
      // No thread to be had: the colours stay as they are until the next
      // change tries again; nothing waits for a worker, and the window is
      // not held up working out a large text here.
      _colouring_passes.erase(key);
      return;
    }
  }
  pass->result = compute_colouring(front_end, *code, is_data, validate, _highlight_line_ranges);
  if (data_editor) note_data_parse(*_data_parse_memo, code, pass->result);
  pass->ready = true;
  _start_colouring(text_widget, pass);
}

void RAZAZU::_cancel_colouring(const std::string& widget_path) {
  auto it = _colouring_passes.find(widget_path);
  if (it == _colouring_passes.end()) return;
  app_->scheduler().cancel(it->second->timer);
  _colouring_passes.erase(it);
}

void RAZAZU::_restart_colouring(const std::shared_ptr<ColouringPass>& pass) {
  auto it = _colouring_passes.find(pass->widget);
  if (it != _colouring_passes.end() && it->second == pass) _cancel_colouring(pass->widget);
  const tk::Widget text = text_by_path(pass->widget);
  if (_shutting_down || !text.exists()) return;
  highlight(text, pass->is_data, pass->validate);
  _refresh_readout_if_selected(text);
}

void RAZAZU::_start_colouring(const tk::Widget& text_widget, const std::shared_ptr<ColouringPass>& pass) {
  if (_shutting_down || !text_widget.exists()) {
    _colouring_passes.erase(pass->widget);
    return;
  }
  // Worked out from a text the editor no longer holds (an edit that came
  // by no handler of ours: a paste with the middle button, a script).
  if (pass->text_changed()) return _restart_colouring(pass);
  ColouringResult& r = pass->result;
  _last_syntax_error_by_widget[pass->widget] = r.error_message;
  _last_syntax_error = r.error_message;
  pass->applying = true;
  auto long_lines = std::make_shared<LongLineColouring>();
  long_lines->count = pass->count;
  long_lines->read_at = pass->read_at;
  long_lines->lines = std::move(r.long_lines);
  _long_line_colourings[pass->widget] = long_lines;
  const bool in_one_go = !r.slices && range_count(r) <= _highlight_slice_ranges;
  // A long line in view whose part around the view lies near its start
  // goes in with the other ranges, so that a part already in place is left
  // alone: changing its tags would have Tk lay the whole line out again.
  std::map<long, LineWindow> near_parts;
  if (in_one_go) near_parts = near_long_line_parts(text_widget, *long_lines, _highlight_line_ranges);
  for (const auto& [line, part] : near_parts) {
    const auto& ranges = long_lines->lines.at(line);
    for (std::size_t i = part.first; i < part.last; ++i) {
      r.token_ranges[ranges[i].tag].push_back(ranges[i].start);
      r.token_ranges[ranges[i].tag].push_back(ranges[i].end);
    }
    long_lines->coloured[line] = part;
  }
  // Every other long line loses the colour it carries, by whole lines (its
  // ranges read back or removed one by one would cost Tk, far along such a
  // line, a count from its start for each index); the ones in view are
  // coloured around their view once the pass is in.
  std::vector<std::string> whole_lines;
  for (const auto& [line, ranges] : long_lines->lines) {
    if (near_parts.count(line)) continue;
    whole_lines.push_back(std::to_string(line) + ".0");
    whole_lines.push_back(std::to_string(line + 1) + ".0");
  }
  for (const auto& [tag, colour] : TOKEN_COLORS) tag_ranges_call(text_widget, "remove", std::string(tag), whole_lines);
  if (in_one_go) {
    // Small enough for one go: each tag brought to its wanted ranges; tags
    // given no ranges end up with none.
    std::vector<std::pair<std::string, std::vector<std::string>>> tag_ranges;
    for (std::size_t i = 0; i < TOKEN_COLORS.size(); ++i)
      tag_ranges.emplace_back(std::string(TOKEN_COLORS[i].first), std::move(r.token_ranges[i]));
    tag_ranges.emplace_back("ERROR", std::move(r.error_ranges));
    apply_tag_ranges(text_widget, tag_ranges);
    _colouring_passes.erase(pass->widget);
    if (pass->from_worker) _refresh_readout_if_selected(text_widget);
    _colour_long_lines_in_view(text_widget);
    return;
  }
  apply_tag_ranges(text_widget, {{"ERROR", std::move(r.error_ranges)}});
  if (pass->from_worker) _refresh_readout_if_selected(text_widget);
  std::vector<ColouringSlice> slices =
      r.slices ? std::move(*r.slices) : slice_colouring(std::move(r.token_ranges), _highlight_slice_ranges);
  // The lines on screen first, then the rest from the top.
  long top = 1, bottom = 1;
  try {
    std::tie(top, bottom) = lines_in_view(text_widget);
  } catch (const tk::TkError&) {
    // No geometry to be had: from the top.
  }
  auto visible = [&](const ColouringSlice& s) {
    return s.first_line <= bottom && (s.end_line == 0 || s.end_line > top);
  };
  for (auto& s : slices)
    if (visible(s)) pass->slices.push_back(std::move(s));
  for (auto& s : slices)
    if (!s.ranges.empty() && !visible(s)) pass->slices.push_back(std::move(s));
  _colouring_passes[pass->widget] = pass;
  _continue_colouring(pass);
}

void RAZAZU::_continue_colouring(const std::shared_ptr<ColouringPass>& pass, bool to_the_end) {
  pass->timer = tk::kNoTimer;
  const tk::Widget text = text_by_path(pass->widget);
  if (_shutting_down || !text.exists()) {
    _colouring_passes.erase(pass->widget);
    return;
  }
  if (pass->text_changed()) return _restart_colouring(pass);
  // About _highlight_slice_budget_ms of work per turn of the event loop
  // (at least one slice).
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(_highlight_slice_budget_ms);
  for (bool first = true; !pass->slices.empty(); first = false) {
    if (!first && !to_the_end && std::chrono::steady_clock::now() >= until) break;
    ColouringSlice slice = std::move(pass->slices.front());
    pass->slices.pop_front();
    const std::string from = std::to_string(slice.first_line) + ".0";
    const std::string to = slice.end_line == 0 ? std::string("end") : std::to_string(slice.end_line) + ".0";
    // The lines' heights are measured while they still carry no colour:
    // laying out a long line cut into hundreds of tagged pieces costs Tk
    // time that grows with the square of the pieces, and colours alone
    // change no height, so these lines need no measuring after this.
    text.call("count", "-update", "-ypixels", from, to);
    for (std::size_t i = 0; i < TOKEN_COLORS.size(); ++i) {
      const std::string tag(TOKEN_COLORS[i].first);
      text.call("tag", "remove", tag, from, to);
      tag_ranges_call(text, "add", tag, slice.ranges[i]);
    }
  }
  if (pass->slices.empty()) {
    _colouring_passes.erase(pass->widget);
    // The view may have moved while the slices went in.
    _colour_long_lines_in_view(text);
    return;
  }
  std::weak_ptr<ColouringPass> weak = pass;
  pass->timer = app_->scheduler().after(1, [this, weak] {
    if (auto p = weak.lock()) _continue_colouring(p);
  });
}

void RAZAZU::settle_colouring() {
  while (!_colouring_passes.empty()) {
    std::shared_ptr<ColouringPass> pass = _colouring_passes.begin()->second;
    if (!pass->applying) {
      {
        std::unique_lock lock(pass->mutex);
        pass->cv.wait(lock, [&] { return pass->ready; });
      }
      _start_colouring(text_by_path(pass->widget), pass);
    }
    if (_colouring_passes.count(pass->widget) && _colouring_passes.at(pass->widget) == pass) {
      app_->scheduler().cancel(pass->timer);
      _continue_colouring(pass, /*to_the_end=*/true);
    }
  }
}

// ---------------------------------------------------------------------------
// Debounced re-colouring

void RAZAZU::_on_text_change(const tk::Widget& text_widget, bool is_data) {
  // The read-out is the shown editor's: a key released over the other one
  // (the Return that closed an Open's dialog lands where the focus went
  // back to) must not write that editor's caret and verdict over it.
  _refresh_readout_if_selected(text_widget);
  _tab_change_colours_nothing_for.clear();
  _cancel_colouring(text_widget.path());
  _schedule_highlight(text_widget, is_data);
}

void RAZAZU::_schedule_highlight(const tk::Widget& text_widget, bool is_data) {
  highlight_scheduler_->fast_ms = _highlight_debounce_ms;
  highlight_scheduler_->validate_ms = _highlight_validate_idle_ms;
  highlight_scheduler_->schedule(text_widget.path(), is_data);
}

void RAZAZU::_cancel_scheduled_highlight(const tk::Widget& text_widget, const std::string& kind) {
  highlight_scheduler_->cancel(text_widget.path(), kind);
}

void RAZAZU::_run_scheduled_highlight(const tk::Widget& text_widget, bool is_data, bool validate) {
  if (_shutting_down) return;
  if (!text_widget.exists()) return;
  highlight(text_widget, is_data, validate);
  _refresh_readout_if_selected(text_widget);
}

void RAZAZU::_refresh_readout_if_selected(const tk::Widget& text_widget) {
  try {
    tk::Widget selected = editor_notebook.call("index", "current").to_int() == 0 ? model_text : data_text;
    if (selected == text_widget) _update_caret_position(text_widget);
  } catch (const tk::TkError&) {
    // The tabs are being torn down: no read-out to update.
  }
}

void RAZAZU::_colour_long_lines_in_view(const tk::Widget& text_widget) {
  auto it = _long_line_colourings.find(text_widget.path());
  if (it == _long_line_colourings.end() || _shutting_down || !text_widget.exists()) return;
  // A pass under way colours them as it lands; after an edit, the ranges
  // kept are no longer the text's, and the edit's own pass is on its way.
  if (_colouring_passes.count(text_widget.path()) || it->second->text_changed()) return;
  LongLineColouring& long_lines = *it->second;
  // Only the lines in view are looked at: a scroll asks this on every step.
  long top = 1, bottom = 0;
  long long width = 0;
  try {
    std::tie(top, bottom) = lines_in_view(text_widget);
    width = app_->call("winfo", "width", text_widget).to_int();
  } catch (const tk::TkError&) {
    return;  // no geometry to be had: nothing is in view
  }
  for (auto line_it = long_lines.lines.lower_bound(top); line_it != long_lines.lines.end() && line_it->first <= bottom;
       ++line_it) {
    const auto& [line, ranges] = *line_it;
    auto view = view_columns(text_widget, line, width, long_lines.seen);
    if (!view) continue;  // off screen: its coloured part stays until it comes back
    auto [left, right] = *view;
    LineWindow& coloured = long_lines.coloured[line];
    if (window_covers(ranges, coloured, left, right)) continue;
    const LineWindow wanted = line_window(ranges, left, right, _highlight_line_ranges);
    // Only the ranges that leave or join the coloured part change.
    std::vector<std::size_t> leaving, joining;
    auto inside = [](std::size_t i, LineWindow w) { return i >= w.first && i < w.last; };
    for (std::size_t i = coloured.first; i < coloured.last; ++i)
      if (!inside(i, wanted)) leaving.push_back(i);
    for (std::size_t i = wanted.first; i < wanted.last; ++i)
      if (!inside(i, coloured)) joining.push_back(i);
    tag_line_ranges(text_widget, "remove", line, ranges, leaving);
    tag_line_ranges(text_widget, "add", line, ranges, joining);
    coloured = wanted;
  }
}

// ---------------------------------------------------------------------------
// Caret and syntax read-out

void RAZAZU::_update_caret_position(const tk::Widget& text_widget) {
  if (!text_widget.exists()) {
    status_syntax_var.set("Syntax OK");
    status_caret_var.set("Ln 1, Col 0");
    return;
  }
  try {
    long long line = 1;
    std::string caret = caret_readout(text_widget.call("index", "insert").str(), &line);
    std::vector<long long> error_lines =
        error_lines_from_ranges(text_widget.call("tag", "ranges", "ERROR").string_list());
    std::optional<std::string> stored;
    auto it = _last_syntax_error_by_widget.find(text_widget.path());
    stored = it != _last_syntax_error_by_widget.end() ? it->second : std::nullopt;
    std::string message = syntax_readout(line, error_lines, stored);
    status_caret_var.set(caret);
    _refresh_status_context();
    status_syntax_var.set(message);
  } catch (const tk::TkError&) {
    status_syntax_var.set("Syntax OK");
    status_caret_var.set("Ln 1, Col 0");
  } catch (const std::exception& e) {
    status_syntax_var.set("Status error");
    status_caret_var.set("Ln ?, Col ?");
    status_var.set(std::string("Error updating status: ") + e.what());
  }
}

// ---------------------------------------------------------------------------
// Editing commands and font size

tk::Widget RAZAZU::_get_active_editor() {
  try {
    return editor_notebook.call("index", "current").to_int() == 0 ? model_text : data_text;
  } catch (const tk::TkError&) {
    return model_text;
  }
}

tk::Widget RAZAZU::_get_active_text_widget() {
  std::string focused;
  try {
    focused = app_->call("focus").str();
  } catch (const tk::TkError&) {
    // No focus to be had: the selected tab decides.
  }
  if (!focused.empty() && focused == model_text.path()) return model_text;
  if (!focused.empty() && focused == data_text.path()) return data_text;
  return editor_notebook.call("index", "current").to_int() == 0 ? model_text : data_text;
}

tk::Flow RAZAZU::_select_all_model() {
  model_text.call("tag", "add", "sel", "1.0", "end");
  model_text.call("mark", "set", "insert", "1.0");
  model_text.call("see", "insert");
  return tk::Flow::Break;
}

tk::Flow RAZAZU::_select_all_data() {
  data_text.call("tag", "add", "sel", "1.0", "end");
  data_text.call("mark", "set", "insert", "1.0");
  data_text.call("see", "insert");
  return tk::Flow::Break;
}

void RAZAZU::_replace_as_one_step(const tk::Widget& editor, const std::string& from, const std::string& to,
                                  const std::string& text) {
  // `replace` deletes and inserts in one step, but the widget starts a new
  // step before it only when its last edit was no `replace`, and an undo is
  // no edit: without the separators it joins the step on top (typing, or
  // the previous replace). They keep the steps before and after it apart.
  editor.call("edit", "separator");
  editor.call("replace", from, to, text);
  editor.call("edit", "separator");
}

void RAZAZU::_replace_editor_text(const tk::Widget& editor, const std::string& text, EditorHistory history) {
  if (history == EditorHistory::OneStep) {
    _replace_as_one_step(editor, "1.0", "end", text);
  } else {
    editor.call("replace", "1.0", "end", text);
    editor.call("edit", "reset");
  }
  editor.call("mark", "set", "insert", "end-1c");  // the caret after the new text, as typed in
}

void RAZAZU::_undo() {
  tk::Widget editor = _get_active_text_widget();
  try {
    editor.call("edit", "undo");
  } catch (const tk::TkError&) {
    // Nothing to undo.
  }
  _on_text_change(editor, editor == data_text);
}

void RAZAZU::_redo() {
  tk::Widget editor = _get_active_text_widget();
  try {
    editor.call("edit", "redo");
  } catch (const tk::TkError&) {
    // Nothing to redo.
  }
  _on_text_change(editor, editor == data_text);
}

void RAZAZU::_change_font_size(int size) {
  current_font_size = size;
  try {
    font_size_var.set(size);
  } catch (const tk::TkError&) {
    fallbacks_.note("Marking the font size in the Settings menu");
  }
  auto editor_font = font_spec(editor_font_family, size);
  auto output_font = font_spec(editor_font_family, size > 10 ? size - 1 : size);
  model_text.configure({"-font", editor_font});
  data_text.configure({"-font", editor_font});
  if (!output_text.is_null()) output_text.configure({"-font", output_font});
  if (!genai_prompt_text.is_null()) genai_prompt_text.configure({"-font", editor_font});
  model_text.call("tag", "configure", "COMMENT", "-font", font_spec(editor_font_family, size, true));
  _update_caret_position(model_text);
  _apply_theme_colors();
  _sync_genai_mode_width();
  _save_settings();
}

// ---------------------------------------------------------------------------
// Find and Replace

void RAZAZU::_open_find_replace_dialog([[maybe_unused]] bool replace) {
  if (!_ensure_no_active_operation("Find and Replace")) return;
  tk::App& app = *app_;
  auto d = std::make_shared<FindReplaceDialog>();
  d->win = this;
  d->top = create_dialog_toplevel(app, "Find and Replace");
  tk::Widget top = d->top;
  // A classic toplevel does not follow the ttk theme: give it the theme's
  // background so the themed widgets on it do not sit on grey.
  try {
    top.configure({"-background", app.style_lookup(".", "-background")});
  } catch (const tk::TkError&) {
    fallbacks_.note("Giving the Find and Replace dialog the theme's background");
  }
  app.call("wm", "resizable", top, 0, 0);

  auto dlg_undo = [this] {
    _undo();
    return tk::Flow::Break;
  };
  auto dlg_redo = [this] {
    _redo();
    return tk::Flow::Break;
  };
  std::vector<std::pair<std::string, std::function<tk::Flow()>>> keys = {
      {"<Control-z>", dlg_undo}, {"<Control-Z>", dlg_undo}, {"<Control-Shift-Z>", dlg_redo}, {"<Control-y>", dlg_redo}};
  if (tk::is_macos()) {
    keys.insert(keys.end(), {{"<Command-z>", dlg_undo},
                             {"<Command-Z>", dlg_undo},
                             {"<Command-Shift-Z>", dlg_redo},
                             {"<Command-y>", dlg_redo}});
  }
  for (const auto& [seq, fn] : keys) top.bind(seq, fn);

  d->find_var = app.make_var("", top);
  d->replace_var = app.make_var("", top);
  d->regex_var = app.make_var(false, top);
  d->case_var = app.make_var(false, top);
  std::weak_ptr<FindReplaceDialog> weak = d;
  auto with = [weak](auto fn) {
    return [weak, fn] {
      if (auto dd = weak.lock()) return fn(*dd);
      return decltype(fn(std::declval<FindReplaceDialog&>()))();
    };
  };

  tk::Widget find_label = app.create("ttk::label", top, {"-text", "Find:"});
  find_label.grid({"-row", 0, "-column", 0, "-sticky", "w", "-padx", 6, "-pady", std::vector<std::string>{"8", "2"}});
  d->find_entry = app.create("ttk::entry", top, {"-textvariable", d->find_var, "-width", 40});
  d->find_entry.grid(
      {"-row", 0, "-column", 1, "-columnspan", 3, "-padx", 6, "-pady", std::vector<std::string>{"8", "2"}});
  tk::Widget replace_label = app.create("ttk::label", top, {"-text", "Replace:"});
  replace_label.grid({"-row", 1, "-column", 0, "-sticky", "w", "-padx", 6, "-pady", 2});
  d->replace_entry = app.create("ttk::entry", top, {"-textvariable", d->replace_var, "-width", 40});
  d->replace_entry.grid({"-row", 1, "-column", 1, "-columnspan", 3, "-padx", 6, "-pady", 2});
  app.create("ttk::checkbutton", top, {"-text", "Regex", "-variable", d->regex_var})
      .grid({"-row", 2, "-column", 1, "-sticky", "w", "-padx", 6});
  app.create("ttk::checkbutton", top, {"-text", "Case sensitive", "-variable", d->case_var})
      .grid({"-row", 2, "-column", 2, "-sticky", "w", "-padx", 6});
  tk::Widget buttons = app.create("ttk::frame", top);
  buttons.grid({"-row", 3, "-column", 0, "-columnspan", 4, "-pady", 8});
  auto button = [&](int col, const char* text, std::function<void()> fn) {
    tk::Widget b = app.create("ttk::button", buttons, {"-text", text});
    b.configure({"-command", b.command(std::move(fn))});
    b.grid({"-row", 0, "-column", col, "-padx", 4});
  };
  // The dialog's state lives as long as its window: the commands own it.
  button(0, "Prev", [d] { d->find_prev(); });
  button(1, "Next", [d] { d->find_next(); });
  button(2, "Replace", [d] { d->replace_one(); });
  button(3, "Replace All", [d] { d->replace_all(); });
  button(4, "Close", [top] { top.destroy(); });

  // The entries answer the dialog's keys themselves: their class bindings
  // (Control-y pastes) would otherwise run first.
  for (const tk::Widget* entry : {&d->find_entry, &d->replace_entry}) {
    for (const auto& [seq, fn] : keys) entry->bind(seq, fn);
    entry->bind("<Return>", with([](FindReplaceDialog& dd) { return dd.find_next(); }));
    entry->bind("<Shift-Return>", with([](FindReplaceDialog& dd) { return dd.find_prev(); }));
  }
  // Escape closes the dialog from any of its widgets (their events pass the
  // dialog's own binding tag).
  top.bind("<Escape>", [top] {
    top.destroy();
    return tk::Flow::Break;
  });
  top.bind("<Return>", with([](FindReplaceDialog& dd) { return dd.find_next(); }));
  top.bind("<Shift-Return>", with([](FindReplaceDialog& dd) { return dd.find_prev(); }));
  app.focus(d->find_entry);
  last_find_dialog = d;
}

}  // namespace ostrel::studio
