// The steps of a solve that need no window.
#include "ostrel_studio/solve/solve_steps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mavrek/base/text_file.h"
#include "ostrel_studio/assistant/assistant_selection.h"
#include "ostrel_studio/files/editor_file_record.h"
#include "ostrel_studio/razazu.h"

using namespace ostrel::studio;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

namespace {

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Runs a test in a fresh working directory of its own.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("ostrel_solve_steps_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  fs::path old_, dir_;
};

const DataParser kNoParse = [](const std::vector<mavrek::Token>&) { ADD_FAILURE() << "parsed"; };

}  // namespace

TEST(SolveSteps, ExternalNameScan) {
  struct Case {
    const char* model;
    Names names;
  };
  for (const Case& c : std::vector<Case>{
           {"int n = ...;", {"n"}},
           {"float c[I][J] = ...;", {"c"}},
           {"float c[I]\n[J] = ...;", {}},  // subscripts over two lines are not seen
           {"int+ n = ...; float+ f = ...;", {}},
           {"set S = {1, 2}; range R = 1..n; string s = ...;", {}},
           {"// int k = ...;", {"k"}},
           {"int n = ...; int n = ...;", {"n"}},
           {"float c[I] = ...;\nint n = ...;\nboolean b = ...;\nset S = ...;", {"n", "b", "S", "c"}},
           {"int\nn\n=\n...;", {"n"}},
           {"int\xc2\xa0n = ...;", {"n"}},  // no-break space is white space
           {"dint n = ...;", {}},
       }) {
    EXPECT_EQ(external_names(c.model), c.names) << c.model;
  }
}

TEST(SolveSteps, MissingDataNames) {
  struct Case {
    const char* data;
    Names missing;
  };
  for (const Case& c : std::vector<Case>{
           {"n = 3; c = [1];", {}},
           {"nn = 3; c = [1];", {"n"}},
           {"n[1] = 3;", {"c"}},
           {"// n = 3\nc\n=\n[1];", {}},  // a definition in a comment counts
           {"", {"n", "c"}},
       }) {
    EXPECT_EQ(missing_data_names({"n", "c"}, c.data), c.missing) << c.data;
  }
}

TEST(SolveSteps, DataCompletenessError) {
  EditorFrontEnd core = EditorFrontEnd::core();
  EXPECT_EQ(data_completeness_error("int n = ...;", "nn = 3;", true, core.tokenize_data, core.parse_data),
            "Error: Data missing for: n");
  EXPECT_EQ(data_completeness_error("int n = ...; int m = ...;", "", false, core.tokenize_data, kNoParse),
            "Error: Data missing for: n, m");
  EXPECT_EQ(data_completeness_error("int n = ...;", "n = 3;", true, core.tokenize_data, core.parse_data), std::nullopt);
  EXPECT_EQ(data_completeness_error("dvar int x;", "", true, core.tokenize_data, core.parse_data), std::nullopt);
  // The parse comes first and reports the error's own message.
  auto broken = data_completeness_error("int n = ...;", "n = ;", true, core.tokenize_data, core.parse_data);
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->rfind("Error: Data file failed to parse: ", 0), 0u) << *broken;
  EXPECT_GT(broken->size(), std::string("Error: Data file failed to parse: ").size());
  auto fails = [](const char* what) {
    return [what](std::string_view) -> std::vector<mavrek::Token> { throw std::runtime_error(what); };
  };
  EXPECT_EQ(data_completeness_error("", "x", true, fails("Bad character '$'. Hint: remove it"), kNoParse),
            "Error: Data file failed to parse: Bad character '$'. Hint: remove it");
  EXPECT_EQ(data_completeness_error("", "x", true, fails(""), kNoParse), "Error: Data file failed to parse: ");
  // Without a data file the text is never parsed.
  EXPECT_EQ(data_completeness_error("", "n = ;", false, fails("parsed"), kNoParse), std::nullopt);
}

TEST(SolveSteps, StripTrailingLineFeeds) {
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"a\n\n\n", "a"}, {"a \t\n", "a \t"}, {"\n\n", ""}, {"a\n\nb", "a\n\nb"}, {"a\r\n", "a\r"}, {"", ""}}) {
    EXPECT_EQ(strip_trailing_line_feeds(in), out);
  }
}

