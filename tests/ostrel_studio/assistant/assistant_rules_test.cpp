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
  // A name too long for the file system is an error, not a taken name.
  EXPECT_THROW(write_new_timestamped_file(dir_, std::string(300, 'k'), ts, ".mod", "x"), mavrek::FileError);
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
