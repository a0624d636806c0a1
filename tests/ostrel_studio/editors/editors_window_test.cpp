// The model and data editors, driven in-process (needs a display).
#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "mavrek/base/errors.h"
#include "ostrel_studio/layout/appearance.h"
#include "ostrel_studio/constants.h"
#include "ostrel_studio/editors/find_dialog.h"
#include "ostrel_studio/keyboard_typing.h"
#include "ostrel_studio/window_fixture.h"
#include "support/thread_start_limit.h"

namespace ostrel::studio::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kGrin = "\xF0\x9F\x98\x80";  // two Tk columns
const std::string kE = "\xC3\xA9";             // one Tk column

std::vector<std::string> ranges(const tk::Widget& text, const std::string& tag) {
  return text.call("tag", "ranges", tag).string_list();
}

void set_text(const tk::Widget& text, const std::string& s) {
  text.call("delete", "1.0", "end");
  text.call("insert", "1.0", s);
}

// A scriptable front end: each call pops the next behaviour.
struct FakeFrontEnd {
  std::vector<mavrek::Token> tokens;
  std::function<void()> lex_error, parse_error;
  int lex_calls = 0, parse_calls = 0;

  EditorFrontEnd make() {
    EditorFrontEnd f;
    f.tokenize_model = f.tokenize_data = [this](std::string_view) {
      ++lex_calls;
      if (lex_error) lex_error();
      return tokens;
    };
    f.parse_model = f.parse_data = [this](const std::vector<mavrek::Token>&) {
      ++parse_calls;
      if (parse_error) parse_error();
    };
    return f;
  }
};

mavrek::Token tok(std::string_view type, std::string value, std::int64_t index) {
  mavrek::Token t;
  t.type = type;
  t.value = std::move(value);
  t.index = index;
  return t;
}

class EditorTest : public WindowTest {
 protected:
  RAZAZU& make_fake() {
    RazazuOptions o = options();
    o.front_end = fake_.make();
    return make(std::move(o));
  }
  FakeFrontEnd fake_;
};

TEST_F(EditorTest, ModelColouringFollowsTokensAcrossWideCharacters) {
  RAZAZU& w = make();  // the real lexer and parser
  set_text(w.model_text, "// " + kE + kGrin + " note\ndvar float x;\nmaximize x;\nsubject to { c: x <= 10; }\n");
  w.highlight(w.model_text, false);
  EXPECT_THAT(ranges(w.model_text, "COMMENT"), ElementsAre("1.0", "1.11"));
  EXPECT_THAT(ranges(w.model_text, "DVAR"), ElementsAre("2.0", "2.4"));
  EXPECT_THAT(ranges(w.model_text, "FLOAT"), ElementsAre("2.5", "2.10"));
  EXPECT_THAT(ranges(w.model_text, "ERROR"), IsEmpty());
  EXPECT_EQ(w._last_syntax_error_by_widget.at(w.model_text.path()), std::nullopt);
  // The comment is italic in the model editor only.
  EXPECT_THAT(w.model_text.call("tag", "cget", "COMMENT", "-font").string_list(), ::testing::Contains("italic"));
  EXPECT_EQ(w.data_text.call("tag", "cget", "COMMENT", "-font").str(), "");

  // A real syntax error: the line is marked and the read-out names it.
  set_text(w.model_text, "dvar float x;\nmaximize x\nsubject to { x <= 1; }\n");
  w.highlight(w.model_text, false);
  ASSERT_FALSE(ranges(w.model_text, "ERROR").empty());
  auto stored = w._last_syntax_error_by_widget.at(w.model_text.path());
  ASSERT_TRUE(stored);
  EXPECT_THAT(*stored, ::testing::StartsWith("Parser Error on line "));
  w._update_caret_position(w.model_text);
  EXPECT_THAT(w.status_syntax_var.get(), ::testing::StartsWith("Parser Error on line "));
  EXPECT_THAT(w.status_syntax_var.get(), ::testing::Not(::testing::HasSubstr("Hint:")));
}

TEST_F(EditorTest, SyntaxErrorsAreRecordedOncePerCall) {
  RAZAZU& w = make_fake();
  set_text(w.model_text, "aa bb\ncc " + kGrin + " dd\n");
  fake_.tokens = {tok("NAME", "aa", 0), tok("NAME", "bb", 3), tok("NAME", "dd", 11), tok("WHATEVER", "cc", 6)};
  struct Case {
    std::function<void()> lex, parse;
    int parse_calls;
    std::string message;
    std::vector<std::string> error_ranges;
    bool coloured;
  };
  auto raise = [](std::string msg, std::optional<std::int64_t> line) {
    return [msg, line] {
      if (line) throw mavrek::ValueError(msg, *line);
      throw std::runtime_error(msg);
    };
  };
  std::vector<Case> cases = {
      {raise("bad char\nmore", 2), {}, 0, "Lexer Error on line 2: bad char", {"2.0", "2.8"}, false},
      {{}, raise("unexpected", 2), 1, "Parser Error on line 2: unexpected", {"2.0", "2.8"}, true},
      {{}, raise("no line", std::nullopt), 1, "Parser Error on line 1: no line", {"1.0", "1.5"}, true},
      {{}, raise("", 1), 1, "Parser Error on line 1: Unknown syntax error", {"1.0", "1.5"}, true},
      {{}, raise("\nsecond", 1), 1, "Parser Error on line 1: ", {"1.0", "1.5"}, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.message);
    fake_.lex_error = c.lex;
    fake_.parse_error = c.parse;
    fake_.parse_calls = 0;
    w.highlight(w.model_text, false);
    EXPECT_EQ(fake_.parse_calls, c.parse_calls);
    EXPECT_EQ(w._last_syntax_error_by_widget.at(w.model_text.path()), c.message);
    EXPECT_EQ(w._last_syntax_error, c.message);
    EXPECT_EQ(ranges(w.model_text, "ERROR"), c.error_ranges);
    if (c.coloured) EXPECT_THAT(ranges(w.model_text, "NAME"), ElementsAre("1.0", "1.2", "1.3", "1.5", "2.6", "2.8"));
    else EXPECT_THAT(ranges(w.model_text, "NAME"), IsEmpty());
  }
  // The model editor without validation changes nothing.
  w.highlight(w.model_text, false, false);
  EXPECT_EQ(w._last_syntax_error, "Parser Error on line 1: ");
  EXPECT_FALSE(ranges(w.model_text, "ERROR").empty());
}

