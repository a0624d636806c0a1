/*
 * Tests the settings code. It converts loose JSON values to integers and truth values, applies a
 * loaded document over defaults with a separate fallback for each key, and serialises a snapshot
 * to exact ASCII-only bytes. SettingsStore's load is checked against absent, null, malformed,
 * oversized and too-deeply-nested files, with broken ones moved aside under a time-stamped corrupt
 * name beside the original. Its save is checked against a symlinked path, an unwritable path,
 * invalid UTF-8 and being killed mid-write. Each file test works in its own temporary directory,
 * which is removed when the test ends.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ostrel_studio/shell/settings_file.h"

namespace fs = std::filesystem;
using namespace ostrel::studio;

namespace {

// Every JSON input in the tables is parsed through this helper, so each case is written as JSON
// text.
SettingsJson J(const char* text) { return SettingsJson::parse(text); }

struct TempDir {
  fs::path path;
  TempDir() {
    // The pid and the object's address together keep concurrent test processes, and several
    // TempDirs in one process, from sharing a directory.
    path = fs::temp_directory_path() / ("ostrel-settings-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::create_directories(path);
  }
  // remove_all takes the directory's contents with it, including moved-aside files and symlinks.
  ~TempDir() { fs::remove_all(path); }
};

std::string read_file(const fs::path& p) {
  // Binary mode and whole-buffer reading compare exact bytes, line ends included.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(SettingsConversion, IntAndTruthTables) {
  struct Case {
    const char* json;
    std::optional<long long> expect;
  };
  // Numbers, booleans and numeric strings are accepted, including surrounding spaces and single
  // underscores between digits. Floats truncate toward zero, so 13.7 gives 13 and -2.5 gives -2.
  // Strings with a decimal point, doubled or leading underscores, null, containers and values
  // beyond long long give nullopt.
  for (const Case& c : std::vector<Case>{{"14", 14},
                                         {"\"14\"", 14},
                                         {"\" -3 \"", -3},
                                         {"\"1_000\"", 1000},
                                         {"13.7", 13},
                                         {"-2.5", -2},
                                         {"true", 1},
                                         {"false", 0},
                                         {"\"abc\"", std::nullopt},
                                         {"\"1__0\"", std::nullopt},
                                         {"\"_1\"", std::nullopt},
                                         {"\"12.5\"", std::nullopt},
                                         {"null", std::nullopt},
                                         {"[]", std::nullopt},
                                         {"{}", std::nullopt},
                                         {"1e300", std::nullopt},
                                         {"\"99999999999999999999\"", std::nullopt}}) {
    EXPECT_EQ(settings_int(J(c.json)), c.expect) << c.json;
  }
  // False, null, zero numbers, empty strings and empty containers are falsy.
  for (const char* f : {"false", "null", "0", "0.0", "\"\"", "[]", "{}"}) EXPECT_FALSE(settings_truthy(J(f))) << f;
  // Any non-empty string is truthy, even "false", as is any non-empty container.
  for (const char* t : {"true", "1", "-0.5", "\"false\"", "[0]", "{\"a\":0}"}) EXPECT_TRUE(settings_truthy(J(t))) << t;
}

TEST(SettingsApply, ReadingRules) {
  struct Case {
    const char* doc;
    bool debug;
    int size;
    std::optional<std::string> theme;
    bool verbose;
    std::string method;
    std::optional<std::string> provider, model;
    std::string selection_var;
  };
  const std::string gen = "mavrek_generative";
  // An absent key gives size 12, no theme and method mavrek_generative, and verbose follows the
  // debug flag unless the document sets it: false beats debug true, and "x" is truthy. The method
  // must be a non-empty string. A "p|m" selection splits at the first bar, so "openai|gpt|x" gives
  // model "gpt|x", and both halves must be non-empty. An object selection needs both provider and
  // model, and the selection variable is rebuilt as "p|m".
  const std::vector<Case> cases = {
      {"{}", false, 12, std::nullopt, false, gen, {}, {}, ""},
      {"{}", true, 12, std::nullopt, true, gen, {}, {}, ""},
      {R"({"font-size":"14","theme":"darkly"})", false, 14, "darkly", false, gen, {}, {}, ""},
      {R"({"font-size":13.7,"theme":"darkly"})", false, 13, "darkly", false, gen, {}, {}, ""},
      // A size that does not convert, or lies outside 6..72, falls back alone:
      // the saved theme is kept.
      {R"({"font-size":true,"theme":"darkly"})", false, 12, "darkly", false, gen, {}, {}, ""},
      {R"({"font-size":"abc","theme":"darkly"})", false, 12, "darkly", false, gen, {}, {}, ""},
      {R"({"font-size":null,"theme":"darkly"})", false, 12, "darkly", false, gen, {}, {}, ""},
      {R"({"font-size":[],"theme":"darkly"})", false, 12, "darkly", false, gen, {}, {}, ""},
      {R"({"font-size":5,"theme":"darkly"})", false, 12, "darkly", false, gen, {}, {}, ""},
      {R"({"font-size":6,"theme":"darkly"})", false, 6, "darkly", false, gen, {}, {}, ""},
      {R"({"font-size":72})", false, 72, std::nullopt, false, gen, {}, {}, ""},
      {R"({"font-size":73,"theme":"darkly","genai-method":"foo"})", false, 12, "darkly", false, "foo", {}, {}, ""},
      {R"({"font-size":1e20})", false, 12, std::nullopt, false, gen, {}, {}, ""},
      {R"({"verbose-llm-logs":false})", true, 12, std::nullopt, false, gen, {}, {}, ""},
      {R"({"verbose-llm-logs":"x"})", false, 12, std::nullopt, true, gen, {}, {}, ""},
      {R"({"genai-method":""})", false, 12, std::nullopt, false, gen, {}, {}, ""},
      {R"({"genai-method":5})", false, 12, std::nullopt, false, gen, {}, {}, ""},
      {R"({"genai-method":"foo"})", false, 12, std::nullopt, false, "foo", {}, {}, ""},
      {R"({"genai-selection":"openai|gpt|x"})", false, 12, std::nullopt, false, gen, "openai", "gpt|x", "openai|gpt|x"},
      {R"({"genai-selection":"|m"})", false, 12, std::nullopt, false, gen, {}, {}, ""},
      {R"({"genai-selection":"p|"})", false, 12, std::nullopt, false, gen, {}, {}, ""},
      {R"({"genai-selection":"nobar"})", false, 12, std::nullopt, false, gen, {}, {}, ""},
      {R"({"genai-selection":{"provider":"p","model":"m"}})", false, 12, std::nullopt, false, gen, "p", "m", "p|m"},
      {R"({"genai-selection":{"provider":"p"}})", false, 12, std::nullopt, false, gen, {}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    // SCOPED_TRACE tags each failure with the document, so one run reports every failing field of
    // every case.
    AppliedSettings a = apply_loaded_settings(J(c.doc), c.debug);
    EXPECT_EQ(a.font_size, c.size);
    EXPECT_EQ(a.desired_theme, c.theme);
    EXPECT_EQ(a.verbose_llm, c.verbose);
    EXPECT_EQ(a.genai_method, c.method);
    EXPECT_EQ(a.desired_provider, c.provider);
    EXPECT_EQ(a.desired_model, c.model);
    EXPECT_EQ(a.genai_selection_var, c.selection_var);
  }
  // A document holding null counts as no keys at all.
  AppliedSettings none = apply_loaded_settings(std::nullopt, true);
  EXPECT_EQ(none.font_size, 12);
  EXPECT_TRUE(none.verbose_llm);
}

TEST(SettingsWrite, ExactBytes) {
  SettingsSnapshot s;
  // The default snapshot serialises with four-space indentation, keys in a fixed order and no
  // trailing newline.
  EXPECT_EQ(serialize_settings(s),
            "{\n    \"theme\": \"flatly\",\n    \"font-size\": 12,\n    \"verbose-llm-logs\": false,\n"
            "    \"genai-selection\": \"\",\n    \"genai-method\": \"mavrek_generative\"\n}");
  s.theme = "darkly";
  s.font_size = 14;
  s.provider = "ollama";
  s.model = "caf\xc3\xa9-\xf0\x9f\x98\x80";  // "café-😀"
  std::string text = serialize_settings(s);
  EXPECT_NE(text.find("\"genai-selection\": \"ollama|caf\\u00e9-\\ud83d\\ude00\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"font-size\": 14,"), std::string::npos);
  for (char c : text) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
}

TEST(SettingsWrite, SelectionFallsBackToTheSavedPair) {
  SettingsSnapshot s;
  s.desired_provider = "openai";
  s.desired_model = "gpt";
  // selection_text uses the current provider and model when both are non-empty, and the saved pair
  // otherwise.
  EXPECT_EQ(selection_text(s), "openai|gpt");  // nothing selected yet in this run
  s.provider = "ollama";
  s.model = "llama";
  EXPECT_EQ(selection_text(s), "ollama|llama");
  s.model = "";
  // An empty current model is enough to fall back to the saved pair.
  EXPECT_EQ(selection_text(s), "openai|gpt");
}

// A name too long for a menu, or holding control characters, is neither read
// back nor written: a broken server's name must not slow every later start.
TEST(SettingsApply, UnusableModelNamesAreDroppedBothWays) {
  // The 100,000-character name is too long, and the other two hold control characters.
  const std::string huge(100'000, 'm');
  for (const std::string& model : {huge, std::string("llama\n3"), std::string("llama\u00073")}) {
    for (const SettingsJson& selection :
         {SettingsJson("ollama|" + model), SettingsJson{{"provider", "ollama"}, {"model", model}}}) {
      // The name is dropped whether it arrives in a "p|m" string or an object, and the selection
      // variable is left empty.
      AppliedSettings a = apply_loaded_settings(SettingsJson{{"genai-selection", selection}}, false);
      EXPECT_EQ(a.desired_model, std::nullopt);
      EXPECT_EQ(a.genai_selection_var, "");
    }
    SettingsSnapshot s;
    s.desired_provider = "openai";
    s.desired_model = "gpt";
    s.provider = "ollama";
    s.model = model;
    // An unusable current model falls back to the saved pair.
    EXPECT_EQ(selection_text(s), "openai|gpt");
    s.desired_model = model;
    // When the saved model is unusable too, the selection is empty and the long name never reaches
    // the file.
    EXPECT_EQ(selection_text(s), "");
    EXPECT_EQ(serialize_settings(s).find("mmmm"), std::string::npos);
  }
}

TEST(SettingsStoreTest, LoadOutcomes) {
  TempDir tmp;
  SettingsStore store;
  store.set_path(tmp.path / "settings.json");
  struct Case {
    const char* content;
    bool warns;
    bool is_null;
    bool has_theme;
    bool moved;  // a broken document is moved aside, never left to be overwritten
  };
  // An absent file loads as empty without a warning, and "null" sets is_null without a warning. A
  // non-object document, a syntax error, a trailing comma, a top-level string and invalid UTF-8
  // each warn once and are moved aside.
  for (const Case& c : std::vector<Case>{{nullptr, false, false, false, false},
                                         {R"({"theme":"darkly"})", false, false, true, false},
                                         {"null", false, true, false, false},
                                         {"[1,2]", true, false, false, true},
                                         {"{not json", true, false, false, true},
                                         {R"({"theme": "darkly",})", true, false, false, true},
                                         {"\"text\"", true, false, false, true},
                                         {"{\"theme\":\"\xff\"}", true, false, false, true}}) {
    // Each case starts from an empty directory, so files moved aside by earlier cases cannot
    // affect it.
    fs::remove_all(tmp.path);
    fs::create_directories(tmp.path);
    if (c.content) std::ofstream(store.path(), std::ios::binary) << c.content;
    std::ostringstream out, err;
    auto loaded = store.load(out, err);
    SCOPED_TRACE(c.content ? c.content : "(absent)");
    const std::string printed = out.str();
    // A warning is exactly one line on the first stream and starts with the fixed prefix.
    EXPECT_EQ(printed.rfind("Warning: failed to load settings: ", 0) == 0, c.warns) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), c.warns ? 1 : 0);
    EXPECT_EQ(loaded.is_null, c.is_null);
    EXPECT_EQ(loaded.object.contains("theme"), c.has_theme);
    EXPECT_EQ(loaded.moved_to.has_value(), c.moved);
    if (c.moved) {
      EXPECT_FALSE(fs::exists(store.path()));
      // The moved file keeps the original bytes and sits beside it under a
      // "settings.json.corrupt-" name, which the second stream reports.
      EXPECT_EQ(read_file(*loaded.moved_to), c.content);
      EXPECT_EQ(loaded.moved_to->parent_path(), store.path().parent_path());
      EXPECT_EQ(loaded.moved_to->filename().string().rfind("settings.json.corrupt-", 0), 0u);
      EXPECT_NE(err.str().find(loaded.moved_to->string()), std::string::npos) << err.str();
      // The window's words name both files and say why, without the JSON
      // library's own names.
      EXPECT_NE(loaded.notice.find(loaded.moved_to->string()), std::string::npos) << loaded.notice;
      EXPECT_EQ(loaded.notice.find("json.exception"), std::string::npos) << loaded.notice;
      EXPECT_EQ(printed.find("json.exception"), std::string::npos) << printed;
    } else {
      // When nothing was moved, the second stream stays silent.
      EXPECT_EQ(err.str(), "");
    }
  }
  // The settings path being a directory is an unreadable file: warned, left alone.
  fs::remove(store.path());
  // With a directory at the settings path, load warns and returns empty, and leaves the directory
  // where it is.
  fs::create_directories(store.path());
  std::ostringstream out, err;
  auto loaded = store.load(out, err);
  EXPECT_TRUE(loaded.object.empty());
  EXPECT_FALSE(loaded.moved_to);
  EXPECT_TRUE(fs::is_directory(store.path()));
  EXPECT_EQ(out.str().rfind("Warning: failed to load settings: ", 0), 0u);
}

TEST(SettingsStoreTest, AFileLargerThanASettingsFileIsMovedAsideUnread) {
  TempDir tmp;
  SettingsStore store;
  store.set_path(tmp.path / "settings.json");
  // Just over the limit, and a sparse file of a terabyte that reading would
  // never finish.
  for (std::uintmax_t size : {MAX_SETTINGS_FILE_BYTES + 1, std::uintmax_t{1} << 40}) {
    for (const auto& entry : fs::directory_iterator(tmp.path)) fs::remove(entry.path());
    std::ofstream(store.path(), std::ios::binary) << R"({"theme": "darkly"})";
    // resize_file pads the 19-byte object with zero bytes up to the target size.
    fs::resize_file(store.path(), size);
    std::ostringstream out, err;
    auto loaded = store.load(out, err);
    EXPECT_TRUE(loaded.object.empty());
    ASSERT_TRUE(loaded.moved_to) << size;
    // The moved file keeps its full size, so it was renamed, not rewritten.
    EXPECT_EQ(fs::file_size(*loaded.moved_to), size);
    EXPECT_FALSE(fs::exists(store.path()));
    EXPECT_NE(loaded.notice.find("(it is larger than 1 MB)"), std::string::npos) << loaded.notice;
  }
  // At the limit the file is still read.
  std::ofstream(store.path(), std::ios::binary)
      << R"({"theme": "darkly"})" + std::string(MAX_SETTINGS_FILE_BYTES - 19, ' ');
  // The 19-byte object plus padding comes to exactly MAX_SETTINGS_FILE_BYTES, and a file of that
  // size is still read.
  ASSERT_EQ(fs::file_size(store.path()), MAX_SETTINGS_FILE_BYTES);
  std::ostringstream out, err;
  EXPECT_EQ(store.load(out, err).object.value("theme", ""), "darkly");
}

TEST(SettingsStoreTest, ASymlinkedSettingsFileStaysALink) {
  TempDir tmp;
  fs::create_directory(tmp.path / "dotfiles");
  std::ofstream(tmp.path / "dotfiles" / "settings.json") << "{}";
  // The link is relative, pointing into the dotfiles subdirectory.
  fs::create_symlink(fs::path("dotfiles") / "settings.json", tmp.path / "settings.json");
  SettingsStore store;
  store.set_path(tmp.path / "settings.json");
  std::ostringstream out;
  ASSERT_TRUE(store.save(SettingsSnapshot{}, out)) << out.str();
  // save writes through the link into its target instead of replacing the link with a regular
  // file.
  EXPECT_TRUE(fs::is_symlink(store.path()));
  EXPECT_EQ(read_file(tmp.path / "dotfiles" / "settings.json"), serialize_settings(SettingsSnapshot{}));
}

TEST(SettingsStoreTest, DeeplyNestedFileIsRefusedLikeABrokenOne) {
  TempDir tmp;
  SettingsStore store;
  store.set_path(tmp.path / "settings.json");
  // 50,000 nested arrays exceed the depth limit, so the file is refused like a broken one: moved
  // aside, with a warning saying it is nested too deeply.
  std::ofstream(store.path(), std::ios::binary) << std::string(50000, '[') + std::string(50000, ']');
  std::ostringstream out, err;
  auto loaded = store.load(out, err);
  EXPECT_TRUE(loaded.object.empty());
  EXPECT_TRUE(loaded.moved_to);
  EXPECT_NE(out.str().find("nested too deeply"), std::string::npos) << out.str();

  // Brackets inside strings are text, not nesting.
  EXPECT_EQ(json_nesting_depth(R"({"a": "[[[{{{\"]]]", "b": [[1], {"c": [2]}]})"), 4u);
  // In the previous check the bracketed text inside strings is skipped, leaving depth 4 from the
  // object, b's array, the inner array or object, and c's array. Here stray closers do not count
  // against later openers, so "]]][[" measures 2.
  EXPECT_EQ(json_nesting_depth("]]][["), 2u);
}

TEST(SettingsStoreTest, CorruptNamesCarryTheTimeAndNeverClobber) {
  TempDir tmp;
  const fs::path p = tmp.path / "settings.json";
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 4;
  t.tm_hour = 5;
  t.tm_min = 6;
  t.tm_sec = 7;
  t.tm_isdst = -1;
  // mktime reads the fields as local time, the same clock the corrupt name is formatted in.
  const std::time_t when = std::mktime(&t);
  // The name appends ".corrupt-" and the time as YYYYMMDD-HHMMSS.
  EXPECT_EQ(corrupt_settings_path(p, when), tmp.path / "settings.json.corrupt-20260304-050607");
  std::ofstream(tmp.path / "settings.json.corrupt-20260304-050607") << "x";
  std::ofstream(tmp.path / "settings.json.corrupt-20260304-050607-1") << "x";
  // When names are taken, -1, -2 and so on are appended, and the first free name is returned.
  EXPECT_EQ(corrupt_settings_path(p, when), tmp.path / "settings.json.corrupt-20260304-050607-2");
}

TEST(SettingsStoreTest, KilledWhileSavingLeavesTheOldOrTheNewFile) {
  TempDir tmp;
  SettingsStore store;
  store.set_path(tmp.path / "settings.json");
  SettingsSnapshot a, b;
  b.theme = "darkly";
  b.font_size = 16;
  // A long method value makes each write take long enough for a kill to land partway through it.
  b.genai_method = std::string(4000, 'm');  // a write long enough to be caught midway
  const std::string text_a = serialize_settings(a), text_b = serialize_settings(b);
  std::ostringstream out;
  ASSERT_TRUE(store.save(a, out));
  // Sixty rounds with delays from 200 to 200 + 97 × 22 microseconds let the kills land at
  // different points of the child's save loop.
  for (int round = 0; round < 60; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::ostringstream quiet;
      // The child saves b and a alternately until killed, and never returns into the test.
      for (int i = 0;; ++i) store.save(i % 2 ? a : b, quiet);
    }
    ::usleep(200 + 97 * (round % 23));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    const std::string now = read_file(store.path());
    // After any kill the file must equal one complete serialisation, never a partial or empty one.
    ASSERT_TRUE(now == text_a || now == text_b) << "round " << round << ": " << now.size() << " bytes";
  }
}

TEST(SettingsStoreTest, SaveFailureWarnsOnce) {
  TempDir tmp;
  SettingsStore store;
  store.set_path(tmp.path / "settings.json");
  // A directory in place of the file makes save return false, with one warning line.
  fs::create_directories(store.path());  // cannot be written as a file
  std::ostringstream out;
  EXPECT_FALSE(store.save(SettingsSnapshot{}, out));
  const std::string printed = out.str();
  EXPECT_EQ(printed.rfind("Warning: failed to save settings: ", 0), 0u);
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);

  // Text that is not UTF-8 cannot be written either, and does not throw.
  store.set_path(tmp.path / "ok.json");
  SettingsSnapshot bad;
  // Invalid UTF-8 in a value makes serialisation fail; save returns false and warns instead of
  // throwing.
  bad.genai_method = "\xff";
  std::ostringstream out2;
  EXPECT_FALSE(store.save(bad, out2));
  EXPECT_EQ(out2.str().rfind("Warning: failed to save settings: ", 0), 0u);
}

TEST(SettingsStoreTest, PathAndCwdFallback) {
  TempDir tmp;
  SettingsStore store;
  // init_storage asks the callback for the "ostrel" configuration directory, creates it and puts
  // settings.json there.
  store.init_storage([&](std::string_view app) { return tmp.path / "cfg" / std::string(app); });
  EXPECT_EQ(store.path(), tmp.path / "cfg" / "ostrel" / "settings.json");
  EXPECT_TRUE(fs::is_directory(tmp.path / "cfg" / "ostrel"));

  // The config directory's parent is a regular file: fall back to the cwd.
  std::ofstream(tmp.path / "blocker") << "x";
  SettingsStore fallback;
  // When the directory cannot be created because its parent is a regular file, or when the
  // callback throws, the path falls back to settings.json in the absolute current directory.
  fallback.init_storage([&](std::string_view app) { return tmp.path / "blocker" / std::string(app); });
  EXPECT_EQ(fallback.path(), fs::absolute(fs::current_path()) / "settings.json");
  SettingsStore throwing;
  throwing.init_storage([](std::string_view) -> fs::path { throw std::runtime_error("no dir"); });
  EXPECT_EQ(throwing.path(), fs::absolute(fs::current_path()) / "settings.json");

  // A round trip through the file keeps the values.
  SettingsSnapshot s;
  s.theme = "darkly";
  s.font_size = 16;
  std::ostringstream out;
  ASSERT_TRUE(store.save(s, out));
  EXPECT_EQ(read_file(store.path()), serialize_settings(s));
  // Saving then loading and applying gives back the saved font size and theme.
  auto a = apply_loaded_settings(store.load(out).object, false);
  EXPECT_EQ(a.font_size, 16);
  EXPECT_EQ(a.desired_theme, "darkly");
}
