// The output-session store without a window: labels, unique row texts,
// opening with unique ids, appending, snapshots, deleting and relabelling.
#include "ostrel_studio/sessions/session_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "ostrel_studio/tk/scheduler.h"

using namespace ostrel::studio;
using mavrek::Value;

namespace {

// Each test gets a fresh store and a manual clock, and every expected id and timestamp below is
// traced from that clock's fixed starting reading.
class SessionStoreTest : public ::testing::Test {
 protected:
  // The store formats ids and timestamps in local time, so pinning TZ to UTC and calling tzset
  // makes the expected strings hold on any machine; ClockTexts changes TZ within its own test.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  // The tests read and plant entries in the store's maps directly, so each map's key set can be
  // checked after a call.
  OutputSessionStore store;
  ostrel::tk::ManualClock clock;  // 2024-01-01 00:00:00 UTC
};

// Matching ignores case and leading whitespace: the last case shows a two-byte UTF-8 sequence
// followed by a tab is still stripped. A keyword not at the start, a bare "Solve" with no colon,
// or an empty header gives the default "Session". GenAI headers are told apart by what follows the
// prefix, with unknown ones kept as "GenAI".
TEST_F(SessionStoreTest, LabelRule) {
  struct Case {
    std::string header, label;
  } cases[] = {
      {"", "Session"},
      {"  GenAI: Generating model and data...", "Generate"},
      {"GENAI: REQUESTING FEEDBACK x", "Ask"},
      {"GenAI: other", "GenAI"},
      {"Solve: Solving model...", "Solve"},
      {"Solve", "Session"},
      {"x solve: y", "Session"},
      {"EXPORT MODEL...", "Export"},
      {"\xc2\xa0\tSolve:", "Solve"},
  };
  // The header is streamed into the failure message so a failing case names itself.
  for (const auto& c : cases) EXPECT_EQ(label_for_output_session(c.header), c.label) << c.header;
}

TEST_F(SessionStoreTest, OpeningStoresEverythingUnderOneReading) {
  // Advancing 1500 ms gives an id ending in :01.500000 while the timestamp truncates to :01,
  // showing both come from one reading.
  clock.advance(std::chrono::milliseconds(1500));
  auto opened = store.open("  Solve: Solving model...", clock.now());
  EXPECT_EQ(opened.id, "2024-01-01 00:00:01.500000");
  // 26 characters: the 19-character timestamp, a dot and six microsecond digits.
  EXPECT_EQ(opened.id.size(), 26u);
  EXPECT_EQ(opened.display, "2024-01-01 00:00:01 \u2022 Solve");
  // The header becomes the transcript's first line, with a newline appended.
  EXPECT_EQ(store._output_sessions.at(opened.id), "  Solve: Solving model...\n");
  EXPECT_EQ(store._output_session_label.at(opened.id), "Solve");
  EXPECT_EQ(store._output_session_timestamp.at(opened.id), "2024-01-01 00:00:01");
  EXPECT_TRUE(store._output_session_artifacts.at(opened.id).empty());
  EXPECT_EQ(store._output_session_ids, std::vector<std::string>{opened.id});
  // An empty header stores an empty transcript without a newline. The newer session goes to the
  // front of the id list, so rows run newest first.
  auto empty = store.open("", clock.now() + std::chrono::seconds(1));
  EXPECT_EQ(store._output_sessions.at(empty.id), "");
  EXPECT_EQ(store._output_session_ids.front(), empty.id);
}

TEST_F(SessionStoreTest, RowTextsAreUniqueAndFreedNumbersComeBack) {
  // Three sessions in the same second with the same label would share one row text.
  auto first = store.open("Solve:", clock.now());
  auto second = store.open("Solve:", clock.now() + std::chrono::microseconds(10));
  auto third = store.open("Solve:", clock.now() + std::chrono::microseconds(20));
  const std::string base = "2024-01-01 00:00:00 \u2022 Solve";
  EXPECT_EQ(first.display, base);
  // A clash gets a " (n)" suffix, starting at 2 and counting up.
  EXPECT_EQ(second.display, base + " (2)");
  EXPECT_EQ(third.display, base + " (3)");
  // Removing the second session frees the number 2.
  store.remove_at(*store.position_of(second.id));
  // make_display picks the lowest free suffix: the bare text is taken by the first session, and
  // (2) is free again.
  EXPECT_EQ(store.make_display("2024-01-01 00:00:00", "Solve"), base + " (2)");
  // A session's own text does not count against it.
  EXPECT_EQ(store.make_display("2024-01-01 00:00:00", "Solve", first.id), base);
  // The third session's own "(3)" is ignored and (2) is free, so a rebuilt text for it would
  // become (2).
  EXPECT_EQ(store.make_display("2024-01-01 00:00:00", "Solve", third.id), base + " (2)");
}

TEST_F(SessionStoreTest, AnIdInUseIsNeverGivenAgain) {
  // The same reading three times, and an id a restored map already holds.
  store._output_session_artifacts["2024-01-01 00:00:00.000003"] = {};
  std::vector<std::string> ids;
  // Three opens at one reading: each taken id is bumped by a microsecond, giving .000000, .000001
  // and .000002.
  for (int i = 0; i < 3; ++i) ids.push_back(store.open("Solve:", clock.now()).id);
  auto fourth = store.open("Export model...", clock.now());
  EXPECT_EQ(ids, (std::vector<std::string>{"2024-01-01 00:00:00.000000", "2024-01-01 00:00:00.000001",
                                           "2024-01-01 00:00:00.000002"}));
  // The fourth open skips .000003 because the artifacts map already holds it.
  EXPECT_EQ(fourth.id, "2024-01-01 00:00:00.000004");
  // Timestamp and id come from the same moved-on reading.
  clock.set_now(clock.now() + std::chrono::microseconds(999999));
  store.open("a", clock.now());
  auto next = store.open("b", clock.now());
  EXPECT_EQ(next.id, "2024-01-01 00:00:01.000000");
  EXPECT_EQ(store._output_session_timestamp.at(next.id), "2024-01-01 00:00:01");
  // Six opens give six rows and six transcripts; the planted artifacts id added neither.
  EXPECT_EQ(store._output_session_ids.size(), 6u);
  EXPECT_EQ(store._output_sessions.size(), 6u);
}

TEST_F(SessionStoreTest, AppendTargeting) {
  // With no target and no current session, the text is dropped, nullopt is returned and no
  // transcript is created.
  EXPECT_EQ(store.append("lost", std::nullopt), std::nullopt);
  EXPECT_TRUE(store._output_sessions.empty());
  auto a = store.open("Solve:", clock.now());
  store._current_output_session_id = a.id;
  // The returned id names the session whose transcript received the text.
  EXPECT_EQ(store.append("x", std::string()), a.id);  // an empty id means the current session
  EXPECT_EQ(store.append("y", std::nullopt), a.id);
  // Appends are joined without separators after the header line.
  EXPECT_EQ(store.transcript(a.id), "Solve:\nxy");
  // An explicit unknown id gets a transcript of its own but no row.
  EXPECT_EQ(store.append("z", std::string("gone")), "gone");  // an orphan transcript, no row
  EXPECT_EQ(store.transcript("gone"), "z");
  EXPECT_EQ(store._output_session_ids.size(), 1u);
  // Reading an unknown id's transcript gives an empty string, not an error.
  EXPECT_EQ(store.transcript("never"), "");
}

TEST_F(SessionStoreTest, SnapshotsSetOneEntryAndHandOutCopies) {
  store.record_artifacts("s", "m", "d");
  // A nullopt field leaves the stored value and a given one overwrites it: the model stays "m" and
  // the data becomes "d2".
  store.record_artifacts("s", std::nullopt, "d2");
  SessionArtifacts got = store.artifacts("s");
  EXPECT_EQ(got.at("model_text"), "m");
  EXPECT_EQ(got.at("data_text"), "d2");
  // artifacts hands out a copy, so changing it leaves the store's entry at "m".
  got.set("model_text", std::make_shared<const std::string>("changed"));
  EXPECT_EQ(store.artifacts("s").at("model_text"), "m");

  // An empty string is a recorded value, so it counts as a snapshot.
  store.record_artifacts("t", std::nullopt, "");  // an empty text is present
  EXPECT_TRUE(has_snapshot(store.artifacts("t")));
  store.record_artifacts("t", "m", std::nullopt);
  // Entries keep the order in which their keys were first recorded; setting the model later does
  // not move it ahead of the data.
  EXPECT_EQ(store.artifacts("t").begin()->first, "data_text");  // first recorded stays first

  // Recording two nullopts still creates an entry, but an empty one without a snapshot.
  store.record_artifacts("u", std::nullopt, std::nullopt);
  EXPECT_EQ(store._output_session_artifacts.count("u"), 1u);
  EXPECT_FALSE(has_snapshot(store.artifacts("u")));
  // An empty or absent session id records nothing, so the map keeps only s, t and u.
  store.record_artifacts(std::string(), "m", "d");
  store.record_artifacts(std::nullopt, "m", "d");
  EXPECT_EQ(store._output_session_artifacts.size(), 3u);
  EXPECT_TRUE(store.artifacts(std::nullopt).empty());
}

// Removal must drop the id from every map and clear any named id that pointed at it.
TEST_F(SessionStoreTest, RemovingClearsEveryMapAndTheNamedIds) {
  auto a = store.open("Solve:", clock.now());
  auto b = store.open("Export model...", clock.now() + std::chrono::seconds(1));
  store._current_output_session_id = a.id;
  store._viewing_output_session_id = b.id;
  // remove_at takes a row position and returns the removed id; row 0 holds b, the newer session.
  EXPECT_EQ(store.remove_at(0), b.id);
  EXPECT_EQ(store._output_session_ids, std::vector<std::string>{a.id});
  for (const StringMap* map : {&store._output_sessions, &store._output_session_display, &store._output_session_label,
                               &store._output_session_timestamp})
    EXPECT_EQ(map->count(b.id), 0u);
  EXPECT_EQ(store._output_session_artifacts.count(b.id), 0u);
  // The current id named a and is unchanged, while the viewing id named b and is reset to nullopt.
  EXPECT_EQ(store._current_output_session_id, a.id);
  EXPECT_EQ(store._viewing_output_session_id, std::nullopt);
  // id_at returns nullopt for a position past the end, a negative position or no position, instead
  // of failing.
  EXPECT_EQ(store.id_at(0), a.id);
  EXPECT_EQ(store.id_at(1), std::nullopt);
  EXPECT_EQ(store.id_at(-1), std::nullopt);
  EXPECT_EQ(store.id_at(std::nullopt), std::nullopt);
  // clear empties the rows and also forgets the current session.
  store.clear();
  EXPECT_TRUE(store._output_session_ids.empty());
  EXPECT_EQ(store._current_output_session_id, std::nullopt);
}

TEST_F(SessionStoreTest, RelabelStartsFromTheStoredOrDerivedLabel) {
  // The ids are set directly, with partial data in each map, so each fallback of initial_label is
  // reached.
  store._output_session_ids = {"id1", "id2", "id3", "id4"};
  store._output_session_timestamp["id1"] = "2024-05-01 10:00:00";
  store._output_session_display["id1"] = "2024-05-01 10:00:00 \u2022 Export (2)";
  store._output_session_display["id2"] = "something else";
  store._output_session_label["id3"] = "Mine";
  // id1's display starts with its timestamp and the bullet, so the rest of the text, suffix
  // included, is taken as the label.
  EXPECT_EQ(store.initial_label("id1"), "Export (2)");
  // A display without that prefix is returned whole.
  EXPECT_EQ(store.initial_label("id2"), "something else");
  // With no display, the stored label is used; with neither, id4 gets "Session".
  EXPECT_EQ(store.initial_label("id3"), "Mine");
  EXPECT_EQ(store.initial_label("id4"), "Session");
  EXPECT_EQ(store.timestamp_or_id("id2"), "id2");

  // relabel rebuilds the display from the given timestamp and the new label, and stores the new
  // label.
  EXPECT_EQ(store.relabel("id1", "Best run", store.timestamp_or_id("id1")), "2024-05-01 10:00:00 \u2022 Best run");
  EXPECT_EQ(store._output_session_label.at("id1"), "Best run");
  // Without a timestamp the id stands in for it.
  EXPECT_EQ(store.relabel("id2", "x", store.timestamp_or_id("id2")), "id2 \u2022 x");
}

TEST_F(SessionStoreTest, LabelLimitCountsCodePoints) {
  const std::string accented50 = [] {
    std::string s;
    // Fifty two-byte characters make 100 bytes but only 50 code points, which is within the limit;
    // one more character makes 51.
    for (int i = 0; i < 50; ++i) s += "\xc3\xa9";
    return s;
  }();
  EXPECT_EQ(session_label_problem(accented50), std::nullopt);
  EXPECT_EQ(session_label_problem(accented50 + "e"), "The session label cannot exceed 50 characters.");
  // An empty label gets its own message rather than passing the length check.
  EXPECT_EQ(session_label_problem(""), "The session label cannot be empty.");
}

TEST_F(SessionStoreTest, PromptBlocks) {
  // Keys whose Value is none are left out, so cases can test a map with text or images missing.
  auto map = [](Value text, Value images) {
    Value m = Value::map();
    if (!text.is_none()) m.set_item("text", text);
    if (!images.is_none()) m.set_item("images", images);
    return m;
  };
  auto image = [](const char* path) { return Value::map({{"path", path}}); };
  // Text is trimmed and non-text values are printed, so 42 gives "42". An images list adds an
  // Attachments section of trimmed paths, taken from strings or path maps, with blank paths
  // skipped; a list of only blank paths still prints the heading. A map with empty or missing text
  // prints no text line, unlike a plain empty string.
  struct Case {
    Value input;
    std::string block;
  } cases[] = {
      {Value("  plan a diet "), "\nPrompt:\nplan a diet\n\n"},
      {Value(""), "\nPrompt:\n\n\n"},
      {Value(42), "\nPrompt:\n42\n\n"},
      {map(Value(" plan "), Value::list({image(" a.png "), Value("b.png"), image("")})),
       "\nPrompt:\nplan\nAttachments:\n- a.png\n- b.png\n\n"},
      {map(Value("  x "), Value::list({image("  ")})), "\nPrompt:\nx\nAttachments:\n\n"},
      {map(Value(""), Value::list()), "\nPrompt:\n\n"},
      {map(Value(), Value()), "\nPrompt:\n\n"},
      {map(Value("q"), Value()), "\nPrompt:\nq\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_prompt_for_output("Prompt", c.input), c.block) << c.input.repr();
  // The heading word is taken from the first argument.
  EXPECT_EQ(format_prompt_for_output("Question", Value("why?")), "\nQuestion:\nwhy?\n\n");
}

TEST_F(SessionStoreTest, ClockTexts) {
  auto t = clock.now() + std::chrono::microseconds(42);
  // The id keeps six microsecond digits while the timestamp stops at whole seconds.
  EXPECT_EQ(session_id_text(t), "2024-01-01 00:00:00.000042");
  EXPECT_EQ(session_timestamp_text(t), "2024-01-01 00:00:00");
  EXPECT_EQ(utc_saved_at_text(t), "2024-01-01T00:00:00.000042+00:00");
  // The save time has a T separator and a +00:00 offset, and it drops the fraction when the
  // microseconds are zero.
  EXPECT_EQ(utc_saved_at_text(clock.now()), "2024-01-01T00:00:00+00:00");
  // Local time for ids, UTC for the save time.
  ::setenv("TZ", "CET-1", 1);
  ::tzset();
  EXPECT_EQ(session_id_text(t), "2024-01-01 01:00:00.000042");
  EXPECT_EQ(utc_saved_at_text(t), "2024-01-01T00:00:00.000042+00:00");
}

TEST_F(SessionStoreTest, LongLinesAreCutForDisplay) {
  const std::string note = " [\u2026 line cut for display: ";
  const std::string e_acute = "\xC3\xA9";
  // Lines up to the limit are kept, and a longer one is cut to the limit and followed by a note
  // counting the dropped bytes: 11 x's keep 10 and report 1. In the last case a cut at 10 would
  // split the two-byte character at bytes 9 and 10, so it moves back to 9, and the dropped bytes
  // are that character plus "yz", 4 in all.
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"", ""},
      {"short\nlines\n\n", "short\nlines\n\n"},
      {std::string(10, 'x'), std::string(10, 'x')},
      {std::string(11, 'x') + "\nok", std::string(10, 'x') + note + "1 more bytes, kept whole in the session]\nok"},
      // Never inside a character: the cut moves back to its first byte.
      {std::string(9, 'x') + e_acute + "yz", std::string(9, 'x') + note + "4 more bytes, kept whole in the session]"},
  };
  for (const auto& c : cases) EXPECT_EQ(displayed_text(c.text, 10), c.shown) << c.text;
  // The default limit is MAX_DISPLAYED_LINE, and a line exactly that long is not cut.
  EXPECT_EQ(displayed_text(std::string(MAX_DISPLAYED_LINE, 'x')), std::string(MAX_DISPLAYED_LINE, 'x'));
}

}  // namespace