TEST_F(EditorTest, DataColouringByPatternsAndQuickPassClearsTheMark) {
  RAZAZU& w = make_fake();
  set_text(w.data_text, "param x = 3.14; set S = {1e5}; Param params x.param true TRUE " + kGrin + " 7 x1 3. .5\n");
  fake_.parse_error = [] { throw mavrek::ValueError("bad data", 1); };
  w.highlight(w.data_text, true);
  EXPECT_THAT(ranges(w.data_text, "PARAM"), ElementsAre("1.0", "1.5", "1.46", "1.51"));
  EXPECT_THAT(ranges(w.data_text, "SET"), ElementsAre("1.16", "1.19"));
  EXPECT_THAT(ranges(w.data_text, "BOOLEAN"), ElementsAre("1.52", "1.56"));
  EXPECT_THAT(ranges(w.data_text, "NUMBER"), ElementsAre("1.10", "1.14", "1.25", "1.26", "1.27", "1.28", "1.65", "1.66",
                                                         "1.68", "1.69", "1.70", "1.71", "1.74", "1.75"));
  EXPECT_FALSE(ranges(w.data_text, "ERROR").empty());
  EXPECT_EQ(w._last_syntax_error, "Parser Error on line 1: bad data");
  int lexed = fake_.lex_calls;
  w.highlight(w.data_text, true, false);
  EXPECT_EQ(fake_.lex_calls, lexed);
  EXPECT_THAT(ranges(w.data_text, "ERROR"), IsEmpty());
  EXPECT_EQ(w._last_syntax_error, std::nullopt);
  EXPECT_FALSE(ranges(w.data_text, "PARAM").empty());
}

// Every colouring tag's ranges, the error mark included.
std::map<std::string, std::vector<std::string>> colouring(const tk::Widget& text) {
  std::map<std::string, std::vector<std::string>> all;
  for (const auto& entry : TOKEN_COLORS) all[std::string(entry.first)] = ranges(text, std::string(entry.first));
  all["ERROR"] = ranges(text, "ERROR");
  return all;
}

// A pass after edits leaves exactly what colouring the same text from scratch
// leaves, although it only touches ranges that changed.
TEST_F(EditorTest, RecolouringAfterEditsEqualsColouringFromScratch) {
  RAZAZU& w = make();  // the real lexers and parsers
  auto from_scratch = [&](const tk::Widget& text, bool is_data, bool validate) {
    for (const auto& entry : TOKEN_COLORS) text.call("tag", "remove", std::string(entry.first), "1.0", "end");
    text.call("tag", "remove", "ERROR", "1.0", "end");
    w.highlight(text, is_data, validate);
    return std::pair(colouring(text), w._last_syntax_error);
  };
  struct Edit {
    const char* what;
    bool is_data, validate;
    std::function<void(const tk::Widget&)> apply;
    bool error_after;
  };
  auto insert = [](std::string at, std::string s) { return [at, s](const tk::Widget& t) { t.call("insert", at, s); }; };
  auto erase = [](std::string from, std::string to) {
    return [from, to](const tk::Widget& t) { t.call("delete", from, to); };
  };
  set_text(w.model_text,
           "dvar float alpha;\ndvar int beta;\nmaximize alpha + 2 * beta;\nsubject to {\n"
           "  c1: alpha + beta <= 10; // cap\n}\n");
  w.highlight(w.model_text, false);
  set_text(w.data_text, "param a = 1;\nparam b = [2.5, true];\nset S = {1, 2};\n");
  w.highlight(w.data_text, true);
  for (const Edit& e : std::vector<Edit>{
           {"typed inside a number", false, true, insert("5.23", "7"), false},
           {"deleted across tokens", false, true, erase("3.14", "3.25"), false},
           {"emoji before a token", false, true, insert("5.2", "/* " + kGrin + kE + " */ "), false},
           {"typed inside a name, now undeclared", false, true, insert("1.13", "q"), true},
           {"typed letter taken back", false, true, erase("1.13", "1.14"), false},
           {"error line appears", false, true, erase("2.13", "2.14"), true},
           {"error line goes", false, true, insert("2.13", ";"), false},
           {"deleted across lines, leaving a name undeclared", false, true, erase("1.10", "2.8"), true},
           {"data: typed inside a number", true, false, insert("2.12", "9"), false},
           {"data: keyword broken, validating", true, true, insert("1.2", "x"), true},
           {"data: quick pass drops the mark", true, false, insert("3.0", kGrin + " "), false},
           {"data: emoji line removed, keyword mended", true, true,
            [](const tk::Widget& t) {
              t.call("delete", "3.0", "3.3");
              t.call("delete", "1.2", "1.3");
            },
            false},
       }) {
    SCOPED_TRACE(e.what);
    const tk::Widget& text = e.is_data ? w.data_text : w.model_text;
    e.apply(text);
    w.highlight(text, e.is_data, e.validate);
    auto edited = colouring(text);
    auto error = w._last_syntax_error;
    EXPECT_EQ(error.has_value(), e.error_after) << error.value_or("");
    EXPECT_EQ(edited["ERROR"].empty(), !e.error_after);
    auto [fresh, fresh_error] = from_scratch(text, e.is_data, e.validate);
    EXPECT_EQ(edited, fresh) << text.call("get", "1.0", "end").str();
    EXPECT_EQ(error, fresh_error);
    EXPECT_EQ(w._last_syntax_error, error);
  }
}