TEST_F(InTempDir, DataFileExists) {
  std::ofstream("d.dat") << "x";
  fs::create_directory("dir");
  fs::create_symlink("gone.dat", "dangling.dat");
  EXPECT_FALSE(data_file_exists(std::nullopt));
  EXPECT_FALSE(data_file_exists(""));
  EXPECT_FALSE(data_file_exists("missing.dat"));
  EXPECT_FALSE(data_file_exists("dangling.dat"));
  EXPECT_TRUE(data_file_exists("d.dat"));
  EXPECT_TRUE(data_file_exists("dir"));
}

TEST_F(InTempDir, RunFilesGoToTmpOrTheEditorsFiles) {
  RunFiles files = write_run_files("int n = ...;", "", {});
  EXPECT_EQ(files.model, (dir_ / "tmp" / "temp_model.mod").string());
  EXPECT_EQ(files.data, (dir_ / "tmp" / "temp_data.dat").string());
  EXPECT_EQ(read(files.model), "int n = ...;");
  EXPECT_TRUE(fs::exists(files.data));
  EXPECT_EQ(read(files.data), "");

  fs::remove_all("tmp");
  files = write_run_files("m\n\nx", "d", {.model_file = "own.mod"});
  EXPECT_EQ(files.model, "own.mod");
  EXPECT_EQ(read("own.mod"), "m\n\nx");
  EXPECT_EQ(files.data, (dir_ / "tmp" / "temp_data.dat").string());

  files = write_run_files(
      "m2", "d2", {.model_override = "o.mod", .data_override = "", .model_file = "own.mod", .data_file = "own.dat"});
  EXPECT_EQ(files.model, "o.mod");
  EXPECT_EQ(files.data, "own.dat");  // an empty override counts as none
  EXPECT_EQ(read("o.mod"), "m2");
  EXPECT_EQ(read("own.mod"), "m\n\nx");
}

// An editor's own file is left as it is (bytes and time stamp) only while it
// reads, as Open reads it, as the text the run would write; a file changed
// behind the window's back, gone, or no longer text is written again.
TEST_F(InTempDir, RunFilesWriteTheEditorsFileUnlessItHoldsTheText) {
  const std::string text = "int n = 3;\nmaximize n;\n";
  const struct {
    const char* what;
    std::optional<std::string> on_disk;  // none: no file
    bool kept;
  } cases[] = {
      {"the same text", text, true},
      {"the same text with CR LF line ends", "int n = 3;\r\nmaximize n;\r\n", true},
      {"the same text with CR line ends", "int n = 3;\rmaximize n;\r", true},
      {"rewritten by another program", "int n = 1;\nmaximize n;\n", false},
      {"one final line feed short", "int n = 3;\nmaximize n;", false},
      {"gone", std::nullopt, false},
      {"no longer UTF-8", "int n = 3;\nmaximize n;\n\xff", false},
  };
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"own.mod", "own.dat"}) {
      fs::remove(name);
      if (!c.on_disk) continue;
      std::ofstream(name, std::ios::binary) << *c.on_disk;
      fs::last_write_time(name, long_ago);
    }
    // The data file is reached as an override naming the editor's own file
    // (Solve & Explain); the rule is the same.
    RunFiles files =
        write_run_files(text, text, {.data_override = "own.dat", .model_file = "own.mod", .data_file = "own.dat"});
    EXPECT_EQ(files.model, "own.mod");
    EXPECT_EQ(files.data, "own.dat");
    for (const char* name : {"own.mod", "own.dat"}) {
      EXPECT_EQ(read(name), c.kept ? *c.on_disk : text) << name;
      EXPECT_EQ(fs::last_write_time(name) == long_ago, c.kept) << name;
    }
  }
}

