// The editors' kept text copies: whatever changes an editor, the copy the
// window reads is the widget's own text (needs a display).
#include <functional>
#include <string>
#include <vector>

#include "ostrel_studio/window_fixture.h"

namespace ostrel::studio::testing {
namespace {

class EditorTextCopyTest : public WindowTest {};

TEST_F(EditorTextCopyTest, CopyFollowsEveryKindOfEdit) {
  RAZAZU& w = make();
  const tk::Widget& t = w.data_text;
  t.call("insert", "1.0", "param n = 3;\nset S = {1, 2};\n");
  auto key = [&](const std::string& seq) { app().event_generate(t, seq); };
  struct Step {
    const char* what;
    std::function<void()> edit;
  };
  const std::vector<Step> steps = {
      // What a key press runs (the class binding's own procedure).
      {"typed key",
       [&] {
         t.call("mark", "set", "insert", "1.6");
         app().call("tk::TextInsert", t, "x");
       }},
      {"paste",
       [&] {
         app().clipboard_clear();
         app().clipboard_append("\xC3\xA9t\xC3\xA9 ");
         key("<<Paste>>");
       }},
      {"cut",
       [&] {
         t.call("tag", "add", "sel", "2.0", "2.4");
         key("<<Cut>>");
       }},
      {"undo event", [&] { key("<<Undo>>"); }},
      {"redo event", [&] { key("<<Redo>>"); }},
      {"edit undo", [&] { t.call("edit", "undo"); }},
      {"replace", [&] { t.call("replace", "1.0", "1.5", "range"); }},
      {"abbreviated insert", [&] { t.call("ins", "end", "tail"); }},
      {"abbreviated delete", [&] { t.call("del", "1.0", "1.2"); }},
      {"all text replaced",
       [&] {
         t.call("delete", "1.0", "end");
         t.call("insert", "1.0", "fresh\n");
       }},
      {"emptied", [&] { t.call("delete", "1.0", "end"); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // The copy is read before each edit, so a stale one would be kept.
    const std::string before = *w._editor_text(t);
    step.edit();
    app().update();
    const std::string now = app().text_get(t, "1.0", "end");
    EXPECT_EQ(*w._editor_text(t), now);
    EXPECT_NE(before, now) << "the step changed nothing; it tests nothing";
  }
}

TEST_F(EditorTextCopyTest, TextIsReadAgainOnlyAfterAChange) {
  RAZAZU& w = make();
  w.model_text.call("insert", "1.0", "int n = 1;");
  auto first = w._editor_text(w.model_text);
  // Calls that change no character keep the copy.
  w.model_text.call("tag", "add", "NUMBER", "1.8", "1.9");
  w.model_text.call("mark", "set", "insert", "1.0");
  w.model_text.call("edit", "separator");
  EXPECT_EQ(w._editor_text(w.model_text).get(), first.get());
  w.model_text.call("insert", "end", "\n");
  EXPECT_NE(w._editor_text(w.model_text).get(), first.get());
}

TEST_F(EditorTextCopyTest, SolveSkipsTheParseOnlyOfTheTextAValidatingPassParsed) {
  RazazuOptions o = options();
  bool fail = false;
  o.front_end.parse_data = [&](const std::vector<mavrek::Token>&) {
    if (fail) throw std::runtime_error("bad data");
  };
  RAZAZU& w = make(std::move(o));
  const tk::Widget& t = w.data_text;
  t.call("insert", "1.0", "n = 3;");
  auto known = [&] { return w._data_text_known_to_parse(*w._editor_text(t)); };
  EXPECT_FALSE(known());
  w.highlight(t, true, false);  // the quick pass parses nothing
  EXPECT_FALSE(known());
  w.highlight(t, true, true);
  EXPECT_TRUE(known());
  t.call("insert", "end", " ");
  EXPECT_FALSE(known());
  fail = true;
  w.highlight(t, true, true);
  EXPECT_FALSE(known());
  // A model pass says nothing about the data.
  fail = false;
  w.highlight(w.model_text, false, true);
  EXPECT_FALSE(known());
}

}  // namespace
}  // namespace ostrel::studio::testing