// Colouring worked out on a worker and applied slice by slice settles to the
// tags and read-out of a colouring in one go, also when the text is edited
// while slices are still to come.
TEST_F(EditorTest, SlicedColouringSettlesToWhatOneGoGives) {
  RAZAZU& w = make();  // the real lexers and parsers
  struct Settled {
    std::map<std::string, std::vector<std::string>> tags;
    std::optional<std::string> error;
    std::string readout;
  };
  auto settled = [&](const tk::Widget& text) {
    w.settle_colouring();
    w._update_caret_position(text);
    return Settled{colouring(text), w._last_syntax_error_by_widget[text.path()], w.status_syntax_var.get()};
  };
  auto in_one_go = [&](const tk::Widget& text, bool is_data) {
    w._highlight_sync_bytes = 1 << 20;
    w._highlight_slice_ranges = 1 << 20;
    w.highlight(text, is_data);
    EXPECT_TRUE(w._colouring_passes.empty());
    return settled(text);
  };
  auto expect_same = [](const Settled& got, const Settled& want) {
    EXPECT_EQ(got.tags, want.tags);
    EXPECT_EQ(got.error, want.error);
    EXPECT_EQ(got.readout, want.readout);
  };
  std::string rows;
  for (int i = 0; i < 30; ++i) rows += "  [" + std::to_string(i) + ", 2.5, " + std::to_string(i * 7) + "],\n";
  const std::string data = "param n = 3;\nset S = {1, 2};\nparam b = [true, false];\nCost = [\n" + rows + "];\n";
  struct Case {
    const char* what;
    bool is_data;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {"model", false,
            "/* a note\n spanning " + kGrin +
                " lines */\ndvar float x;\ndvar int y;\nmaximize x + 2 * y;\n"
                "subject to {\n  c1: x + y <= 10; // cap " +
                kE + "\n}\n"},
           {"model with a syntax error", false, "dvar float x;\nmaximize x\nsubject to { x <= 1; }\n"},
           {"data", true, data},
           {"data with a syntax error", true, data + "param = ;\n"},
       }) {
    for (bool on_worker : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (on_worker ? ", on a worker" : ", in slices"));
      const tk::Widget& text = c.is_data ? w.data_text : w.model_text;
      set_text(text, c.text);
      const Settled want = in_one_go(text, c.is_data);
      set_text(text, c.text);
      w._highlight_sync_bytes = on_worker ? 0 : 1 << 20;
      w._highlight_slice_ranges = 2;
      w._highlight_slice_budget_ms = 0;
      w.highlight(text, c.is_data);
      EXPECT_FALSE(w._colouring_passes.empty());  // not all in place yet
      expect_same(settled(text), want);
      EXPECT_TRUE(w._colouring_passes.empty());
    }
  }

  // An edit while slices are still to come: they are dropped, and the
  // debounced passes after the edit settle to the edited text's colouring.
  set_text(w.data_text, data);
  w._highlight_sync_bytes = 1 << 20;
  w._highlight_slice_ranges = 2;
  w._highlight_slice_budget_ms = 0;
  w.highlight(w.data_text, true);
  ASSERT_FALSE(w._colouring_passes.empty());
  w.data_text.call("insert", "6.3", "99, param ");
  w.data_text.call("insert", "1.1", "q");  // "pqaram": a keyword no more
  w._on_text_change(w.data_text, true);
  EXPECT_TRUE(w._colouring_passes.empty());
  sched_->advance(2000);
  const Settled got = settled(w.data_text);
  EXPECT_FALSE(got.tags.at("NUMBER").empty());
  const std::string edited = app().text_get(w.data_text);
  set_text(w.data_text, edited);
  expect_same(got, in_one_go(w.data_text, true));
}

// Serves the event loop (and the hand-driven timers) until every colouring
// pass has landed and gone in, as the window does on its own.
void serve_until_coloured(RAZAZU& w, tk::App& app, tk::ManualScheduler& sched) {
  // Bounded in time, not in turns: a turn that serves an event does not
  // wait, and the worker may be slow to run on a busy machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!w._colouring_passes.empty() && std::chrono::steady_clock::now() < deadline) {
    if (!app.do_one_event(false)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sched.advance(5);
  }
  ASSERT_TRUE(w._colouring_passes.empty()) << "the colouring never landed";
}

// A large text whose worker cannot be started (no thread to be had) keeps
// the colours it had, with no pass left waiting for a worker and the window
// not held up; the next change colours it as a worker would have.
TEST_F(EditorTest, ALargeTextWithNoThreadForItsWorkerIsColouredAtTheNextChange) {
  RAZAZU& w = make();  // the real lexers and parsers
  for (const bool is_data : {false, true}) {
    SCOPED_TRACE(is_data ? "data" : "model");
    const tk::Widget& text = is_data ? w.data_text : w.model_text;
    const std::string code =
        is_data ? "param n = 3;\nb = = 2;\nset S = {1, 2};\n" : "dvar float x;\nmaximize x\nsubject to { x <= 1; }\n";
    set_text(text, code);
    w._highlight_sync_bytes = 1 << 20;
    w.highlight(text, is_data);
    const auto want = colouring(text);
    const auto want_error = w._last_syntax_error_by_widget[text.path()];
    ASSERT_TRUE(want_error);
    set_text(text, code);  // the tags go with the text
    const auto uncoloured = colouring(text);
    ASSERT_NE(uncoloured, want);
    w._last_syntax_error_by_widget.erase(text.path());
    w._highlight_sync_bytes = 0;
    {
      ostrel::testing::ThreadStartLimit no_threads;
      w.highlight(text, is_data);
    }
    EXPECT_TRUE(w._colouring_passes.empty());
    EXPECT_EQ(colouring(text), uncoloured);
    EXPECT_FALSE(w._last_syntax_error_by_widget.count(text.path()));
    w._on_text_change(text, is_data);
    sched_->advance(2000);
    serve_until_coloured(w, app(), *sched_);
    EXPECT_EQ(colouring(text), want);
    EXPECT_EQ(w._last_syntax_error_by_widget[text.path()], want_error);
  }
}

// A pass worked out on a worker (or applied in slices) that lands with no
// help from the test: the read-out names the error it found, and a text
// changed under it by no handler of the editor (an insert through the
// widget command, as a middle-button paste makes) ends with the marks on
// the lines of the text as it is.
TEST_F(EditorTest, PassesLandingLaterRefreshTheReadOutAndFollowTheText) {
  RAZAZU& w = make();  // the real lexers and parsers
  w.editor_notebook.call("select", w.data_frame);
  app().update();
  const std::string broken = "a = 1;\nb = = 2;\nc = [1, 2, 3];\n";
  struct Mode {
    const char* what;
    std::size_t sync_bytes, slice_ranges;
  };
  for (const Mode& m : std::vector<Mode>{{"on a worker", 0, 1 << 20}, {"in slices", 1 << 20, 1}}) {
    SCOPED_TRACE(m.what);
    w._highlight_sync_bytes = m.sync_bytes;
    w._highlight_slice_ranges = m.slice_ranges;
    w._highlight_slice_budget_ms = 0;

    set_text(w.data_text, broken);
    w.data_text.call("mark", "set", "insert", "1.0");
    w.highlight(w.data_text, true);
    serve_until_coloured(w, app(), *sched_);
    EXPECT_THAT(ranges(w.data_text, "ERROR"), ElementsAre("2.0", "2.8"));
    // (The callers of a pass made at once refresh the read-out themselves.)
    if (m.sync_bytes == 0) {
      EXPECT_THAT(var(w.status_syntax_var), ::testing::HasSubstr("line 2"));
    }

    // Two lines come in above the error while the pass is under way.
    set_text(w.data_text, broken);
    w._update_caret_position(w.data_text);
    w.highlight(w.data_text, true);
    w.data_text.call("insert", "1.0", "x = 0;\ny = 0;\n");
    serve_until_coloured(w, app(), *sched_);
    EXPECT_THAT(ranges(w.data_text, "ERROR"), ElementsAre("4.0", "4.8"));
    EXPECT_THAT(w._last_syntax_error_by_widget[w.data_text.path()].value_or(""), ::testing::HasSubstr("line 4"));
    EXPECT_THAT(var(w.status_syntax_var), ::testing::HasSubstr("line 4"));
    // The numbers coloured are the text's own.
    std::vector<std::string> numbers = ranges(w.data_text, "NUMBER");
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.front(), "1.4");
    EXPECT_EQ(numbers.back(), "5.12");
  }
}

