#include "ostrel_studio/assistant/assistant_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "mavrek/base/errors.h"
#include "mavrek/base/error_kind.h"
#include "mavrek/base/text_file.h"
#include "support/file_size_limit.h"

namespace ostrel::studio {
namespace {

using ::testing::ElementsAre;
using Action = SelectionSettling::Action;

TEST(StripTsSuffix, RemovesOnlyTheLastTimestampWithItsCounter) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"gen_mavrek_2024-05-06_07-08-09", "gen_mavrek"},
      {"gen_mavrek_2024-05-06_07-08-09_3", "gen_mavrek"},
      {"plan_2024-05-06_07_08_09", "plan"},
      {"a_2024-05-06_07-08-09_2024-05-07_10-11-12", "a_2024-05-06_07-08-09"},
      {"knapsack", "knapsack"},
      {"_2024-05-06_07-08-09", "_2024-05-06_07-08-09"},      // nothing would remain
      {"x_2024-05-06_07-08-09_", "x_2024-05-06_07-08-09_"},  // a counter needs digits
      {"x_2024-05-06 07-08-09", "x_2024-05-06 07-08-09"},
      // Arabic-Indic digits are decimal digits too.
      {"m_\u0662\u0660\u0662\u0664-\u0660\u0665-\u0660\u0666_\u0660\u0667-\u0660\u0668-\u0660\u0669", "m"},
  };
  for (const auto& [name, stripped] : cases) EXPECT_EQ(strip_ts_suffix(name), stripped) << name;
}

TEST(SplitExtension, FollowsTheLastDotButNotLeadingOnes) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(split_extension("knapsack.mod"), (P{"knapsack", ".mod"}));
  EXPECT_EQ(split_extension("a.b.dat"), (P{"a.b", ".dat"}));
  EXPECT_EQ(split_extension(".mod"), (P{".mod", ""}));
  EXPECT_EQ(split_extension("..x.y"), (P{"..x", ".y"}));
  EXPECT_EQ(split_extension("plain"), (P{"plain", ""}));
  EXPECT_EQ(split_extension(""), (P{"", ""}));
}

TEST(FileSafeTimestamp, JoinsDateAndTimeForFileNames) {
  EXPECT_EQ(file_safe_timestamp("2024-05-06 07:08:09"), "2024-05-06_07-08-09");
}