// Exactly the two fixed names in the working folder's tmp/ are the run's
// scratch: written by every run, as an editor's file or a chosen path too,
// with no last look. Any other file, in tmp/ or not, gets its last look.
TEST_F(InTempDir, OnlyTheTwoFixedNamesAreRunScratch) {
  const struct {
    std::string path;
    bool scratch;
  } cases[] = {
      {(dir_ / "tmp" / "temp_model.mod").string(), true},
      {(dir_ / "tmp" / "temp_data.dat").string(), true},
      {"tmp/temp_model.mod", true},
      {"./tmp/../tmp/temp_data.dat", true},
      {(dir_ / "tmp" / "knapsack_20260101_120000.mod").string(), false},
      {(dir_ / "tmp" / "temp_model.mod.bak").string(), false},
      {(dir_ / "temp_model.mod").string(), false},
      {(dir_ / "other" / "tmp" / "temp_data.dat").string(), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_run_scratch(c.path), c.scratch) << c.path;

  std::vector<std::string> looked_at;
  const auto look = [&](const std::string& path, std::optional<std::uint64_t>) { looked_at.push_back(path); };
  const std::string scratch = (dir_ / "tmp" / "temp_model.mod").string();
  write_run_files("another window's", "", {});
  RunFiles files = write_run_files("mine", "d", {.model_file = scratch, .data_file = "own.dat"}, look);
  EXPECT_EQ(read(scratch), "mine");
  EXPECT_EQ(files.model_hash, text_hash("mine"));
  EXPECT_THAT(looked_at, ::testing::ElementsAre("own.dat"));
  files =
      write_run_files("mine", "d", {.model_override = scratch, .model_file = scratch, .data_file = "own.dat"}, look);
  EXPECT_EQ(files.data_hash, text_hash("d"));  // as found: nothing written, nothing looked at
  EXPECT_THAT(looked_at, ::testing::ElementsAre("own.dat"));
}

// Another program rewriting the editor's file in place (emptied, then
// written again): a file that holds the text by the last look is left as it
// is, never replaced, so that program's later writes still reach the file.
TEST_F(InTempDir, AFileHoldingTheTextByTheLastLookIsNotReplaced) {
  const std::string text = "dvar int x;\nmaximize x;\nsubject to { x <= 3; }";
  std::ofstream("own.mod") << text;
  struct stat before {};
  ASSERT_EQ(::stat("own.mod", &before), 0);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) {
      const int fd = ::open("own.mod", O_WRONLY | O_TRUNC);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      if (fd >= 0) {
        [[maybe_unused]] auto n = ::write(fd, text.data(), text.size());
        ::close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  // The window's last look refuses a file that no longer holds what it last
  // wrote there: here, anything but the text.
  struct Changed {};
  const auto look = [&](const std::string&, std::optional<std::uint64_t> bytes_hash) {
    if (bytes_hash != text_hash(text)) throw Changed{};
  };
  int replaced = 0;
  for (int run = 0; run < 200; ++run) {
    std::this_thread::sleep_for(std::chrono::microseconds(700));  // runs spread over the writer's rounds
    try {
      write_run_files(text, "", {.model_file = "own.mod"}, look);
    } catch (const Changed&) {}
    struct stat now {};
    if (::stat("own.mod", &now) == 0 && now.st_ino != before.st_ino) ++replaced;
  }
  stop = true;
  writer.join();
  EXPECT_EQ(replaced, 0);
}

TEST_F(InTempDir, RunFilesFailures) {
  std::ofstream("tmp") << "a file";
  try {
    write_run_files("m", "d", {.model_override = "o.mod", .data_override = "o.dat"});
    ADD_FAILURE() << "no error";
  } catch (const mavrek::FileError& e) {
    EXPECT_EQ(e.message(), "[Errno 17] File exists: '" + (dir_ / "tmp").string() + "'");
    EXPECT_STREQ(e.kind(), "FileExistsError");
  }
  EXPECT_FALSE(fs::exists("o.mod"));  // nothing written

  fs::remove("tmp");
  std::vector<std::string> written;
  const RunFileWritten note = [&](bool is_data, const std::string& path, std::uint64_t hash, bool wrote) {
    written.push_back((is_data ? "data " : "model ") + path + (hash == text_hash("m") ? " m" : "") +
                      (wrote ? " written" : " kept"));
  };
  EXPECT_THROW(write_run_files("m", "d", {.model_file = "own.mod", .data_file = "no/such/dir/d.dat"}, {}, note),
               mavrek::FileError);
  EXPECT_EQ(read("own.mod"), "m");  // the model file stays written, and was said to be
  EXPECT_THAT(written, ::testing::ElementsAre("model own.mod m written"));
  written.clear();
  EXPECT_THROW(write_run_files("m", "d", {.model_file = "own.mod", .data_file = "no/such/dir/d.dat"}, {}, note),
               mavrek::FileError);
  EXPECT_THAT(written, ::testing::ElementsAre("model own.mod m kept"));  // already held its text
}

// The fixed names in tmp/ are written as new files: a link planted there
// (or a folder) is removed, never followed, and the file is owner-only.
TEST_F(InTempDir, RunFilesAtTheFixedNamesNeverFollowALink) {
  const mode_t was = ::umask(0);  // tmp/ is private even so
  fs::create_directory("outside");
  std::ofstream("outside/keep.txt") << "keep";
  write_run_files("first", "", {});
  ::umask(was);
  struct stat st {};
  ASSERT_EQ(::stat("tmp", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  for (const char* name : {"tmp/temp_model.mod", "tmp/temp_data.dat"}) {
    fs::remove(name);
    fs::create_symlink(dir_ / "outside/keep.txt", name);
  }
  RunFiles files = write_run_files("model text", "data text", {});
  EXPECT_EQ(read("outside/keep.txt"), "keep");
  auto check = [&](const std::string& path, const std::string& text) {
    SCOPED_TRACE(path);
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(read(path), text);
  };
  check(files.model, "model text");
  check(files.data, "data text");
  fs::remove(files.model);
  fs::create_directories("tmp/temp_model.mod/inner");  // a folder in the way goes too
  check(write_run_files("again", "", {}).model, "again");

  // An editor's own file is the user's: its link is followed as before.
  fs::create_symlink(dir_ / "outside/keep.txt", "own.mod");
  write_run_files("edited", "", {.model_file = "own.mod"});
  EXPECT_EQ(read("outside/keep.txt"), "edited");
}

TEST_F(InTempDir, RunFilesRefuseATmpOthersCanChange) {
  fs::create_directory("tmp");
  ::chmod("tmp", 0777);
  try {
    write_run_files("m", "d", {});
    ADD_FAILURE() << "no error";
  } catch (const mavrek::FileError& e) {
    EXPECT_STREQ(e.kind(), "PermissionError");
    EXPECT_NE(e.message().find("'" + (dir_ / "tmp").string() + "' can be written by other users"), std::string::npos);
    EXPECT_NE(e.message().find("chmod 700 tmp"), std::string::npos) << e.message();
  }
  EXPECT_FALSE(fs::exists("tmp/temp_model.mod"));
  ::chmod("tmp", 01777);  // the sticky bit keeps each user's entries their own
  EXPECT_EQ(read(write_run_files("m", "d", {}).model), "m");
}

TEST(SolveSteps, ElapsedText) {
  for (const auto& [seconds, text] : std::vector<std::pair<std::int64_t, std::string>>{{0, "Elapsed 00:00:00"},
                                                                                       {59, "Elapsed 00:00:59"},
                                                                                       {3725, "Elapsed 01:02:05"},
                                                                                       {360000, "Elapsed 100:00:00"},
                                                                                       {-5, "Elapsed 00:00:00"}}) {
    EXPECT_EQ(elapsed_text(seconds), text);
  }
  EXPECT_EQ(elapsed_seconds(std::nullopt, 100), 0);
  EXPECT_EQ(elapsed_seconds(0, 100), 0);
  EXPECT_EQ(elapsed_seconds(90, 100), 10);
  EXPECT_EQ(elapsed_seconds(110, 100), 0);  // a clock gone backwards
  ostrel::tk::ManualClock clock;
  std::int64_t start = clock_seconds(clock);
  EXPECT_EQ(start, 1704067200);  // 2024-01-01T00:00:00Z
  clock.advance(std::chrono::milliseconds(3725999));
  EXPECT_EQ(elapsed_text(elapsed_seconds(start, clock_seconds(clock))), "Elapsed 01:02:05");
}

TEST(GenaiSelection, ReadersSeeWholePairs) {
  GenaiSelectionHolder holder;
  EXPECT_FALSE(holder.get().provider);
  EXPECT_FALSE(holder.get().model);
  const std::vector<GenaiSelection> pairs{{"openai", "gpt-4o"}, {"google", "gemini-1.5-pro"}, {}};
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      GenaiSelection s = holder.get();
      bool whole = false;
      for (const auto& p : pairs) whole = whole || (s.provider == p.provider && s.model == p.model);
      if (!whole) ++torn;
    }
  });
  for (int i = 0; i < 20000; ++i) holder.set(pairs[i % pairs.size()]);
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  holder.set({"ollama", "llama3"});
  EXPECT_EQ(holder.get().model, "llama3");
}