// A line on which many ranges start carries the colour of the part around
// its view only; that part, wherever the view goes, is coloured as one
// pass over the whole text colours it, and every other line exactly so.
TEST_F(EditorTest, LongLineIsColouredAsOnePassAroundItsView) {
  RAZAZU& w = make();  // the real lexers and parsers
  w.editor_notebook.call("select", w.data_frame);
  app().update();
  std::string values;
  for (int i = 0; i < 3000; ++i) values += (i ? ", " : "") + std::to_string(i % 97) + (i % 5 ? "" : ".5");
  const std::string text = "param n = 3000;\nv = [" + values + "];\nset S = {1, true};\n";
  const long kLong = 2;
  auto on_line = [](const std::vector<std::string>& flat, long line, bool want) {
    std::vector<std::pair<long, long>> out;  // columns; ends past the line are not made here
    for (std::size_t i = 0; i + 1 < flat.size(); i += 2) {
      const long l = std::stol(flat[i]);
      if ((l == line) != want) continue;
      out.emplace_back(std::stol(flat[i].substr(flat[i].find('.') + 1)),
                       std::stol(flat[i + 1].substr(flat[i + 1].find('.') + 1)));
    }
    return out;
  };
  auto view = [&]() -> std::pair<long, long> {
    std::vector<std::string> info = w.data_text.call("dlineinfo", std::to_string(kLong) + ".0").string_list();
    if (info.size() < 5) return {0, 0};
    const long long width = app().call("winfo", "width", w.data_text).to_int();
    auto col = [&](const std::string& x) {
      std::string i = w.data_text.call("index", "@" + x + "," + info[1]).str();
      return std::stol(i.substr(i.find('.') + 1));
    };
    return {col("0"), col(std::to_string(width)) + 1};
  };

  w._highlight_line_ranges = 1 << 20;
  set_text(w.data_text, text);
  w.highlight(w.data_text, true);
  w.settle_colouring();
  const auto one_pass = colouring(w.data_text);

  struct Mode {
    const char* what;
    std::size_t sync_bytes, slice_ranges;
  };
  for (const Mode& m :
       std::vector<Mode>{{"in one go", 1 << 20, 1 << 20}, {"in slices", 1 << 20, 20}, {"on a worker", 0, 20}}) {
    SCOPED_TRACE(m.what);
    w._highlight_line_ranges = 60;
    w._highlight_sync_bytes = m.sync_bytes;
    w._highlight_slice_ranges = m.slice_ranges;
    w._highlight_slice_budget_ms = 0;
    set_text(w.data_text, text);
    w.data_text.call("xview", "moveto", 0);
    app().update();
    w.highlight(w.data_text, true);
    serve_until_coloured(w, app(), *sched_);
    for (double to : {0.0, 0.5, 1.0, 0.25}) {
      SCOPED_TRACE("view at " + std::to_string(to));
      w.data_text.call("xview", "moveto", to);
      app().update();
      sched_->run_idle();
      const auto [left, right] = view();
      ASSERT_LT(left, right);
      const auto got = colouring(w.data_text);
      for (const auto& [tag, want] : one_pass) {
        SCOPED_TRACE(tag);
        // Every other line: as one pass.
        EXPECT_EQ(on_line(got.at(tag), kLong, false), on_line(want, kLong, false));
        // The long line: a run of one pass's ranges, holding every one in view.
        const auto all = on_line(want, kLong, true);
        const auto part = on_line(got.at(tag), kLong, true);
        EXPECT_LE(part.size(), 60U);
        auto at = std::search(all.begin(), all.end(), part.begin(), part.end());
        EXPECT_TRUE(at != all.end() || part.empty());
        for (const auto& r : all) {
          if (r.second > left && r.first < right) {
            EXPECT_TRUE(std::count(part.begin(), part.end(), r)) << r.first;
          }
        }
      }
    }
    EXPECT_EQ(w._last_syntax_error_by_widget[w.data_text.path()], std::nullopt);
  }
}

// Rows that each carry too many ranges to be coloured whole, scrolled to
// their right end: rows that a vertical scroll (by keys, the wheel, Find's
// jumps) brings into view are coloured where they are shown, with no move
// sideways.
TEST_F(EditorTest, RowsScrolledIntoViewVerticallyAreColouredWhereShown) {
  RAZAZU& w = make();
  w.editor_notebook.call("select", w.data_frame);
  app().update();
  std::string text = "v = [\n";
  for (int row = 0; row < 60; ++row) {
    text += "[";
    for (int i = 0; i < 400; ++i) text += (i ? ", " : "") + std::to_string((row * 7 + i) % 97);
    text += "],\n";
  }
  text += "];\n";
  set_text(w.data_text, text);
  w.highlight(w.data_text, true);
  serve_until_coloured(w, app(), *sched_);
  // Each row in view: whether its shown columns carry colour.
  auto rows_coloured = [&] {
    std::vector<bool> out;
    const long long width = app().call("winfo", "width", w.data_text).to_int();
    const long long height = app().call("winfo", "height", w.data_text).to_int();
    const std::string top = w.data_text.call("index", "@0,0").str();
    const std::string bottom = w.data_text.call("index", "@0," + std::to_string(height)).str();
    for (long line = std::stol(top); line <= std::stol(bottom); ++line) {
      std::vector<std::string> info = w.data_text.call("dlineinfo", std::to_string(line) + ".0").string_list();
      if (info.size() < 5 || line == 1 || line > 61) continue;  // not a row, or not shown
      // Its last pixel row, which is shown ("@x,y" above the shown text
      // stands for the first character shown, whatever x).
      const std::string y = std::to_string(std::stol(info[1]) + std::stol(info[3]) - 1);
      out.push_back(!w.data_text.call("tag", "nextrange", "NUMBER", "@0," + y, "@" + std::to_string(width) + "," + y)
                         .string_list()
                         .empty());
    }
    return out;
  };
  w.data_text.call("xview", "moveto", 1.0);
  app().update();
  sched_->run_idle();
  const auto before = rows_coloured();
  ASSERT_FALSE(before.empty());
  EXPECT_THAT(before, ::testing::Each(true));
  for (const char* how : {"scroll", "see"}) {
    SCOPED_TRACE(how);
    if (std::string(how) == "scroll") w.data_text.call("yview", "scroll", 25, "units");
    else w.data_text.call("see", "58.end");
    app().update();
    sched_->advance(1000);
    app().update();
    const auto after = rows_coloured();
    ASSERT_FALSE(after.empty());
    EXPECT_THAT(after, ::testing::Each(true));
    // The scrollbar follows the view as before.
    const auto bar = app().vbar_of(w.data_text);
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->call("get").string_list(), w.data_text.call("yview").string_list());
  }
}