// Apply's new file names: as they always were while they fit the folder;
// past its limit, a fixed-length start of the base (on a character
// boundary) and a mark of the whole base before the time, with room left
// for any counter and the extension. A second Apply strips the time from
// such a name and adds its own: that name fits as it is, with no second mark.
TEST(TimestampedFileName, FitsTheFolderAndACutNameIsNotCutAgain) {
  const std::string ts = "2024-05-06_07-08-09", later = "2024-05-07_10-11-12";
  const std::string model_base(246, 'm');  // the model file's name is 250 bytes
  const std::size_t none = std::string::npos;
  const struct Case {
    const char* name;
    std::string base, ext;
    int n;
    std::size_t name_max;
    std::size_t start;     // bytes of the base kept before the mark; none: not cut
    std::size_t ext_kept;  // bytes of the extension kept (when cut)
  } cases[] = {
      {"fits", "knapsack", ".mod", 0, 255, none, 0},
      {"fits with its counter", "knapsack", ".mod", 7, 255, none, 0},
      {"fits to the byte", std::string(231, 'f'), ".mod", 0, 255, none, 0},
      {"pushed over by its counter", std::string(231, 'f'), ".mod", 1, 255, 210, 4},
      {"long model name", model_base, ".mod", 0, 255, 210, 4},
      {"long model name, the longest counter", model_base, ".mod", 2147483647, 255, 210, 4},
      {"a smaller folder limit", model_base, ".mod", 0, 143, 98, 4},
      {"data named from the model", model_base, ".dat", 0, 255, 210, 4},
      {"the data file's own long name", std::string(246, 'd'), ".dat", 0, 255, 210, 4},
      {"a longer extension leaves a shorter start", model_base, "." + std::string(30, 'e'), 0, 255, 183, 31},
      {"an extension that leaves no room is cut too", "m", "." + std::string(250, 'e'), 0, 255, 0, 214},
      {"a two-byte character at the cut stays whole", std::string(209, 'a') + "\xc3\xa9" + std::string(40, 'z'), ".mod",
       0, 255, 209, 4},
      {"a four-byte character at the cut stays whole",
       std::string(208, 'a') + "\xf0\x9f\x99\x82" + std::string(40, 'z'), ".mod", 0, 255, 208, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string counter = c.n == 0 ? "" : "_" + std::to_string(c.n);
    const std::string made = timestamped_file_name(c.base, ts, c.ext, c.n, c.name_max);
    EXPECT_LE(made.size(), c.name_max);
    if (c.start == none) {
      EXPECT_EQ(made, c.base + "_" + ts + counter + c.ext);
      continue;
    }
    const std::string mark = mavrek::marked_name_start(c.base, 0);  // of the whole base
    EXPECT_THAT(mark, ::testing::MatchesRegex("~[0-9a-f]{8}"));
    EXPECT_EQ(made, c.base.substr(0, c.start) + mark + "_" + ts + counter + c.ext.substr(0, c.ext_kept));
    // A second Apply: the base without its time fits with any time and
    // counter, and keeps its one mark.
    const auto [base, ext] = split_extension(made);
    const std::string stripped = strip_ts_suffix(base);
    EXPECT_EQ(stripped, c.base.substr(0, c.start) + mark);
    for (int n : {0, 1, 2147483647}) {
      const std::string again = n == 0 ? "" : "_" + std::to_string(n);
      EXPECT_EQ(timestamped_file_name(stripped, later, ext, n, c.name_max), stripped + "_" + later + again + ext);
    }
  }
  // Two long names that share their start keep names of their own.
  EXPECT_NE(timestamped_file_name(model_base, ts, ".mod", 0, 255),
            timestamped_file_name(std::string(245, 'm') + "n", ts, ".mod", 0, 255));
}

TEST(SettleSelection, FollowsTheRulesInOrder) {
  const ProviderModels models{{"openai", {"zeta", "Alpha", "alpha"}}, {"google", {"g1"}}, {"ollama", {}}};
  struct Case {
    const char* name;
    GenaiSelection current, desired;
    Action action;
    std::string provider, model;
  };
  const std::vector<Case> cases = {
      {"current listed", {"google", "g1"}, {"openai", "alpha"}, Action::KeepCurrent, "google", "g1"},
      {"saved listed", {}, {"openai", "Alpha"}, Action::Select, "openai", "Alpha"},
      {"current gone, saved not listed", {"google", "gone"}, {"ollama", "x"}, Action::KeepUnlisted, "google", "gone"},
      {"current gone, saved listed", {"google", "gone"}, {"google", "g1"}, Action::Select, "google", "g1"},
      {"first as discovered", {}, {}, Action::Select, "openai", "zeta"},
      {"saved provider empty", {}, {"ollama", "m"}, Action::Select, "openai", "zeta"},
      {"empty current text", {"", ""}, {}, Action::Select, "openai", "zeta"},
  };
  for (const Case& c : cases) {
    SelectionSettling s = settle_genai_selection(models, c.current, c.desired);
    EXPECT_EQ(s.action, c.action) << c.name;
    EXPECT_EQ(s.provider, c.provider) << c.name;
    EXPECT_EQ(s.model, c.model) << c.name;
  }
  EXPECT_EQ(settle_genai_selection({{"ollama", {"llama3"}}}, {}, {}).provider, "ollama");
  EXPECT_EQ(settle_genai_selection({{"openai", {}}}, {}, {}).action, Action::Nothing);
  EXPECT_THAT(menu_order({"zeta", "Alpha", "alpha", "Alpha"}), ElementsAre("Alpha", "Alpha", "alpha", "zeta"));
  EXPECT_FALSE(any_genai_models({{"openai", {}}, {"google", {}}}));
}

TEST(DiscoverProviderModels, AFailingProviderListsNothing) {
  GenaiDiscovery d;
  d.openai = []() -> std::vector<std::string> { throw std::runtime_error("refused"); };
  d.google = [] { return std::vector<std::string>{"b", "a"}; };
  d.ollama = [] { return std::vector<std::string>{}; };
  ProviderModels m = discover_provider_models(d);
  EXPECT_TRUE(m.at("openai").empty());
  EXPECT_THAT(m.at("google"), ElementsAre("b", "a"));
  EXPECT_TRUE(m.at("ollama").empty());
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("genai_files_" + std::to_string(::getpid()) + "_" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(FilesTest, GeneratedPairMovesOnTogetherAndIsReserved) {
  const std::string ts = "2024-05-06_07-08-09";
  std::filesystem::create_directories(dir_);
  mavrek::write_text_file(dir_ / ("gen_mavrek_" + ts + ".dat"), "old");
  auto [model, data] = reserve_generated_pair(dir_, ts);
  EXPECT_EQ(model.filename(), "gen_mavrek_" + ts + "_1.mod");
  EXPECT_EQ(data.filename(), "gen_mavrek_" + ts + "_1.dat");
  EXPECT_TRUE(std::filesystem::exists(model));
  EXPECT_TRUE(std::filesystem::exists(data));
  // A second request in the same second never gets the same pair.
  auto second = reserve_generated_pair(dir_, ts);
  EXPECT_EQ(second.first.filename(), "gen_mavrek_" + ts + "_2.mod");
}

TEST_F(FilesTest, AFolderThatCannotBeMadeFailsWithTheCoresKind) {
  std::filesystem::create_directories(dir_);
  mavrek::write_text_file(dir_ / "plain", "");
  const struct {
    std::filesystem::path folder;
    std::string kind;
  } cases[] = {
      {dir_ / "plain" / "tmp", "NotADirectoryError"},
      {dir_ / "plain", "FileExistsError"},
      {dir_ / "missing" / "tmp", "FileNotFoundError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string());
    try {
      reserve_generated_pair(c.folder, "2024-05-06_07-08-09");
      ADD_FAILURE() << "no failure";
    } catch (...) {
      EXPECT_EQ(mavrek::error_kind(std::current_exception()), c.kind);
    }
  }
  const mode_t umask_was = ::umask(0);
  make_folder(dir_ / "made");
  ::umask(umask_was);
  make_folder(dir_ / "made");  // already there: no error
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "made"));
  // Private whatever the umask, as the solve's tmp/ is.
  EXPECT_EQ(static_cast<int>(std::filesystem::status(dir_ / "made").permissions()), 0700);
}

TEST_F(FilesTest, NewTimestampedFileSkipsTakenNamesIncludingDirectories) {
  const std::string ts = "2024-05-06_07-08-09";
  std::filesystem::create_directories(dir_ / ("knapsack_" + ts + "_1.mod"));
  mavrek::write_text_file(dir_ / ("knapsack_" + ts + ".mod"), "old");
  auto path = write_new_timestamped_file(dir_, "knapsack", ts, ".mod", "new\n");
  EXPECT_EQ(path.filename(), "knapsack_" + ts + "_2.mod");
  EXPECT_EQ(mavrek::read_text_file(path), "new\n");
  EXPECT_EQ(mavrek::read_text_file(dir_ / ("knapsack_" + ts + ".mod")), "old");
  EXPECT_THROW(write_new_timestamped_file(dir_ / "missing", "k", ts, ".mod", "x"), mavrek::FileError);
  // A name that cannot be looked up (here a link to itself on the way) is
  // an error, not a taken name.
  std::filesystem::create_symlink(dir_ / "loop", dir_ / "loop");
  EXPECT_THROW(write_new_timestamped_file(dir_ / "loop", "k", ts, ".mod", "x"), mavrek::FileError);
}

// A write that fails takes back the file it created, and only that one:
// a file already at the first name (an earlier attempt's) stays, and the
// next attempt takes the freed name again.
TEST_F(FilesTest, NewTimestampedFileThatCannotBeWrittenWholeIsRemoved) {
  const std::string ts = "2024-05-06_07-08-09";
  const std::filesystem::path earlier = dir_ / ("k_" + ts + ".mod");
  std::filesystem::create_directories(dir_);
  mavrek::write_text_file(earlier, "old");
  for (int attempt = 0; attempt < 2; ++attempt) {
    ostrel::testing::FileSizeLimit limit(4);
    EXPECT_THROW(write_new_timestamped_file(dir_, "k", ts, ".mod", "longer than four bytes"), mavrek::FileError);
  }
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) files.push_back(entry.path().filename().string());
  EXPECT_THAT(files, ::testing::ElementsAre(earlier.filename().string()));
  EXPECT_EQ(mavrek::read_text_file(earlier), "old");
  EXPECT_EQ(write_new_timestamped_file(dir_, "k", ts, ".mod", "whole").filename(), "k_" + ts + "_1.mod");
}

// A base too long for the folder gives files whose names fit it; a taken
// cut name moves on to the next counter, as a name that fits does.
TEST_F(FilesTest, NewTimestampedFileFitsTheFolderAndSkipsTakenCutNames) {
  const std::string ts = "2024-05-06_07-08-09", base(300, 'k');
  std::filesystem::create_directories(dir_);
  const std::size_t name_max = mavrek::folder_name_max(dir_);
  const auto first = write_new_timestamped_file(dir_, base, ts, ".mod", "first\n");
  const auto second = write_new_timestamped_file(dir_, base, ts, ".mod", "second\n");
  EXPECT_EQ(first.filename(), timestamped_file_name(base, ts, ".mod", 0, name_max));
  EXPECT_EQ(second.filename(), timestamped_file_name(base, ts, ".mod", 1, name_max));
  EXPECT_LE(second.filename().string().size(), name_max);
  EXPECT_EQ(mavrek::read_text_file(first), "first\n");
  EXPECT_EQ(mavrek::read_text_file(second), "second\n");
}

TEST(ProgressLine, EndsEveryTextWithOneLineFeed) {
  EXPECT_EQ(progress_line("x"), "x\n");
  EXPECT_EQ(progress_line("x\n"), "x\n");
  EXPECT_EQ(progress_line(""), "\n");
}

TEST(FeedbackAnswer, DefaultsOnlyForAbsentEntries) {
  using mavrek::Value;
  FeedbackAnswer empty = read_feedback_answer(Value::map());
  EXPECT_EQ(genai_text(empty.feedback), "No feedback returned.");
  EXPECT_EQ(empty.revised_model.as_str(), "");
  FeedbackAnswer none = read_feedback_answer(Value::map({{"feedback", Value()}, {"revised_data", Value()}}));
  EXPECT_EQ(genai_text(none.feedback), "None");
  EXPECT_TRUE(none.revised_data.is_none());
  EXPECT_FALSE(revision_present(none.revised_data));
  EXPECT_TRUE(revision_present(Value("  ")));
  EXPECT_THROW(read_feedback_answer(Value("text")), mavrek::TypeError);
}

TEST(PendingBar, NamesThePresentParts) {
  using mavrek::Value;
  EXPECT_EQ(pending_bar_text(Value::map({{"revised_model", "m"}, {"revised_data", ""}})),
            "Pending revised model from Ask");
  EXPECT_EQ(pending_bar_text(Value::map({{"revised_model", Value()}, {"revised_data", " "}})),
            "Pending revised data from Ask");
  EXPECT_EQ(pending_bar_text(Value::map({{"revised_model", "m"}, {"revised_data", "d"}})),
            "Pending revised model and data from Ask");
  EXPECT_EQ(pending_text(Value::map({{"n", 3}}), "n"), "3");
  EXPECT_EQ(pending_text(Value::map({{"n", Value()}}), "n"), "");
}

}  // namespace
}  // namespace ostrel::studio