TEST_F(EditorTest, ChangesAreDebouncedPerEditor) {
  RAZAZU& w = make_fake();
  sched_->run_idle();
  app().update();
  int base = fake_.lex_calls;
  w._on_text_change(w.data_text, true);
  w._on_text_change(w.model_text, false);
  sched_->advance(100);
  w._on_text_change(w.data_text, true);  // restarts only the data passes
  sched_->advance(150);
  EXPECT_EQ(fake_.lex_calls, base);  // the fast pass does not lex
  sched_->advance(550);              // 800 ms after the model change
  EXPECT_EQ(fake_.lex_calls, base + 1);
  sched_->advance(150);  // 800 ms after the last data change
  EXPECT_EQ(fake_.lex_calls, base + 2);
  EXPECT_EQ(w.highlight_scheduler_ids().size(), 3u);  // spent ids stay until the next change
  w._on_text_change(w.model_text, false);             // a spent id is cancelled harmlessly
  w._shutting_down = true;
  w._on_text_change(w.data_text, true);
  sched_->advance(1000);
  EXPECT_EQ(fake_.lex_calls, base + 2);
}

TEST_F(EditorTest, ReadOutFollowsCaretMarkAndSelectedTab) {
  RAZAZU& w = make_fake();
  set_text(w.model_text, "a\nb\nc\nd\ne\nf\n");
  fake_.parse_error = [] { throw mavrek::ValueError("oops on line 5. Hint: add a ';'", 5); };
  w.highlight(w.model_text, false);
  w.model_text.call("mark", "set", "insert", "2.0");
  w._update_caret_position(w.model_text);
  EXPECT_EQ(w.status_caret_var.get(), "Ln 2, Col 0");
  EXPECT_EQ(w.status_syntax_var.get(), "Parser Error on line 5: oops on line 5.");
  w.model_text.call("insert", "1.0", "x\nx\n");  // the mark moves, the message does not
  w._update_caret_position(w.model_text);
  EXPECT_EQ(w.status_syntax_var.get(), "Syntax Error on line 7");

  // A pass on the editor of the other tab leaves the read-out alone.
  w.status_syntax_var.set("unchanged");
  w._on_text_change(w.data_text, true);
  w.status_syntax_var.set("unchanged");
  sched_->advance(800);
  EXPECT_EQ(w.status_syntax_var.get(), "unchanged");

  tk::Widget gone = app().create("text", app().root());
  gone.destroy();
  w.status_solver_var.set("kept");
  w._update_caret_position(gone);
  EXPECT_EQ(w.status_syntax_var.get(), "Syntax OK");
  EXPECT_EQ(w.status_caret_var.get(), "Ln 1, Col 0");
  EXPECT_EQ(w.status_solver_var.get(), "kept");
}

TEST_F(EditorTest, UndoRedoSelectAllAndFontSize) {
  RAZAZU& w = make_fake();
  w.model_text.call("insert", "end", "hello");
  w.model_text.call("edit", "separator");
  app().focus(w.model_text);
  app().update();
  w._undo();
  EXPECT_EQ(app().text_get(w.model_text), "");
  w._redo();
  EXPECT_EQ(app().text_get(w.model_text), "hello");
  w._undo();
  EXPECT_NO_THROW(w._undo());  // nothing left to undo
  EXPECT_EQ(w.highlight_scheduler_ids().count({w.model_text.path(), "validate"}), 1u);

  w.data_text.call("insert", "end", "abc\ndef");
  EXPECT_EQ(w._select_all_data(), tk::Flow::Break);
  EXPECT_THAT(ranges(w.data_text, "sel"), ElementsAre("1.0", "3.0"));
  EXPECT_EQ(w.data_text.call("index", "insert").str(), "1.0");
  EXPECT_THAT(ranges(w.model_text, "sel"), IsEmpty());

  w._change_font_size(16);
  EXPECT_EQ(w.current_font_size, 16);
  EXPECT_EQ(w.font_size_var.get_int(), 16);
  EXPECT_THAT(w.model_text.call("cget", "-font").string_list(), ElementsAre(w.editor_font_family, "16"));
  EXPECT_THAT(w.model_text.call("tag", "cget", "COMMENT", "-font").string_list(),
              ElementsAre(w.editor_font_family, "16", "italic"));
  EXPECT_THAT(read_settings(), ::testing::HasSubstr("\"font-size\": 16,"));
}

TEST_F(EditorTest, SelectionAndMatchLieAboveTheColoursInEachTheme) {
  RAZAZU& w = make_fake();
  for (const char* theme : {"flatly", "darkly"}) {
    if (w.theme_var.get() != theme) w.set_theme(theme);
    const Palette& p = palette_for(theme);
    for (const tk::Widget* t : {&w.model_text, &w.data_text}) {
      SCOPED_TRACE(std::string(theme) + " " + t->path());
      EXPECT_EQ(t->cget("-selectbackground"), p.select_bg);
      EXPECT_EQ(t->cget("-selectforeground"), p.select_fg);
      EXPECT_EQ(t->cget("-inactiveselectbackground"), p.inactive_select_bg);
      EXPECT_EQ(t->call("tag", "cget", "find_match", "-background").str(), p.match_bg);
      EXPECT_EQ(t->call("tag", "cget", "find_match", "-foreground").str(), p.match_fg);
      // Tags later in this list win: every colouring tag lies below both.
      auto names = t->call("tag", "names").string_list();
      ASSERT_GE(names.size(), 2u);
      EXPECT_THAT(std::vector<std::string>(names.end() - 2, names.end()), ElementsAre("sel", "find_match"));
      for (const auto& [token, colour] : TOKEN_COLORS)
        EXPECT_NE(std::find(names.begin(), names.end(), std::string(token)), names.end()) << token;
    }
  }
}

TEST_F(EditorTest, CaretTypedAtTheRightEdgeStaysOutFromUnderTheScrollbar) {
  RAZAZU& w = make_fake();
  app().call("wm", "geometry", ".", "900x600");
  tk::Widget ed = w.model_text;
  ed.call("insert", "end", "x");
  app().update();
  auto vbar = app().vbar_of(ed);
  ASSERT_TRUE(vbar);
  const int bar_left = vbar->winfo_int("x");
  ASSERT_GT(bar_left, 100);
  // Type on at the end of one long line, as a user would.
  for (int i = 0; i < 200; ++i) press_key(ed, "<KeyPress>", {"-keysym", "m"});
  app().update();
  ASSERT_EQ(app().text_get(ed).size(), 201u);
  auto box = ed.call("bbox", "insert").string_list();
  ASSERT_EQ(box.size(), 4u);
  EXPECT_LE(std::stoi(box[0]) + std::stoi(box[2]), bar_left);
  auto last = ed.call("bbox", "insert-1c").string_list();
  ASSERT_EQ(last.size(), 4u);
  EXPECT_LE(std::stoi(last[0]) + std::stoi(last[2]), bar_left);
}

class FindTest : public EditorTest {
 protected:
  FindReplaceDialog& open(const std::string& text) {
    RAZAZU& w = make_fake();
    set_text(w.model_text, text);
    w._open_find_replace_dialog();
    auto d = w.last_find_dialog.lock();
    EXPECT_TRUE(d);
    dlg_ = d;
    return *d;
  }
  void set(FindReplaceDialog& d, const std::string& find, const std::string& repl = "", bool regex = false,
           bool case_sensitive = false) {
    d.find_var.set(find);
    d.replace_var.set(repl);
    d.regex_var.set(regex);
    d.case_var.set(case_sensitive);
  }
  std::vector<std::string> match() { return ranges(win_->model_text, "find_match"); }
  std::string text() { return app().text_get(win_->model_text, "1.0", "end-1c"); }
  std::string selected() { return app().text_get(win_->model_text, "sel.first", "sel.last"); }
  // Types `utf8` at the insertion cursor of a text or an entry: ASCII as
  // inserted text, every other character as a key press of its own.
  void type(const tk::Widget& w, std::string_view utf8) {
    KeyboardTyping keyboard(app());
    for (std::size_t at = 0, len = 0; at < utf8.size(); at += len) {
      const char32_t ch = tk::decode_utf8(utf8, at, &len);
      if (ch < 0x80) w.call("insert", "insert", std::string(1, static_cast<char>(ch)));
      else keyboard.type(w, ch);
    }
  }
  std::shared_ptr<FindReplaceDialog> dlg_;
};

TEST_F(FindTest, NextAndPrevInBothModes) {
  FindReplaceDialog& d = open("Abc -x abc\nABC " + kGrin + "abc\n");
  set(d, "");
  d.find_next();
  d.find_prev();
  EXPECT_THAT(match(), IsEmpty());

  set(d, "abc");
  d.find_next();  // from the top, whatever the caret
  EXPECT_THAT(match(), ElementsAre("1.0", "1.3"));
  EXPECT_THAT(ranges(win_->model_text, "sel"), ElementsAre("1.0", "1.3"));
  EXPECT_EQ(win_->model_text.call("index", "insert").str(), "1.3");
  d.find_next();
  d.find_next();
  d.find_next();
  EXPECT_THAT(match(), ElementsAre("2.6", "2.9"));  // past the emoji
  d.find_next();                                    // literal search wraps to the top
  EXPECT_THAT(match(), ElementsAre("1.0", "1.3"));

  set(d, "-x", "", false, true);  // a find text that looks like an option
  d.find_next();
  EXPECT_THAT(match(), ElementsAre("1.4", "1.6"));

  set(d, "a.c", "", true, true);  // regex, case-sensitive: no wrap at the end
  d.find_next();
  EXPECT_THAT(match(), ElementsAre("1.7", "1.10"));
  d.find_next();
  EXPECT_THAT(match(), ElementsAre("2.6", "2.9"));
  d.find_next();
  EXPECT_THAT(match(), ElementsAre("2.6", "2.9"));
  d.find_prev();
  EXPECT_THAT(match(), ElementsAre("1.7", "1.10"));
  d.find_prev();  // before the first match: wraps to the last
  EXPECT_THAT(match(), ElementsAre("2.6", "2.9"));

  set(d, "(", "", true);
  d.find_next();
  ASSERT_EQ(boxes_->shown().size(), 1u);
  EXPECT_EQ(boxes_->shown()[0].title, "Regex error");
  EXPECT_EQ(boxes_->shown()[0].message, "Invalid regular expression");
  EXPECT_THAT(match(), ElementsAre("2.6", "2.9"));  // unchanged
}

TEST_F(FindTest, ZeroLengthRegexMatchMovesOnlyTheCaret) {
  FindReplaceDialog& d = open("ab\n");
  set(d, "x*", "", true);
  d.find_next();
  EXPECT_THAT(match(), IsEmpty());
  EXPECT_EQ(win_->model_text.call("index", "insert").str(), "1.0");
}

TEST_F(FindTest, ReplaceAndReplaceAll) {
  FindReplaceDialog& d = open("cat Cat CAT dog\n");
  set(d, "cat", R"(\1-x)");
  d.replace_all();  // literal, any case: the backslash goes in as typed
  EXPECT_EQ(text(), "\\1-x \\1-x \\1-x dog\n");

  set_text(win_->model_text, "k=1, k=22\n");
  set(d, R"(k=(\d+))", R"(\1=k)", true);
  d.replace_all();
  EXPECT_EQ(text(), "1=k, 22=k\n");
  EXPECT_THAT(ranges(win_->model_text, "sel"), IsEmpty());
  EXPECT_EQ(win_->highlight_scheduler_ids().count({win_->model_text.path(), "validate"}), 1u);

  set(d, "", "zzz");
  d.replace_all();
  EXPECT_EQ(text(), "1=k, 22=k\n");
  set(d, "nothing here", "zzz");
  d.replace_all();
  EXPECT_EQ(text(), "1=k, 22=k\n");

  // Replace takes the highlighted match, not the next one.
  set_text(win_->model_text, "one two one two\n");
  set(d, "two", "2");
  d.find_next();
  EXPECT_THAT(match(), ElementsAre("1.4", "1.7"));
  win_->model_text.call("tag", "remove", "sel", "1.0", "end");  // another widget took the selection
  d.replace_one();
  EXPECT_EQ(text(), "one 2 one two\n");
  EXPECT_THAT(match(), IsEmpty());

  // With nothing selected or highlighted, Replace finds first; regex groups work.
  set(d, "(o)ne", R"(<\1>)", true);
  d.replace_one();
  EXPECT_EQ(text(), "<o> 2 one two\n");
  // An invalid template leaves the text and shows the error box.
  set(d, "one", R"(\9)", true);
  d.find_next();
  d.replace_one();
  EXPECT_EQ(text(), "<o> 2 one two\n");
  EXPECT_EQ(boxes_->shown().back().title, "Regex error");
}

// Replace takes the match Next showed (highlighted, selected or not) only
// while it is still a match of the find text and options as they stand;
// otherwise it replaces what Next finds, or nothing. A selection of the
// user's own is replaced whatever its text.
TEST_F(FindTest, ReplaceTakesAShownMatchOnlyWhileItIsStillOne) {
  FindReplaceDialog& d = open("");
  const std::string two = "Value = [1];\nWeight = [2];\n", three = two + "Value = [3];\n";
  struct Case {
    const char* what;
    std::string text;
    std::function<void()> after_next;  // what the user does between Next and Replace
    std::string result;
    bool regex = false;
  };
  auto retype = [&](std::string_view find) {
    press_key(d.find_entry, "<KeyPress-End>");
    for (int i = 0; i < 5; ++i) press_key(d.find_entry, "<KeyPress-BackSpace>");
    press_keys(d.find_entry, find);
  };
  const Case cases[] = {
      {"find text retyped", two, [&] { retype("weight"); }, "Value = [1];\nW = [2];\n"},
      {"find text selected and typed over", two,
       [&] {
         d.find_entry.call("selection", "range", 0, "end");  // the editor loses its selection
         press_keys(d.find_entry, "weight");
       },
       "Value = [1];\nW = [2];\n"},
      {"selection lost, find text unchanged", three, [&] { d.replace_entry.call("selection", "range", 0, "end"); },
       "W = [1];\nWeight = [2];\nValue = [3];\n"},
      {"unchanged, selected", three, [] {}, "W = [1];\nWeight = [2];\nValue = [3];\n"},
      {"find text emptied", two, [&] { retype(""); }, two},
      {"found nowhere", two, [&] { retype("height"); }, two},
      {"exact case now", two, [&] { d.case_var.set(true); }, two},
      {"regex, still a match", two, [] {}, "W = [1];\nWeight = [2];\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_text(win_->model_text, c.text);
    win_->model_text.call("tag", "remove", "find_match", "1.0", "end");
    set(d, "", "W", c.regex);
    press_keys(d.find_entry, c.regex ? "val.e" : "value");
    d.find_next();
    ASSERT_THAT(match(), ElementsAre("1.0", "1.5"));
    c.after_next();
    d.replace_one();
    EXPECT_EQ(text(), c.result);
  }
  // A selection of the user's own (made while no dialog was open, beside a
  // highlight kept from before) is replaced whatever the find text.
  set_text(win_->model_text, two);
  set(d, "value", "W");
  d.find_next();
  win_->model_text.call("tag", "remove", "sel", "1.0", "end");
  win_->model_text.call("tag", "add", "sel", "2.0", "2.6");
  d.find_var.set("zzz");
  d.replace_one();
  EXPECT_EQ(text(), "Value = [1];\nW = [2];\n");
  // A shown match past the first occurrence is the one replaced.
  set_text(win_->model_text, "one two one two\n");
  set(d, "two", "2");
  d.find_next();
  d.find_next();
  ASSERT_THAT(match(), ElementsAre("1.12", "1.15"));
  d.replace_one();
  EXPECT_EQ(text(), "one two one 2\n");
  // A highlight checked against a pattern the engine rejects: one box, and
  // no change.
  set_text(win_->model_text, two);
  set(d, "value", "W");
  d.find_next();
  set(d, "(", "W", true);
  boxes_->clear();
  d.replace_one();
  EXPECT_EQ(text(), two);
  ASSERT_EQ(boxes_->shown().size(), 1u);
  EXPECT_EQ(boxes_->shown()[0].title, "Regex error");
}

// Each Replace and Replace All is one undo step of its own, literal or
// regex: Ctrl+Z in the dialog takes back exactly the last one, never text
// typed before it, and Ctrl+Shift+Z puts exactly that one back.
TEST_F(FindTest, EachReplaceIsOneUndoStep) {
  FindReplaceDialog& d = open("");
  tk::Widget ed = win_->model_text;
  auto undo = [&] { press_key(d.find_entry, "<Control-z>"); };
  auto redo = [&] { press_key(d.find_entry, "<Control-Shift-Z>"); };
  // A regex search does not wrap: the caret goes to the top after typing.
  auto type_at_top = [&](std::string_view keys) {
    press_keys(ed, keys);
    ed.call("mark", "set", "insert", "1.0");
  };
  for (bool regex : {false, true}) {
    SCOPED_TRACE(regex ? "regex" : "literal");
    set_text(ed, "");
    ed.call("edit", "reset");
    type_at_top("zz R zz\nyy R yy");
    set(d, "r", "X", regex);
    d.replace_one();
    EXPECT_EQ(text(), "zz X zz\nyy R yy");
    undo();
    EXPECT_EQ(text(), "zz R zz\nyy R yy");
    d.replace_one();
    d.replace_one();
    EXPECT_EQ(text(), "zz X zz\nyy X yy");
    undo();
    EXPECT_EQ(text(), "zz X zz\nyy R yy");
    redo();
    EXPECT_EQ(text(), "zz X zz\nyy X yy");
    undo();
    undo();
    EXPECT_EQ(text(), "zz R zz\nyy R yy");

    set_text(ed, "");
    ed.call("edit", "reset");
    type_at_top("aa R aa");
    d.replace_one();
    undo();
    EXPECT_EQ(text(), "aa R aa");
    d.replace_all();
    EXPECT_EQ(text(), "aa X aa");
    undo();
    EXPECT_EQ(text(), "aa R aa");
    redo();
    EXPECT_EQ(text(), "aa X aa");
    // A replacement that leaves the text as it was is still a step of its own.
    set(d, "q", "Y", regex);
    d.replace_all();
    undo();
    EXPECT_EQ(text(), "aa X aa");
  }
}

// A find text of characters outside ASCII matches as many characters as it
// has, literal or regex, and Replace takes exactly those.
TEST_F(FindTest, NonAsciiFindTextTakesItsOwnCharacters) {
  FindReplaceDialog& d = open("");
  for (const bool regex : {false, true}) {
    SCOPED_TRACE(regex ? "regex" : "literal");
    set_text(win_->model_text, "co\u00fbt = 3;\n");
    set(d, "co\u00fbt", "cost", regex);
    d.find_next();
    EXPECT_THAT(match(), ElementsAre("1.0", "1.4"));
    EXPECT_THAT(ranges(win_->model_text, "sel"), ElementsAre("1.0", "1.4"));
    d.replace_one();
    EXPECT_EQ(text(), "cost = 3;\n");
    set_text(win_->model_text, "co\u00fbt = co\u00fbt" + kGrin + ";\n");
    d.replace_all();
    EXPECT_EQ(text(), "cost = cost" + kGrin + ";\n");
  }
}

const std::string kRocket = "\xF0\x9F\x9A\x80";  // U+1F680

// Text holding a character above U+FFFF typed from the keyboard: Return in
// the dialog goes from match to match in either case mode, each time
// selecting exactly the find text, and the text stays whole. The same
// character typed as the find text is found in typed text and in text put
// in as a file's is, whatever the case mode, and exactly it is selected.
TEST_F(FindTest, ACharacterTypedAboveTheBasicPlaneIsSearchedExactly) {
  FindReplaceDialog& d = open("");
  const std::string typed = "// x " + kRocket + " cost\nx " + kRocket + " cost";
  type(win_->model_text, typed);
  ASSERT_EQ(text(), typed);
  set(d, "cost");
  for (const bool exact : {false, true}) {
    SCOPED_TRACE(exact ? "case sensitive" : "any case");
    d.case_var.set(exact);
    const std::vector<std::string> first{"1.8", "1.12"}, second{"2.5", "2.9"};
    for (int round = 0; round < 4; ++round) {  // the two matches in turn
      press_key(d.find_entry, "<Return>");
      EXPECT_EQ(match(), round % 2 == 0 ? first : second);
      EXPECT_EQ(selected(), "cost");
    }
    EXPECT_EQ(text(), typed);
  }
  d.find_entry.call("delete", 0, "end");
  type(d.find_entry, kRocket);
  for (const bool typed_text : {true, false}) {
    if (!typed_text) set_text(win_->model_text, typed);
    for (const bool exact : {false, true}) {
      SCOPED_TRACE(std::string(typed_text ? "typed text" : "text as a file's") + (exact ? ", case sensitive" : ""));
      d.case_var.set(exact);
      win_->model_text.call("tag", "remove", "find_match", "1.0", "end");
      press_key(d.find_entry, "<Return>");
      EXPECT_THAT(match(), ElementsAre("1.5", "1.7"));
      EXPECT_EQ(selected(), kRocket);
      press_key(d.find_entry, "<Return>");
      EXPECT_THAT(match(), ElementsAre("2.2", "2.4"));
      EXPECT_EQ(text(), typed);
    }
  }
}

// Replace after a match ending in a character above U+FFFF takes that
// character and nothing after it: typed or put in as a file's, as the find
// text or in the editor, found by Next, Previous or a regular expression.
TEST_F(FindTest, ReplaceTakesExactlyAMatchEndingAboveTheBasicPlane) {
  FindReplaceDialog& d = open("");
  const std::string line = "S = {\"rocket " + kRocket + "\", \"plain\"};";
  struct Case {
    const char* what;
    bool find_typed, text_typed;
    std::string find, replacement;
    bool regex, previous;
    std::string result;
  };
  const std::string replaced = "S = {\"rocket R\", \"plain\"};";
  const Case cases[] = {
      {"find text typed", true, false, kRocket, "R", false, false, replaced},
      {"find text pasted, editor typed", false, true, kRocket, "R", false, false, replaced},
      {"both typed", true, true, kRocket, "R", false, false, replaced},
      {"find text ending in it", true, false, "et " + kRocket, "X", false, false, "S = {\"rockX\", \"plain\"};"},
      {"Previous", true, true, kRocket, "R", false, true, replaced},
      {"regex", true, true, kRocket, "R", true, false, replaced},
      {"regex, Previous, case sensitive", true, false, kRocket + "\"", "R\"", true, true, replaced},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_text(win_->model_text, "");
    if (c.text_typed) type(win_->model_text, line);
    else set_text(win_->model_text, line);
    set(d, "", c.replacement, c.regex, c.previous && c.regex);
    if (c.find_typed) type(d.find_entry, c.find);
    else d.find_var.set(c.find);
    if (c.previous) d.find_prev();
    else press_key(d.find_entry, "<Return>");
    EXPECT_EQ(selected(), c.find);
    d.replace_one();
    EXPECT_EQ(text(), c.result);
  }
}

TEST_F(FindTest, KeysUndoOnceAndTheEntriesDoNotPaste) {
  RAZAZU& w = make_fake();
  tk::Widget ed = w.model_text;
  for (const char* step : {"one", " two", " three"}) {
    ed.call("insert", "end-1c", step);
    ed.call("edit", "separator");
  }
  // Control-z in the editor: one step, not the editor's own undo as well.
  press_key(ed, "<Control-z>");
  EXPECT_EQ(text(), "one two");
  // In the dialog's entry, Control-y redoes in the editor and pastes nothing.
  w._open_find_replace_dialog();
  auto d = w.last_find_dialog.lock();
  ASSERT_TRUE(d);
  app().clipboard_clear();
  app().clipboard_append("PASTED");
  press_key(d->find_entry, "<Control-y>");
  EXPECT_EQ(text(), "one two three");
  EXPECT_EQ(d->find_entry.call("get").str(), "");
}

TEST_F(FindTest, EscapeClosesTheDialogFromAnyOfItsFields) {
  open("abc\n");
  for (int field = 0; field < 2; ++field) {
    if (field > 0) win_->_open_find_replace_dialog();
    auto d = win_->last_find_dialog.lock();
    ASSERT_TRUE(d);
    tk::Widget top = d->top;
    const tk::Widget& entry = field == 0 ? d->find_entry : d->replace_entry;
    press_key(entry, "<Escape>");
    EXPECT_FALSE(top.exists()) << field;
  }
  // The check boxes keep a gap between the box and its label in both themes.
  for (const char* theme : {"flatly", "darkly"}) {
    win_->set_theme(theme);
    EXPECT_EQ(app().style_lookup("TCheckbutton", "-indicatormargin"), "1 1 6 1") << theme;
  }
}

TEST_F(FindTest, RefusedWhileAnOperationRuns) {
  RAZAZU& w = make();
  ASSERT_TRUE(w._start_foreground_operation(
      {.kind = "genai-feedback", .label = "Ask", .header = "GenAI: Requesting feedback...", .status = "Asking"}));
  w._open_find_replace_dialog(true);
  const std::string refusal = "Ask is already running. Wait for it to finish before starting Find and Replace.";
  ASSERT_EQ(boxes_->shown().size(), 1u);
  EXPECT_EQ(boxes_->shown()[0].title, "Find and Replace");
  EXPECT_EQ(boxes_->shown()[0].message, refusal);
  EXPECT_EQ(w.status_message_var.get(), refusal);
  EXPECT_TRUE(w.last_find_dialog.expired());
}

}  // namespace
}  // namespace ostrel::studio::testing
